// bike_draw_test.cpp: the rider posing without a display: the two-bone
// solver (reachable, out of reach, degenerate), the limb bones of a bike at
// rest, the head turned along the travel, and the lean-back amount.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/maths.h"
#include "render/bike_draw.h"
#include "world/bike.h"

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

float distance(const float a[3], const float b[3])
{
    float d[3];
    maths_sub(d, a, b);
    return maths_length(d);
}

// Columns of a bone rotation are unit length and at right angles.
void expect_orthonormal_columns(const float r[9], const char *what)
{
    SCOPED_TRACE(what);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(maths_dot(r + 3 * i, r + 3 * i), 1, 1e-4) << i;
        for (int j = i + 1; j < 3; j++)
            EXPECT_NEAR(maths_dot(r + 3 * i, r + 3 * j), 0, 1e-4) << i << j;
    }
}

struct bike_holder {
    bike *b;
    bike_holder() : b(bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr)) {}
    ~bike_holder() { bike_destroy(b); }
};

} // namespace

TEST(TwoBoneSolver, ReachableEndKeepsBothLengths)
{
    const float root[3] = {0, 0, 0}, end[3] = {1.5f, 0, 0}, hint[3] = {0.5f, 2, 0};
    float middle[3];
    rider_solve_joint(middle, root, 1, end, 1, hint);
    EXPECT_NEAR(distance(middle, root), 1, 1e-5);
    EXPECT_NEAR(distance(middle, end), 1, 1e-5);
    EXPECT_GT(middle[1], 0); // bent toward the hint
    EXPECT_NEAR(middle[2], 0, 1e-6);
}

TEST(TwoBoneSolver, FarEndIsSolvedAtNinetyFivePercentReach)
{
    const float root[3] = {0, 0, 0}, end[3] = {5, 0, 0}, hint[3] = {0, -1, 0};
    float middle[3];
    rider_solve_joint(middle, root, 1, end, 1, hint);
    EXPECT_NEAR(distance(middle, root), 1, 1e-5);
    // As if the end lay 1.9 ft away: the joint stays bent.
    EXPECT_NEAR(middle[0], 0.95f, 1e-5);
    EXPECT_LT(middle[1], -0.3f);
}

TEST(TwoBoneSolver, DegeneratePointsGiveFiniteJoints)
{
    struct solver_case {
        const char *what;
        float root[3], end[3], hint[3];
        float a, b;
    } cases[] = {
        {"end on the root", {1, 2, 3}, {1, 2, 3}, {1, 3, 3}, 1, 1},
        {"everything coincident", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 1, 1},
        {"hint on the line", {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, 1, 1},
        {"hint on the root", {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, 1, 1},
        {"end nearer than the lengths allow", {0, 0, 0}, {0.1f, 0, 0}, {0, 1, 0}, 1, 3},
        {"zero lengths", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0, 0},
    };
    for (const solver_case &c : cases) {
        SCOPED_TRACE(c.what);
        float middle[3];
        rider_solve_joint(middle, c.root, c.a, c.end, c.b, c.hint);
        for (float v : middle)
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_NEAR(distance(middle, c.root), c.a, 1e-4);
    }
}

TEST(RiderPose, BonesOfABikeAtRest)
{
    bike_holder h;
    bike *b = h.b;
    rider_pose pose;
    memset(&pose, 0, sizeof pose);
    rider_pose_arms(b, &pose);
    rider_pose_legs(b, &pose);
    rider_pose_torso(b, &pose);
    const bike_info &m = b->info;
    // Elbows sit an upper arm from the shoulders, knees a thigh from the hips.
    EXPECT_NEAR(distance(pose.translation[0], pose.translation[2]), m.upper_arm, 1e-3);
    EXPECT_NEAR(distance(pose.translation[1], pose.translation[3]), m.upper_arm, 1e-3);
    EXPECT_NEAR(distance(pose.translation[4], pose.translation[6]), m.thigh, 1e-3);
    EXPECT_NEAR(distance(pose.translation[5], pose.translation[7]), m.thigh, 1e-3);
    const char *names[RIDER_BONES] = {"left forearm", "right forearm", "left upper arm", "right upper arm",
                                      "left shin", "right shin", "left thigh", "right thigh", "torso"};
    for (int i = 0; i < RIDER_BONES; i++) {
        for (float v : pose.rotation[i])
            ASSERT_TRUE(std::isfinite(v)) << names[i];
        expect_orthonormal_columns(pose.rotation[i], names[i]);
    }
    // The upper arm's x axis points from the elbow to the shoulder on the
    // left, the thigh's y axis from the knee up to the hip.
    float d[3];
    for (int k = 0; k < 3; k++)
        d[k] = (pose.translation[2][k] - pose.translation[0][k]) / m.upper_arm;
    EXPECT_NEAR(maths_dot(d, pose.rotation[2]), 1, 1e-3);
    for (int k = 0; k < 3; k++)
        d[k] = (pose.translation[6][k] - pose.translation[4][k]) / m.thigh;
    EXPECT_NEAR(maths_dot(d, pose.rotation[6] + 3), 1, 1e-3);
}

TEST(RiderHead, LooksAlongTheTravel)
{
    const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    struct head_case {
        const char *what;
        float v[3];
    } cases[] = {{"standing", {0, 0, 0}}, {"riding forward", {0, 0, -40}},
                 {"going backward", {0, 0, 30}}, {"sideways", {50, 0, 0}}, {"fast", {0, 0, -400}}};
    for (const head_case &c : cases) {
        SCOPED_TRACE(c.what);
        float r[9];
        rider_head_rotation(x, y, z, c.v, r);
        float right[3] = {r[0], r[3], r[6]}, up[3] = {r[1], r[4], r[7]}, back[3] = {r[2], r[5], r[8]};
        float cols[9] = {right[0], right[1], right[2], up[0], up[1], up[2], back[0], back[1], back[2]};
        expect_orthonormal_columns(cols, c.what);
        EXPECT_GT(up[1], 0.5f); // the head stays upright
    }
    // Riding forward the head looks ahead (back axis along +z, the rider's back).
    float r[9];
    const float forward[3] = {0, 0, -40};
    rider_head_rotation(x, y, z, forward, r);
    EXPECT_GT(r[8], 0.5f);
}

TEST(RiderLean, AmountFromTheChestToTheBars)
{
    bike_holder h;
    bike *b = h.b;
    float k = bike_lean_back_amount(b);
    EXPECT_GE(k, 0);
    EXPECT_LE(k, 1);
    // Moving the rider far back leaves the pose alone (k = 0); moving the
    // chest right onto the bars gives the full lean (k = 1).
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    const dReal *p = dBodyGetPosition(rider);
    dReal saved[3] = {p[0], p[1], p[2]};
    dBodySetPosition(rider, saved[0], saved[1], saved[2] + 5);
    EXPECT_EQ(bike_lean_back_amount(b), 0);
    dVector3 chest, bar;
    dBodySetPosition(rider, saved[0], saved[1], saved[2]);
    dBodyGetRelPointPos(rider, 0, b->info.shoulders[0][1], b->info.shoulders[0][2], chest);
    dBodyGetRelPointPos(b->bodies[BIKE_BODY_FORK_UPPER], 0, b->info.grips[0][1], b->info.grips[0][2], bar);
    dBodySetPosition(rider, saved[0] + bar[0] - chest[0], saved[1] + bar[1] - chest[1] + 0.25,
                     saved[2] + bar[2] - chest[2]);
    EXPECT_NEAR(bike_lean_back_amount(b), 1, 1e-5);
}
