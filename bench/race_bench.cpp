// race_bench.cpp: the cost of whole race_step ticks on the sample track.
//
// A race of N riders (1, 20, 40) is started with race_start on
// "tracks/ashgrove" (from KV_HOME, else the build folder this program lies
// in). Every rider is driven by a small script standing in for the driver
// (toward the next checkpoint at about 30 ft/s), the starting gate drops at
// once, and after two seconds of riding each benchmark iteration is one
// race_step. Counters:
//   us_per_tick    wall time of one tick
//   share_collide  part of the tick in the collisions (ground, statues, pairs)
//   share_world    in dWorldStep and the emptying of the contact group
//   share_riders   in the per-rider bike steps
//   share_gates    in the gate progress
//   share_rest     the start gates, the clock and the time-trial logic
//   crashed        riders off their bikes at the end
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/path.h"
#include "race/progress.h"
#include "race/race.h"
#include "world/bike.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/track.h"

static const char *race_bench_track()
{
    return "tracks/ashgrove";
}

// Points the data folders at the build folder when KV_HOME is not set.
static int race_bench_data()
{
    static int ready = -1;
    if (ready >= 0)
        return ready;
    ready = 0;
    if (!getenv("KV_HOME")) {
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return ready;
        exe[n] = 0;
        // The program lies in the build folder or in its "bench" folder.
        std::string dir(exe);
        dir.erase(dir.rfind('/'));
        if (access((dir + "/zzzz.saf").c_str(), R_OK) != 0 && dir.rfind('/') != std::string::npos)
            dir.erase(dir.rfind('/'));
        if (access((dir + "/zzzz.saf").c_str(), R_OK) != 0)
            return ready;
        setenv("KV_HOME", dir.c_str(), 1);
    }
    path_reset();
    statue_grid_create();
    ready = 1;
    return ready;
}

// Toward the next checkpoint, a little past its centre, at about 30 ft/s.
static void race_bench_drive(bike *b)
{
    int index = race_gate_checkpoint(race_gate_count(b));
    if (index < 0)
        return;
    const timing_gate &g = gate_checkpoints[index];
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    const dReal *R = dBodyGetRotation(b->bodies[BIKE_BODY_FRAME]);
    double tx = g.centre[0] + 15 * g.direction[0] - p[0], tz = g.centre[2] + 15 * g.direction[2] - p[2];
    double fx = -R[2], fz = -R[10];
    double err = std::atan2(fz * tx - fx * tz, fx * tx + fz * tz);
    const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
    double speed = std::sqrt(v[0] * v[0] + v[2] * v[2]);
    double wanted = std::fabs(err) > 0.5 ? 18 : 30;
    bike_set_steering(b, (float)std::clamp(-1.5 * err, -1.0, 1.0));
    bike_set_throttle(b, (float)std::clamp(0.15 * (wanted - speed), 0.0, 1.0));
    float brake = (float)std::clamp(0.1 * (speed - wanted - 3), 0.0, 1.0);
    bike_set_front_brake(b, brake);
    bike_set_rear_brake(b, brake);
    bike_set_clutch(b, 1);
}

static void race_bench_tick()
{
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_slot_bike[s])
            race_bench_drive(race_slot_bike[s]);
    race_step();
}

static void BM_RaceStep(benchmark::State &state)
{
    int n = (int)state.range(0);
    bike_physics_init();
    if (!race_bench_data()) {
        state.SkipWithError("no sample data (set KV_HOME)");
        return;
    }
    race_track_setting = race_bench_track;
    dRandSetSeed(0);
    race_tick = 0;
    std::vector<int> lineup(RACE_SLOTS, 0);
    for (int s = 0; s < n; s++)
        lineup[s] = LINEUP_ROBOT;
    if (!race_start(lineup.data(), 0, 0, 0, 3, 0, nullptr)) {
        state.SkipWithError("the sample track does not load");
        return;
    }
    // The script rides every bike: no computer-rider hold.
    for (int s = 0; s < n; s++)
        race_slot_controller[s] = CONTROLLER_LOCAL;
    race_gate_drop_tick = 0;
    for (int i = 0; i < 256; i++)
        race_bench_tick();

    for (long long &ns : race_step_part_ns)
        ns = 0;
    race_step_timing = 1;
    long ticks = 0;
    long long script_ns = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto a = std::chrono::steady_clock::now();
        for (int s = 0; s < RACE_SLOTS; s++)
            if (race_slot_bike[s])
                race_bench_drive(race_slot_bike[s]);
        script_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - a).count();
        race_step();
        ticks++;
    }
    race_step_timing = 0;
    double total_ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() -
                      (double)script_ns;
    double step_ns = 0;
    for (long long ns : race_step_part_ns)
        step_ns += (double)ns;
    state.counters["us_per_tick"] = total_ns / (double)ticks / 1000;
    const char *names[RACE_STEP_PARTS] = {"share_collide", "share_roost", "share_world",
                                          "share_riders",  "share_gates", "share_rest"};
    for (int p = 0; p < RACE_STEP_PARTS; p++)
        if (p != RACE_STEP_PART_ROOST)
            state.counters[names[p]] = step_ns > 0 ? (double)race_step_part_ns[p] / step_ns : 0;
    int crashed = 0;
    for (int s = 0; s < RACE_SLOTS; s++)
        crashed += race_slot_bike[s] && race_slot_bike[s]->crash_counter > 0;
    state.counters["crashed"] = crashed;
    race_free_bikes();
}

BENCHMARK(BM_RaceStep)->Arg(1)->Arg(20)->Arg(40)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
