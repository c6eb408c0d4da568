// bike_test.cpp: bike creation and destruction, the rest pose and the bike
// interface's setters and getters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/msg.h"
#include "assets/path.h"
#include "platform/maths.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/shape.h"
#include "world/terrain.h"

namespace {

// Bikes put their bodies into a physics world shared by the whole program, so it is set up once
// before the first test and shut down after the last. A fatal failure in SetUp keeps gtest from
// running the tests without a world.
class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

// The variable exists only so that its initialiser registers the environment before main starts
// the tests. Gtest takes ownership of the object and deletes it, so nothing here may do so.
[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

std::string newest_message()
{
    // The index is brought back into range after the subtraction: with the next slot at 0, the
    // newest message is in the last slot of the ring.
    int i = ((msg_ring_next - 1) % MSG_RING_LINES + MSG_RING_LINES) % MSG_RING_LINES;
    return msg_ring[i];
}

// Walks from the mark to the current index, wrapping at the end of the ring, so the text is found
// even when other messages follow it. With no new message the two indexes are equal and the result
// is 0. The mark must be an index read from the ring before the action under test.
int message_seen_since(int mark, const std::string &text)
{
    for (int k = mark; k != msg_ring_next; k = (k + 1) % MSG_RING_LINES)
        if (text == msg_ring[k])
            return 1;
    return 0;
}

// Ties the bike to the scope of a test, so it is destroyed even when a fatal check returns early.
// The default model, slot 3 and number "12" are what the tests below count on when they compare
// fixed values.
struct bike_holder {
    bike *b;
    explicit bike_holder(const char *model = "crf450(2011)")
        : b(bike_create(model, 3, "12", nullptr, nullptr, nullptr, nullptr))
    {
    }
    ~bike_holder() { bike_destroy(b); }
};

// Sum of the masses the model prescribes for its seven bodies.
double model_total_mass(const bike_info *m)
{
    // The fork and swingarm masses are given for one side, hence the factor 2. For crf450(2011)
    // the swingarm comes to 2 * 0.5025 = 1.005, and the whole sum to 13.95875.
    return m->frame_mass + m->rider_mass + m->front_wheel.tyre_mass + m->front_wheel.hub_mass +
           m->rear_wheel.tyre_mass + m->rear_wheel.hub_mass + 2 * m->fork_mass +
           2 * m->swingarm_side_mass;
}

} // namespace

TEST(BikeCreate, Crf450HasItsMassesCentredOnEveryBody)
{
    bike_holder h;
    bike *b = h.b;
    EXPECT_STREQ(bike_get_model_name(b), "crf450(2011)");
    EXPECT_STREQ(bike_get_class(b), "450f");
    EXPECT_NEAR(b->total_mass, 13.95875, 1e-5);
    double sum = 0;
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        SCOPED_TRACE(i);
        dMass m;
        dBodyGetMass(b->bodies[i], &m);
        sum += m.mass;
        EXPECT_GT(m.mass, 0);
        // ODE wants a body's centre of mass at the body's own origin. The comparison is exact,
        // because an offset left over from adding up several parts, however small, would show that
        // the mass was not moved back to the centre.
        EXPECT_EQ(m.c[0], 0.0);
        EXPECT_EQ(m.c[1], 0.0);
        EXPECT_EQ(m.c[2], 0.0);
    }
    EXPECT_NEAR(sum, 13.95875, 1e-5);

    dMass m;
    dBodyGetMass(b->bodies[BIKE_BODY_FRAME], &m);
    // Two thirds of the rider's mass ride on the frame and one third on the separate rider body:
    // 4.735 + 3.64583 = 8.38083 for the frame and 1.82292 for the rider. The sum of all bodies
    // stays the same.
    EXPECT_NEAR(m.mass, 4.735 + 5.46875 * 2 / 3, 1e-6);
    dBodyGetMass(b->bodies[BIKE_BODY_RIDER], &m);
    EXPECT_NEAR(m.mass, 5.46875 / 3, 1e-6);
    dBodyGetMass(b->bodies[BIKE_BODY_REAR_WHEEL], &m);
    EXPECT_NEAR(m.mass, 0.46875 + 0.3125, 1e-6);
    dBodyGetMass(b->bodies[BIKE_BODY_SWINGARM], &m);
    EXPECT_NEAR(m.mass, 2 * 0.5025, 1e-6);
}

TEST(BikeCreate, BodiesRestAtTheModelPositions)
{
    bike_holder h;
    bike *b = h.b;
    const bike_info &m = b->info;
    // The entries must follow the numbering of the bodies, since rest[i] is compared with
    // bodies[i]. Two swapped rows would still compile and then test the wrong pairs.
    const float *rest[BIKE_BODY_COUNT] = {m.frame_position,      m.front_wheel.axle,
                                          m.rear_wheel.axle,     m.fork_upper_position,
                                          m.fork_lower_position, m.swingarm_position,
                                          m.rider_position};
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        SCOPED_TRACE(i);
        const dReal *p = dBodyGetPosition(b->bodies[i]);
        const dReal *r = dBodyGetRotation(b->bodies[i]);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(p[k], rest[i][k], 1e-6);
            EXPECT_FLOAT_EQ(b->saved_positions[i][k], rest[i][k]);
            // An ODE rotation matrix has rows padded to four numbers, so row k, column c is at 4 *
            // k + c. At rest every body must have the identity matrix, which makes the world
            // offsets between bodies equal to the model's own.
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(r[4 * k + c], k == c ? 1.0 : 0.0);
        }
    }
    EXPECT_EQ(b->wheels[0].body, b->bodies[BIKE_BODY_FRONT_WHEEL]);
    EXPECT_EQ(b->wheels[1].body, b->bodies[BIKE_BODY_REAR_WHEEL]);
    EXPECT_FLOAT_EQ(b->wheels[1].ring_radius, 0.75f);
    // Mode 1 selects ODE's finite rotation update, which costs more but stays accurate for bodies
    // that spin fast, as a wheel does. The frame keeps the default mode 0.
    EXPECT_EQ(dBodyGetFiniteRotationMode(b->bodies[BIKE_BODY_FRONT_WHEEL]), 1);
    EXPECT_EQ(dBodyGetFiniteRotationMode(b->bodies[BIKE_BODY_FRAME]), 0);
    EXPECT_EQ(b->slot, 3);
    EXPECT_STREQ(bike_get_number(b), "12");
}

TEST(BikeCreate, JointsAttachInOrderWithTheirStops)
{
    bike_holder h;
    bike *b = h.b;
    dBodyID *body = b->bodies;
    // The order of the two bodies matters as much as the pair itself: ODE measures angles and
    // slider positions of the first body relative to the second. Swapping them would flip the sign
    // of the readings and turn the stops round.
    struct {
        int joint, type, first, second;
    } attach[] = {
        {BIKE_JOINT_FRONT_AXLE, dJointTypeHinge, BIKE_BODY_FORK_LOWER, BIKE_BODY_FRONT_WHEEL},
        {BIKE_JOINT_REAR_AXLE, dJointTypeHinge, BIKE_BODY_SWINGARM, BIKE_BODY_REAR_WHEEL},
        {BIKE_JOINT_STEERING, dJointTypeHinge, BIKE_BODY_FORK_UPPER, BIKE_BODY_FRAME},
        {BIKE_JOINT_FORK, dJointTypeSlider, BIKE_BODY_FORK_UPPER, BIKE_BODY_FORK_LOWER},
        {BIKE_JOINT_SWINGARM, dJointTypeHinge, BIKE_BODY_SWINGARM, BIKE_BODY_FRAME},
        {BIKE_JOINT_RIDER, dJointTypeHinge2, BIKE_BODY_RIDER, BIKE_BODY_FRAME},
    };
    for (const auto &a : attach) {
        SCOPED_TRACE(a.joint);
        dJointID j = b->joints[a.joint];
        EXPECT_EQ(dJointGetType(j), a.type);
        EXPECT_EQ(dJointGetBody(j, 0), body[a.first]);
        EXPECT_EQ(dJointGetBody(j, 1), body[a.second]);
        // ODE writes a joint's forces into the struct registered here and keeps only the pointer.
        // Each joint has its own entry inside the bike, so the struct lasts as long as the joint
        // does.
        EXPECT_EQ(dJointGetFeedback(j), &b->feedback[a.joint]);
    }

    dJointID steer = b->joints[BIKE_JOINT_STEERING];
    // The steering turns 45 degrees to either side of straight ahead.
    EXPECT_NEAR(dJointGetHingeParam(steer, dParamLoStop), -M_PI / 4, 1e-12);
    EXPECT_NEAR(dJointGetHingeParam(steer, dParamHiStop), M_PI / 4, 1e-12);
    dVector3 axis;
    dJointGetHingeAxis(steer, axis);
    // ODE returns axes at unit length, so the model's direction of 1.13 up and 0.57 back is
    // divided by its length, about 1.2656. The expected parts are then about 0.893 and 0.450.
    double len = sqrt(0.57 * 0.57 + 1.13 * 1.13);
    EXPECT_NEAR(axis[1], 1.13 / len, 1e-6);
    EXPECT_NEAR(axis[2], 0.57 / len, 1e-6);

    dJointID fork = b->joints[BIKE_JOINT_FORK];
    // The fork rests at its upper stop: 0 is the rest length and travel runs down to -1. With no
    // bounce, reaching a stop does not throw it back.
    EXPECT_NEAR(dJointGetSliderParam(fork, dParamLoStop), -1, 1e-12);
    EXPECT_EQ(dJointGetSliderParam(fork, dParamHiStop), 0);
    EXPECT_EQ(dJointGetSliderParam(fork, dParamBounce), 0);

    dJointID swing = b->joints[BIKE_JOINT_SWINGARM];
    // The swingarm too rests against its upper stop, with 0.55 radians of travel on the negative
    // side. Code that reads this angle should expect values from -0.55 to 0, apart from the
    // solver's small overshoot.
    EXPECT_NEAR(dJointGetHingeParam(swing, dParamLoStop), -0.55, 1e-6);
    EXPECT_EQ(dJointGetHingeParam(swing, dParamHiStop), 0);
    EXPECT_EQ(dJointGetHingeParam(swing, dParamBounce), 0);
    dVector3 anchor;
    dJointGetHingeAnchor(swing, anchor);
    EXPECT_NEAR(anchor[1], 1.58, 1e-6);
    EXPECT_NEAR(anchor[2], 4.17, 1e-6);

    dJointID rider = b->joints[BIKE_JOINT_RIDER];
    // Equal stops lock the first axis of the rider's joint, so no turn about it is left.
    EXPECT_EQ(dJointGetHinge2Param(rider, dParamLoStop), 0);
    EXPECT_EQ(dJointGetHinge2Param(rider, dParamHiStop), 0);
    dJointGetHinge2Anchor(rider, anchor);
    EXPECT_NEAR(anchor[0], 0, 1e-9);
    EXPECT_NEAR(anchor[1], 4.5, 1e-6);
    // The anchor lies far ahead of the bike, about 54 units from the rider's rest position at z
    // 4.12. With so long an arm, a small turn about the anchor moves the rider almost in a
    // straight line.
    EXPECT_NEAR(anchor[2], -50, 1e-6);
}

TEST(BikeCreate, HingeAnglesAndSliderAreZeroAtRest)
{
    bike_holder h;
    bike *b = h.b;
    // ODE takes the zero of an angle from the pose the bodies have when the joint's axis is set.
    // These zeros show that the bodies were in the rest pose by then.
    for (int j : {BIKE_JOINT_FRONT_AXLE, BIKE_JOINT_REAR_AXLE, BIKE_JOINT_STEERING,
                  BIKE_JOINT_SWINGARM})
        EXPECT_NEAR(dJointGetHingeAngle(b->joints[j]), 0, 1e-9) << j;
    EXPECT_NEAR(dJointGetSliderPosition(b->joints[BIKE_JOINT_FORK]), 0, 1e-9);
    EXPECT_NEAR(dJointGetHinge2Angle1(b->joints[BIKE_JOINT_RIDER]), 0, 1e-9);

    // Compressing the fork (upper toward lower) reads negative: body 1
    // relative to body 2.
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FORK_UPPER]);
    double len = sqrt(0.57 * 0.57 + 1.13 * 1.13);
    // Moves the upper fork 0.1 along the steering axis, about 0.0893 down and 0.0450 forward. The
    // move follows the slider's own direction, so the reading changes by the full 0.1.
    dBodySetPosition(b->bodies[BIKE_BODY_FORK_UPPER], p[0], p[1] - 0.1 * 1.13 / len,
                     p[2] - 0.1 * 0.57 / len);
    EXPECT_NEAR(dJointGetSliderPosition(b->joints[BIKE_JOINT_FORK]), -0.1, 1e-6);
    // Dropping the rear axle (swingarm turned down) reads negative too.
    dMatrix3 r;
    dRFromAxisAndAngle(r, 1, 0, 0, -0.2);
    // Only the swingarm turns while the frame keeps its rotation, so the hinge shows the whole
    // -0.2, well within its stops.
    dBodySetRotation(b->bodies[BIKE_BODY_SWINGARM], r);
    EXPECT_NEAR(dJointGetHingeAngle(b->joints[BIKE_JOINT_SWINGARM]), -0.2, 1e-6);
}

TEST(BikeCreate, DefaultSetupAndClearedState)
{
    bike_holder h;
    bike *b = h.b;
    // The final drive is rear teeth over front teeth, about 3.69 here.
    EXPECT_FLOAT_EQ(b->final_drive, 48.0f / 13.0f);
    // Spring rates and preload start halfway through the model's range, while the air gap starts
    // at the value that setting 0 gives.
    EXPECT_FLOAT_EQ(b->fork_spring_rate, (376.303f + 913.878f) / 2);
    EXPECT_FLOAT_EQ(b->fork_air_gap, 0.416667f);
    EXPECT_FLOAT_EQ(b->shock_preload, 0.0275f / 2);
    EXPECT_FLOAT_EQ(b->max_dab_speed, 30);
    EXPECT_FLOAT_EQ(b->restricted_lock_angle, 0.0872665f);
    // In binary this is 1101: bit 0 set, the stop-wheelies level 2 in bits 1 and 2, and front
    // antilock in bit 3. The getters below must agree with that layout.
    EXPECT_EQ(b->flags, 0x0d);
    EXPECT_EQ(bike_get_stop_wheelies(b), 2);
    EXPECT_EQ(bike_get_front_antilock(b), 1);
    EXPECT_EQ(bike_get_auto_shift(b), 0);
    // Ticks that have not happened yet start below zero, so the first tick of a race is not
    // mistaken for a contact.
    EXPECT_EQ(b->last_bike_contact_tick, -1);
    EXPECT_EQ(b->autopilot.lean_limit_tick, -1000000);
    EXPECT_FLOAT_EQ(b->landing_damping, 1);
    EXPECT_EQ(b->engine_inertia, b->info.engine_inertia);
    EXPECT_EQ(b->progress.gate_ticks.capacity, 16);
    EXPECT_EQ(b->progress.gate_ticks.element_size, 4);
    EXPECT_EQ(b->lines[2].element_size, 20);
    EXPECT_EQ(bike_is_down(b), 0);
}

TEST(BikeCreate, MissingModelFallsBackWithMessage)
{
    int mark = msg_ring_next;
    bike *b = bike_create("kx125(1999)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(bike_get_model_name(b), "cr125");
    // Searches everything logged since the mark instead of just the newest entry, because creating
    // the bike may log more after the fallback message.
    EXPECT_TRUE(message_seen_since(mark, "bike info for 'kx125(1999)' not found using 'cr125' instead"));
    bike_destroy(b);

    b = bike_create("unknown", 0, "1", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(bike_get_model_name(b), "kx250f(2009)");
    bike_destroy(b);
}

TEST(BikeCreate, EveryModelBuildsWithItsOwnMass)
{
    for (int i = 0; bike_info_table[i]; i++) {
        const bike_info *m = bike_info_table[i];
        SCOPED_TRACE(m->name);
        bike *b = bike_create(m->name, i, "7", nullptr, nullptr, nullptr, nullptr);
        EXPECT_STREQ(bike_get_model_name(b), m->name);
        // The expected mass is worked out from the table's record, so a part left out or counted
        // twice shows up for any model, not just for the one with fixed numbers above.
        EXPECT_NEAR(b->total_mass, model_total_mass(m), 1e-4);
        for (int k = 0; k < BIKE_BODY_COUNT; k++) {
            dMass mass;
            dBodyGetMass(b->bodies[k], &mass);
            EXPECT_EQ(mass.c[0] == 0 && mass.c[1] == 0 && mass.c[2] == 0, true);
        }
        // A few free ticks keep every body finite.
        for (int t = 0; t < 8; t++)
            dWorldStep(bike_world, maths_tick_seconds);
        // A badly built joint or mass soon spreads NaN or infinity through the solver to the
        // connected bodies, so looking at one coordinate of each body after the steps is enough
        // here.
        for (int k = 0; k < BIKE_BODY_COUNT; k++)
            EXPECT_TRUE(std::isfinite(dBodyGetPosition(b->bodies[k])[1]));
        bike_destroy(b);
    }
}

TEST(BikeCreate, HundredBikesCreatedAndDestroyed)
{
    // The bikes made so far are destroyed even when a check stops the test.
    struct bike_list {
        // The empty braces set all entries to null, which lets the destructor tell bikes that were
        // made from those the loop never reached.
        bike *bikes[100] = {};
        ~bike_list()
        {
            for (bike *b : bikes)
                if (b)
                    bike_destroy(b);
        }
    } made;
    bike **bikes = made.bikes;
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE(i);
        // With 33 models, a hundred bikes use each of them three times and the first a fourth
        // time, at i = 99.
        const char *name = bike_info_table[i % 33]->name;
        bikes[i] = bike_create(name, i, "99", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(bikes[i], nullptr);
        ASSERT_STREQ(bike_get_model_name(bikes[i]), name);
        ASSERT_STREQ(bike_get_number(bikes[i]), "99");
        ASSERT_EQ(bikes[i]->slot, i);
        for (dBodyID body : bikes[i]->bodies)
            ASSERT_NE(body, nullptr);
        for (dJointID joint : bikes[i]->joints)
            ASSERT_NE(joint, nullptr);
        ASSERT_GT(bikes[i]->total_mass, 0);
        ASSERT_TRUE(bike_bodies_finite(bikes[i]));
    }
    for (int i = 0; i < 100; i++) {
        bike_get_speed_mph(bikes[i]);
        bike_destroy(bikes[i]);
        // Clearing the entry hands over the duty to destroy: the list's destructor would otherwise
        // destroy the same bike a second time.
        bikes[i] = nullptr;
    }
    // The world is empty again: a step has nothing to move.
    dWorldStep(bike_world, maths_tick_seconds);
}

TEST(BikeCreate, NumberKeepsSevenCharacters)
{
    bike *b = bike_create("cr125", 0, "1234567890", nullptr, nullptr, nullptr, nullptr);
    // A longer number is cut, not refused: of the ten digits the first seven stay.
    EXPECT_STREQ(bike_get_number(b), "1234567");
    bike_destroy(b);
}

TEST(BikeReset, ReseatsADetachedRider)
{
    bike_holder h;
    bike *b = h.b;
    dBodyID rider = b->bodies[BIKE_BODY_RIDER], frame = b->bodies[BIKE_BODY_FRAME];
    // Attaching a joint to no bodies switches it off without destroying it, which leaves the rider
    // free of the frame. The rider and the frame are then moved to different places, so the reset
    // cannot pass by putting back only one of them.
    dJointAttach(b->joints[BIKE_JOINT_RIDER], nullptr, nullptr);
    dBodySetPosition(rider, 30, 2, -7);
    dBodySetLinearVel(rider, 5, 0, 0);
    dBodySetPosition(frame, 10, 3, 4);
    // Leaves a mark in several kinds of state, from the crash counter to the rut index, so that a
    // field the reset forgets is noticed below.
    b->crash_counter = 512;
    b->controls.throttle = 1;
    b->gear = 3;
    b->down = 1;
    b->rut_write = 17;
    b->last_bike_contact_tick = 55;

    bike_reset(b);
    EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 0), rider);
    EXPECT_EQ(dJointGetBody(b->joints[BIKE_JOINT_RIDER], 1), frame);
    const dReal *p = dBodyGetPosition(rider);
    EXPECT_NEAR(p[1], 4.5, 1e-6);
    EXPECT_NEAR(p[2], 4.12, 1e-6);
    EXPECT_EQ(dBodyGetLinearVel(rider)[0], 0);
    // The joint must measure from the rest pose again. If it were set up while rider and frame
    // were still apart, the angle or the anchor would be off even though the positions looked
    // right.
    EXPECT_NEAR(dJointGetHinge2Angle1(b->joints[BIKE_JOINT_RIDER]), 0, 1e-9);
    dVector3 anchor;
    dJointGetHinge2Anchor(b->joints[BIKE_JOINT_RIDER], anchor);
    EXPECT_NEAR(anchor[2], -50, 1e-6);
    EXPECT_EQ(b->crash_counter, 0);
    EXPECT_EQ(b->controls.throttle, 0);
    EXPECT_EQ(b->gear, 0);
    EXPECT_EQ(b->down, 0);
    EXPECT_EQ(b->rut_write, 0);
    EXPECT_EQ(b->last_bike_contact_tick, -1);
    // The slot belongs to the bike's identity and not to its ride, so a reset keeps it.
    EXPECT_EQ(b->slot, 3);
}

// ---------------------------------------------------------------------------
// Setters and getters

TEST(BikeSetters, ClampAtBothEnds)
{
    bike_holder h;
    bike *b = h.b;
    // Each row pairs a setter with the field it writes in this very bike, followed by an input and
    // its expected result near each end of the range. A row whose high input and output are equal
    // expects no upper clamp at that value.
    struct {
        const char *name;
        void (*set)(bike *, float);
        float *field;
        float low_in, low_out, high_in, high_out;
    } cases[] = {
        {"leveling", bike_set_leveling, &b->leveling, -1, 0, 201, 200},
        {"roll damping", bike_set_roll_damping, &b->roll_damping, -1, 0, 300, 200},
        {"roll limit angle", bike_set_roll_limit_angle, &b->roll_limit_angle, -0.1f, 0, 4, (float)M_PI},
        {"roll limit factor", bike_set_roll_limit_factor, &b->roll_limit_factor, -5, 0, 65, 64},
        {"steering damping", bike_set_steering_damping, &b->steering_damping, -5, 0, 101, 100},
        {"steering strength", bike_set_steering_strength, &b->steering_strength, -5, 0, 250, 200},
        {"max steering force", bike_set_max_steering_force, &b->max_steering_force, -5, 0, 1e4f, 1000},
        {"direct steering", bike_set_direct_steering, &b->direct_steering, -0.5f, 0, 1.5f, 1},
        {"slow damping speed", bike_set_slow_damping_speed, &b->slow_damping_speed, -1, 0, 101, 100},
        {"slow damping factor", bike_set_slow_damping_factor, &b->slow_damping_factor, 0.5f, 1, 11, 10},
        {"landing falloff", bike_set_landing_damping_falloff, &b->landing_damping_falloff, -1, 0, 2, 1},
        {"landing factor", bike_set_landing_damping_factor, &b->landing_damping_factor, 0, 1, 4, 3},
        {"full lock speed", bike_set_full_lock_speed, &b->full_lock_speed, 0.2f, 1, 1e6f, 1e6f},
        {"restricted lock speed", bike_set_restricted_lock_speed, &b->restricted_lock_speed, -3, 1, 500, 500},
        {"restricted lock angle", bike_set_restricted_lock_angle, &b->restricted_lock_angle, -9, -9, 99, 99},
        {"auto clutch", bike_set_auto_clutch_rpm, &b->auto_clutch_rpm, -1, 0, 9000, 5000},
        {"front brake torque", bike_set_front_brake_torque, &b->front_brake_torque, -1, 0, 501, 500},
        {"rear brake torque", bike_set_rear_brake_torque, &b->rear_brake_torque, -1, 0, 501, 500},
        {"max dab speed", bike_set_max_dab_speed, &b->max_dab_speed, 3, 7, 40, 30},
        {"throttle", bike_set_throttle, &b->controls.throttle, -1, 0, 2, 1},
        {"clutch", bike_set_clutch, &b->controls.clutch, -1, 0, 2, 1},
        {"front brake", bike_set_front_brake, &b->controls.front_brake, -1, 0, 2, 1},
        {"rear brake", bike_set_rear_brake, &b->controls.rear_brake, -1, 0, 2, 1},
        {"steering", bike_set_steering, &b->controls.steering, -3, -1, 3, 1},
        {"dab", bike_set_dab, &b->controls.dab, -1, 0, 2, 1},
        {"back up", bike_set_back_up, &b->controls.back_up, -1, 0, 2, 1},
        {"lean", bike_set_lean, &b->controls.lean, -2, -1, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.set(b, c.low_in);
        EXPECT_FLOAT_EQ(*c.field, c.low_out);
        c.set(b, c.high_in);
        EXPECT_FLOAT_EQ(*c.field, c.high_out);
        // A value inside the range must be stored unchanged; for leveling that is (0 + 200) / 2 =
        // 100. It also replaces the value left by the high case.
        float middle = (c.low_out + c.high_out) / 2;
        c.set(b, middle);
        EXPECT_FLOAT_EQ(*c.field, middle);
        // The restricted lock angle is the one setter here that stores its input unclamped, as -9
        // and 99 in its row show, so NaN is not tried on it.
        if (c.set != bike_set_restricted_lock_angle) {
            // NaN makes every ordering comparison false, so a clamp made of two plain "if" tests
            // would let it through. Stored once, it would spread into each sum that uses the
            // field.
            c.set(b, NAN);
            EXPECT_FALSE(std::isnan(*c.field));
        }
    }
    EXPECT_FLOAT_EQ(bike_get_leveling(b), b->leveling);
    EXPECT_FLOAT_EQ(bike_get_slow_damping_factor(b), b->slow_damping_factor);
}

TEST(BikeSetters, CrashZeroesOnlyTheRiderControls)
{
    bike_holder h;
    bike *b = h.b;
    // Any count above zero means a crash is running. Throttle, dab, back up and lean are then
    // forced to zero, while clutch, front brake and steering still take their values.
    b->crash_counter = 100;
    bike_set_throttle(b, 0.7f);
    bike_set_dab(b, 0.7f);
    bike_set_back_up(b, 0.7f);
    bike_set_lean(b, -0.7f);
    bike_set_clutch(b, 0.7f);
    bike_set_front_brake(b, 0.7f);
    bike_set_steering(b, -0.7f);
    EXPECT_EQ(bike_get_throttle(b), 0);
    EXPECT_EQ(b->controls.dab, 0);
    EXPECT_EQ(b->controls.back_up, 0);
    EXPECT_EQ(b->controls.lean, 0);
    EXPECT_FLOAT_EQ(bike_get_clutch(b), 0.7f);
    EXPECT_FLOAT_EQ(b->controls.front_brake, 0.7f);
    EXPECT_FLOAT_EQ(b->controls.steering, -0.7f);
    // A shift asked for during a crash is ignored and the bike stays in gear 0.
    bike_shift_gear(b, 1);
    EXPECT_EQ(bike_get_gear(b), 0);
    b->crash_counter = 0;
    // The values refused during the crash were not kept for later: the caller has to set the
    // throttle again once the counter is back at zero.
    bike_set_throttle(b, 0.7f);
    EXPECT_FLOAT_EQ(bike_get_throttle(b), 0.7f);
}

TEST(BikeSetters, GearsSkipMissingRatios)
{
    bike_holder h;  // five gears
    bike *b = h.b;
    // Gears count from 0, so 5 asks for a sixth gear. This model has no ratio there, and the
    // setter steps down to 4, the highest gear that exists; 99 ends at the same place.
    bike_set_gear(b, 5);
    EXPECT_EQ(bike_get_gear(b), 4);
    bike_set_gear(b, -3);
    EXPECT_EQ(bike_get_gear(b), 0);
    bike_set_gear(b, 99);
    EXPECT_EQ(bike_get_gear(b), 4);

    bike_set_gear(b, 0);
    // A shift happens when the request changes, not while it is held, because callers pass the
    // state of a button on every tick. A request of 0 must come in between before the same
    // direction counts again.
    for (int t = 0; t < 5; t++)
        bike_shift_gear(b, 1);  // held: one shift
    EXPECT_EQ(bike_get_gear(b), 1);
    bike_shift_gear(b, 0);
    bike_shift_gear(b, 1);
    EXPECT_EQ(bike_get_gear(b), 2);
    bike_shift_gear(b, 7);  // not a request
    // The value 7 is ignored altogether and does not count as letting go: the remembered request
    // is still 1.
    EXPECT_EQ(b->last_shift_request, 1);
    // Starting from gear 2, the first two rounds reach gear 4 and the other three change nothing.
    for (int g = 0; g < 5; g++) {
        bike_shift_gear(b, 0);
        bike_shift_gear(b, 1);
    }
    EXPECT_EQ(bike_get_gear(b), 4);  // the top gear stays
    // The opposite direction is a change of request in itself, so it works straight after an
    // upshift with no 0 in between.
    bike_shift_gear(b, -1);
    EXPECT_EQ(bike_get_gear(b), 3);

    bike_holder six("kx125");
    bike_set_gear(six.b, 5);
    EXPECT_EQ(bike_get_gear(six.b), 5);
}

TEST(BikeSetters, FlagsKeepTheirBits)
{
    bike_holder h;
    bike *b = h.b;
    bike_set_stop_wheelies(b, 3);
    EXPECT_EQ(bike_get_stop_wheelies(b), 3);
    // The level has two bits, so 6, binary 110, is masked to 10, which is 2. Without the mask its
    // third bit would land in the flag next to it.
    bike_set_stop_wheelies(b, 6);  // two bits only
    EXPECT_EQ(bike_get_stop_wheelies(b), 2);
    bike_set_arcade(b, 3);
    EXPECT_EQ(bike_get_arcade(b), 1);
    bike_set_arcade(b, 2);  // low bit only
    EXPECT_EQ(bike_get_arcade(b), 0);
    bike_set_auto_shift(b, 1);
    bike_set_auto_dab(b, 1);
    bike_set_rear_antilock(b, 1);
    bike_set_front_antilock(b, 0);
    bike_set_flags_bit0(b, 0);
    // The sum is 0x74, made of three switched-on flags and level 2 shifted by one. The exact
    // comparison shows that no setter has disturbed the bits of another.
    EXPECT_EQ(b->flags, 0x10 | 0x20 | 0x40 | (2 << 1));
    EXPECT_EQ(bike_get_flags_bit0(b), 0);
}

TEST(BikeSetters, SprocketsForkAndShock)
{
    bike_holder h;
    bike *b = h.b;
    bike_set_sprockets(b, -20, 0);
    // The arguments are offsets from the stock teeth, front first. Taking 20 from 13 would leave a
    // negative number, so the front is held at 3 teeth and 48 / 3 gives 16.
    EXPECT_FLOAT_EQ(b->final_drive, 16);
    bike_set_sprockets(b, 1, -2);
    // Offsets count from the stock sprockets and do not add up over calls: 13 + 1 = 14 and 48 - 2
    // = 46, whatever was set before.
    EXPECT_FLOAT_EQ(b->final_drive, 46.0f / 14.0f);

    bike_set_fork(b, 3, -1, 0.5f, 2, 0);
    EXPECT_FLOAT_EQ(b->fork_compression, 120);
    // Settings outside the range are pulled back: the rebound of -1 becomes 0, and the preload of
    // 2 gives the same 0.083333 as 1 would.
    EXPECT_FLOAT_EQ(b->fork_rebound, 0);
    EXPECT_FLOAT_EQ(b->fork_spring_rate, (376.303f + 913.878f) / 2);
    EXPECT_FLOAT_EQ(b->fork_preload, 0.083333f);
    EXPECT_FLOAT_EQ(b->fork_air_gap, 0.416667f);
    bike_set_fork(b, 1, 1, 0, 0, 1);
    // The last argument works in reverse on the air gap: raising it from 0 to 1 shrinks the gap
    // from 0.416667 to 0.25.
    EXPECT_FLOAT_EQ(b->fork_air_gap, 0.25f);

    bike_set_shock(b, 0.5f, 2, 1, -3);
    EXPECT_FLOAT_EQ(b->shock_compression, 400);
    // Damping settings multiply the model's value and may go above 1: the stock rebound of 650
    // times 2 gives 1300.
    EXPECT_FLOAT_EQ(b->shock_rebound, 1300);
    EXPECT_FLOAT_EQ(b->shock_spring_rate, 5174.16f);
    EXPECT_FLOAT_EQ(b->shock_preload, 0);

    bike_set_rider_springs(b, 2, -1);
    bike_set_rider_damping(b, 0.25f, 0.75f);
    EXPECT_EQ(b->rider_vertical_spring, 1);
    EXPECT_EQ(b->rider_forward_spring, 0);
    EXPECT_FLOAT_EQ(b->rider_vertical_damping, 0.25f);
    EXPECT_FLOAT_EQ(b->rider_forward_damping, 0.75f);
}

TEST(BikeSetters, RiderMassDistributionNeverEmptiesABody)
{
    bike_holder h;
    bike *b = h.b;
    dMass frame, rider;
    bike_set_rider_mass_distribution(b, 0.5f);
    dBodyGetMass(b->bodies[BIKE_BODY_FRAME], &frame);
    dBodyGetMass(b->bodies[BIKE_BODY_RIDER], &rider);
    // Half of the rider's 5.46875 goes to each body, so the frame has 4.735 + 2.734375 = 7.469375.
    // Mass only moves between the two, which is why the bike's total below stays as it was.
    EXPECT_NEAR(frame.mass, 4.735 + 0.5 * 5.46875, 1e-6);
    EXPECT_NEAR(rider.mass, 0.5 * 5.46875, 1e-6);
    EXPECT_NEAR(b->total_mass, 13.95875, 1e-5);  // unchanged

    // These would give ODE a zero or negative mass, which stops the program.
    for (float x : {0.0f, -1.0f, 1.0f, 5.0f, NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(x);
        bike_set_rider_mass_distribution(b, x);
        dBodyGetMass(b->bodies[BIKE_BODY_FRAME], &frame);
        dBodyGetMass(b->bodies[BIKE_BODY_RIDER], &rider);
        EXPECT_GT(frame.mass, 0);
        EXPECT_GT(rider.mass, 0);
        // Whatever limit the setter applies to the share, frame and rider together must still
        // weigh 10.20375. Clamping the two masses separately would break this.
        EXPECT_NEAR(frame.mass + rider.mass, 4.735 + 5.46875, 1e-5);
    }
}

TEST(BikeGetters, SpeedInMphAlongTheHeading)
{
    bike_holder h;
    bike *b = h.b;
    dBodyID frame = bike_get_frame_body(b);
    // Forward is negative z in the bike's own axes. Since 88 ft/s is 60 mph, 44 ft/s must read 30.
    dBodySetLinearVel(frame, 0, 0, -44);  // 44 ft/s forward
    EXPECT_NEAR(bike_get_speed_mph(b), 30, 1e-4);
    // Only the part of the velocity along the heading counts. The sideways 10 and the downward 3
    // are left out, and moving backwards gives a negative speed.
    dBodySetLinearVel(frame, 10, -3, 22);  // backing up at 22 ft/s
    EXPECT_NEAR(bike_get_speed_mph(b), -15, 1e-4);

    // Turned to face +x: forward is +x now.
    dMatrix3 r;
    // A turn of -90 degrees about the upright axis carries the forward direction from -z to +x.
    // The same speed must read the same again, which a getter that looked only at world z would
    // fail.
    dRFromAxisAndAngle(r, 0, 1, 0, -M_PI / 2);
    dBodySetRotation(frame, r);
    dBodySetLinearVel(frame, 44, 0, 0);
    EXPECT_NEAR(bike_get_speed_mph(b), 30, 1e-4);
    EXPECT_EQ(bike_get_rider_body(b), b->bodies[BIKE_BODY_RIDER]);
}

TEST(BikeGetters, RpmMaxRpmAndDown)
{
    bike_holder h;
    bike *b = h.b;
    b->engine_speed = 1000;
    // Engine speed is kept in radians per second, so rpm is 1000 * 60 / (2 * pi), about 9549.3.
    EXPECT_FLOAT_EQ(bike_get_rpm(b), 9549.296f);
    EXPECT_FLOAT_EQ(bike_get_max_rpm(b), 12000);
    b->down = 1;
    EXPECT_EQ(bike_is_down(b), 1);
    b->progress.finished = 1;
    // Finishing takes priority: a bike that has finished is not reported as down, although its
    // down field is still 1.
    EXPECT_EQ(bike_is_down(b), 0);
    EXPECT_EQ(bike_get_bike_texture_name(b), nullptr);
}

// ---------------------------------------------------------------------------
// Names of outfit variants and the foot points

TEST(BikeParts, VariantNames)
{
    struct {
        const char *path, *texture, *ext, *expected;
    } cases[] = {
        {"@crf450_frame.tq", "bikes/crf450-red-1.png", ".tq", "@crf450_frame-red.tq"},
        {"@rider_body.tq", "rider_body-red-2.png", ".tq", "@rider_body-red.tq"},
        {"@crf450.png", "crf450-blue-x.png", ".foo", "@crf450-blue.foo"},
        {"@crf450_frame.tq", "crf450-red.png", ".tq", nullptr},  // one '-'
        {"@dir.x/frame", "a-b-c.png", ".tq", nullptr},           // no extension
        {"@f.tq", "x-y-z/plain.png", ".tq", nullptr},            // dashes only in the folder
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The part between the two dashes of the texture's file name, with its leading dash, goes
        // before the extension of the path, and the given extension replaces the old one:
        // "@crf450.png" with "crf450-blue-x.png" and ".foo" becomes "@crf450-blue.foo". Dots and
        // dashes in folder names do not count.
        char *v = bike_part_variant_name(c.path, c.texture, c.ext);
        if (c.expected) {
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v, c.expected);
        } else {
            EXPECT_EQ(v, nullptr);
        }
        // The caller owns the returned string and must free it. In the rows without a result this
        // frees null, which does nothing.
        free(v);
    }
    EXPECT_EQ(bike_part_variant_name("@a.tq", nullptr, ".tq"), nullptr);

    char *r = bike_replace_name_suffix("@wheels-red.foo", ".foo", "_norm.png");
    EXPECT_STREQ(r, "@wheels-red_norm.png");
    free(r);
    // The suffix must match the end of the name. When it does not, the result is null and not a
    // copy of the unchanged name, so a caller has to check before using it.
    EXPECT_EQ(bike_replace_name_suffix("@wheels.png", ".foo", "_norm.png"), nullptr);
}

TEST(BikeParts, MissingVariantWarnsAboutBothNames)
{
    int mark = msg_ring_next;
    EXPECT_EQ(bike_load_part_model("@crf450_frame.tq", "bikes/crf450-red-1.png", 1), nullptr);
    // The variant is looked for under its "@" name first and then in the folder of the texture,
    // without the "@". The warning names both places.
    EXPECT_TRUE(message_seen_since(mark, "Warning: Can't load @crf450_frame-red.tq or bikes/crf450_frame-red.tq"));
    mark = msg_ring_next;
    EXPECT_EQ(bike_load_part_model("@crf450_frame.tq", "crf450-red-1.png", 1), nullptr);
    // This texture has no folder, so there is no second place to try and the message ends after
    // the first name.
    EXPECT_EQ(newest_message(), "Warning: Can't load @crf450_frame-red.tq");
    mark = msg_ring_next;
    bike_load_part_model("@rider_plate.tq", nullptr, 0);
    // With no texture and a last argument of 0, the call logs nothing, so optional parts can be
    // asked for quietly.
    EXPECT_EQ(msg_ring_next, mark);
}

TEST(BikeAnchors, CrashPullsTheFeetToTheCrashPoints)
{
    bike_holder h;
    bike *b = h.b;
    // The weights start at -1, a value the function should not return, so the zeros checked below
    // must have been written by the call.
    float left[3], right[3], wl = -1, wr = -1;
    bike_rider_anchor_points(b, left, &wl, right, &wr);
    EXPECT_NEAR(left[0], -0.6f, 1e-5);
    // A foot point is the frame's position plus the peg's offset: 1.98 - 0.557 = 1.423 in height
    // and, for the right foot, 3.6 + 0.584 = 4.184 along z.
    EXPECT_NEAR(left[1], 1.98f - 0.557f, 1e-5);
    EXPECT_NEAR(right[0], 0.6f, 1e-5);
    EXPECT_NEAR(right[2], 3.6f + 0.584f, 1e-5);
    EXPECT_EQ(wl, 0);
    EXPECT_EQ(wr, 0);

    float crash_left[3] = {10, 0.5f, 20}, crash_right[3] = {12, 0.5f, 20};
    memcpy(b->crash_points[0], crash_left, sizeof crash_left);
    memcpy(b->crash_points[1], crash_right, sizeof crash_right);
    // At a count of 512 the pull is complete: the feet lie on the crash points themselves, and
    // both weights are 1.
    b->crash_counter = 512;
    bike_rider_anchor_points(b, left, &wl, right, &wr);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(left[k], crash_left[k], 1e-5);
        EXPECT_NEAR(right[k], crash_right[k], 1e-5);
    }
    EXPECT_EQ(wl, 1);
    EXPECT_EQ(wr, 1);

    // Early in a crash's count-down they move 1/128 of the way.
    b->crash_counter = 32;
    // Both weight pointers may be null when the caller needs only the points.
    bike_rider_anchor_points(b, left, nullptr, right, nullptr);
    float w = 32.0f / 128;
    // The peg itself moves outward by up to 0.5, but only once w passes one half, that is, above a
    // count of 64. At 32 w is 0.25 and the term is 0, so the foot goes from -0.6 to -0.6 + 10.6 /
    // 128, about -0.517.
    float peg_x = -0.6f - 0.5f * std::fmax(0.0f, 2 * w - 1);
    EXPECT_NEAR(left[0], peg_x + (10 - peg_x) / 128, 1e-4);
}

// ---------------------------------------------------------------------------
// Every model on the sample track

class SampleTrackBikes : public test_data_fixture {
  protected:
    void SetUp() override
    {
        // The base fixture has to be ready before the data folder is chosen. Where the generated
        // archive is absent the test is skipped, and the return inside GTEST_SKIP also keeps
        // data_use from being called.
        test_data_fixture::SetUp();
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no generated data archive";
        data_use(KV_BUILD_DIR);
    }
    void TearDown() override
    {
        // Gtest runs TearDown after a skip as well, so this call also happens when no track was
        // loaded. The terrain goes before the base fixture, in the reverse of the set-up order.
        terrain_free(track_terrain);
        test_data_fixture::TearDown();
    }
};

// Moves every body of a bike by the same offset.
void bike_shift(bike *b, double dx, double dy, double dz)
{
    for (dBodyID body : b->bodies) {
        // The pointer leads to ODE's live position, but the three sums are worked out before the
        // call changes it. Moving all bodies by one offset keeps their distances, so the joints
        // stay satisfied.
        const dReal *p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

// Turns ODE's pose into the form the collision test takes: floats, and a rotation of nine packed
// numbers in place of rows padded to four.
void body_pose(dBodyID body, float position[3], float rotation[9])
{
    const dReal *p = dBodyGetPosition(body), *r = dBodyGetRotation(body);
    for (int k = 0; k < 3; k++) {
        position[k] = (float)p[k];
        for (int c = 0; c < 3; c++)
            rotation[3 * k + c] = (float)r[4 * k + c];
    }
}

TEST_F(SampleTrackBikes, EveryModelStandsOnTheGroundWithItsShapes)
{
    ASSERT_EQ(terrain_load(track_terrain, "@tracks/ashgrove", 1), 1);
    const terrain *t = track_terrain;
    // The middle of the track keeps the whole bike, and the feet reaching out beside it, over the
    // terrain.
    float x = t->extent / 2, z = t->extent / 2;
    for (int i = 0; bike_info_table[i]; i++) {
        SCOPED_TRACE(bike_info_table[i]->name);
        bike *b = bike_create(bike_info_table[i]->name, i, "5", nullptr, nullptr, nullptr, nullptr);
        const int shapes[] = {BIKE_PART_FRAME_SHAPE,       BIKE_PART_FORK_UPPER_SHAPE,
                              BIKE_PART_FORK_LOWER_SHAPE,  BIKE_PART_SWINGARM_SHAPE,
                              BIKE_PART_FRONT_WHEEL_SHAPE, BIKE_PART_REAR_WHEEL_SHAPE,
                              BIKE_PART_RIDER_SHAPE};
        // Models load without a display; textures need one.
        for (int part : {BIKE_PART_FRAME_MODEL, BIKE_PART_SWINGARM_MODEL, BIKE_PART_FRONT_WHEEL_MODEL,
                         BIKE_PART_RIDER_BODY_MODEL, BIKE_PART_HEAD_MODEL})
            EXPECT_NE(b->parts[part].model, nullptr) << part;
        for (int part : shapes) {
            // This check is fatal because the next line and the collision tests below go through
            // the pointer.
            ASSERT_NE(b->parts[part].collision, nullptr) << part;
            EXPECT_NE(b->parts[part].collision->base, nullptr);
        }

        // Well above the ground no part shape touches it; with its centre
        // on the ground the frame does.
        bike_shift(b, x, t->max_height + 20, z);
        float p[3], r[9];
        for (int part : {BIKE_PART_FRAME_SHAPE, BIKE_PART_RIDER_SHAPE}) {
            int body = part == BIKE_PART_FRAME_SHAPE ? BIKE_BODY_FRAME : BIKE_BODY_RIDER;
            body_pose(b->bodies[body], p, r);
            EXPECT_EQ(shape_terrain_collide(b->parts[part].collision, nullptr, p, r, t), 0);
        }
        // The reset returns all bodies to the rest pose near the origin. Without it the next shift
        // would be added to the last one, and the bike would end up far outside the tested spot.
        bike_reset(b);
        // The frame rests at height 1.98 and z 3.6, so the ground is sampled at z + 3.6, and
        // taking away 1.98 puts the centre of the frame right on it.
        bike_shift(b, x, terrain_height_at(t, x, z + 3.6f) - 1.98f, z);
        body_pose(b->bodies[BIKE_BODY_FRAME], p, r);
        EXPECT_EQ(shape_terrain_collide(b->parts[BIKE_PART_FRAME_SHAPE].collision, nullptr, p, r, t), 1);

        // A dab reaches for the ground beside the bike.
        bike_reset(b);
        // This time the 1.98 is not taken away, so the bike stands at its normal height above the
        // ground under the frame.
        bike_shift(b, x, terrain_height_at(t, x, z + 3.6f), z);
        b->controls.foot_down = 1;
        float left[3], right[3], wl, wr;
        bike_rider_anchor_points(b, left, &wl, right, &wr);
        EXPECT_EQ(wl, 1);
        EXPECT_EQ(wr, 1);
        // Each foot is checked against the ground under its own x and z, not under the bike. On a
        // slope the two targets therefore differ in height, and both lie 0.125 above the surface.
        EXPECT_NEAR(left[1], terrain_height_at(t, left[0], left[2]) + 0.125f, 1e-3);
        EXPECT_NEAR(right[1], terrain_height_at(t, right[0], right[2]) + 0.125f, 1e-3);
        bike_destroy(b);
    }
}
