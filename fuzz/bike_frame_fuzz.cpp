// bike_frame_fuzz.cpp: packed bike frames from arbitrary input, as demos and
// the network deliver them, then the float state and the rotation helpers
// on raw floating-point bytes.
//
// Input: one control byte (bit 0: format 4 when set, else 5; bits 1-7: the
// tick count n handed to the decoder), then frames of that format's size
// until the input runs out (a short last frame is dropped). Every frame is
// decoded into one bike (reset per input, on a flat 1024 ft track), packed
// again and decoded once more, and the bike is moved ahead by dead
// reckoning. Then ODE steps the bike once, and the input's bytes taken as 51
// floats and as two double quaternions go to the float state and the
// angular velocity. Any non-finite body or a frame body off the track stops
// the program.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "race/race.h"
#include "world/bike.h"
#include "world/bike_frame.h"
#include "world/bike_step.h"
#include "world/terrain.h"

static bike *bike_frame_fuzz_bike()
{
    static bike *b;
    static std::vector<float> heights(129 * 129, 0.0f);
    if (!b) {
        if (!bike_physics_init())
            abort();
        track_terrain = &track_terrain_data;
        track_terrain_data.heights = heights.data();
        track_terrain_data.side = 129;
        track_terrain_data.level = 6;
        track_terrain_data.spacing = 8;
        track_terrain_data.extent = 1024;
        track_terrain_data.min_height = -10;
        track_terrain_data.max_height = 50;
        b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    }
    return b;
}

static void bike_frame_fuzz_check(const bike *b, const char *what)
{
    if (!bike_bodies_finite(b)) {
        fprintf(stderr, "bike not finite after %s\n", what);
        abort();
    }
}

static void bike_frame_fuzz_check_on_track(const bike *b)
{
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    if (!(p[0] >= 0 && p[0] <= 1024 && p[1] >= -10 && p[1] <= 1014 && p[2] >= 0 && p[2] <= 1024)) {
        fprintf(stderr, "frame body off the track: %g %g %g\n", p[0], p[1], p[2]);
        abort();
    }
    if (!std::isfinite(b->engine_speed) || !(b->controls.throttle >= 0 && b->controls.throttle <= 1) ||
        b->gear < 0 || b->gear > 5) {
        fprintf(stderr, "bad drivetrain state\n");
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bike *b = bike_frame_fuzz_bike();
    bike_reset(b);
    race_tick = 10;
    if (size == 0)
        return 0;
    int format = (data[0] & 1) ? 4 : 5;
    int n = data[0] >> 1;
    size_t frame_size = (size_t)bike_frame_size(format);

    // Frames.
    for (size_t at = 1; at + frame_size <= size && at < 1 + 64 * frame_size; at += frame_size) {
        bike_unpack_frame(b, data + at, format, n);
        bike_frame_fuzz_check(b, "unpack");
        bike_frame_fuzz_check_on_track(b);
        uint8_t again[BIKE_FRAME_BYTES];
        bike_pack_frame(b, again);
        bike_unpack_frame(b, again, 5, 1);
        bike_frame_fuzz_check(b, "repack");
        bike_frame_fuzz_check_on_track(b);
        bike_extrapolate(b, n);
        bike_frame_fuzz_check(b, "extrapolate");
    }
    dWorldStep(bike_world, 1.0 / 128.0);
    dJointGroupEmpty(bike_contacts);
    bike_frame_fuzz_check(b, "world step");

    // The same bytes as raw floats and doubles.
    float state[BIKE_FRAME_STATE_FLOATS] = {};
    memcpy(state, data + 1, std::min(sizeof state, size - 1));
    bike_set_float_state(b, state);
    bike_frame_fuzz_check(b, "float state");

    double q[2][4] = {};
    memcpy(q, data + 1, std::min(sizeof q, size - 1));
    double w[3];
    quat_angular_velocity(q[0], q[1], w);
    if (!std::isfinite(w[0]) || !std::isfinite(w[1]) || !std::isfinite(w[2])) {
        fprintf(stderr, "angular velocity not finite\n");
        abort();
    }
    race_tick = 0;
    return 0;
}
