// ride_test.cpp: headless riding scenarios of a crf450(2011) on generated
// ground: settling on the suspension, the engine at idle and at the rev
// limit, a full-throttle run, braking, an upside-down crash with the rider
// re-seated, repeatability, arcade physics, backing up, the pivot of a
// stopped rider toward the next gate, and a rider scraping the ground.
// Each tick runs as the race runs it: the collisions, the world step, the
// emptying of the contact group, then the bike step.
//
// Sections: standing; engine; riding; crashes; repeatability; degenerate
// directions and the body check; pieces of the step; motors and forces the
// step leaves for the next world step; arcade physics; backing up; a stopped
// rider pivots toward the line; a rider scraping the ground.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "race/progress.h"
#include "support/ride_support.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/drivetrain.h"
#include "world/gate.h"
#include "world/setup.h"
#include "world/shape.h"
#include "world/terrain.h"
#include "world/tileinfo.h"
#include "world/world.h"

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
    world_tick++;
}

struct rider {
    bike *b;
    explicit rider(int shapes = 0)
    {
        dRandSetSeed(0);
        world_tick = 0;
        world_gate_drop_tick = 0;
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
    world_gate_drop_tick = 0;
    world_tick = 2 * 128 + 1;  // more than two seconds after the drop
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

// ---------------------------------------------------------------------------
// Motors and forces the step leaves for the next world step

namespace {

struct motor_reading {
    int count = 0;           // angular motors on the body
    float axis[3] = {0, 0, 0};
    float velocity = 0, fmax = 0;  // of the last one found
};

// The angular motors the step attached to a body (they live in the contact
// group until it is emptied).
motor_reading motors_on(dBodyID body)
{
    motor_reading m;
    for (int i = 0; i < dBodyGetNumJoints(body); i++) {
        dJointID j = dBodyGetJoint(body, i);
        if (dJointGetType(j) != dJointTypeAMotor)
            continue;
        m.count++;
        dVector3 a;
        dJointGetAMotorAxis(j, 0, a);
        for (int k = 0; k < 3; k++)
            m.axis[k] = (float)a[k];
        m.velocity = (float)dJointGetAMotorParam(j, dParamVel);
        m.fmax = (float)dJointGetAMotorParam(j, dParamFMax);
    }
    return m;
}

void clear_forces(bike *b)
{
    for (dBodyID body : b->bodies) {
        dBodySetForce(body, 0, 0, 0);
        dBodySetTorque(body, 0, 0, 0);
    }
}

// One checkpoint at a point: gate n of the race is always checkpoint 0.
struct one_gate_course {
    timing_gate gate = {};
    int order[2] = {0, 0};
    explicit one_gate_course(const float centre[3])
    {
        memcpy(gate.centre, centre, sizeof gate.centre);
        gate.direction[0] = 1;
        gate.radius = 10;
        gate_checkpoints = &gate;
        gate_checkpoint_count = 1;
        gate_order = order;
        gate_first_lap_count = gate_lap_count = 1;
    }
    ~one_gate_course()
    {
        gate_checkpoints = nullptr;
        gate_checkpoint_count = 0;
        gate_order = nullptr;
        gate_first_lap_count = gate_lap_count = 0;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Arcade physics

TEST(RideArcade, RollMotorDrivesTheFrameTowardTheLeanTheSteeringAsks)
{
    ground g(6, 2, flat);
    struct {
        float lean, steering, roll_damping, velocity;
    } cases[] = {
        {0, 0, 40, 0},
        {0, 1, 40, -1.5f},              // target -pi/4: roll right at the full 1.5 rad/s
        {0, -1, 80, 1.0f},              // roll damping 80 slows the motor to 1 rad/s
        {0.02f, 0, 60, -0.4f},          // within 1/16 rad the rate is proportional
        {-0.02f, 0, 60, 0.4f},
        {0.3f, 0.5f, 0, -1.5f},         // roll damping below 40 counts as 40
        {-pi / 4, 1, 40, 0},            // already at the target lean
    };
    for (const auto &c : cases) {
        rider r;
        bike *b = r.b;
        place(b, 128, 20, 128, 0, c.lean);  // in the air: no dab, no contacts
        bike_set_arcade(b, 1);
        b->roll_damping = c.roll_damping;
        bike_set_steering(b, c.steering);
        world_tick = 300;
        bike_step(b, 1);
        motor_reading m = motors_on(b->bodies[BIKE_BODY_FRAME]);
        dJointGroupEmpty(bike_contacts);
        float z[3];
        bike_body_axis(b->bodies[BIKE_BODY_FRAME], 2, z);
        ASSERT_EQ(m.count, 1) << "lean " << c.lean << " steering " << c.steering;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(m.axis[k], z[k], 1e-5f);
        EXPECT_NEAR(m.velocity, c.velocity, 1e-4f) << "lean " << c.lean << " steering " << c.steering;
        EXPECT_EQ(m.fmax, 1000);
    }
}

TEST(RideArcade, TailDragResistsMotionAndYaw)
{
    ground g(6, 2, flat);
    struct {
        float speed, yaw_rate;
        float force[3];  // the drag, 20 ft behind the frame
    } cases[] = {
        {20, 0, {0, 0, 5}},   // moving ahead (-z) at 20 ft/s
        {0, 1, {-5, 0, 0}},   // turning left at 1 rad/s: the tail swings to +x
        {0, 0, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        float with[2][3];
        for (int arcade = 0; arcade < 2; arcade++) {
            rider r;
            bike *b = r.b;
            place(b, 128, 20, 128, 0, 0);  // in the air
            set_speed(b, c.speed);
            dBodySetAngularVel(b->bodies[BIKE_BODY_FRAME], 0, c.yaw_rate, 0);
            bike_set_arcade(b, arcade);
            world_tick = 300;
            clear_forces(b);
            bike_step(b, 1);
            dJointGroupEmpty(bike_contacts);
            const dReal *f = dBodyGetForce(b->bodies[BIKE_BODY_FRAME]);
            for (int k = 0; k < 3; k++)
                with[arcade][k] = (float)f[k];
        }
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(with[1][k] - with[0][k], c.force[k], 1e-3f) << c.speed << " " << c.yaw_rate << " axis " << k;
    }
}

// The friction against the slide that the front tyre's contact joint
// reached in one world step, as a share of its normal force, with the bike
// leaning by lean and sliding sideways at 10 ft/s.
static float sliding_friction_share(float lean, int arcade)
{
    rider r;
    bike *b = r.b;
    place(b, 128, 0, 128, 0, lean);
    bike_set_arcade(b, arcade);
    for (dBodyID body : b->bodies) {
        dBodySetLinearVel(body, 10, 0, 0);
        dBodySetAngularVel(body, 0, 0, 0);
    }
    int touched = bike_collide_terrain(b);
    EXPECT_TRUE(touched & BIKE_HIT_FRONT_TYRE);
    dWorldStep(bike_world, tick);
    dJointGroupEmpty(bike_contacts);
    const wheel_contact &c = b->wheels[0].contact;
    const dReal *f = c.feedback.f1;
    float normal = (float)(f[0] * c.normal[0] + f[1] * c.normal[1] + f[2] * c.normal[2]);
    // The friction against the slide: along the tyre's velocity in the ground plane.
    const float *v = c.velocity;
    float vn = v[0] * c.normal[0] + v[1] * c.normal[1] + v[2] * c.normal[2];
    float slide[3] = {v[0] - vn * c.normal[0], v[1] - vn * c.normal[1], v[2] - vn * c.normal[2]};
    float length = sqrtf(slide[0] * slide[0] + slide[1] * slide[1] + slide[2] * slide[2]);
    float against = -(float)(f[0] * slide[0] + f[1] * slide[1] + f[2] * slide[2]) / length;
    return against / normal;
}

TEST(RideArcade, TyresGripLessTheMoreTheBikeLeans)
{
    ground g(6, 2, flat);
    struct {
        float lean, scale;
    } cases[] = {
        {0, 1},
        {0.2f, 1 - 0.375f * 0.8f / pi},
        {-0.5f, 1 - 0.375f * 2 / pi},
        {pi / 4, 0.625f},
        {1.0f, 0.625f},  // no less than 0.625 beyond pi/4
    };
    for (const auto &c : cases) {
        float plain = sliding_friction_share(c.lean, 0), arcade = sliding_friction_share(c.lean, 1);
        EXPECT_GT(plain, 0.3f) << c.lean;
        // The solver's friction pyramid lets the share wander a little from
        // the scale itself.
        EXPECT_NEAR(arcade / plain, c.scale, 0.05f) << "lean " << c.lean;
    }
}

TEST(RideArcade, NoRollMotorWhileCrashedOrWithoutArcade)
{
    ground g(6, 2, flat);
    struct {
        int arcade, crash_counter;
    } cases[] = {{1, 300}, {0, 0}};
    for (const auto &c : cases) {
        rider r;
        place(r.b, 128, 20, 128, 0, 0.2f);
        bike_set_arcade(r.b, c.arcade);
        bike_set_steering(r.b, 1);
        r.b->crash_counter = c.crash_counter;
        world_tick = 300;
        bike_step(r.b, 1);
        EXPECT_EQ(motors_on(r.b->bodies[BIKE_BODY_FRAME]).count, 0) << c.arcade << " " << c.crash_counter;
        dJointGroupEmpty(bike_contacts);
    }
}

TEST(RideArcade, RidesAtTheLeanTheSteeringAsks)
{
    ground g(8, 4, flat);
    rider r;
    bike *b = r.b;
    place(b, 1024, 0, 1900, 0, 0);
    bike_set_dab(b, 1);
    bike_set_arcade(b, 1);
    r.run(64);
    set_speed(b, 30);
    bike_set_gear(b, 2);
    bike_set_clutch(b, 1);
    bike_set_throttle(b, 0.4f);
    bike_set_steering(b, 0.3f);
    const dReal *p0 = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    float x0 = (float)p0[0];
    for (int i = 0; i < 3 * 128; i++) {
        r.run(1);
        ASSERT_EQ(b->crash_counter, 0) << "crashed at tick " << i;
    }
    float lean = bike_lean_angle(b->bodies[BIKE_BODY_FRAME]);
    float x1 = (float)dBodyGetPosition(b->bodies[BIKE_BODY_FRAME])[0];
    printf("arcade lean %.2f deg (target %.2f), sideways %.1f ft, %.1f ft/s\n", degrees(lean),
           degrees(-pi / 4 * 0.3f), x1 - x0, speed(b->bodies[BIKE_BODY_FRAME]));
    EXPECT_NEAR(lean, -pi / 4 * 0.3f, 0.1f);
    EXPECT_GT(x1 - x0, 5);  // leaning right, it turns right (+x)
    EXPECT_TRUE(bike_bodies_finite(b));
}

// ---------------------------------------------------------------------------
// Backing up

TEST(RideBackUp, PullAndTurnFollowTheRepeatingPhase)
{
    ground g(6, 2, flat);
    struct {
        int drop, tick;
        float frame_speed;
        float pull;   // lbf toward the frame's +z (backward)
        float turn;   // yaw motor speed, rad/s, with steering 0.5
        int motor;
    } cases[] = {
        {0, 320, 0, 2000, -0.78528f, 1},       // mid-push, phase 0.9998
        {0, 256, 0, 0, 0, 1},                  // phase 0
        {0, 268, 0, 147.57f, -0.06720f, 1},    // early in the push: the pull ramps in
        {0, 264, 0, 0, -0.03036f, 1},          // too close to the target to pull
        {0, 288, 0, 2000, -0.39756f, 1},
        {0, 320, 6, 0, 0, 0},                  // moving at 6 ft/s: no backing up
        {1000, 64, 0, 2000, -0.78528f, 1},     // before the start: the first second of four
        {1000, 192, 0, 0, 0, 1},
        {1000, 960, 0, 0, 0, 1},
        {1000, 576, 0, 2000, -0.78528f, 1},
        {1000, 1216, 0, 2000, -0.78528f, 1},   // after the first whole second past the drop
    };
    for (const auto &c : cases) {
        rider r;
        bike *b = r.b;
        place(b, 128, 20, 128, 0, 0);  // in the air: the pull is the only force on the frame
        bike_set_arcade(b, 0);
        set_speed(b, c.frame_speed);
        world_gate_drop_tick = c.drop;
        world_tick = c.tick;
        bike_set_steering(b, 0.5f);
        float dab = 0.25f;
        bike_set_dab(b, dab);
        // The frame's force without backing up, then with it, from the same state.
        bike_step(b, 1);
        dJointGroupEmpty(bike_contacts);
        const dReal *f = dBodyGetForce(b->bodies[BIKE_BODY_FRAME]);
        float base[3] = {(float)f[0], (float)f[1], (float)f[2]};
        clear_forces(b);
        bike_set_back_up(b, 1);
        bike_step(b, 1);
        motor_reading m = motors_on(b->bodies[BIKE_BODY_FRAME]);
        dJointGroupEmpty(bike_contacts);
        f = dBodyGetForce(b->bodies[BIKE_BODY_FRAME]);
        std::string what = std::to_string(c.drop) + "/" + std::to_string(c.tick);
        EXPECT_NEAR(f[0] - base[0], 0, 1e-2f) << what;
        EXPECT_NEAR(f[1] - base[1], 0, 1e-2f) << what;
        EXPECT_NEAR(f[2] - base[2], c.pull, 0.05f) << what;
        ASSERT_EQ(m.count, c.motor) << what;
        if (c.motor) {
            EXPECT_NEAR(m.axis[1], 1, 1e-6f);
            EXPECT_NEAR(m.velocity, c.turn, 1e-4f) << what;
            EXPECT_EQ(m.fmax, 2000);
        }
        EXPECT_EQ(b->controls.dab, dab) << "the player's sit/dab is back after the step";
        clear_forces(b);
    }
}

TEST(RideBackUp, RollsBackwardAndTurnsAgainstTheSteering)
{
    ground g(6, 2, flat);
    struct {
        float steering;
    } cases[] = {{0}, {1}, {-1}};
    for (const auto &c : cases) {
        rider r;
        bike *b = r.b;
        place(b, 128, 0, 128, 0, 0);
        bike_set_arcade(b, 0);
        bike_set_dab(b, 1);
        r.run(128);  // settle; the gate dropped at tick 0
        const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        float z0 = (float)p[2], x0 = (float)p[0];
        bike_set_dab(b, 0);
        bike_set_back_up(b, 1);
        bike_set_steering(b, c.steering);
        float top = 0;
        for (int i = 0; i < 3 * 128; i++) {
            r.run(1);
            top = fmaxf(top, speed(b->bodies[BIKE_BODY_FRAME]));
            ASSERT_EQ(b->crash_counter, 0) << "crashed at tick " << i;
        }
        float z[3];
        bike_body_axis(b->bodies[BIKE_BODY_FRAME], 2, z);
        float heading = atan2f(z[0], z[2]);  // 0 ahead (-z), positive turning left (-x)
        p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        printf("steering %.0f: backed %.2f ft, sideways %.2f ft, top %.2f ft/s, heading %.1f deg\n",
               c.steering, (float)p[2] - z0, (float)p[0] - x0, top, degrees(heading));
        EXPECT_GT((float)p[2] - z0, 2) << c.steering;
        EXPECT_LT(top, 5);
        EXPECT_LT(fabsf(bike_lean_angle(b->bodies[BIKE_BODY_FRAME])), 0.2f);
        if (c.steering == 0)
            EXPECT_LT(fabsf(heading), 0.05f);
        else
            EXPECT_LT(heading * c.steering, -0.2f) << "the heading turns against the steering";
        EXPECT_EQ(b->controls.dab, 0);
    }
}

// ---------------------------------------------------------------------------
// A stopped rider pivots toward the line

TEST(RideDab, StoppedRiderPivotsTowardTheNextGate)
{
    ground g(6, 2, flat);
    struct {
        float lean, dx, dz;  // target relative to the frame
        float bump;
        int gates_passed, finished, arcade, auto_dab;
        int motor;
        float velocity, fmax;  // fmax in units of 320 x total mass
        int lift;
    } cases[] = {
        {0.5f, -50, 0, 0, 1, 0, 0, 1, 1, pi / 2, 1, 1},      // to the left: turn left, wheels lifted
        {0.5f, 50, 0, 0, 1, 0, 0, 1, 1, -pi / 2, 1, 1},      // to the right
        {-0.5f, 0, 100, 0, 1, 0, 0, 1, 1, -pi / 2, 1, 1},    // straight behind
        {0.5f, -5, -100, 0, 1, 0, 0, 1, 1, pi / 2, 0.2f, 0}, // nearly ahead: a gentle turn
        {0.5f, 5, -100, 0, 1, 0, 0, 1, 1, -pi / 2, 0.2f, 0},
        {0.5f, -50, 0, -10, 1, 0, 0, 1, 1, pi, 1, 1},        // just rammed: twice as fast
        {0.2f, -50, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0},           // leaning too little
        {1.2f, -50, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0},           // leaning too far
        {0.5f, -50, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},           // no gate passed yet
        {0.5f, -50, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0},           // finished
        {0.5f, -50, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0},           // arcade physics
        {0.5f, -50, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},           // no dab when stopped
        {0.5f, -50, 0, 5, 1, 0, 0, 1, 0, 0, 0, 0},           // a rammer
    };
    world_bike_finished = race_check_finished;  // the race's finish test
    for (const auto &c : cases) {
        rider r;
        bike *b = r.b;
        place(b, 128, 0, 128, 0, c.lean);  // leaning on its tyres, at rest
        const dReal *fp = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        float target[3] = {(float)fp[0] + c.dx, (float)fp[1], (float)fp[2] + c.dz};
        one_gate_course course(target);
        b->progress.gates_passed = c.gates_passed;
        b->progress.finished = c.finished;
        bike_set_arcade(b, c.arcade);
        bike_set_auto_dab(b, c.auto_dab);
        bike_set_dab(b, 1);
        b->bump_timer = c.bump;
        world_gate_drop_tick = 0;
        world_tick = 1000;
        clear_forces(b);
        int touched = bike_collide_terrain(b);
        ASSERT_EQ(touched & (BIKE_HIT_FRONT_TYRE | BIKE_HIT_REAR_TYRE), BIKE_HIT_FRONT_TYRE | BIKE_HIT_REAR_TYRE);
        bike_step(b, 1);
        motor_reading m = motors_on(b->bodies[BIKE_BODY_FRAME]);
        float lift[2] = {(float)dBodyGetForce(b->wheels[0].body)[1], (float)dBodyGetForce(b->wheels[1].body)[1]};
        dJointGroupEmpty(bike_contacts);
        std::string what = "lean " + std::to_string(c.lean) + " target " + std::to_string(c.dx) + "," +
                           std::to_string(c.dz) + " bump " + std::to_string(c.bump);
        if (c.arcade) {
            // The arcade roll motor is the only one: its axis is the frame's z.
            EXPECT_EQ(m.count, 1) << what;
            EXPECT_LT(fabsf(m.axis[1]), 0.9f) << what;
        } else {
            ASSERT_EQ(m.count, c.motor) << what;
        }
        if (c.motor) {
            EXPECT_NEAR(m.axis[0], 0, 1e-6f);
            EXPECT_NEAR(m.axis[1], 1, 1e-6f);
            EXPECT_NEAR(m.velocity, c.velocity, 1e-5f) << what;
            EXPECT_NEAR(m.fmax, c.fmax * 320 * b->total_mass, 1e-3f * 320 * b->total_mass) << what;
        }
        for (float f : lift)
            EXPECT_NEAR(f, c.lift ? 32 * b->total_mass : 0, 1e-2f) << what;
        EXPECT_EQ(b->progress.finished, c.finished);
    }
}

TEST(RideDab, StoppedRiderTurnsTowardATargetBehind)
{
    ground g(6, 2, flat);
    rider r;
    bike *b = r.b;
    place(b, 128, 0, 128, 0, 0.5f);
    const dReal *fp = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    float target[3] = {(float)fp[0] - 60, (float)fp[1], (float)fp[2] + 20};  // behind, to the left
    one_gate_course course(target);
    b->progress.gates_passed = 1;
    bike_set_arcade(b, 0);
    bike_set_auto_dab(b, 1);
    bike_set_dab(b, 1);
    world_gate_drop_tick = 0;
    world_tick = 1000;
    float best = pi;
    for (int i = 0; i < 2 * 128; i++) {
        r.run(1);
        ASSERT_EQ(b->crash_counter, 0) << "crashed at tick " << i;
        float z[3];
        bike_body_axis(b->bodies[BIKE_BODY_FRAME], 2, z);
        const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        float heading = atan2f(z[0], z[2]);
        float want = atan2f(-(target[0] - (float)p[0]), -(target[2] - (float)p[2]));
        float off = fabsf(remainderf(heading - want, 2 * pi));
        best = fminf(best, off);
    }
    float z[3];
    bike_body_axis(b->bodies[BIKE_BODY_FRAME], 2, z);
    printf("pivot: closest %.1f deg off the target, heading %.1f deg, lean %.1f deg\n", degrees(best),
           degrees(atan2f(z[0], z[2])), degrees(bike_lean_angle(b->bodies[BIKE_BODY_FRAME])));
    EXPECT_GT(atan2f(z[0], z[2]), 0.3f) << "turned left";
    EXPECT_LT(best, 0.5f);
    EXPECT_TRUE(bike_bodies_finite(b));
}

// ---------------------------------------------------------------------------
// A rider scraping the ground

TEST(RideCrash, RiderScrapingTheGroundCrashesOnlyUpsideDown)
{
    ground g(6, 2, flat);
    struct {
        float roll, speed, bump;
        int counter, crash;
    } cases[] = {
        {0, 10, 0, 0, 0},
        {0, 200, 0, 0, 0},          // upright: whatever the speed
        {1.4f, 60, 0, 0, 0},        // on his side, up axis still above level
        {1.75f, 6, 0, 0, 1},        // just past level
        {pi, 6, 0, 0, 1},
        {pi, 4.9f, 0, 0, 0},        // upside down but slow
        {pi, 30, -3, 0, 0},         // just rammed by another bike
        {pi, 30, 0, 100, 0},        // already crashed: the count is not restarted
    };
    for (const auto &c : cases) {
        rider r(1);
        bike *b = r.b;
        // The rider body 0.3 ft above the ground, so his middle ball scrapes it.
        place(b, 128, 0.3f - b->info.rider_position[1] * cosf(c.roll), 128, 0, c.roll);
        dBodySetLinearVel(b->bodies[BIKE_BODY_RIDER], c.speed, 0, 0);
        b->bump_timer = c.bump;
        b->crash_counter = c.counter;
        int touched = bike_collide_terrain(b);
        dJointGroupEmpty(bike_contacts);
        std::string what = "roll " + std::to_string(c.roll) + " at " + std::to_string(c.speed);
        EXPECT_TRUE(touched & BIKE_HIT_RIDER) << what;
        EXPECT_EQ(b->down, 1) << what;
        if (c.crash) {
            EXPECT_EQ(b->crash_counter, 512) << what;
            EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 0), nullptr) << what;
        } else {
            EXPECT_EQ(b->crash_counter, c.counter) << what;
            EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 0), b->bodies[BIKE_BODY_RIDER]) << what;
        }
    }
}
