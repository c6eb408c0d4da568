// ride_bench.cpp: the cost of one riding tick for a field of bikes, without
// the race around it.
//
// BM_RideTick/<bikes>/<sample>: N crf450(2011) bikes (1 to 160) under
// scripted inputs (half throttle in second gear, a gentle weaving turn, the
// assists at Stability 100). With sample 0 they ride a generated 2048 ft
// bumpy ground with the generic part shapes, from a grid of start slots; with
// sample 1 the sample track from the built data (its own data-folder setting,
// put back after it), from the starting gate and rows behind it. Each
// iteration is one tick as the race runs it offline: ground collisions, bike
// pairs fastest first, dWorldStep, the emptying of the contact group and the
// bike steps. Counters:
//   us_per_tick     wall time of one tick
//   ticks_per_s     its inverse
//   world_step_us   time inside dWorldStep
//   own_us          everything else (contacts, pairs, bike steps)
//   own_over_world  own_us / world_step_us
//   us_per_bike     us_per_tick / N
//   allocs_per_tick calls of malloc, calloc and realloc during the timed ticks
//   crashed         riders off their bikes at the end; solver_messages ODE's
//                   messages during the timed ticks
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/path.h"
#include "bench_support.h"
#include "platform/maths.h"
#include "support/ride_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/gate.h"
#include "world/setup.h"
#include "world/shape.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/tileinfo.h"
#include "world/track.h"
#include "world/world.h"

// ---------------------------------------------------------------------------
// The ground and the bikes

// ODE's solver messages, counted instead of printed.
static long ride_ode_messages;

static void ride_ode_message(int, const char *, va_list)
{
    ride_ode_messages++;
}

static std::vector<float> ride_heights;
static std::vector<unsigned char> ride_tiles;

static void ride_ground()
{
    terrain &t = track_terrain_data;
    int level = 8, side = (1 << (level + 1)) + 1, W = 1 << level;
    float spacing = 4;
    ride_heights.resize((size_t)side * side);
    for (int r = 0; r < side; r++)
        for (int c = 0; c < side; c++) {
            float x = c * spacing, z = r * spacing;
            ride_heights[(size_t)c + (size_t)r * side] =
                0.6f * sinf(x * 0.21f) * cosf(z * 0.17f) + 0.3f * sinf(z * 0.43f + 1);
        }
    ride_tiles.assign((size_t)W * W, 0);
    t.heights = ride_heights.data();
    t.tilemap = ride_tiles.data();
    t.side = side;
    t.level = level;
    t.spacing = spacing;
    t.tile_size = 2 * spacing;
    t.extent = spacing * (float)(side - 1);
    t.tile_count = 1;
    tileinfo_default_tile(&t, 0);
}

// The sample track from the built data (the caller holds the data scope).
static int ride_sample_track()
{
    statue_grid_create();
    track_set_dir("tracks/ashgrove");
    return track_load() && startgate_count > 0;
}

static void ride_move(bike *b, float x, float y, float z)
{
    for (dBodyID body : b->bodies) {
        const dReal *p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + x, p[1] + y, p[2] + z);
    }
}

static float ride_speed2(bike *b)
{
    const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
    return (float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

struct ride_timing {
    double world_seconds = 0;
};

static void ride_tick(std::vector<bike *> &bikes, std::vector<bike *> &order, ride_timing *timing)
{
    for (size_t i = 0; i < bikes.size(); i++) {
        bike *b = bikes[i];
        bike_set_throttle(b, 0.5f);
        bike_set_steering(b, 0.1f + 0.05f * sinf((float)world_tick * 0.01f + (float)i));
        statue_grid_collide_bike(b);
    }
    // Fastest first; an insertion sort keeps equal speeds in slot order and
    // needs no buffer.
    order = bikes;
    for (size_t i = 1; i < order.size(); i++) {
        bike *b = order[i];
        float v = ride_speed2(b);
        size_t j = i;
        for (; j > 0 && ride_speed2(order[j - 1]) < v; j--)
            order[j] = order[j - 1];
        order[j] = b;
    }
    for (size_t i = 0; i < order.size(); i++)
        for (size_t j = i + 1; j < order.size(); j++)
            bike_collide_bikes(order[i], order[j], 0);
    auto start = std::chrono::steady_clock::now();
    dWorldStep(bike_world, maths_tick_seconds);
    auto end = std::chrono::steady_clock::now();
    if (timing)
        timing->world_seconds += std::chrono::duration<double>(end - start).count();
    dJointGroupEmpty(bike_contacts);
    for (bike *b : bikes)
        bike_step(b, 1);
    world_tick++;
}

static void BM_RideTick(benchmark::State &state)
{
    int n = (int)state.range(0), sample_wanted = (int)state.range(1);
    bench_data_scope data;
    if (sample_wanted && !data.ready) {
        state.SkipWithError("no generated data beside the program");
        return;
    }
    bike_physics_init();
    dSetMessageHandler(ride_ode_message);
    dRandSetSeed(0);
    world_tick = 0;
    world_gate_drop_tick = 0;
    std::vector<bike *> bikes, order;
    order.reserve((size_t)n);
    int sample = sample_wanted && ride_sample_track();
    if (sample_wanted && !sample) {
        state.SkipWithError("the sample track does not load");
        track_unload();
        return;
    }
    if (!sample) {
        static int grid_ready;
        if (!grid_ready) {
            statue_grid_create();
            statue_grid_cells_create();
            grid_ready = 1;
        }
        ride_ground();
    }
    for (int i = 0; i < n; i++) {
        bike *b = bike_create("crf450(2011)", i, "1", nullptr, nullptr, nullptr, nullptr);
        setup_stability_preset(100);
        setup_apply(b);
        if (sample) {
            // The starting-gate slots, in rows behind the gate past the first
            // row's count.
            int slot = i % startgate_count, row = i / startgate_count;
            float angle = startgate_angle[slot];
            dMatrix3 r;
            dRFromAxisAndAngle(r, 0, 1, 0, angle);
            float back[3] = {(float)r[2] * 20 * row, 0, (float)r[10] * 20 * row};
            float x = startgate_pos[slot][0] + back[0], z = startgate_pos[slot][2] + back[2];
            for (dBodyID body : b->bodies) {
                const dReal *p = dBodyGetPosition(body);
                dVector3 q;
                dMultiply0(q, r, p, 3, 3, 1);
                dBodySetPosition(body, q[0] + x, q[1] + track_ground_height(x, z) + 0.5, q[2] + z);
                dMatrix3 turned;
                dMultiply0_333(turned, r, dBodyGetRotation(body));
                dBodySetRotation(body, turned);
            }
        } else {
            ride::give_shapes(b);
            // Start slots: rows of ten, 10 ft apart across, 24 ft between rows.
            ride_move(b, 960 + 10.0f * (float)(i % 10), 1.5f, 1100 + 24.0f * (float)(i / 10));
        }
        bike_set_dab(b, 1);
        bike_set_gear(b, 1);
        bike_set_clutch(b, 1);
        bikes.push_back(b);
    }
    for (int i = 0; i < 384; i++)  // settle and get going
        ride_tick(bikes, order, nullptr);

    ride_timing timing;
    long ticks = 0;
    ride_ode_messages = 0;
    bench_alloc_count = 0;
    auto start = std::chrono::steady_clock::now();
    bench_alloc_counting = 1;
    for (auto _ : state) {
        ride_tick(bikes, order, &timing);
        ticks++;
    }
    bench_alloc_counting = 0;
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    double per_tick = total / (double)ticks * 1e6, world = timing.world_seconds / (double)ticks * 1e6;
    state.counters["us_per_tick"] = per_tick;
    state.counters["ticks_per_s"] = 1e6 / per_tick;
    state.counters["world_step_us"] = world;
    state.counters["own_us"] = per_tick - world;
    state.counters["own_over_world"] = (per_tick - world) / world;
    state.counters["us_per_bike"] = per_tick / n;
    state.counters["allocs_per_tick"] = bench_alloc_counted ? (double)bench_alloc_count / (double)ticks : -1;
    int crashed = 0, broken = 0;
    for (bike *b : bikes) {
        crashed += b->crash_counter > 0;
        broken += !bike_bodies_finite(b);
    }
    state.counters["crashed"] = crashed;
    state.counters["sample_track"] = sample;
    state.counters["solver_messages"] = (double)ride_ode_messages;
    state.counters["not_finite"] = broken;

    for (bike *b : bikes)
        bike_destroy(b);
    if (!sample) {
        track_terrain_data.heights = nullptr;
        track_terrain_data.tilemap = nullptr;
        track_terrain_data.side = 0;
    } else {
        track_unload();
    }
}

BENCHMARK(BM_RideTick)
    ->ArgsProduct({{1, 8, 20, 40, 80, 160}, {0, 1}})
    ->ArgNames({"bikes", "sample"})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
