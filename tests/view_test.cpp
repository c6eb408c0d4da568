// view_test.cpp: the cameras without a display: the averaged ground height,
// the chase camera behind a bike's axis or motion, the orbit camera and its
// steering, the free camera's turning, speed and aim, the keyframes and
// their interpolation, and the Tab cycle with the view rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/maths.h"
#include "race/race.h"
#include "render/scene.h"
#include "shell/config.h"
#include "shell/controls.h"
#include "shell/view.h"
#include "world/bike.h"
#include "world/terrain.h"

namespace {

const float pi = 3.14159265f;
const float tick = maths_tick_seconds_f;

// A small square terrain record: side x side heights h(x, z) at spacing s.
struct test_ground {
    std::unique_ptr<terrain> t = std::make_unique<terrain>();
    std::vector<float> heights;
    test_ground(int side, float spacing, float (*h)(float, float))
    {
        heights.resize((size_t)side * side);
        for (int row = 0; row < side; row++)
            for (int column = 0; column < side; column++)
                heights[column + row * side] = h(column * spacing, row * spacing);
        t->heights = heights.data();
        t->side = side;
        t->spacing = spacing;
    }
};

struct channel_set {
    float c[INPUT_CHANNEL_COUNT] = {};
    channel_set &with(int channel, float value)
    {
        c[channel] = value;
        return *this;
    }
};

void expect_rotation_near(const float *a, const float *b, float tolerance)
{
    for (int i = 0; i < 9; i++)
        EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}

// The direction a camera looks along: minus its third column.
void view_direction(const float rotation[9], float out[3])
{
    out[0] = -rotation[2];
    out[1] = -rotation[5];
    out[2] = -rotation[8];
}

// Resets the module's camera state around each test.
class Cameras : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        view_chase_centre[0] = 0, view_chase_centre[1] = 2.52f, view_chase_centre[2] = 0.52f;
        view_orbit_heading = 0, view_orbit_distance = 10, view_orbit_height = 5;
        app_freecam_yaw = app_freecam_pitch = 0;
        app_freecam_yaw_rate = app_freecam_pitch_rate = 0;
        app_freecam_speed = 0;
        race_freecam_pos[0] = race_freecam_pos[1] = race_freecam_pos[2] = 0;
        keycam_enabled = 0;
        keycam_clear_keyframes();
        config_rigid_camera.value = 0;
        config_third_person_distance.value = 10;
        config_third_person_height.value = 5;
        config_fov.value = 110;
        race_tick = 0;
    }
};

// An ODE frame body for the chase and aim tests.
class BodyCameras : public Cameras {
protected:
    dWorldID world = nullptr;
    dBodyID body = nullptr;
    void SetUp() override
    {
        Cameras::SetUp();
        dInitODE();
        world = dWorldCreate();
        body = dBodyCreate(world);
    }
    void TearDown() override
    {
        dWorldDestroy(world);
        dCloseODE();
        Cameras::TearDown();
    }
    // The bike's heading angle turns its forward axis (-z) about y.
    void pose(float x, float y, float z, float heading, float vx, float vz)
    {
        dMatrix3 r;
        dRFromAxisAndAngle(r, 0, 1, 0, heading);
        dBodySetRotation(body, r);
        dBodySetPosition(body, x, y, z);
        dBodySetLinearVel(body, vx, 0, vz);
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Ground average

TEST(GroundAverage, WeighsTheDiscAndFadesItsRim)
{
    // Spacing 10, radius 10, a 10 ft spike one grid point diagonally away:
    // the centre and its four neighbours weigh 1, the diagonals 2 - sqrt 2.
    test_ground g(5, 10, [](float x, float z) { return x == 30 && z == 30 ? 10.0f : 0.0f; });
    float diagonal = 2 - sqrtf(2);
    EXPECT_NEAR(app_ground_height_average(g.t.get(), 20, 20, 10), 10 * diagonal / (5 + 4 * diagonal), 1e-5);
}

TEST(GroundAverage, Cases)
{
    struct ground_case {
        const char *name;
        float (*h)(float, float);
        float x, z, expected;
    };
    const ground_case cases[] = {
        {"flat ground", [](float, float) { return 7.0f; }, 33.3f, 12.5f, 7},
        {"a plane is its own average", [](float x, float) { return 0.5f * x; }, 40, 40, 20},
        {"off the grid the border holds", [](float x, float) { return x; }, -500, 30, 0},
        {"past the far border too", [](float, float z) { return z; }, 30, 900, 60},
    };
    for (const ground_case &c : cases) {
        test_ground g(7, 10, c.h);
        EXPECT_NEAR(app_ground_height_average(g.t.get(), c.x, c.z, 10), c.expected, 1e-4) << c.name;
    }
}

TEST(GroundAverage, NoTerrainOrBrokenPositionsStayFinite)
{
    test_ground g(5, 4, [](float x, float z) { return x + z; });
    EXPECT_EQ(app_ground_height_average(nullptr, 1, 1, 10), 0);
    EXPECT_TRUE(std::isfinite(app_ground_height_average(g.t.get(), NAN, 3, 10)));
    EXPECT_NEAR(app_ground_height_average(g.t.get(), 1e30f, -1e30f, 10), 16, 1e-4); // the (max x, min z) corner
    // Radius 0 on a grid point: that point alone.
    EXPECT_NEAR(app_ground_height_average(g.t.get(), 8, 4, 0), 8 + 4, 1e-5);
}

// ---------------------------------------------------------------------------
// Chase camera

TEST(ChaseDirection, BehindTheAxisWhenSlowBehindTheMotionWhenFast)
{
    struct chase_case {
        const char *name;
        float back[3], velocity[3];
        int rigid;
        float d[3];
    };
    const float k = 0.5f; // at 20 ft/s
    float half[2] = {(1 - k) * 1 - k * 0, (1 - k) * 0 - k * 20};
    float half_length = hypotf(half[0], half[1]);
    const chase_case cases[] = {
        {"standing: behind the axis", {1, 0, 0}, {0, 0, 0}, 0, {1, 0, 0}},
        {"below 10 ft/s exactly the axis", {0.6f, 0.5f, 0.8f}, {9, -3, 4}, 0, {0.6f, 0, 0.8f}},
        {"20 ft/s blends half way", {1, 0, 0}, {0, 0, 20}, 0, {half[0] / half_length, 0, half[1] / half_length}},
        {"30 ft/s and above: behind the motion", {1, 0, 0}, {0, 5, 30}, 0, {0, 0, -1}},
        {"rigid ignores the motion", {0, 0.3f, -2}, {40, 0, 0}, 1, {0, 0, -1}},
        {"climbing: the vertical part is dropped", {0, 0.9f, 0.1f}, {0, -9, 0}, 0, {0, 0, 1}},
    };
    for (const chase_case &c : cases) {
        float d[3];
        view_chase_direction(c.back, c.velocity, c.rigid, d);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(d[i], c.d[i], 1e-5) << c.name << " component " << i;
    }
    // A bike on its tail with no speed still gives a unit direction.
    const float up[3] = {0, 1, 0}, still[3] = {0, 0, 0};
    float d[3];
    view_chase_direction(up, still, 1, d);
    EXPECT_NEAR(hypotf(d[0], d[2]), 1, 1e-6);
}

TEST(ChasePlace, RisesFiveFeetAboveAnAveragedRidge)
{
    // A 30 ft ridge along z = 40; the bike below it, the camera on top.
    test_ground g(9, 10, [](float, float z) { return z == 40 ? 30.0f : 0.0f; });
    const float target[3] = {40, 1, 30}, d[3] = {0, 0, 1};
    float position[3], rotation[9];
    view_chase_place(g.t.get(), target, d, 10, 0, position, rotation);
    float ground = app_ground_height_average(g.t.get(), 40, 40, 10);
    EXPECT_GT(ground, 5);
    EXPECT_NEAR(position[1], ground + 5, 1e-4);
    EXPECT_NEAR(position[0], 40, 1e-5);
    EXPECT_NEAR(position[2], 40, 1e-5);
    // Away from the ridge the height setting holds, but never below 5 ft.
    const float flat_target[3] = {10, 1, 10};
    view_chase_place(g.t.get(), flat_target, d, 10, 12, position, rotation);
    EXPECT_NEAR(position[1], 13, 1e-5);
    view_chase_place(g.t.get(), flat_target, d, 10, 0, position, rotation);
    EXPECT_NEAR(position[1], 5, 1e-5);
    view_chase_place(nullptr, target, d, 10, 0, position, rotation);
    EXPECT_NEAR(position[1], 1, 1e-6);
}

TEST(LookAt, LooksAtTheTargetWithoutRoll)
{
    const float eye[3] = {3, 8, -4}, target[3] = {-2, 1, 6};
    float rotation[9], look[3];
    view_look_at(eye, target, rotation);
    view_direction(rotation, look);
    float to[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    float length = sqrtf(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(look[i], to[i] / length, 1e-5);
    EXPECT_NEAR(rotation[3], 0, 1e-6); // right axis level: no roll
    EXPECT_GT(rotation[4], 0);         // up axis above the horizon
    // Orthonormal with determinant 1.
    const float *r = rotation;
    float det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                r[2] * (r[3] * r[7] - r[4] * r[6]);
    EXPECT_NEAR(det, 1, 1e-5);
    // Straight down stays a proper rotation.
    const float above[3] = {0, 10, 0}, below[3] = {0, 0, 0};
    view_look_at(above, below, rotation);
    view_direction(rotation, look);
    EXPECT_NEAR(look[1], -1, 1e-6);
    EXPECT_NEAR(rotation[0] * rotation[0] + rotation[3] * rotation[3] + rotation[6] * rotation[6], 1, 1e-6);
}

TEST_F(BodyCameras, ChaseSitsBehindTheBikeAlongItsHeading)
{
    // Headings: north, west, south, east and in between, standing still.
    for (float heading : {0.0f, pi / 2, pi, -pi / 2, 0.7f}) {
        pose(100, 3, 50, heading, 0, 0);
        float position[3], rotation[9];
        view_chase_camera(body, 0, nullptr, position, rotation);
        // The target: the chase centre taken into the world.
        float sh = sinf(heading), ch = cosf(heading);
        float target[3] = {100 + 0.52f * sh, 3 + 2.52f, 50 + 0.52f * ch};
        // Behind = the body's backward axis (sin, 0, cos), 10 ft away, 5 up.
        EXPECT_NEAR(position[0], target[0] + 10 * sh, 1e-4) << heading;
        EXPECT_NEAR(position[2], target[2] + 10 * ch, 1e-4) << heading;
        EXPECT_NEAR(position[1], target[1] + 5, 1e-4) << heading;
        // Looks at the target: minus the third column points back at it.
        float look[3];
        view_direction(rotation, look);
        float to[3] = {target[0] - position[0], target[1] - position[1], target[2] - position[2]};
        float length = sqrtf(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(look[i], to[i] / length, 1e-5) << heading;
    }
}

TEST_F(BodyCameras, ChaseFollowsTheMotionAndTheSettings)
{
    // Facing north but sliding west at 40 ft/s: the camera is east of it.
    pose(0, 0, 0, 0, -40, 0);
    config_third_person_distance.value = 20;
    config_third_person_height.value = 2;
    view_chase_centre[0] = view_chase_centre[1] = view_chase_centre[2] = 0;
    float position[3], rotation[9];
    view_chase_camera(body, 0, nullptr, position, rotation);
    EXPECT_NEAR(position[0], 20, 1e-4);
    EXPECT_NEAR(position[1], 2, 1e-4);
    EXPECT_NEAR(position[2], 0, 1e-4);
    // The rigid camera stays behind the axis.
    config_rigid_camera.value = 1;
    view_chase_camera(body, 0, nullptr, position, rotation);
    EXPECT_NEAR(position[0], 0, 1e-4);
    EXPECT_NEAR(position[2], 20, 1e-4);
}

// ---------------------------------------------------------------------------
// Orbit camera

TEST_F(BodyCameras, OrbitUsesItsOwnHeadingDistanceAndHeight)
{
    struct orbit_case {
        float heading, distance, height;
    };
    const orbit_case cases[] = {{0, 10, 5}, {pi / 2, 4, 1}, {-3 * pi / 4, 25, 12}};
    // The bike's own heading and speed do not matter.
    pose(10, 0, -20, 1.2f, 35, 7);
    view_chase_centre[0] = view_chase_centre[1] = view_chase_centre[2] = 0;
    for (const orbit_case &c : cases) {
        view_orbit_heading = c.heading;
        view_orbit_distance = c.distance;
        view_orbit_height = c.height;
        float position[3], rotation[9];
        view_chase_camera(body, 1, nullptr, position, rotation);
        EXPECT_NEAR(position[0], 10 + c.distance * sinf(c.heading), 1e-4);
        EXPECT_NEAR(position[1], c.height, 1e-4);
        EXPECT_NEAR(position[2], -20 + c.distance * cosf(c.heading), 1e-4);
    }
}

TEST_F(Cameras, OrbitThrottleClosesInTwoFeetPerSecondDownToAQuarterFoot)
{
    channel_set throttle = channel_set().with(INPUT_CHANNEL_THROTTLE, 1);
    for (int i = 0; i < 623; i++)
        view_orbit_steer(throttle.c);
    EXPECT_GT(view_orbit_distance, 0.25f);
    view_orbit_steer(throttle.c); // tick 624 = 4.875 s
    EXPECT_FLOAT_EQ(view_orbit_distance, 0.25f);
    for (int i = 0; i < 100; i++)
        view_orbit_steer(throttle.c);
    EXPECT_FLOAT_EQ(view_orbit_distance, 0.25f);
    // Front brake moves it away again; shift raises it by tick x shift.
    channel_set away = channel_set().with(INPUT_CHANNEL_FRONT_BRAKE, 0.75f).with(INPUT_CHANNEL_SHIFT, -2);
    for (int i = 0; i < 64; i++)
        view_orbit_steer(away.c);
    EXPECT_FLOAT_EQ(view_orbit_distance, 1.25f);
    EXPECT_NEAR(view_orbit_height, 5 - 64 * 2 * tick, 1e-5);
    // Half-pressed levers do nothing.
    channel_set light = channel_set().with(INPUT_CHANNEL_THROTTLE, 0.5f).with(INPUT_CHANNEL_FRONT_BRAKE, 0.5f);
    view_orbit_steer(light.c);
    EXPECT_FLOAT_EQ(view_orbit_distance, 1.25f);
}

TEST_F(Cameras, OrbitSteeringTurnsAndWrapsTheHeading)
{
    channel_set left = channel_set().with(INPUT_CHANNEL_STEER, 1);
    for (int i = 0; i < 256; i++)
        view_orbit_steer(left.c);
    EXPECT_NEAR(view_orbit_heading, pi / 2, 1e-4);
    for (int i = 0; i < 512; i++)
        view_orbit_steer(left.c);
    // Three quarters of a turn: wrapped into (-pi, pi].
    EXPECT_NEAR(view_orbit_heading, -pi / 2, 1e-4);
    EXPECT_FLOAT_EQ(view_wrap_angle(-pi), view_wrap_angle(pi));
    EXPECT_GT(view_wrap_angle(-pi), 0);
    EXPECT_NEAR(view_wrap_angle(7 * pi / 2), -pi / 2, 1e-5);
}

// ---------------------------------------------------------------------------
// Free camera

TEST_F(Cameras, FreeCameraSpeedBuildsAndDies)
{
    channel_set throttle = channel_set().with(INPUT_CHANNEL_THROTTLE, 1);
    for (int i = 0; i < 128; i++)
        view_freecam_step(throttle.c, nullptr, nullptr, 0, nullptr);
    EXPECT_NEAR(app_freecam_speed, 20, 1e-3); // 80 up, 60 drag
    float top = 0;
    for (int i = 0; i < 128 * 6; i++) {
        view_freecam_step(throttle.c, nullptr, nullptr, 0, nullptr);
        top = fmaxf(top, app_freecam_speed);
    }
    EXPECT_LE(top, 100);
    EXPECT_GT(app_freecam_speed, 99);
    // Released: at rest within 100/60 s.
    channel_set none;
    for (int i = 0; i < 214; i++)
        view_freecam_step(none.c, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(app_freecam_speed, 0);
    float stopped[3] = {race_freecam_pos[0], race_freecam_pos[1], race_freecam_pos[2]};
    view_freecam_step(none.c, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(race_freecam_pos[2], stopped[2]);
    // Front brake drives it backward, never below -100.
    channel_set brake = channel_set().with(INPUT_CHANNEL_FRONT_BRAKE, 1);
    for (int i = 0; i < 128 * 6; i++)
        view_freecam_step(brake.c, nullptr, nullptr, 0, nullptr);
    EXPECT_GE(app_freecam_speed, -100);
    EXPECT_LT(app_freecam_speed, -99);
}

TEST_F(Cameras, FreeCameraTurnsWithSteerAndShiftAndFliesWhereItLooks)
{
    // Steer 1: the yaw rate ramps at pi rad/s^2 to 3 pi / 8 rad/s.
    channel_set turn = channel_set().with(INPUT_CHANNEL_STEER, 1).with(INPUT_CHANNEL_SHIFT, 1);
    view_freecam_step(turn.c, nullptr, nullptr, 0, nullptr);
    EXPECT_NEAR(app_freecam_yaw_rate, pi * tick, 1e-6);
    EXPECT_NEAR(app_freecam_pitch_rate, pi * tick, 1e-6);
    for (int i = 0; i < 100; i++)
        view_freecam_step(turn.c, nullptr, nullptr, 0, nullptr);
    EXPECT_NEAR(app_freecam_yaw_rate, 3 * pi / 8, 1e-5);
    EXPECT_NEAR(app_freecam_pitch_rate, pi / 4, 1e-5);
    // Pitch stops at straight up.
    for (int i = 0; i < 1000; i++)
        view_freecam_step(turn.c, nullptr, nullptr, 0, nullptr);
    EXPECT_FLOAT_EQ(app_freecam_pitch, pi / 2);
    EXPECT_GT(app_freecam_yaw, -pi);
    EXPECT_LE(app_freecam_yaw, pi);

    // Level, facing east (yaw pi/2): throttle moves it along +x.
    app_freecam_yaw = pi / 2, app_freecam_pitch = 0;
    app_freecam_yaw_rate = app_freecam_pitch_rate = 0;
    race_freecam_pos[0] = 5, race_freecam_pos[1] = 50, race_freecam_pos[2] = 5;
    channel_set throttle = channel_set().with(INPUT_CHANNEL_THROTTLE, 1);
    view_freecam_step(throttle.c, nullptr, nullptr, 0, nullptr);
    EXPECT_NEAR(race_freecam_pos[0], 5 + 20 * tick * tick, 1e-5);
    EXPECT_NEAR(race_freecam_pos[1], 50, 1e-5);
    EXPECT_NEAR(race_freecam_pos[2], 5, 1e-5);
    // The rotation drawn for it looks the same way.
    float rotation[9], look[3];
    render_rotation_from_angles(rotation, app_freecam_pitch, app_freecam_yaw);
    view_direction(rotation, look);
    EXPECT_NEAR(look[0], 1, 1e-6);
}

TEST_F(Cameras, FreeCameraStaysTwoFeetAboveTheGround)
{
    test_ground g(9, 10, [](float, float) { return 20.0f; });
    race_freecam_pos[0] = 40, race_freecam_pos[1] = 23, race_freecam_pos[2] = 40;
    app_freecam_pitch = -pi / 2; // diving straight down
    app_freecam_speed = 100;
    channel_set none;
    for (int i = 0; i < 64; i++)
        view_freecam_step(none.c, nullptr, nullptr, 0, g.t.get());
    EXPECT_NEAR(race_freecam_pos[1], 22, 1e-4);
}

TEST_F(BodyCameras, FreeCameraAimsAtTheCameraBikeWithSitDab)
{
    // The bike stands due east of the camera and a little below it.
    bike fake;
    memset(&fake, 0, sizeof fake);
    fake.bodies[BIKE_BODY_FRAME] = body;
    pose(100, -10, 0, 0, 0, 0);
    bike *saved = race_slot_bike[7];
    race_slot_bike[7] = &fake;
    channel_set dab = channel_set().with(INPUT_CHANNEL_DAB, 1).with(INPUT_CHANNEL_STEER, -1);
    for (int i = 0; i < 128 * 8; i++)
        view_steer_camera(4, dab.c, 7, 0);
    EXPECT_NEAR(app_freecam_yaw, pi / 2, 1e-2);
    EXPECT_NEAR(app_freecam_pitch, atan2f(-10, 100), 1e-2);
    // A bike crossing in front: the feed-forward keeps the aim on it.
    dBodySetLinearVel(body, 0, 0, 60);
    for (int i = 0; i < 128; i++) {
        view_steer_camera(4, dab.c, 7, 0);
        const dReal *p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0], p[1], p[2] + 60 * tick);
    }
    const dReal *p = dBodyGetPosition(body);
    EXPECT_NEAR(app_freecam_yaw, atan2f((float)p[0], (float)p[2]), 0.05);
    // Without Sit/Dab, steer turns it as usual (right: negative rate).
    channel_set steer = channel_set().with(INPUT_CHANNEL_STEER, -1);
    app_freecam_yaw_rate = 0;
    view_steer_camera(4, steer.c, 7, 0);
    EXPECT_NEAR(app_freecam_yaw_rate, -pi * tick, 1e-6);
    race_slot_bike[7] = saved;
}

TEST_F(Cameras, SteeringGoesToTheCameraOfTheView)
{
    channel_set c = channel_set().with(INPUT_CHANNEL_THROTTLE, 1).with(INPUT_CHANNEL_STEER, 1);
    view_steer_camera(3, c.c, RACE_NO_SLOT, 0);
    EXPECT_FLOAT_EQ(view_orbit_distance, 10 - 1.0f / 64);
    EXPECT_EQ(app_freecam_speed, 0);
    view_steer_camera(4, c.c, RACE_NO_SLOT, 0);
    EXPECT_GT(app_freecam_speed, 0);
    EXPECT_FLOAT_EQ(view_orbit_distance, 10 - 1.0f / 64);
    // With the keyframes in use the free camera holds still.
    keycam_enabled = 1;
    ASSERT_EQ(keycam_add_keyframe(), 1);
    float speed = app_freecam_speed, yaw = app_freecam_yaw;
    view_steer_camera(4, c.c, RACE_NO_SLOT, 0);
    EXPECT_EQ(app_freecam_speed, speed);
    EXPECT_EQ(app_freecam_yaw, yaw);
    // Other views leave both alone.
    view_steer_camera(0, c.c, RACE_NO_SLOT, 0);
    EXPECT_FLOAT_EQ(view_orbit_distance, 10 - 1.0f / 64);
}

// ---------------------------------------------------------------------------
// Keyframes

TEST(Keyframes, StoreTheFreeCameraRotation)
{
    const float position[3] = {1, 2, 3};
    for (float yaw : {0.0f, 0.4f, -2.5f, pi})
        for (float pitch : {0.0f, 0.3f, -1.2f}) {
            keycam_frame f = keycam_make_frame(position, yaw, pitch, 90, 12);
            float from_key[9], from_angles[9];
            keycam_rotation(&f, from_key);
            render_rotation_from_angles(from_angles, pitch, yaw);
            expect_rotation_near(from_key, from_angles, 1e-5f);
            EXPECT_NEAR(f.qx * f.qx + f.qy * f.qy + f.qz * f.qz + f.qw * f.qw, 1, 1e-6);
        }
}

TEST(Keyframes, InterpolationAtAndBetweenKeys)
{
    const float a_pos[3] = {0, 10, 0}, b_pos[3] = {100, 30, -50};
    std::vector<keycam_frame> keys = {keycam_make_frame(a_pos, 0, 0, 60, 100),
                                      keycam_make_frame(b_pos, pi / 2, 0, 100, 200)};
    struct key_case {
        int tick;
        float x, y, fov, yaw;
    };
    const key_case cases[] = {
        {0, 0, 10, 60, 0},              // before the first: the first
        {100, 0, 10, 60, 0},            // at the first
        {150, 50, 20, 80, pi / 4},      // half way
        {125, 25, 15, 70, -1},          // a quarter (yaw checked below)
        {200, 100, 30, 100, pi / 2},    // at the last
        {5000, 100, 30, 100, pi / 2},   // after the last: the last
    };
    for (const key_case &c : cases) {
        keycam_frame out;
        ASSERT_EQ(keycam_camera_at(keys.data(), (int)keys.size(), c.tick, &out), 1);
        EXPECT_NEAR(out.x, c.x, 1e-4) << c.tick;
        EXPECT_NEAR(out.y, c.y, 1e-4) << c.tick;
        EXPECT_NEAR(out.fov, c.fov, 1e-4) << c.tick;
        if (c.yaw >= 0) {
            float from_key[9], expected[9];
            keycam_rotation(&out, from_key);
            render_rotation_from_angles(expected, 0, c.yaw);
            expect_rotation_near(from_key, expected, 1e-5f);
        }
        EXPECT_NEAR(out.qx * out.qx + out.qy * out.qy + out.qz * out.qz + out.qw * out.qw, 1, 1e-5);
    }
    keycam_frame none;
    EXPECT_EQ(keycam_camera_at(keys.data(), 0, 150, &none), 0);
}

TEST(Keyframes, OneKeyframeHoldsAtEveryTick)
{
    const float position[3] = {4, 5, 6};
    keycam_frame key = keycam_make_frame(position, 1, 0.2f, 75, 300);
    for (int t : {0, 299, 300, 301, 1000000}) {
        keycam_frame out;
        ASSERT_EQ(keycam_camera_at(&key, 1, t, &out), 1);
        EXPECT_EQ(out.x, 4);
        EXPECT_EQ(out.fov, 75);
        EXPECT_EQ(out.qy, key.qy);
    }
}

TEST(Keyframes, BlendTakesTheShortWayRound)
{
    // The same rotation stored with opposite signs, and a small turn apart:
    // half way must stay close to both, not flip through the far side.
    const float position[3] = {0, 0, 0};
    keycam_frame keys[2] = {keycam_make_frame(position, 0.1f, 0, 90, 0), keycam_make_frame(position, 0.3f, 0, 90, 10)};
    keys[1].qx = -keys[1].qx, keys[1].qy = -keys[1].qy, keys[1].qz = -keys[1].qz, keys[1].qw = -keys[1].qw;
    keycam_frame out;
    ASSERT_EQ(keycam_camera_at(keys, 2, 5, &out), 1);
    float rotation[9], expected[9];
    keycam_rotation(&out, rotation);
    render_rotation_from_angles(expected, 0, 0.2f);
    expect_rotation_near(rotation, expected, 1e-3f);
}

TEST_F(Cameras, AddedKeyframesStaySortedByTick)
{
    const int ticks[] = {50, 10, 30, 30, 90, 0};
    for (int t : ticks) {
        race_tick = t;
        app_freecam_yaw = (float)t / 100; // tells equal ticks apart
        ASSERT_EQ(keycam_add_keyframe(), 1);
    }
    ASSERT_EQ(app_keyframes.count, 6);
    const keycam_frame *list = (const keycam_frame *)app_keyframes.data;
    const int sorted[] = {0, 10, 30, 30, 50, 90};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(list[i].tick, sorted[i]);
    EXPECT_FLOAT_EQ(list[0].fov, 110);
    EXPECT_EQ(keycam_in_use(), 0);
    keycam_enabled = 1;
    EXPECT_EQ(keycam_in_use(), 1);
    keycam_clear_keyframes();
    EXPECT_EQ(app_keyframes.count, 0);
    EXPECT_EQ(keycam_in_use(), 0);
    // The array is usable again after clearing.
    ASSERT_EQ(keycam_add_keyframe(), 1);
    EXPECT_EQ(app_keyframes.count, 1);
}

// ---------------------------------------------------------------------------
// Views

TEST(Views, TabCycle)
{
    struct tab_case {
        int from, editor, to;
    };
    const tab_case cases[] = {{0, 0, 3}, {0, 1, 2}, {2, 1, 3}, {3, 0, 4}, {3, 1, 4}, {4, 0, 0}, {5, 0, 5}, {5, 1, 5}};
    for (const tab_case &c : cases)
        EXPECT_EQ(view_after_tab(c.from, c.editor), c.to) << c.from << " editor " << c.editor;
}

TEST(Views, Rules)
{
    struct rule_case {
        int view, local, has_bike, track, expected;
    };
    const rule_case cases[] = {
        {4, 1, 1, 1, 0}, // on the local rider the free camera falls back
        {3, 1, 1, 1, 3}, {2, 1, 1, 1, 2}, {0, 1, 1, 1, 0},
        {4, 0, 1, 1, 4}, // spectating keeps it
        {0, 0, 0, 1, 4}, // no bike: free camera
        {5, 1, 1, 1, 0}, // a loaded track leaves the title
        {3, 0, 1, 0, 5}, // no track: the title
    };
    for (const rule_case &c : cases)
        EXPECT_EQ(view_apply_rules(c.view, c.local, c.has_bike, c.track), c.expected) << c.view;
    // Tab on the local rider without the editor alternates 0 and 3.
    int view = 0;
    const int seen[] = {3, 0, 3, 0};
    for (int expected : seen) {
        view = view_apply_rules(view_after_tab(view, 0), 1, 1, 1);
        EXPECT_EQ(view, expected);
    }
}
