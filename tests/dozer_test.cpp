// dozer_test.cpp: the terrain dozer on generated ground - its wheel motors,
// the blade's cut against the circle under it, the terrain lock, a chassis
// without a heading, the dirt walk, the blade's travel and the painting of
// transition tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "support/ride_support.h"
#include "world/bike.h"
#include "world/dozer.h"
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

float two(float, float)
{
    return 2;
}

// A dozer at rest facing -z with its blade level (height 0): the blade runs
// along x from 122 to 134 at z = 120 (row 60), 0.5 ft up, over ground at
// height 2 (level 6, spacing 2, so R = 4).
struct dozer_ground : ::testing::Test {
    ground g{6, 2, two};
    dozer *d = nullptr;
    void SetUp() override
    {
        track_terrain_data.locked = 0;
        d = dozer_create();
        ASSERT_NE(d, nullptr);
        dozer_translate(d, 128, 0.5f, 127);
        d->blade_height = 0;
    }
    void TearDown() override
    {
        dozer_destroy(d);
        dJointGroupEmpty(bike_contacts);
        track_terrain_data.locked = 0;
    }
    float height(int column, int row) { return terrain_sample(&track_terrain_data, column, row); }
    std::vector<float> heights() const { return g.heights; }
};

} // namespace

TEST_F(dozer_ground, DriveAndSteerSetTheWheelMotors)
{
    const struct {
        float speed, steer, left, right;
    } cases[] = {{5, 1, 4, 6}, {0, 0, 0, 0}, {-3, 2, -5, -1}};
    for (const auto &c : cases) {
        dozer_set_steer(d, c.steer);
        dozer_set_drive(d, c.speed);
        for (int i = 0; i < DOZER_WHEELS; i++) {
            EXPECT_FLOAT_EQ(dJointGetHingeParam(d->hinges[i], dParamVel), (i & 1) ? c.right : c.left) << i;
            EXPECT_FLOAT_EQ(dJointGetHingeParam(d->hinges[i], dParamFMax), 10000);
        }
    }
    // In the air the motors turn each wheel against the chassis at its speed.
    dozer_translate(d, 0, 50, 0);
    dozer_set_steer(d, 1);
    dozer_set_drive(d, 5);
    dWorldStep(bike_world, tick);
    EXPECT_NEAR(dJointGetHingeAngleRate(d->hinges[0]), 4, 0.05);
    EXPECT_NEAR(dJointGetHingeAngleRate(d->hinges[1]), 6, 0.05);
}

TEST_F(dozer_ground, CutLowersTheGroundToTheCircleUnderTheBlade)
{
    dozer_set_blade_mode(d, DOZER_BLADE_CUT);
    int changes = track_terrain_data.change_counter;
    dozer_blade_step(d);
    EXPECT_EQ(track_terrain_data.change_counter, changes + 1);
    const float P = 0.5f, R = 4;
    for (int column = 61; column <= 67; column++) {
        // Straight under the blade: exactly its height.
        EXPECT_EQ(height(column, 60), P) << column;
        // 2 ft off it: no lower than the circle of radius R about the blade.
        float q = 2;
        EXPECT_GE(height(column, 59), P + R - sqrtf(R * R - q * q) - 1e-5f) << column;
        EXPECT_LT(height(column, 59), 2.0f) << column;
        // R away: untouched.
        EXPECT_EQ(height(column, 58), 2.0f) << column;
        EXPECT_EQ(height(column, 62), 2.0f) << column;
    }
    EXPECT_EQ(height(56, 60), 2.0f);
    EXPECT_TRUE(track_terrain_data.modified);
    EXPECT_EQ(g.tiles[30 + 30 * 64], 0);
}

TEST_F(dozer_ground, ALockedTerrainKeepsItsHeightsButTheWheelsStillStand)
{
    track_terrain_data.locked = 1;
    std::vector<float> before = heights();
    for (int mode : {DOZER_BLADE_CUT_PUSH, DOZER_BLADE_CUT, DOZER_BLADE_FILL, DOZER_BLADE_SMOOTH}) {
        dozer_set_blade_mode(d, mode);
        dozer_blade_step(d);
        EXPECT_EQ(heights(), before) << mode;
    }
    // The wheels (1 ft spheres, 1.5 ft up) sink into ground at 2: each has
    // its hinge and a contact.
    for (dBodyID w : d->wheels)
        EXPECT_GE(dBodyGetNumJoints(w), 2);
}

TEST_F(dozer_ground, AChassisOnItsNoseDoesNoBladeWork)
{
    dMatrix3 nose;
    dRFromAxisAndAngle(nose, 1, 0, 0, M_PI / 2); // local -z straight down
    dBodySetRotation(d->chassis, nose);
    std::vector<float> before = heights();
    for (int mode : {DOZER_BLADE_CUT_PUSH, DOZER_BLADE_FILL, DOZER_BLADE_SMOOTH}) {
        dozer_set_blade_mode(d, mode);
        dozer_blade_step(d);
    }
    EXPECT_EQ(heights(), before);
}

TEST_F(dozer_ground, FillRaisesTheGroundUnderTheBladeAndPushSpreadsTheCut)
{
    // Blade 3 ft up over ground at 2: fill.
    dozer_translate(d, 0, 2.5f, 0);
    dozer_set_blade_mode(d, DOZER_BLADE_FILL);
    double before = std::accumulate(g.heights.begin(), g.heights.end(), 0.0);
    dozer_blade_step(d);
    double after = std::accumulate(g.heights.begin(), g.heights.end(), 0.0);
    EXPECT_GT(after, before);
    EXPECT_GT(height(64, 60), 2.0f);

    // Back down: a cut that carries its dirt keeps the total.
    dozer_translate(d, 0, -2.5f, 0);
    dozer_set_blade_mode(d, DOZER_BLADE_CUT_PUSH);
    before = after;
    dozer_blade_step(d);
    after = std::accumulate(g.heights.begin(), g.heights.end(), 0.0);
    EXPECT_NEAR(after, before, 1e-3);
    EXPECT_LT(height(64, 59), 2.0f); // cut, its dirt carried away from the blade
    EXPECT_GT(height(64, 58), 2.0f);
}

// The walk from sample (10, 10) along +x (and +z), spacing 2: dirt rests
// once it stands no more than 0.5 x 2 = 1 ft above the lower neighbour.
TEST_F(dozer_ground, DirtRunsOnDownASteepSlopeAndStaysOnFlatGround)
{
    terrain *t = &track_terrain_data;
    const float along_x[3] = {1, 0, 0.5f};
    const struct {
        const char *name;
        float slope;  // height drop per sample along +x
        float amount;
        int skip_first;
    } cases[] = {
        {"flat, little", 0, 0.5f, 0},
        {"flat, a heap", 0, 3, 0},
        {"steep", 1.5f, 0.1f, 0},
        {"flat, skip first", 0, 0.5f, 1},
    };
    for (const auto &c : cases) {
        for (int r = 0; r < t->side; r++)
            for (int col = 0; col < t->side; col++)
                g.heights[col + (size_t)r * t->side] = -c.slope * (float)col;
        std::vector<float> before = heights();
        dozer_push_dirt(t, 10, 10, along_x, c.amount, c.skip_first);
        double added = 0;
        int moved_past = 0;
        for (size_t k = 0; k < g.heights.size(); k++) {
            added += g.heights[k] - before[k];
            if (g.heights[k] != before[k] && k != 10 + 10 * (size_t)t->side)
                moved_past = 1;
        }
        EXPECT_NEAR(added, c.amount, 1e-4) << c.name;
        if (c.slope == 0 && c.amount <= 1 && !c.skip_first) {
            EXPECT_FLOAT_EQ(height(10, 10), c.amount) << c.name;
            EXPECT_FALSE(moved_past) << c.name;
        } else {
            EXPECT_TRUE(moved_past) << c.name;
        }
        if (c.slope > 0.5f * 2) { // steeper than 0.5: it reaches the grid's edge
            EXPECT_GT(height(t->side - 1, 10), before[(t->side - 1) + 10 * (size_t)t->side]) << c.name;
        }
    }
}

TEST_F(dozer_ground, TheBladeFollowsItsTargetWithSpeedAndItsRate)
{
    d->blade_height = 0;
    dozer_set_blade_target(d, 0.5f);
    dBodySetLinearVel(d->chassis, 0, 0, -70); // d = 70 / 128 x 0.5 / 7 per tick
    dozer_update_blade(d);
    EXPECT_FLOAT_EQ(d->blade_height, 70.0f / 128 * 0.5f / 7 / 2);
    for (int i = 0; i < 200; i++)
        dozer_update_blade(d);
    EXPECT_FLOAT_EQ(d->blade_height, 0.5f); // held at the target
    dozer_set_blade_rate(d, 128);
    dozer_update_blade(d);
    EXPECT_FLOAT_EQ(d->blade_height, 1.0f); // clamped
}

// Tiles: 0 and 1 plain; 2 is ground 1 with ground 0 in its high x, high z
// corner (mask 1); 3 has ground 0 in both low-z corners (mask 12).
TEST_F(dozer_ground, PaintingFixesTheNeighboursTransitions)
{
    terrain *t = &track_terrain_data;
    t->tile_count = 4;
    t->tile_transition[0] = 0 << 16 | 0 << 8;
    t->tile_transition[1] = 1 << 16 | 1 << 8;
    t->tile_transition[2] = 1 << 16 | 0 << 8 | 1;
    t->tile_transition[3] = 1 << 16 | 0 << 8 | 12;
    std::fill(g.tiles.begin(), g.tiles.end(), 1);
    auto cell = [&](int c, int r) { return (int)g.tiles[c + r * 64]; };
    dozer_paint_tile(t, 5, 5, 0);
    EXPECT_EQ(cell(5, 5), 0);
    EXPECT_EQ(cell(4, 4), 2); // shares its high x, high z corner
    EXPECT_EQ(cell(5, 6), 3); // shares its low-z corners
    EXPECT_EQ(cell(6, 6), 1); // no tile has ground 0 in its low x, low z corner alone
    EXPECT_EQ(cell(6, 5), 1);

    // Painting a cell with its own tile changes no neighbour.
    g.tiles[4 + 4 * 64] = 1;
    dozer_paint_tile(t, 5, 5, 0);
    EXPECT_EQ(cell(4, 4), 1);
    // Cells at the map's edge are painted with their neighbours inside it.
    dozer_paint_tile(t, -3, 0, 0);
    EXPECT_EQ(cell(0, 0), 0);
    EXPECT_EQ(cell(0, 1), 3);
    tileinfo_default_tile(t, 0);
    t->tile_count = 1;
}
