// race_bench.cpp: the cost of whole race_step ticks of a riding race.
//
// BM_RaceStep/<riders>/<ground>: a race of 1 to 160 riders started with
// race_start on "tracks/ashgrove" from the built data (the data-folder
// setting is the benchmark's own and is put back after it). Ground 1 is the
// sample track as shipped; ground 0 is the same track with its height grid
// replaced by generated rolling ground (the track's objects and gates stay),
// so the two differ only in the ground the bikes ride. The roster has 80
// riders: slots past 80 get bikes of the roster's rows again, placed where
// the race would place them. Every bike gets the Stability 100 assists and is
// ridden by a small script (toward the next checkpoint at about 30 ft/s);
// the gate drops at once and after three seconds of riding each iteration is
// one race_step. Counters, per tick:
//   us_per_tick     wall time
//   world_step_us   time inside dWorldStep
//   own_us          everything else of the race step
//   own_over_world  own_us / world_step_us
//   us_per_bike     us_per_tick / riders
//   realtime        tick length / tick cost (1 = just real time)
//   allocs_per_tick calls of malloc, calloc and realloc in the timed ticks
//   share_collide, share_riders, share_gates: parts of the own work
//   upright         riders on their wheels at the end (share of the field)
//
// BM_RaceRobots/<riders>/<after_s>: the same counters on the sample track
// with computer riders driving (the roster's; past its 80 riders, its rows
// again, with their personalities). after_s 0 measures the first seconds of
// the race, when every bike stands upright and apart. after_s 120 measures
// a race under way: the race (5 laps) is ridden for two minutes once, then
// each iteration is a window of 1280 ticks run in a child process forked
// from that state, so every iteration times the same ticks. The race-under-
// way cases add, per tick, from the world probe (world_probe.h):
//   contacts        contact joints handed to the world step
//   islands         islands with an enabled body
//   rows            constraint rows of all islands
//   largest_rows    rows of the largest island (mean; largest_rows_max worst)
//   fallen          bikes down or crashed (mean over the window)
//   moving          bikes faster than 3 ft/s (mean over the window)
//   lcp_messages    ODE's "LCP internal error" messages in the window
//   c_ground_up, c_ground_down, c_own, c_bikes
//                   contacts against the ground or objects (bike up, bike
//                   down), within one bike, between bikes
//   pair_contacts_max  most contacts between one pair of bodies
//   rows_up, rows_down, rows_tangled, islands_tangled
//                   rows of islands of one upright bike, of one bike down,
//                   of two bikes or more; the number of the last
//   cube_share_up, cube_share_down, cube_share_tangled
//                   each kind's share of the sum of rows^3 over islands
//                   (the dense solver's work grows with its cube)
//   bikes_lying, bikes_thrown, bikes_still_rider
//                   bikes lying on their side with the rider on, with the
//                   rider thrown and moving, with the rider lying still (the
//                   crash counter running down); rows_lying, rows_thrown,
//                   rows_still_rider the rows of their islands
//   down_still, rows_down_still
//                   of those, the bikes whose bodies all lie still (under
//                   0.5 ft/s and 1 rad/s) and their islands' rows
//   down_tangled    of those, the bikes in an island with another bike
//
// BM_RaceStateHash/<ground>/<riders>: a fixed race of 1024 ticks from a
// fixed seed; prints a hash of every body's position, rotation and
// velocities, for checking that a change leaves the simulation bit for bit
// the same. Run each ground in a process of its own
// (--benchmark_filter=BM_RaceStateHash/0/40): a race leaves the next one in the
// same process a different start (the roster order follows the ending race).
// Before the allocation-free step, 40 riders: d530381fb6dfd385 (ground 0)
// and afe92a9737de571e (ground 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "assets/path.h"
#include "assets/present.h"
#include "bench_support.h"
#include "world_probe.h"
#include "support/ride_support.h"
#include "platform/maths.h"
#include "race/autopilot.h"
#include "race/progress.h"
#include "race/race.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/gate.h"
#include "world/setup.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"
#include "world/world.h"

static const char *race_bench_track()
{
    return "tracks/ashgrove";
}

static void race_bench_drive_all()
{
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_slot_bike[s] && race_slot_controller[s] == CONTROLLER_LOCAL)
            ride::to_next_checkpoint(race_slot_bike[s]);
}

// Rolling ground in place of the track's heights, around the height of the
// first start gate so the gates and checkpoints stay near the surface.
static void race_bench_generated_ground()
{
    terrain &t = track_terrain_data;
    float base = startgate_count > 0 ? track_ground_height(startgate_pos[0][0], startgate_pos[0][2]) : 0;
    for (int r = 0; r < t.side; r++)
        for (int c = 0; c < t.side; c++) {
            float x = (float)c * t.spacing, z = (float)r * t.spacing;
            t.heights[(size_t)c + (size_t)r * (size_t)t.side] =
                base + 0.6f * sinf(x * 0.21f) * cosf(z * 0.17f) + 0.3f * sinf(z * 0.43f + 1);
        }
    t.change_counter++;
}

// The race of the benchmark: the first 80 slots from the roster through
// race_start, the rest with the roster's bikes again. With robots set the
// roster's riders keep their computer-rider drivers; otherwise the script
// rides every bike. 0 when the track does not load.
static int race_bench_start(int riders, int ground, int robots = 0, int laps = 3)
{
    bike_physics_init();
    present.track_setting = race_bench_track;
    dRandSetSeed(0);
    race_tick = 0;
    std::vector<int> lineup(RACE_SLOTS, 0);
    for (int s = 0; s < riders && s < RACE_ROSTER_SIZE; s++)
        lineup[s] = LINEUP_ROBOT;
    if (!race_start(lineup.data(), 0, 0, 0, laps, 0, nullptr))
        return 0;
    if (ground == 0) {
        // Again on the new ground: the loaded track stays and the bikes are
        // dropped onto the generated heights.
        race_bench_generated_ground();
        dRandSetSeed(0);
        if (!race_start(lineup.data(), 0, 0, 0, laps, 0, nullptr))
            return 0;
    }
    for (int s = RACE_ROSTER_SIZE; s < riders && s < RACE_SLOTS; s++) {
        const race_roster_row &row = race_roster[race_roster_order[s % RACE_ROSTER_SIZE]];
        char number[16];
        snprintf(number, sizeof number, "%d", 200 + s);
        bike *b = bike_create(race_bike_alias(row.bike), s, number, row.rider_texture, row.head_texture,
                              row.bike_texture, row.wheel_texture);
        if (!b)
            return 0;
        race_slot_bike[s] = b;
        float x, z, a;
        race_slot_start_point(s, &x, &z, &a);
        race_drop_bike(b, x, z, a);
        if (robots) {
            race_slot_controller[s] = CONTROLLER_ROBOT;
            autopilot_set_personality(b, row.personality);
        }
    }
    setup_stability_preset(100);
    for (int s = 0; s < riders; s++) {
        if (!race_slot_bike[s] || (robots && race_slot_controller[s] == CONTROLLER_ROBOT))
            continue;
        race_slot_controller[s] = CONTROLLER_LOCAL;
        setup_apply(race_slot_bike[s]);
        bike_set_gear(race_slot_bike[s], 1);
    }
    race_gate_drop_tick = 0;
    return 1;
}

static void race_bench_end()
{
    race_free_bikes();
    race_unload_track();
}

static void race_bench_run(benchmark::State &state, int riders, int ground, int robots)
{
    bench_data_scope data;
    if (!data.ready) {
        state.SkipWithError("no generated data beside the program");
        return;
    }
    statue_grid_create();
    if (!race_bench_start(riders, ground, robots)) {
        state.SkipWithError("the sample track does not load");
        race_bench_end();
        return;
    }
    for (int i = 0; i < 384; i++) {
        race_bench_drive_all();
        race_step();
    }

    for (long long &ns : race_step_part_ns)
        ns = 0;
    race_step_timing = 1;
    long ticks = 0;
    long long script_ns = 0;
    bench_alloc_count = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto a = std::chrono::steady_clock::now();
        race_bench_drive_all();
        script_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - a).count();
        bench_alloc_counting = 1;
        race_step();
        bench_alloc_counting = 0;
        ticks++;
    }
    race_step_timing = 0;
    double total_ns = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() -
                      (double)script_ns;
    double per_tick = total_ns / (double)ticks / 1000;
    double world = (double)race_step_part_ns[RACE_STEP_PART_WORLD] / (double)ticks / 1000;
    double own_ns = 0;
    for (int p = 0; p < RACE_STEP_PARTS; p++)
        if (p != RACE_STEP_PART_WORLD)
            own_ns += (double)race_step_part_ns[p];
    state.counters["us_per_tick"] = per_tick;
    state.counters["world_step_us"] = world;
    state.counters["own_us"] = per_tick - world;
    state.counters["own_over_world"] = world > 0 ? (per_tick - world) / world : 0;
    state.counters["us_per_bike"] = per_tick / riders;
    state.counters["realtime"] = maths_tick_seconds * 1e6 / per_tick;
    state.counters["allocs_per_tick"] = bench_alloc_counted ? (double)bench_alloc_count / (double)ticks : -1;
    state.counters["share_collide"] = own_ns > 0 ? (double)race_step_part_ns[RACE_STEP_PART_COLLIDE] / own_ns : 0;
    state.counters["share_riders"] = own_ns > 0 ? (double)race_step_part_ns[RACE_STEP_PART_RIDERS] / own_ns : 0;
    state.counters["share_gates"] = own_ns > 0 ? (double)race_step_part_ns[RACE_STEP_PART_GATES] / own_ns : 0;
    int upright = 0, present = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        bike *b = race_slot_bike[s];
        if (!b)
            continue;
        present++;
        upright += b->crash_counter == 0 && std::fabs(bike_lean_angle(b->bodies[BIKE_BODY_FRAME])) < 1.0f;
    }
    state.counters["riders"] = present;
    state.counters["upright"] = present ? (double)upright / present : 0;
    race_bench_end();
}

// What one window of a race under way measured, sent back by the child
// process that ran it.
struct race_bench_window {
    long long total_ns;
    long long part_ns[RACE_STEP_PARTS];
    long allocs;
    long long fallen;
    long long moving;
    long long state_bikes[4], state_rows[4];  // by race_bench_state
    long long still_down, still_down_rows, tangled_down;
    world_probe_totals probe;
};

static int race_bench_slot_down(int s)
{
    const bike *b = race_slot_bike[s];
    return b && (b->crash_counter != 0 || b->down);
}

static void race_bench_probe_bodies()
{
    std::vector<dBodyID> bodies;
    std::vector<int> owner;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_slot_bike[s])
            for (dBodyID body : race_slot_bike[s]->bodies) {
                bodies.push_back(body);
                owner.push_back(s);
            }
    world_probe_set_bodies(bodies, owner, race_bench_slot_down);
}

static int race_bench_moving()
{
    int n = 0;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_slot_bike[s]) {
            const dReal *v = dBodyGetLinearVel(race_slot_bike[s]->bodies[BIKE_BODY_FRAME]);
            n += v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 9;
        }
    return n;
}

static int race_bench_fallen()
{
    int n = 0;
    for (int s = 0; s < RACE_SLOTS; s++)
        n += race_bench_slot_down(s);
    return n;
}

// A bike's state for the rows by state: 0 on its wheels with the rider on,
// 1 lying on its side with the rider on, 2 rider thrown and still moving,
// 3 rider lying still (the crash counter running down).
static int race_bench_state(const bike *b)
{
    if (b->crash_counter == 512)
        return 2;
    if (b->crash_counter > 0)
        return 3;
    return std::fabs(bike_lean_angle(b->bodies[BIKE_BODY_FRAME])) >= 1.2f ? 1 : 0;
}

// Every body slower than 0.5 ft/s and turning slower than 1 rad/s.
static int race_bench_still(const bike *b)
{
    for (dBodyID body : b->bodies) {
        const dReal *v = dBodyGetLinearVel(body), *w = dBodyGetAngularVel(body);
        if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 0.25 || w[0] * w[0] + w[1] * w[1] + w[2] * w[2] > 1)
            return 0;
    }
    return 1;
}

// Adds the tick's bikes by state to the window's sums: bikes, rows of
// their islands (each bike's whole island, so a tangled one is counted for
// both), and those of the bikes down (states 1-3) lying still.
static void race_bench_count_states(race_bench_window &w)
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        const bike *b = race_slot_bike[s];
        if (!b)
            continue;
        int k = race_bench_state(b);
        long rows = std::labs(world_probe_owner_rows(s));
        w.state_bikes[k]++;
        w.state_rows[k] += rows;
        if (k > 0 && race_bench_still(b)) {
            w.still_down++;
            w.still_down_rows += rows;
        }
        if (k > 0 && world_probe_owner_rows(s) < 0)
            w.tangled_down++;
    }
}

// Runs the window in this (child) process and fills w.
static void race_bench_run_window(race_bench_window &w, int ticks)
{
    for (long long &ns : race_step_part_ns)
        ns = 0;
    race_bench_probe_bodies();
    world_probe_reset();
    race_step_timing = 1;
    bench_alloc_count = 0;
    w.fallen = 0;
    w.moving = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; i++) {
        race_bench_drive_all();
        bench_alloc_counting = 1;
        race_step();
        bench_alloc_counting = 0;
        w.fallen += race_bench_fallen();
        w.moving += race_bench_moving();
        race_bench_count_states(w);
    }
    w.total_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    race_step_timing = 0;
    memcpy(w.part_ns, race_step_part_ns, sizeof w.part_ns);
    w.allocs = bench_alloc_count;
    w.probe = world_probe;
    world_probe_set_bodies({}, {}, nullptr);
}

// Forks, runs the window in the child and reads back what it measured.
static int race_bench_fork_window(race_bench_window &w, int ticks)
{
    int fd[2];
    if (pipe(fd) != 0)
        return 0;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fd[0]);
        close(fd[1]);
        return 0;
    }
    if (pid == 0) {
        close(fd[0]);
        race_bench_window mine{};
        race_bench_run_window(mine, ticks);
        ssize_t put = write(fd[1], &mine, sizeof mine);
        _exit(put == (ssize_t)sizeof mine ? 0 : 1);
    }
    close(fd[1]);
    size_t got = 0;
    while (got < sizeof w) {
        ssize_t n = read(fd[0], (char *)&w + got, sizeof w - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == sizeof w && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static void race_bench_running(benchmark::State &state, int riders, int after_s)
{
    bench_data_scope data;
    if (!data.ready) {
        state.SkipWithError("no generated data beside the program");
        return;
    }
    statue_grid_create();
    if (!race_bench_start(riders, 1, 1, 5)) {
        state.SkipWithError("the sample track does not load");
        race_bench_end();
        return;
    }
    world_probe_catch_messages(1);
    long long lead_lcp = 0;
    int lead_ticks = (int)(after_s / maths_tick_seconds);
    for (int i = 0; i < lead_ticks; i++) {
        race_bench_drive_all();
        race_step();
    }
    lead_lcp = world_probe.lcp_messages;
    const int window = 1280;
    race_bench_window sum{};
    long windows = 0;
    for (auto _ : state) {
        race_bench_window w{};
        if (!race_bench_fork_window(w, window)) {
            state.SkipWithError("the window's process failed");
            break;
        }
        state.SetIterationTime((double)w.total_ns * 1e-9);
        sum.total_ns += w.total_ns;
        for (int p = 0; p < RACE_STEP_PARTS; p++)
            sum.part_ns[p] += w.part_ns[p];
        sum.allocs += w.allocs;
        sum.fallen += w.fallen;
        sum.moving += w.moving;
        for (int k = 0; k < 4; k++) {
            sum.state_bikes[k] += w.state_bikes[k];
            sum.state_rows[k] += w.state_rows[k];
        }
        sum.still_down += w.still_down;
        sum.still_down_rows += w.still_down_rows;
        sum.tangled_down += w.tangled_down;
        world_probe_add(sum.probe, w.probe);
        windows++;
    }
    world_probe_catch_messages(0);
    if (windows > 0) {
        double ticks = (double)windows * window;
        double per_tick = (double)sum.total_ns / ticks / 1000;
        double world = (double)sum.part_ns[RACE_STEP_PART_WORLD] / ticks / 1000;
        state.counters["us_per_tick"] = per_tick;
        state.counters["world_step_us"] = world;
        state.counters["own_us"] = per_tick - world;
        state.counters["realtime"] = maths_tick_seconds * 1e6 / per_tick;
        state.counters["core_share"] = per_tick / (maths_tick_seconds * 1e6);
        state.counters["allocs_per_tick"] = bench_alloc_counted ? (double)sum.allocs / ticks : -1;
        state.counters["contacts"] = (double)sum.probe.contacts / ticks;
        state.counters["islands"] = (double)sum.probe.islands / ticks;
        state.counters["rows"] = (double)sum.probe.rows / ticks;
        state.counters["largest_rows"] = (double)sum.probe.largest_rows / ticks;
        state.counters["largest_rows_max"] = (double)sum.probe.largest_rows_max;
        state.counters["fallen"] = (double)sum.fallen / ticks;
        state.counters["moving"] = (double)sum.moving / ticks;
        static const char *state_names[4] = {"up", "lying", "thrown", "still_rider"};
        for (int k = 1; k < 4; k++) {
            state.counters[std::string("bikes_") + state_names[k]] = (double)sum.state_bikes[k] / ticks;
            state.counters[std::string("rows_") + state_names[k]] = (double)sum.state_rows[k] / ticks;
        }
        state.counters["down_still"] = (double)sum.still_down / ticks;
        state.counters["rows_down_still"] = (double)sum.still_down_rows / ticks;
        state.counters["down_tangled"] = (double)sum.tangled_down / ticks;
        state.counters["lcp_messages"] = (double)sum.probe.lcp_messages / (double)windows;
        state.counters["lcp_messages_lead"] = (double)lead_lcp;
        state.counters["c_ground_up"] = (double)sum.probe.contacts_ground_up / ticks;
        state.counters["c_ground_down"] = (double)sum.probe.contacts_ground_down / ticks;
        state.counters["c_own"] = (double)sum.probe.contacts_own / ticks;
        state.counters["c_bikes"] = (double)sum.probe.contacts_bikes / ticks;
        state.counters["pair_contacts_max"] = (double)sum.probe.pair_contacts_max;
        state.counters["rows_up"] = (double)sum.probe.rows_up / ticks;
        state.counters["rows_down"] = (double)sum.probe.rows_down / ticks;
        state.counters["rows_tangled"] = (double)sum.probe.rows_tangled / ticks;
        state.counters["islands_tangled"] = (double)sum.probe.islands_tangled / ticks;
        double cubed = sum.probe.cubed_up + sum.probe.cubed_down + sum.probe.cubed_tangled;
        state.counters["cube_share_up"] = cubed > 0 ? sum.probe.cubed_up / cubed : 0;
        state.counters["cube_share_down"] = cubed > 0 ? sum.probe.cubed_down / cubed : 0;
        state.counters["cube_share_tangled"] = cubed > 0 ? sum.probe.cubed_tangled / cubed : 0;
    }
    race_bench_end();
}

static void BM_RaceStep(benchmark::State &state)
{
    race_bench_run(state, (int)state.range(0), (int)state.range(1), 0);
}

// The roster's computer riders drive themselves on the sample track.
static void BM_RaceRobots(benchmark::State &state)
{
    if (state.range(1) == 0)
        race_bench_run(state, (int)state.range(0), 1, 1);
    else
        race_bench_running(state, (int)state.range(0), (int)state.range(1));
}

BENCHMARK(BM_RaceRobots)
    ->Args({8, 0})
    ->Args({40, 0})
    ->Args({80, 0})
    ->ArgNames({"riders", "after_s"})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK(BM_RaceRobots)
    ->Args({8, 120})
    ->Args({40, 120})
    ->Args({160, 120})
    ->ArgNames({"riders", "after_s"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(3);

BENCHMARK(BM_RaceStep)
    ->ArgsProduct({{1, 8, 20, 40, 80, 160}, {0, 1}})
    ->ArgNames({"riders", "sample"})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

// FNV-1a over the bytes of every body's state, slot order.
static uint64_t race_bench_hash()
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void *p, size_t n) {
        const unsigned char *c = (const unsigned char *)p;
        for (size_t i = 0; i < n; i++)
            h = (h ^ c[i]) * 1099511628211ull;
    };
    for (int s = 0; s < RACE_SLOTS; s++) {
        bike *b = race_slot_bike[s];
        if (!b)
            continue;
        for (dBodyID body : b->bodies) {
            mix(dBodyGetPosition(body), 3 * sizeof(dReal));
            mix(dBodyGetRotation(body), 12 * sizeof(dReal));
            mix(dBodyGetLinearVel(body), 3 * sizeof(dReal));
            mix(dBodyGetAngularVel(body), 3 * sizeof(dReal));
        }
        mix(&b->crash_counter, sizeof b->crash_counter);
    }
    return h;
}

static void BM_RaceStateHash(benchmark::State &state)
{
    bench_data_scope data;
    if (!data.ready) {
        state.SkipWithError("no generated data beside the program");
        return;
    }
    statue_grid_create();
    uint64_t hash = 0;
    for (auto _ : state) {
        if (!race_bench_start((int)state.range(1), (int)state.range(0))) {
            state.SkipWithError("the sample track does not load");
            break;
        }
        for (int i = 0; i < 1024; i++) {
            race_bench_drive_all();
            race_step();
        }
        hash = race_bench_hash();
        race_bench_end();
    }
    fprintf(stderr, "race state hash (%d riders, 1024 ticks, ground %d): %016llx\n", (int)state.range(1),
            (int)state.range(0), (unsigned long long)hash);
    state.counters["hash_low16"] = (double)(hash & 0xffff);
}

BENCHMARK(BM_RaceStateHash)->ArgsProduct({{0, 1}, {8, 40, 160}})->Iterations(1)->Unit(benchmark::kMillisecond);
