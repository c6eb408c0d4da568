// bike_frame_test.cpp: the packed bike frame (both formats), the velocities
// derived from frames, dead reckoning, the rotation helpers and the
// whole-bike body operations.
//
// Sections: the fixture and frame helpers; packing and unpacking; velocities
// from frames; rotation helpers; dead reckoning; whole-bike body operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/maths.h"
#include "race/race.h"
#include "world/bike.h"
#include "world/bike_frame.h"
#include "world/bike_step.h"
#include "world/terrain.h"

// ---------------------------------------------------------------------------
// The fixture and frame helpers

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

constexpr double pi = 3.14159265358979323846;
constexpr double tick = maths_tick_seconds;
constexpr double E = 1024, ground_min = -10;

struct bike_holder {
    bike *b;
    bike_holder() : b(bike_create("crf450(2011)", 0, "7", nullptr, nullptr, nullptr, nullptr)) {}
    ~bike_holder() { bike_destroy(b); }
};

// A flat track of 1024 ft at height 0 whose recorded minimum is -10 ft.
class BikeFrame : public ::testing::Test {
  protected:
    std::vector<float> heights;
    void SetUp() override
    {
        heights.assign(129 * 129, 0.0f);
        track_terrain = &track_terrain_data;
        track_terrain_data.heights = heights.data();
        track_terrain_data.side = 129;
        track_terrain_data.level = 6;
        track_terrain_data.spacing = 8;
        track_terrain_data.extent = (float)E;
        track_terrain_data.min_height = (float)ground_min;
        track_terrain_data.max_height = 50;
        race_tick = 0;
    }
    void TearDown() override
    {
        track_terrain_data.heights = nullptr;
        track_terrain_data.side = 0;
        track_terrain_data.extent = 0;
        track_terrain_data.min_height = 0;
        track_terrain_data.max_height = 0;
        race_tick = 0;
    }
};

uint32_t get_le(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> 8 * i);
}

// The stored value nearest to a quantity, and the quantity a value stands for.
uint32_t nearest(double v, double lo, double hi, uint32_t max)
{
    double f = (v - lo) / (hi - lo);
    f = f < 0 ? 0 : (f > 1 ? 1 : f);
    return (uint32_t)lround(f * max);
}

double decoded(uint32_t v, double lo, double hi, uint32_t max)
{
    return lo + (double)v / max * (hi - lo);
}

constexpr uint32_t M24 = 16777215, M16 = 65535, M8 = 255;

// One pose of a bike in world quantities, written into a frame with each
// field at its nearest stored value.
struct pose_case {
    const char *name;
    double position[3];
    double axis[3], angle;  // frame body rotation
    double steer, swing, fork;
    double rider[3];         // rider minus frame body
    double rider_axis[3], rider_angle;
    double front, rear;
    int status;
    double rpm;
};

void put_quat(uint8_t *p, const double axis[3], double angle)
{
    dQuaternion q;
    dQFromAxisAndAngle(q, axis[0], axis[1], axis[2], angle);
    for (int i = 0; i < 4; i++)
        put_le(p + 2 * i, nearest(q[i], -1, 1, M16), 2);
}

void build_frame(const pose_case &c, const bike_info &m, uint8_t out[BIKE_FRAME_BYTES])
{
    put_le(out + 0, nearest(c.position[0], 0, E, M24), 3);
    put_le(out + 3, nearest(c.position[1], ground_min, ground_min + E, M24), 3);
    put_le(out + 6, nearest(c.position[2], 0, E, M24), 3);
    put_quat(out + 9, c.axis, c.angle);
    out[17] = (uint8_t)nearest(c.steer, -pi / 4, pi / 4, M8);
    out[18] = (uint8_t)nearest(c.swing, -m.swingarm_travel, 0, M8);
    out[19] = (uint8_t)nearest(c.fork, -m.fork_travel, 0, M8);
    for (int k = 0; k < 3; k++)
        put_le(out + 20 + 2 * k, nearest(c.rider[k], -16, 16, M16), 2);
    put_quat(out + 26, c.rider_axis, c.rider_angle);
    out[34] = (uint8_t)nearest(c.front, -pi, pi, M8);
    out[35] = (uint8_t)nearest(c.rear, -pi, pi, M8);
    out[36] = (uint8_t)c.status;
    put_le(out + 37, nearest(c.rpm, 0, 32768, M16), 2);
}

// The quantities a frame stands for, field by field (quaternions aside).
struct frame_values {
    double position[3], steer, swing, fork, rider[3], front, rear, rpm;
};

frame_values read_frame(const uint8_t *f, const bike_info &m)
{
    frame_values v;
    v.position[0] = decoded(get_le(f + 0, 3), 0, E, M24);
    v.position[1] = decoded(get_le(f + 3, 3), ground_min, ground_min + E, M24);
    v.position[2] = decoded(get_le(f + 6, 3), 0, E, M24);
    v.steer = decoded(f[17], -pi / 4, pi / 4, M8);
    v.swing = decoded(f[18], -m.swingarm_travel, 0, M8);
    v.fork = decoded(f[19], -m.fork_travel, 0, M8);
    for (int k = 0; k < 3; k++)
        v.rider[k] = decoded(get_le(f + 20 + 2 * k, 2), -16, 16, M16);
    v.front = decoded(f[34], -pi, pi, M8);
    v.rear = decoded(f[35], -pi, pi, M8);
    v.rpm = decoded(get_le(f + 37, 2), 0, 32768, M16);
    return v;
}

const pose_case pose_cases[] = {
    {"level, at rest", {512, 10, 512}, {0, 1, 0}, 0, 0, 0, 0, {0, 2.52, 0.52}, {0, 1, 0}, 0, 0, 0,
     0x02, 0},
    {"leaning turn, foot down, full throttle", {300.5, 22.25, 640.75}, {0, 1, 0.3}, 1.0, 0.5, -0.3,
     -0.4, {0.8, 2.3, 0.7}, {1, 0, 0}, 0.2, 2.0, -2.5, 0xfc, 11000},
    {"tumbling crash, far rider, redline", {40, 3, 980}, {1, 0.2, 0}, 3.0, -0.7, -0.55, -1,
     {-12, -3, 9}, {0, 0, 1}, 2.5, -3.1, 3.1, 0xf7, 32768},
    {"wheelie at the edge of the track", {1, -9, 1023}, {1, 0, 0}, -0.9, 0.78, -0.1, -0.05,
     {15.9, 15.9, -15.9}, {0, 1, 0}, 0, 1.2, -0.6, 0x70, 4000},
    {"crash half-way through", {700, 60, 200}, {0.3, -1, 0.5}, -2.0, 0.1, -0.2, -0.6,
     {3, 1, -2}, {1, 1, 0}, 1.0, 0.5, 0.25, 0x87, 2500},
    {"first gear rolling", {100, 0.5, 100}, {0, 0, 1}, 0.35, -0.2, -0.05, -0.2,
     {0.1, 2.5, 0.6}, {0, 0, 1}, 0.3, -1.0, 1.0, 0x30, 6000},
};

void expect_same_pose(const bike *a, const bike *b, double position_tolerance,
                      double rotation_tolerance)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        SCOPED_TRACE(i);
        const dReal *pa = dBodyGetPosition(a->bodies[i]), *pb = dBodyGetPosition(b->bodies[i]);
        const dReal *ra = dBodyGetRotation(a->bodies[i]), *rb = dBodyGetRotation(b->bodies[i]);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(pa[k], pb[k], position_tolerance);
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(ra[4 * k + c], rb[4 * k + c], rotation_tolerance);
        }
    }
}

int rider_attached(const bike *b)
{
    return dJointGetBody(b->joints[BIKE_JOINT_RIDER], 0) == b->bodies[BIKE_BODY_RIDER];
}

// Puts every body of a rest-pose bike at its rest position plus an offset.
void place_rest_bike(bike *b, double dx, double dy, double dz)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(b->bodies[i]);
        dBodySetPosition(b->bodies[i], p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Packing and unpacking

TEST_F(BikeFrame, SizesOfTheTwoFormats)
{
    EXPECT_EQ(bike_frame_size(4), 26);
    EXPECT_EQ(bike_frame_size(5), 39);
    EXPECT_EQ(bike_frame_size(3), 0);
    EXPECT_EQ(bike_frame_size(0), 0);
    EXPECT_EQ(bike_frame_size(6), 0);
    EXPECT_EQ(sizeof(bike_frame), 39u);
}

// Decoding a frame gives a pose whose joints read back the frame's values
// (so the pose agrees with ODE's hinge and slider conventions); packing it
// gives the frame back within one step of each field; a second bike
// unpacked from that agrees with the first within the quantisation.
TEST_F(BikeFrame, PackThenUnpackRoundTripsWithinTheQuantisation)
{
    race_tick = 100;
    for (const pose_case &c : pose_cases) {
        SCOPED_TRACE(c.name);
        bike_holder ha, hb;
        bike *a = ha.b, *b = hb.b;
        const bike_info &m = a->info;
        uint8_t in[BIKE_FRAME_BYTES], out[BIKE_FRAME_BYTES];
        build_frame(c, m, in);
        ASSERT_EQ(bike_unpack_frame(a, in, 5, 0), 1);

        // The pose reads back the frame's values through ODE.
        frame_values v = read_frame(in, m);
        const dReal *fp = dBodyGetPosition(a->bodies[BIKE_BODY_FRAME]);
        const dReal *rp = dBodyGetPosition(a->bodies[BIKE_BODY_RIDER]);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(fp[k], v.position[k], 1e-9);
            EXPECT_NEAR(rp[k] - fp[k], v.rider[k], 1e-9);
        }
        EXPECT_NEAR(dJointGetHingeAngle(a->joints[BIKE_JOINT_STEERING]), v.steer, 1e-6);
        EXPECT_NEAR(dJointGetHingeAngle(a->joints[BIKE_JOINT_SWINGARM]), v.swing, 1e-6);
        EXPECT_NEAR(dJointGetSliderPosition(a->joints[BIKE_JOINT_FORK]), v.fork, 1e-6);
        EXPECT_NEAR(dJointGetHingeAngle(a->joints[BIKE_JOINT_FRONT_AXLE]), v.front, 1e-6);
        EXPECT_NEAR(dJointGetHingeAngle(a->joints[BIKE_JOINT_REAR_AXLE]), v.rear, 1e-6);
        EXPECT_NEAR(bike_get_rpm(a), v.rpm, 1e-6 * v.rpm + 0.01);

        // Riding or crashed, as the status says.
        int crashed = (c.status & 7) == 7;
        if (crashed) {
            EXPECT_EQ(a->crash_counter, (c.status >> 4) * 127 / 15 + 1);
            EXPECT_FALSE(rider_attached(a));
            EXPECT_EQ(a->controls.throttle, 0.0f);
        } else {
            EXPECT_EQ(a->crash_counter, 0);
            EXPECT_TRUE(rider_attached(a));
            EXPECT_EQ(a->gear, c.status & 7);
            EXPECT_FLOAT_EQ(a->controls.throttle, (float)(c.status >> 4) / 15);
            EXPECT_EQ(a->controls.foot_down > 0, (c.status & 8) != 0);
        }

        // Packing gives every field back within one stored step (two for
        // the quaternions, which the body keeps normalised).
        bike_pack_frame(a, out);
        for (int f : {0, 3, 6})
            EXPECT_NEAR((double)get_le(out + f, 3), (double)get_le(in + f, 3), 1) << "byte " << f;
        for (int f = 9; f < 17; f += 2)
            EXPECT_NEAR((double)get_le(out + f, 2), (double)get_le(in + f, 2), 2) << "byte " << f;
        for (int f = 26; f < 34; f += 2)
            EXPECT_NEAR((double)get_le(out + f, 2), (double)get_le(in + f, 2), 2) << "byte " << f;
        for (int f = 20; f < 26; f += 2)
            EXPECT_NEAR((double)get_le(out + f, 2), (double)get_le(in + f, 2), 1) << "byte " << f;
        for (int f : {17, 18, 34, 35})
            EXPECT_NEAR(out[f], in[f], 1) << "byte " << f;
        EXPECT_EQ(out[19] & 1, 0);
        EXPECT_NEAR(out[19], in[19] & 0xfe, 2);
        EXPECT_NEAR((double)get_le(out + 37, 2), (double)get_le(in + 37, 2), 1);
        if (crashed) {
            // The crash phase comes back exactly at 0 and 15, else at most
            // one lower (the counter it decodes to sits just below it).
            int p_in = c.status >> 4, p_out = out[36] >> 4;
            EXPECT_EQ(out[36] & 15, 7);
            EXPECT_LE(p_out, p_in);
            EXPECT_GE(p_out, p_in - 1);
            if (p_in == 15) {
                EXPECT_EQ(p_out, 15);
            }
        } else {
            EXPECT_EQ(out[36], c.status);
        }

        // A second bike unpacked from the packed frame stands where the first does.
        ASSERT_EQ(bike_unpack_frame(b, out, 5, 0), 1);
        expect_same_pose(a, b, 0.03, 0.03);
        EXPECT_EQ(b->crash_counter > 0, crashed);
        EXPECT_EQ(b->gear, a->gear);
        EXPECT_FLOAT_EQ(b->controls.throttle, a->controls.throttle);
        EXPECT_NEAR(b->engine_speed, a->engine_speed, 32768 * 0.1047198 / 65535 + 1e-3);
        EXPECT_TRUE(bike_bodies_finite(a));
        EXPECT_TRUE(bike_bodies_finite(b));
    }
}

// A bike packed first: rotated and moved as the race start does, with its
// controls set, then unpacked onto another bike.
TEST_F(BikeFrame, PackedBikeUnpacksIntoTheSamePose)
{
    bike_holder ha, hb;
    bike *a = ha.b, *b = hb.b;
    bike_rotate(a, 0, 1, 0, 2.2f);
    bike_translate(a, 400, 12, 300);
    bike_set_gear(a, 3);
    bike_set_throttle(a, 0.7f);
    a->engine_speed = 900;
    uint8_t f[BIKE_FRAME_BYTES];
    bike_pack_frame(a, f);
    ASSERT_EQ(bike_unpack_frame(b, f, 5, 0), 1);
    expect_same_pose(a, b, 0.02, 0.02);
    EXPECT_EQ(b->gear, 3);
    EXPECT_FLOAT_EQ(b->controls.throttle, 10.0f / 15);  // 0.7 x 15 truncates to 10
    EXPECT_NEAR(b->engine_speed, 900, 0.06);
    EXPECT_TRUE(rider_attached(b));
}

// A known bike, worked out by hand: at rest, moved so that the frame body
// stands at (512, 10, 256), third gear (index 3), foot down, half throttle,
// 8192 RPM.
TEST_F(BikeFrame, ExactBytesOfAKnownFrame)
{
    bike_holder h;
    bike *b = h.b;
    const float *rest = b->info.frame_position;
    place_rest_bike(b, 512.0 - rest[0], 10.0 - rest[1], 256.0 - rest[2]);
    b->gear = 3;
    b->controls.foot_down = 0.5f;
    b->controls.throttle = 0.5f;
    b->engine_speed = (float)(8192 / 9.549296);
    uint8_t f[BIKE_FRAME_BYTES];
    memset(f, 0xaa, sizeof f);
    bike_pack_frame(b, f);
    const uint8_t expected[BIKE_FRAME_BYTES] = {
        0xff, 0xff, 0x7f,  // x: 0.5 x (2^24 - 1) = 8388607.5
        0xff, 0xff, 0x04,  // y: 20 / 1024 of the extent above the minimum = 327679.98
        0xff, 0xff, 0x3f,  // z: 0.25 x (2^24 - 1) = 4194303.75
        0xff, 0xff, 0xff, 0x7f, 0xff, 0x7f, 0xff, 0x7f,  // identity: w 65535, x y z 32767
        0x7f,              // steering 0: 127.5
        0xff,              // swingarm 0: the top of its range
        0xfe,              // fork 0: 255 with bit 0 cleared
        0xff, 0x7f,        // rider x offset 0: 32767.5
        0x28, 0x94,        // rider y offset 4.5 - 1.98 = 2.52: 37928.38
        0x28, 0x84,        // rider z offset 4.12 - 3.6 = 0.52: 33832.43
        0xff, 0xff, 0xff, 0x7f, 0xff, 0x7f, 0xff, 0x7f,  // rider identity
        0x7f, 0x7f,        // axles 0: 127.5
        0x7b,              // gear 3, foot down, throttle 7.5 -> 7
        0xff, 0x3f,        // 8192 RPM: 16383.75
    };
    for (int i = 0; i < BIKE_FRAME_BYTES; i++)
        EXPECT_EQ(f[i], expected[i]) << "byte " << i;
}

TEST_F(BikeFrame, PackingClampsEveryQuantityToItsRange)
{
    bike_holder h;
    bike *b = h.b;
    dBodyID frame = b->bodies[BIKE_BODY_FRAME], rider = b->bodies[BIKE_BODY_RIDER];
    uint8_t f[BIKE_FRAME_BYTES];

    dBodySetPosition(frame, -3, ground_min - 1, E + 5);
    dBodySetPosition(rider, -23, ground_min + 19, E + 5);  // 20 ft aside, 20 ft up
    bike_pack_frame(b, f);
    EXPECT_EQ(get_le(f + 0, 3), 0u);
    EXPECT_EQ(get_le(f + 3, 3), 0u);
    EXPECT_EQ(get_le(f + 6, 3), M24);
    EXPECT_EQ(get_le(f + 20, 2), 0u);   // -20 ft stores -16
    EXPECT_EQ(get_le(f + 22, 2), M16);  // +20 ft stores +16
    EXPECT_EQ(get_le(f + 24, 2), 32767u);

    // Not a number stores the low end, infinity the high end.
    dBodySetPosition(frame, NAN, INFINITY, -INFINITY);
    b->engine_speed = NAN;
    b->controls.throttle = NAN;
    bike_pack_frame(b, f);
    EXPECT_EQ(get_le(f + 0, 3), 0u);
    EXPECT_EQ(get_le(f + 3, 3), M24);
    EXPECT_EQ(get_le(f + 6, 3), 0u);
    EXPECT_EQ(get_le(f + 37, 2), 0u);
    EXPECT_EQ(f[36] >> 4, 0);

    // Engine speed beyond 32768 RPM stores the top.
    dBodySetPosition(frame, 10, 10, 10);
    b->engine_speed = 1e6f;
    bike_pack_frame(b, f);
    EXPECT_EQ(get_le(f + 37, 2), M16);
}

TEST_F(BikeFrame, StatusByteOfThrottleGearFootAndCrash)
{
    bike_holder h;
    bike *b = h.b;
    uint8_t f[BIKE_FRAME_BYTES];
    struct {
        float throttle;
        int gear;
        float foot_down;
        int crash;
        int status;
    } cases[] = {
        {0.99f, 2, 0, 0, 0xe2},   // 14.85 truncates to 14
        {1.0f, 4, 0.1f, 0, 0xfc}, // 15, foot bit
        {0.0f, 0, 0, 0, 0x00},
        {1.0f, 0, 0, 512, 0xf7},  // crashed at 512: phase 15
        {1.0f, 0, 0, 128, 0xf7},  // 15 from 128 up
        {0.0f, 0, 0, 127, 0xe7},
        {0.0f, 0, 0, 1, 0x07},    // just crashed out: phase 0
        {0.0f, 9, 0, 0, 0x06},    // gear beyond 6 stores 6
        {0.0f, -2, 0, -5, 0x00},  // a counter below 1 is riding
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        b->controls.throttle = c.throttle;
        b->gear = c.gear;
        b->controls.foot_down = c.foot_down;
        b->crash_counter = c.crash;
        bike_pack_frame(b, f);
        EXPECT_EQ(f[36], c.status);
    }
    b->crash_counter = 0;
    b->gear = 0;

    // Unpacking throttle 14 gives 14/15.
    f[36] = 0xe0;
    ASSERT_EQ(bike_unpack_frame(b, f, 5, 0), 1);
    EXPECT_FLOAT_EQ(b->controls.throttle, 14.0f / 15);
    // Every throttle step comes back as itself.
    for (int t = 0; t < 16; t++) {
        f[36] = (uint8_t)(t << 4);
        bike_unpack_frame(b, f, 5, 0);
        uint8_t again[BIKE_FRAME_BYTES];
        bike_pack_frame(b, again);
        EXPECT_EQ(again[36] >> 4, t);
    }
}

TEST_F(BikeFrame, GearsAreLoweredPastMissingOnes)
{
    bike_holder h;
    bike *b = h.b;  // five gears: index 5 has ratio -1
    uint8_t f[BIKE_FRAME_BYTES];
    bike_pack_frame(b, f);
    for (int g = 0; g < 7; g++) {
        f[36] = (uint8_t)g;
        ASSERT_EQ(bike_unpack_frame(b, f, 5, 0), 1);
        EXPECT_EQ(b->gear, g < 5 ? g : 4) << g;
    }
}

// A crash frame detaches the rider and sets the counter from the phase; a
// riding frame after it seats him again and keeps the frame's rider pose.
TEST_F(BikeFrame, CrashFramesStartAndEndACrash)
{
    bike_holder h;
    bike *b = h.b;
    uint8_t f[BIKE_FRAME_BYTES];
    build_frame(pose_cases[1], b->info, f);
    f[36] = 0xf7;
    b->controls.throttle = 1;
    ASSERT_EQ(bike_unpack_frame(b, f, 5, 0), 1);
    EXPECT_EQ(b->crash_counter, 128);
    EXPECT_FALSE(rider_attached(b));
    EXPECT_EQ(b->controls.throttle, 0.0f);
    EXPECT_GT(b->controls.foot_down, 0.0f);
    // The loose feet start near the pegs (within a leg of the frame).
    const dReal *fp = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    for (int i = 0; i < 2; i++) {
        float d2 = 0;
        for (int k = 0; k < 3; k++)
            d2 += (b->crash_points[i][k] - (float)fp[k]) * (b->crash_points[i][k] - (float)fp[k]);
        EXPECT_LT(d2, 16.0f) << i;
    }

    // A later crash frame only moves the counter.
    f[36] = 0x47;
    ASSERT_EQ(bike_unpack_frame(b, f, 5, 0), 1);
    EXPECT_EQ(b->crash_counter, 4 * 127 / 15 + 1);

    // Riding again: the rider joint is back and the rider has the frame's pose.
    f[36] = 0x31;
    ASSERT_EQ(bike_unpack_frame(b, f, 5, 0), 1);
    EXPECT_EQ(b->crash_counter, 0);
    EXPECT_TRUE(rider_attached(b));
    EXPECT_EQ(b->gear, 1);
    frame_values v = read_frame(f, b->info);
    const dReal *rp = dBodyGetPosition(b->bodies[BIKE_BODY_RIDER]);
    fp = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(rp[k] - fp[k], v.rider[k], 1e-9);
}

// Format 4: the rider sits at a fraction of the model's placement range,
// turned with the frame; the axles, status and RPM follow at 21..25.
TEST_F(BikeFrame, Format4PlacesTheRiderAlongThePlacementAxis)
{
    bike_holder h4, h5;
    bike *b4 = h4.b, *b5 = h5.b;
    const bike_info &m = b4->info;
    uint8_t f5[BIKE_FRAME_BYTES], f4[BIKE_FRAME_V4_BYTES];
    build_frame(pose_cases[1], m, f5);
    memcpy(f4, f5, 20);
    f4[20] = 200;
    f4[21] = f5[34];
    f4[22] = f5[35];
    f4[23] = 0x53;  // third gear index 3, throttle 5/15
    put_le(f4 + 24, 20000, 2);
    ASSERT_EQ(bike_unpack_frame(b4, f4, 4, 0), 1);
    ASSERT_EQ(bike_unpack_frame(b5, f5, 5, 0), 1);

    // The rider: frame point (rest - frame rest + along x unit axis).
    double along = m.rider_range[0] + 200.0 / 255 * (m.rider_range[1] - m.rider_range[0]);
    double l = sqrt((double)m.rider_axis[0] * m.rider_axis[0] + (double)m.rider_axis[1] * m.rider_axis[1] +
                    (double)m.rider_axis[2] * m.rider_axis[2]);
    dVector3 expected;
    dBodyGetRelPointPos(b4->bodies[BIKE_BODY_FRAME],
                        m.rider_position[0] - m.frame_position[0] + along * m.rider_axis[0] / l,
                        m.rider_position[1] - m.frame_position[1] + along * m.rider_axis[1] / l,
                        m.rider_position[2] - m.frame_position[2] + along * m.rider_axis[2] / l,
                        expected);
    const dReal *rp = dBodyGetPosition(b4->bodies[BIKE_BODY_RIDER]);
    const dReal *rr = dBodyGetRotation(b4->bodies[BIKE_BODY_RIDER]);
    const dReal *fr = dBodyGetRotation(b4->bodies[BIKE_BODY_FRAME]);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(rp[k], expected[k], 1e-9);
    for (int k = 0; k < 12; k++)
        EXPECT_NEAR(rr[k], fr[k], 1e-12);

    // Every other body as the format-5 frame with the same bytes puts it.
    for (int i = 0; i < BIKE_BODY_COUNT - 1; i++) {
        SCOPED_TRACE(i);
        const dReal *p4 = dBodyGetPosition(b4->bodies[i]), *p5 = dBodyGetPosition(b5->bodies[i]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(p4[k], p5[k], 1e-12);
    }
    EXPECT_EQ(b4->gear, 3);
    EXPECT_FLOAT_EQ(b4->controls.throttle, 5.0f / 15);
    EXPECT_NEAR(bike_get_rpm(b4), 20000.0 / 65535 * 32768, 0.01);
    frame_values v = read_frame(f5, m);
    EXPECT_NEAR(dJointGetHingeAngle(b4->joints[BIKE_JOINT_FRONT_AXLE]), v.front, 1e-6);
    EXPECT_NEAR(dJointGetHingeAngle(b4->joints[BIKE_JOINT_REAR_AXLE]), v.rear, 1e-6);

    // The ends of the range.
    for (int t : {0, 255}) {
        f4[20] = (uint8_t)t;
        ASSERT_EQ(bike_unpack_frame(b4, f4, 4, 0), 1);
        double a = t ? m.rider_range[1] : m.rider_range[0];
        dBodyGetRelPointPos(b4->bodies[BIKE_BODY_FRAME],
                            m.rider_position[0] - m.frame_position[0] + a * m.rider_axis[0] / l,
                            m.rider_position[1] - m.frame_position[1] + a * m.rider_axis[1] / l,
                            m.rider_position[2] - m.frame_position[2] + a * m.rider_axis[2] / l,
                            expected);
        rp = dBodyGetPosition(b4->bodies[BIKE_BODY_RIDER]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(rp[k], expected[k], 1e-9) << t;
    }
}

TEST_F(BikeFrame, UnknownFormatLeavesTheBikeAlone)
{
    bike_holder h;
    bike *b = h.b;
    uint8_t f[BIKE_FRAME_BYTES];
    memset(f, 0x55, sizeof f);
    float before[BIKE_FRAME_STATE_FLOATS], after[BIKE_FRAME_STATE_FLOATS];
    bike_get_float_state(b, before);
    for (int format : {0, 3, 6, -1})
        EXPECT_EQ(bike_unpack_frame(b, f, format, 1), 0);
    EXPECT_EQ(bike_unpack_frame(b, nullptr, 5, 1), 0);
    bike_get_float_state(b, after);
    EXPECT_EQ(memcmp(before, after, sizeof before), 0);
}

// Hostile bytes (all ones, floating-point NaN and infinity patterns, noise)
// in both formats, alternating with all zeros so the derived velocities are
// as large as frames allow: the bike stays finite and on the track, and ODE
// steps it.
TEST_F(BikeFrame, HostileFramesLeaveAFiniteBike)
{
    const uint8_t patterns[][4] = {
        {0xff, 0xff, 0xff, 0xff}, {0x00, 0x00, 0xc0, 0x7f}, {0xff, 0xff, 0xff, 0x7f},
        {0x00, 0x00, 0x80, 0x7f}, {0x00, 0x00, 0x80, 0xff}, {0x00, 0x00, 0xf8, 0x7f},
        {0x01, 0x00, 0x00, 0x00}, {0x80, 0x7f, 0x80, 0x7f},
    };
    race_tick = 50;
    bike_holder h;
    bike *b = h.b;
    uint32_t noise = 12345;
    for (const auto &pattern : patterns) {
        for (int format : {4, 5}) {
            SCOPED_TRACE(format);
            uint8_t hostile[BIKE_FRAME_BYTES], zero[BIKE_FRAME_BYTES] = {};
            for (int i = 0; i < BIKE_FRAME_BYTES; i++)
                hostile[i] = pattern[i % 4];
            for (int round = 0; round < 4; round++) {
                ASSERT_EQ(bike_unpack_frame(b, hostile, format, 1), 1);
                ASSERT_TRUE(bike_bodies_finite(b));
                const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
                EXPECT_GE(p[0], 0);
                EXPECT_LE(p[0], E);
                EXPECT_GE(p[1], ground_min);
                EXPECT_LE(p[1], ground_min + E);
                EXPECT_GE(p[2], 0);
                EXPECT_LE(p[2], E);
                EXPECT_TRUE(std::isfinite(b->engine_speed));
                EXPECT_GE(b->controls.throttle, 0.0f);
                EXPECT_LE(b->controls.throttle, 1.0f);
                EXPECT_GE(b->gear, 0);
                EXPECT_LE(b->gear, 5);
                ASSERT_EQ(bike_unpack_frame(b, zero, format, 1), 1);
                ASSERT_TRUE(bike_bodies_finite(b));
                bike_extrapolate(b, 64);
                ASSERT_TRUE(bike_bodies_finite(b));
                for (uint8_t &byte : hostile) {
                    noise = noise * 1103515245u + 12345u;
                    byte = round % 2 ? (uint8_t)(noise >> 16) : byte;
                }
            }
        }
    }
    // ODE takes the result.
    for (int i = 0; i < 8; i++) {
        dWorldStep(bike_world, tick);
        dJointGroupEmpty(bike_contacts);
    }
    EXPECT_TRUE(bike_bodies_finite(b));
}

// ---------------------------------------------------------------------------
// Velocities from frames

// With n > 0 the velocities are the change since the last frame over n
// ticks; before the race has begun they are left alone.
TEST_F(BikeFrame, VelocitiesFromTheChangeOverNTicks)
{
    bike_holder h;
    bike *b = h.b;
    uint8_t f1[BIKE_FRAME_BYTES], f2[BIKE_FRAME_BYTES];
    pose_case c = pose_cases[0];
    build_frame(c, b->info, f1);
    c.position[0] += 1.0;
    c.angle = 0.02;  // about y, the rider with the bike
    c.rider_angle = 0.02;
    build_frame(c, b->info, f2);

    race_tick = 0;
    ASSERT_EQ(bike_unpack_frame(b, f1, 5, 0), 1);
    ASSERT_EQ(bike_unpack_frame(b, f2, 5, 2), 1);
    const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
    EXPECT_EQ(v[0], 0.0);

    race_tick = 10;
    ASSERT_EQ(bike_unpack_frame(b, f1, 5, 0), 1);
    float saved[BIKE_BODY_COUNT][3];
    memcpy(saved, b->saved_positions, sizeof saved);
    ASSERT_EQ(bike_unpack_frame(b, f2, 5, 2), 1);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        SCOPED_TRACE(i);
        const dReal *p = dBodyGetPosition(b->bodies[i]);
        const dReal *lv = dBodyGetLinearVel(b->bodies[i]);
        const dReal *av = dBodyGetAngularVel(b->bodies[i]);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(lv[k], (p[k] - saved[i][k]) / (2 * tick), 1e-3);
            EXPECT_FLOAT_EQ(b->saved_positions[i][k], (float)p[k]);
        }
        if (i == BIKE_BODY_FRAME || i == BIKE_BODY_RIDER) {
            EXPECT_NEAR(lv[0], 1.0 / (2 * tick), 0.01);
        }
        // Every body turned 0.02 rad about y in two ticks.
        EXPECT_NEAR(av[0], 0, 0.01);
        EXPECT_NEAR(av[1], 0.02 / (2 * tick), 0.01);
        EXPECT_NEAR(av[2], 0, 0.01);
    }
}

// ---------------------------------------------------------------------------
// Rotation helpers

TEST_F(BikeFrame, AngularVelocityOfQuaternionPairs)
{
    struct {
        double axis[3], angle;
    } cases[] = {
        {{0, 1, 0}, 0.01}, {{1, 2, 3}, 0.01}, {{1, 0, 0}, -0.3}, {{0, 0, 1}, 1.5},
        {{-1, 0.5, 0.2}, 3.0}, {{0.3, 0.3, -0.9}, 1e-5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.angle);
        dQuaternion start, turn, end;
        dQFromAxisAndAngle(start, 0.2, -0.4, 1, 0.7);
        dQFromAxisAndAngle(turn, c.axis[0], c.axis[1], c.axis[2], c.angle);
        // The turn is about world axes: end = turn x start.
        dQMultiply0(end, turn, start);
        double w[3];
        quat_angular_velocity(start, end, w);
        double l = sqrt(c.axis[0] * c.axis[0] + c.axis[1] * c.axis[1] + c.axis[2] * c.axis[2]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(w[k], c.axis[k] / l * c.angle / tick, 1e-6 * 128 + 1e-9 * fabs(c.angle) / tick);
        // Scaling a quaternion changes nothing.
        double scaled[4] = {end[0] * 3, end[1] * 3, end[2] * 3, end[3] * 3};
        double w2[3];
        quat_angular_velocity(start, scaled, w2);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(w2[k], w[k], 1e-6);
    }
    // No turn, and nonsense, give 0.
    double q[4] = {0.5, 0.5, 0.5, 0.5}, w[3] = {1, 1, 1};
    quat_angular_velocity(q, q, w);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[1], 0.0);
    EXPECT_EQ(w[2], 0.0);
    double bad[4] = {NAN, 0, 0, 0}, zero[4] = {0, 0, 0, 0};
    quat_angular_velocity(bad, zero, w);
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[1], 0.0);
    EXPECT_EQ(w[2], 0.0);

    // The angle helper flips the axis for a turn the other way.
    double axis[3] = {0, 0, 1}, from[3] = {1, 0, 0.5}, to[3] = {0, -1, 2};
    EXPECT_NEAR(rotation_angle_between(axis, from, to), pi / 2, 1e-12);
    EXPECT_EQ(axis[2], -1.0);
    double m[9];
    maths_quat_to_matrix(m, zero);
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(m[k], k % 4 == 0 ? 1.0 : 0.0);
}

// ---------------------------------------------------------------------------
// Dead reckoning

TEST_F(BikeFrame, ExtrapolationLiftsTheBikeOutOfTheGround)
{
    bike_holder h;
    bike *b = h.b;  // at rest: rear axle 1.04 ft up, rear ring radius 0.75
    float saved[BIKE_BODY_COUNT][3];
    memcpy(saved, b->saved_positions, sizeof saved);
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];

    // Falling 1 ft and rolling 2 ft in 8 ticks: the tyre would sink 0.71 ft.
    dBodySetLinearVel(frame, 0, -16, -32);
    bike_extrapolate(b, 8);
    double lift = 0.75 - 1.04 + 1.0;
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(b->bodies[i]);
        EXPECT_NEAR(p[0], saved[i][0], 1e-6) << i;
        EXPECT_NEAR(p[1], saved[i][1] - 1.0 + lift, 1e-5) << i;
        EXPECT_NEAR(p[2], saved[i][2] - 2.0, 1e-6) << i;
    }
    EXPECT_NEAR(dBodyGetPosition(b->bodies[BIKE_BODY_REAR_WHEEL])[1] - 0.75, 0, 1e-5);

    // Rolling level: no lift, always from the saved positions.
    dBodySetLinearVel(frame, 0, 0, -32);
    bike_extrapolate(b, 8);
    bike_extrapolate(b, 8);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(b->bodies[i]);
        EXPECT_NEAR(p[1], saved[i][1], 1e-6) << i;
        EXPECT_NEAR(p[2], saved[i][2] - 2.0, 1e-6) << i;
    }

    // A count beyond 64 ticks goes no farther than 64; a velocity that is not
    // finite moves nothing.
    bike_extrapolate(b, 1000);
    EXPECT_NEAR(dBodyGetPosition(frame)[2], saved[BIKE_BODY_FRAME][2] - 16.0, 1e-5);
    dBodySetLinearVel(frame, NAN, 0, 0);
    bike_extrapolate(b, 8);
    dBodySetLinearVel(frame, 0, 0, 0);
    EXPECT_TRUE(bike_bodies_finite(b));
    EXPECT_NEAR(dBodyGetPosition(frame)[0], saved[BIKE_BODY_FRAME][0], 1e-6);
}

// ---------------------------------------------------------------------------
// Whole-bike body operations

TEST_F(BikeFrame, VelocitiesKeptAcrossADisabledStep)
{
    bike_holder h;
    bike *b = h.b;
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodySetLinearVel(b->bodies[i], i, 2, -3);
        dBodySetAngularVel(b->bodies[i], 0.5, -i, 1);
    }
    float positions[BIKE_BODY_COUNT][3];
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        for (int k = 0; k < 3; k++)
            positions[i][k] = (float)dBodyGetPosition(b->bodies[i])[k];
    bike_save_velocities(b);
    bike_disable_bodies(b);
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        EXPECT_FALSE(dBodyIsEnabled(b->bodies[i]));
    dWorldStep(bike_world, tick);
    bike_restore_velocities(b);
    bike_enable_bodies(b);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(dBodyIsEnabled(b->bodies[i]));
        const dReal *p = dBodyGetPosition(b->bodies[i]);
        const dReal *v = dBodyGetLinearVel(b->bodies[i]);
        const dReal *w = dBodyGetAngularVel(b->bodies[i]);
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ((float)p[k], positions[i][k]);
        EXPECT_EQ(v[0], i);
        EXPECT_EQ(v[1], 2);
        EXPECT_EQ(v[2], -3);
        EXPECT_EQ(w[0], 0.5);
        EXPECT_EQ(w[1], -i);
        EXPECT_EQ(w[2], 1);
    }
}

TEST_F(BikeFrame, RotateThenTranslateARestBike)
{
    bike_holder h;
    bike *b = h.b;
    const bike_info &m = b->info;
    bike_rotate(b, 0, 2, 0, (float)(pi / 2));  // the axis need not be unit
    bike_translate(b, 100, 5, 200);
    // A quarter turn about y takes (x, y, z) to (z, y, -x).
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    EXPECT_NEAR(p[0], m.frame_position[2] + 100, 1e-5);
    EXPECT_NEAR(p[1], m.frame_position[1] + 5, 1e-5);
    EXPECT_NEAR(p[2], -m.frame_position[0] + 200, 1e-5);
    p = dBodyGetPosition(b->bodies[BIKE_BODY_REAR_WHEEL]);
    EXPECT_NEAR(p[0], m.rear_wheel.axle[2] + 100, 1e-5);
    EXPECT_NEAR(p[2], -m.rear_wheel.axle[0] + 200, 1e-5);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 1, 0, pi / 2);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *r = dBodyGetRotation(b->bodies[i]);
        for (int k = 0; k < 12; k++)
            EXPECT_NEAR(r[k], R[k], 1e-6) << i;
    }
    // The joints see no change: the bike turned as one piece.
    EXPECT_NEAR(dJointGetHingeAngle(b->joints[BIKE_JOINT_STEERING]), 0, 1e-6);
    EXPECT_NEAR(dJointGetSliderPosition(b->joints[BIKE_JOINT_FORK]), 0, 1e-5);

    // Offsets or angles that are not finite change nothing.
    float before[BIKE_FRAME_STATE_FLOATS], after[BIKE_FRAME_STATE_FLOATS];
    bike_get_float_state(b, before);
    bike_translate(b, NAN, 0, 0);
    bike_rotate(b, 0, 1, 0, INFINITY);
    bike_get_float_state(b, after);
    EXPECT_EQ(memcmp(before, after, sizeof before), 0);
}

TEST_F(BikeFrame, FloatStateRoundTripsAndDerivesVelocities)
{
    bike_holder ha, hb;
    bike *a = ha.b, *b = hb.b;
    uint8_t f[BIKE_FRAME_BYTES];
    build_frame(pose_cases[1], a->info, f);
    ASSERT_EQ(bike_unpack_frame(a, f, 5, 0), 1);
    float state[BIKE_FRAME_STATE_FLOATS];
    bike_get_float_state(a, state);
    EXPECT_FLOAT_EQ(state[49], 1.0f);
    EXPECT_NEAR(state[50], bike_get_rpm(a), 0.01);

    race_tick = 0;
    bike_set_float_state(b, state);
    expect_same_pose(a, b, 1e-4, 1e-5);
    EXPECT_FLOAT_EQ(b->controls.throttle, 1.0f);
    EXPECT_NEAR(b->engine_speed, a->engine_speed, 1e-2);
    EXPECT_EQ(dBodyGetLinearVel(b->bodies[0])[0], 0.0);

    // Once the race runs: one tick's change is the velocity.
    race_tick = 1;
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        state[7 * i] += 0.25f;
    state[49] = 7;  // clamped to 1
    bike_set_float_state(b, state);
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        EXPECT_NEAR(dBodyGetLinearVel(b->bodies[i])[0], 0.25 * 128, 1e-3) << i;
    EXPECT_FLOAT_EQ(b->controls.throttle, 1.0f);

    // Values that are not finite leave the pose alone; a crashed bike takes no throttle.
    float before[BIKE_FRAME_STATE_FLOATS];
    bike_get_float_state(b, before);
    for (float &s : state)
        s = NAN;
    b->crash_counter = 300;
    bike_set_float_state(b, state);
    EXPECT_TRUE(bike_bodies_finite(b));
    float after[BIKE_FRAME_STATE_FLOATS];
    bike_get_float_state(b, after);
    for (int i = 0; i < 49; i++)
        EXPECT_FLOAT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(b->controls.throttle, 0.0f);
    EXPECT_EQ(b->engine_speed, 0.0f);
}
