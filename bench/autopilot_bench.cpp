// autopilot_bench.cpp: the cost of the computer riders on the sample track.
//
//   BM_AutopilotTick       autopilot_step for every one of 40 robots, once per
//                          race tick (the race step itself is not timed);
//                          counters: mean and worst microseconds per tick
//   BM_AutopilotAllPick    all 40 robots pick their next line in the same tick
//                          (the eight-section plan for each); worst tick
//   BM_RememberLines       the race-start lap plans of the three plan types
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/path.h"
#include "assets/present.h"
#include "bench_support.h"
#include "race/autopilot.h"
#include "race/lines.h"
#include "race/race.h"
#include "world/bike.h"
#include "world/statue.h"

static const char *autopilot_bench_track()
{
    return "tracks/ashgrove";
}

// 40 robots of the expert lines, ridden through the start; the race step no
// longer drives them (the benchmark calls the driver itself).
static int autopilot_bench_race(benchmark::State &state, const bench_data_scope &data, int seconds_after_drop)
{
    if (!data.ready) {
        state.SkipWithError("no generated data beside the program");
        return 0;
    }
    bike_physics_init();
    statue_grid_create();
    present.track_setting = autopilot_bench_track;
    race_tick = 0;
    std::vector<int> lineup(RACE_SLOTS, 0);
    for (int s = 0; s < 40; s++)
        lineup[s] = LINEUP_ROBOT;
    if (!race_start(lineup.data(), 0, 0, 0, 3, 2, nullptr)) {
        state.SkipWithError("the sample track does not load");
        return 0;
    }
    while (race_tick < race_gate_drop_tick + seconds_after_drop * 128)
        race_step();
    for (int s = 0; s < 40; s++)
        race_slot_controller[s] = CONTROLLER_LOCAL;
    return 1;
}

static double autopilot_bench_all(bike **robots)
{
    auto a = std::chrono::steady_clock::now();
    for (int s = 0; s < 40; s++)
        if (robots[s])
            autopilot_step(robots[s]);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

static void BM_AutopilotTick(benchmark::State &state)
{
    bench_data_scope data;
    if (!autopilot_bench_race(state, data, 6))
        return;
    bike *robots[40];
    for (int s = 0; s < 40; s++)
        robots[s] = race_slot_bike[s];
    double sum = 0, worst = 0;
    long ticks = 0;
    for (auto _ : state) {
        double t = autopilot_bench_all(robots);
        state.SetIterationTime(t);
        sum += t;
        worst = std::max(worst, t);
        ticks++;
        state.PauseTiming();
        race_step();
        state.ResumeTiming();
    }
    state.counters["mean_us"] = ticks ? sum / ticks * 1e6 : 0;
    state.counters["worst_us"] = worst * 1e6;
    race_free_bikes();
}

static void BM_AutopilotAllPick(benchmark::State &state)
{
    bench_data_scope data;
    if (!autopilot_bench_race(state, data, 6))
        return;
    bike *robots[40];
    for (int s = 0; s < 40; s++)
        robots[s] = race_slot_bike[s];
    double worst = 0, sum = 0;
    long ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Everyone at the end of its path, and the lines of a boundary
        // changed, so the kept compatibility of that boundary is gone too.
        for (bike *b : robots)
            if (b && b->autopilot.path.count > 0)
                b->autopilot.progress = b->autopilot.path.count - 1;
        autopilot_lines_changed((int)(ticks % std::max(1, lines_section_count)));
        state.ResumeTiming();
        double t = autopilot_bench_all(robots);
        state.SetIterationTime(t);
        worst = std::max(worst, t);
        sum += t;
        ticks++;
    }
    state.counters["mean_us"] = ticks ? sum / ticks * 1e6 : 0;
    state.counters["worst_us"] = worst * 1e6;
    race_free_bikes();
}

static void BM_RememberLines(benchmark::State &state)
{
    bench_data_scope data;
    if (!autopilot_bench_race(state, data, 0))
        return;
    for (auto _ : state)
        autopilot_remember_lines();
    race_free_bikes();
}

BENCHMARK(BM_AutopilotTick)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_AutopilotAllPick)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_RememberLines)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
