// roost_bench.cpp: what roost and ruts cost a race tick on the sample track.
//
// A race of N riders (20, 160) on "tracks/ashgrove" (from the build folder
// this program lies in, for this benchmark only) at full roost density, with erosion
// 100 or off. Every rider is driven by a small script (toward the next
// checkpoint at about 30 ft/s), the gate drops at once, and after two
// seconds of riding each iteration is one race_step. The ground's relight
// hook is timed: it relights the shading of every sample the ruts dirtied,
// as the game's ground does before its textures catch up. Counters:
//   us_per_tick       wall time of one tick
//   share_roost       part of the tick in roost emission, ruts and the
//                     particle update (the race step's own timing; the
//                     relighting the ruts cause is inside it)
//   share_relight     part of the tick relighting the ground after ruts
// The runs with erosion off give roost alone; the difference is the ruts.
//   relit_per_tick    samples relit per tick
//   live              particles flying at the end
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/path.h"
#include "assets/present.h"
#include "bench_support.h"
#include "race/progress.h"
#include "race/race.h"
#include "render/ground.h"
#include "support/ride_support.h"
#include "world/bike.h"
#include "world/gate.h"
#include "world/roost.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

static const char *roost_bench_track()
{
    return "tracks/ashgrove";
}



static void roost_bench_drive_all()
{
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_slot_bike[s])
            ride::to_next_checkpoint(race_slot_bike[s]);
}

static long long roost_bench_relight_ns;
static long long roost_bench_relit;

static void roost_bench_relight(terrain *t)
{
    auto a = std::chrono::steady_clock::now();
    int rect[4];
    if (terrain_take_dirty(t, rect) && t->shading) {
        for (int z = std::max(rect[1], 0); z <= std::min(rect[3], t->side - 1); z++)
            for (int x = std::max(rect[0], 0); x <= std::min(rect[2], t->side - 1); x++) {
                groundtex_relight_sample(t, x, z, t->shading + 3 * (x + (size_t)z * t->side));
                roost_bench_relit++;
            }
    }
    roost_bench_relight_ns +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - a).count();
}

static void BM_RaceRoostAndRuts(benchmark::State &state)
{
    int n = (int)state.range(0);
    bike_physics_init();
    bench_data_scope data;
    if (!data.ready) {
        state.SkipWithError("no generated data beside the program");
        return;
    }
    statue_grid_create();
    int saved_frequency = roost_frequency;
    double saved_rate = rut_erode_rate;
    roost_frequency = 1000;
    rut_erode_rate = (double)state.range(1);
    present.track_setting = roost_bench_track;
    dRandSetSeed(0);
    race_tick = 0;
    std::vector<int> lineup(RACE_SLOTS, 0);
    for (int s = 0; s < n; s++)
        lineup[s] = LINEUP_ROBOT;
    if (!race_start(lineup.data(), 0, 0, 0, 3, 0, nullptr)) {
        state.SkipWithError("the sample track does not load");
        return;
    }
    for (int s = 0; s < n; s++)
        race_slot_controller[s] = CONTROLLER_LOCAL;
    race_gate_drop_tick = 0;
    void (*saved_relight)(terrain *) = present.ground.relight;
    present.ground.relight = roost_bench_relight;
    for (int i = 0; i < 256; i++) {
        roost_bench_drive_all();
        race_step();
    }

    for (long long &ns : race_step_part_ns)
        ns = 0;
    roost_bench_relight_ns = 0;
    roost_bench_relit = 0;
    race_step_timing = 1;
    long ticks = 0;
    long long script_ns = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto a = std::chrono::steady_clock::now();
        roost_bench_drive_all();
        script_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - a).count();
        race_step();
        ticks++;
    }
    race_step_timing = 0;
    double total_ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() -
                      (double)script_ns;
    state.counters["us_per_tick"] = total_ns / (double)ticks / 1000;
    state.counters["share_roost"] = total_ns > 0 ? (double)race_step_part_ns[RACE_STEP_PART_ROOST] / total_ns : 0;
    state.counters["share_relight"] = total_ns > 0 ? (double)roost_bench_relight_ns / total_ns : 0;
    state.counters["relit_per_tick"] = (double)roost_bench_relit / (double)ticks;
    state.counters["live"] = roost_live_count();
    present.ground.relight = saved_relight;
    race_free_bikes();
    roost_frequency = saved_frequency;
    rut_erode_rate = saved_rate;
}

BENCHMARK(BM_RaceRoostAndRuts)
    ->Args({20, 100})
    ->Args({160, 100})
    ->Args({20, 0})
    ->Args({160, 0})
    ->ArgNames({"riders", "erode"})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
