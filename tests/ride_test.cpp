// ride_test.cpp: headless riding scenarios of a crf450(2011) on generated
// ground: settling on the suspension, the engine at idle and at the rev
// limit, a full-throttle run, braking, an upside-down crash with the rider
// re-seated, and repeatability. Each tick runs as the race runs it: the
// collisions, the world step, the emptying of the contact group, then the
// bike step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/ride_support.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/drivetrain.h"
#include "world/setup.h"
#include "world/shape.h"
#include "world/terrain.h"
#include "world/tileinfo.h"

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

using namespace ride;

// One tick of the race for these bikes.
void ride_tick(const std::vector<bike *> &bikes)
{
    for (bike *b : bikes)
        bike_collide_terrain(b);
    for (size_t i = 0; i < bikes.size(); i++)
        for (size_t j = i + 1; j < bikes.size(); j++)
            bike_collide_bikes(bikes[i], bikes[j], 0);
    dWorldStep(bike_world, tick);
    dJointGroupEmpty(bike_contacts);
    for (bike *b : bikes)
        bike_step(b, 1);
    race_tick++;
}

struct rider {
    bike *b;
    explicit rider(int shapes = 0)
    {
        dRandSetSeed(0);
        race_tick = 0;
        race_gate_drop_tick = 0;
        b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        // The setup a player starts with: the assists at Stability 100.
        setup_stability_preset(100);
        setup_apply(b);
        if (shapes)
            give_shapes(b);
    }
    ~rider() { bike_destroy(b); }
    void run(int ticks)
    {
        for (int i = 0; i < ticks; i++)
            ride_tick({b});
    }
};

float degrees(float radians)
{
    return radians * 180 / pi;
}

} // namespace

// ---------------------------------------------------------------------------
// Standing

TEST(RideSettle, StandsOnItsSuspensionAndCarriesItsWeight)
{
    ground g(6, 2, flat);
    rider r;
    place(r.b, 128, 0.25f, 128, 0, 5 * pi / 180);
    bike_set_dab(r.b, 1);
    r.run(3 * 128);

    bike *b = r.b;
    EXPECT_LT(fabsf(degrees(bike_lean_angle(b->bodies[BIKE_BODY_FRAME]))), 1.5f);
    EXPECT_GT(b->wheels[0].contact.depth, 0);
    EXPECT_GT(b->wheels[1].contact.depth, 0);
    // The contact joints' feedback of the last world step.
    double load = b->wheels[0].contact.feedback.f1[1] + b->wheels[1].contact.feedback.f1[1];
    printf("load %.1f lbf, lean %.3f deg, depths %.3f %.3f\n", load,
           degrees(bike_lean_angle(b->bodies[BIKE_BODY_FRAME])), b->wheels[0].contact.depth,
           b->wheels[1].contact.depth);
    EXPECT_NEAR(load, 446.7, 44.67);
    EXPECT_NEAR(b->total_mass * 32, 446.7, 0.5);
    for (dBodyID body : b->bodies)
        EXPECT_LT(speed(body), 0.1f);
    EXPECT_EQ(b->crash_counter, 0);
    EXPECT_TRUE(bike_bodies_finite(b));
}

// ---------------------------------------------------------------------------
// Engine

TEST(RideEngine, TorqueCurveValue)
{
    rider r;
    r.b->engine_speed = 6250 / 9.549296f;
    r.b->controls.throttle = 1;
    EXPECT_NEAR(bike_engine_torque(r.b), 34.05f, 0.01f);
    r.b->engine_speed = 30000 / 9.549296f;  // beyond the table: its last entry
    EXPECT_NEAR(bike_engine_torque(r.b), r.b->info.full_torque[49], 1e-4f);
    r.b->engine_speed = 0;
    r.b->controls.throttle = 0;
    EXPECT_NEAR(bike_engine_torque(r.b), r.b->info.closed_torque[0], 1e-6f);
}

TEST(RideEngine, IdlesJustUnder1500AndHoldsTheRevLimit)
{
    ground g(6, 2, flat);
    rider r;
    place(r.b, 128, 0, 128, 0, 0);
    bike_set_dab(r.b, 1);
    bike_set_clutch(r.b, 1);  // lever released; the automatic clutch stays open at idle
    r.run(3 * 128);
    float idle = bike_get_rpm(r.b);
    printf("idle %.1f RPM\n", idle);
    EXPECT_GT(idle, 1450);
    EXPECT_LT(idle, 1500);

    bike_set_clutch(r.b, 0);
    bike_set_throttle(r.b, 1);
    r.run(2 * 128);
    EXPECT_NEAR(bike_get_rpm(r.b), r.b->info.rev_limit_rpm, 100);
    r.run(128);
    EXPECT_NEAR(bike_get_rpm(r.b), r.b->info.rev_limit_rpm, 100);
}

// ---------------------------------------------------------------------------
// Riding

TEST(RideRun, FullThrottleInSecondGear)
{
    ground g(8, 4, flat);
    rider r;
    place(r.b, 1024, 0, 1900, 0, 2 * pi / 180);  // starting 2 degrees off upright
    bike_set_dab(r.b, 1);
    bike_set_auto_shift(r.b, 0);  // second gear all the way
    bike_set_gear(r.b, 1);
    bike_set_clutch(r.b, 1);
    bike_set_throttle(r.b, 1);
    float worst_lean = 0, top = 0;
    for (int i = 0; i < 10 * 128; i++) {
        r.run(1);
        worst_lean = fmaxf(worst_lean, fabsf(bike_lean_angle(r.b->bodies[BIKE_BODY_FRAME])));
        top = fmaxf(top, bike_get_speed_mph(r.b));
        ASSERT_EQ(r.b->crash_counter, 0) << "crashed at tick " << i;
    }
    float lean = degrees(bike_lean_angle(r.b->bodies[BIKE_BODY_FRAME]));
    printf("top %.2f MPH, worst lean %.2f deg, final lean %.2f deg, rpm %.0f\n", top, degrees(worst_lean), lean,
           bike_get_rpm(r.b));
    EXPECT_LT(fabsf(lean), 1);
    EXPECT_GE(top, 45);
    EXPECT_LE(top, 63);
    EXPECT_LT(degrees(worst_lean), 15);
    EXPECT_GT(r.b->wheels[1].contact.depth, 0);
}

TEST(RideBrake, StopsWithinTheFrictionLimit)
{
    ground g(8, 4, flat);
    rider r;
    place(r.b, 1024, 0, 1900, 0, 0);
    bike_set_dab(r.b, 1);
    r.run(64);  // settle on the suspension
    set_speed(r.b, 60);
    const dReal *p = dBodyGetPosition(r.b->bodies[BIKE_BODY_FRAME]);
    double z0 = p[2];
    bike_set_front_brake(r.b, 1);
    bike_set_rear_brake(r.b, 1);
    int ticks = 0;
    float worst_lean = 0;
    while (speed(r.b->bodies[BIKE_BODY_FRAME]) > 0.5f && ticks < 10 * 128) {
        r.run(1);
        ticks++;
        worst_lean = fmaxf(worst_lean, fabsf(bike_lean_angle(r.b->bodies[BIKE_BODY_FRAME])));
    }
    double distance = z0 - dBodyGetPosition(r.b->bodies[BIKE_BODY_FRAME])[2];
    printf("stopped in %.1f ft, %d ticks, worst lean %.2f deg\n", distance, ticks, degrees(worst_lean));
    EXPECT_LT(ticks, 10 * 128);
    EXPECT_GE(distance, 56);
    EXPECT_LE(distance, 200);
    EXPECT_LT(degrees(worst_lean), 15);
    EXPECT_EQ(r.b->crash_counter, 0);
}

// ---------------------------------------------------------------------------
// Crashes

TEST(RideCrash, UpsideDownDropCrashesAndTheRiderIsSeatedAgain)
{
    ground g(6, 2, flat);
    rider r(1);
    bike *b = r.b;
    // Upside down, the seat 3 ft above the ground.
    place(b, 128, b->info.rider_position[1] + 3, 128, 0, pi);
    int crashed_at = -1;
    for (int i = 0; i < 4 * 128 && crashed_at < 0; i++) {
        r.run(1);
        if (b->crash_counter > 0)
            crashed_at = i;
    }
    ASSERT_GE(crashed_at, 0);
    EXPECT_EQ(b->crash_counter, 512);
    EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 0), nullptr);
    EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 1), nullptr);

    // The rider comes to rest, the counter runs down and he is seated again.
    int seated_at = -1;
    for (int i = 0; i < 15 * 128 && seated_at < 0; i++) {
        r.run(1);
        if (b->crash_counter == 0)
            seated_at = i;
    }
    printf("crashed at tick %d, seated %d ticks later\n", crashed_at, seated_at);
    ASSERT_GE(seated_at, 512);
    EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 0), b->bodies[BIKE_BODY_RIDER]);
    EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 1), b->bodies[BIKE_BODY_FRAME]);
    r.run(128);
    EXPECT_TRUE(bike_bodies_finite(b));
}

// ---------------------------------------------------------------------------
// Repeatability

namespace {

float bumps(float x, float z)
{
    return 0.6f * sinf(x * 0.21f) * cosf(z * 0.17f) + 0.3f * sinf(z * 0.43f + 1);
}

std::vector<double> scripted_run()
{
    rider r;
    place(r.b, 512, 2, 900, 0.3f, 0);
    bike_set_dab(r.b, 1);
    bike_set_gear(r.b, 0);
    bike_set_clutch(r.b, 1);
    for (int i = 0; i < 3 * 128; i++) {
        bike_set_throttle(r.b, i < 256 ? 0.6f : 0.2f);
        bike_set_steering(r.b, 0.3f * sinf(i * 0.02f));
        bike_set_front_brake(r.b, i > 320 ? 0.5f : 0);
        r.run(1);
    }
    std::vector<double> state;
    for (dBodyID body : r.b->bodies) {
        const dReal *arrays[3] = {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body)};
        for (const dReal *a : arrays)
            state.insert(state.end(), a, a + 3);
    }
    state.push_back(r.b->engine_speed);
    return state;
}

} // namespace

TEST(RideRepeat, SameInputsGiveIdenticalStates)
{
    ground g(8, 4, bumps);
    std::vector<double> first = scripted_run();
    std::vector<double> second = scripted_run();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(0, memcmp(first.data(), second.data(), first.size() * sizeof(double)));
    for (double v : first)
        EXPECT_TRUE(std::isfinite(v));
}

// ---------------------------------------------------------------------------
// Degenerate directions and the body check

TEST(RideChecks, LeanOfABodyHeadingStraightUpIsZero)
{
    dBodyID body = dBodyCreate(bike_world);
    dMatrix3 r;
    dRFromAxisAndAngle(r, 1, 0, 0, pi / 2);  // the local -z axis points up
    dBodySetRotation(body, r);
    EXPECT_EQ(bike_lean_angle(body), 0);
    dRFromAxisAndAngle(r, 0, 0, 1, 0.25f);
    dBodySetRotation(body, r);
    EXPECT_NEAR(bike_lean_angle(body), 0.25f, 1e-5f);
    dBodyDestroy(body);
}

#ifndef NDEBUG
TEST(RideChecksDeathTest, BodyNotANumberStopsNamingTheBike)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    rider r;
    EXPECT_TRUE(bike_bodies_finite(r.b));
    dBodySetLinearVel(r.b->bodies[BIKE_BODY_SWINGARM], NAN, 0, 0);
    EXPECT_FALSE(bike_bodies_finite(r.b));
    EXPECT_DEATH(bike_check_bodies(r.b), "bike crf450\\(2011\\) #1 in slot 0");
    dBodySetLinearVel(r.b->bodies[BIKE_BODY_SWINGARM], 0, 0, 0);
}
#endif

// ---------------------------------------------------------------------------
// Pieces of the step

TEST(RideStep, BumpTimerDecaysTowardZero)
{
    ground g(6, 2, flat);
    rider r;
    place(r.b, 128, 20, 128, 0, 0);  // in the air: no contact
    struct {
        float before, after;
    } cases[] = {{0.6f, 0}, {-0.6f, 0}, {-700, -699}, {192, 191}, {1, 0}};
    for (const auto &c : cases) {
        r.b->bump_timer = c.before;
        bike_step(r.b, 1);
        dJointGroupEmpty(bike_contacts);
        EXPECT_FLOAT_EQ(r.b->bump_timer, c.after) << c.before;
    }
}

TEST(RideStep, BikeDrivenByFramesTakesNoForceButGoesDown)
{
    ground g(6, 2, flat);
    rider r;
    place(r.b, 128, 20, 128, 0, 0);
    for (dBodyID body : r.b->bodies)
        dBodyAddForce(body, 10, 20, 30);
    race_gate_drop_tick = 0;
    race_tick = 2 * 128 + 1;  // more than two seconds after the drop
    float timer = r.b->bump_timer = 50;
    bike_step(r.b, 0);
    for (dBodyID body : r.b->bodies) {
        const dReal *f = dBodyGetForce(body);
        EXPECT_EQ(f[0] * f[0] + f[1] * f[1] + f[2] * f[2], 0);
    }
    EXPECT_EQ(r.b->down, 1);
    EXPECT_EQ(r.b->bump_timer, timer);  // nothing else of the step runs
    EXPECT_EQ(dBodyGetNumJoints(r.b->bodies[BIKE_BODY_RIDER]), 1);  // only the rider joint
}

TEST(RideStep, ForkMotorOnlyPushesOnceCompressed)
{
    ground g(6, 2, flat);
    rider r;
    place(r.b, 128, 20, 128, 0, 0);
    bike_step(r.b, 1);  // at full extension: no force
    dJointGroupEmpty(bike_contacts);
    EXPECT_EQ(dJointGetSliderParam(r.b->joints[BIKE_JOINT_FORK], dParamFMax), 0);
    // Standing on the ground the fork is compressed and pushes out.
    place(r.b, 0, -20, 0, 0, 0);
    r.run(128);
    EXPECT_LT(dJointGetSliderPosition(r.b->joints[BIKE_JOINT_FORK]), -r.b->info.fork_travel / 32);
    EXPECT_EQ(dJointGetSliderParam(r.b->joints[BIKE_JOINT_FORK], dParamVel), 100);
    EXPECT_GT(dJointGetSliderParam(r.b->joints[BIKE_JOINT_FORK], dParamFMax), 50);
}
