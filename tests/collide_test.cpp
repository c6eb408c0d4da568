// collide_test.cpp: a bike's collisions with other bikes and with statues
// through the object grid: the bump timers of a head-on hit, the one
// contact-joint pair per bike and tick, and the rider's crash against a
// statue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/ride_support.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/shape.h"
#include "world/statue.h"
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

// One tick as the race runs it offline: every bike against the ground and
// the statues near it, then the pairs fastest first, the world step, the
// emptying of the contact group and the bike steps.
void race_like_tick(std::vector<bike *> bikes)
{
    for (bike *b : bikes)
        statue_grid_collide_bike(b);
    std::stable_sort(bikes.begin(), bikes.end(), [](bike *a, bike *b) {
        return speed(a->bodies[BIKE_BODY_FRAME]) > speed(b->bodies[BIKE_BODY_FRAME]);
    });
    for (size_t i = 0; i < bikes.size(); i++)
        for (size_t j = i + 1; j < bikes.size(); j++)
            bike_collide_bikes(bikes[i], bikes[j], 0);
    dWorldStep(bike_world, tick);
    dJointGroupEmpty(bike_contacts);
    for (bike *b : bikes)
        bike_step(b, 1);
    world_tick++;
}

struct track {
    ground g{6, 2, flat};
    track()
    {
        dRandSetSeed(0);
        world_tick = 0;
        world_gate_drop_tick = 0;
        statue_arrays_create();
        statue_grid_create();
        statue_grid_cells_create();
    }
    ~track()
    {
        statue_grid_cells_free();
        statue_grid_destroy();
        statue_arrays_free();
    }
};

struct bikes_holder {
    std::vector<bike *> all;
    bike *add()
    {
        bike *b = bike_create("crf450(2011)", (int)all.size(), "1", nullptr, nullptr, nullptr, nullptr);
        give_shapes(b);
        all.push_back(b);
        return b;
    }
    ~bikes_holder()
    {
        for (bike *b : all)
            bike_destroy(b);
    }
};

int owner_of(const std::vector<bike *> &bikes, dBodyID body)
{
    for (size_t i = 0; i < bikes.size(); i++)
        for (dBodyID own : bikes[i]->bodies)
            if (own == body)
                return (int)i;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------
// Bike against bike

TEST(CollideBikes, HeadOnBumpsAt12FeetPerSecondNotAt9)
{
    struct {
        float speed;
        float bump;
    } cases[] = {{12, 192}, {9, 0}};
    for (const auto &c : cases) {
        track t;
        bikes_holder h;
        bike *a = h.add(), *b = h.add();
        place(a, 128, 0, 140, 0, 0);
        place(b, 128, 0, 134, pi, 0);  // facing a, front tyres 5.9 ft apart
        set_speed(a, c.speed);
        set_speed(b, c.speed);
        float most[2] = {0, 0};
        int met = -1;
        for (int i = 0; i < 128 && met < 0; i++) {
            race_like_tick(h.all);
            if (a->last_bike_contact_tick >= 0)
                met = i;
            most[0] = std::max(most[0], a->bump_timer);
            most[1] = std::max(most[1], b->bump_timer);
        }
        ASSERT_GE(met, 0) << c.speed;
        EXPECT_EQ(a->last_bike_contact_tick, b->last_bike_contact_tick);
        // The timer is set in the collisions and decays by one in the step.
        EXPECT_NEAR(most[0], c.bump, 1.01f) << c.speed;
        EXPECT_NEAR(most[1], c.bump, 1.01f) << c.speed;
        EXPECT_LE(a->bump_timer, 192);
        EXPECT_GE(a->bump_timer, 0);
    }
}

TEST(CollideBikes, ThreeBikesTouchingUseJointsForOnePairPerBike)
{
    track t;
    bikes_holder h;
    // Side by side, 0.9 ft apart: neighbours overlap, and the outer two
    // touch through the bars.
    for (int i = 0; i < 3; i++)
        place(h.add(), 128 + 0.9f * i, 0, 128, 0, 0);
    world_tick = 100;
    for (bike *b : h.all)
        bike_collide_terrain(b);
    int touched[3][3] = {};
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++)
            touched[i][j] = bike_collide_bikes(h.all[i], h.all[j], 0);
    EXPECT_NE(touched[0][1], 0);
    EXPECT_NE(touched[0][2], 0);
    EXPECT_NE(touched[1][2], 0);

    // Contact joints between bodies of two bikes: only the first pair.
    std::set<std::pair<int, int>> joined;
    for (int i = 0; i < 3; i++)
        for (dBodyID body : h.all[i]->bodies)
            for (int k = 0; k < dBodyGetNumJoints(body); k++) {
                dJointID j = dBodyGetJoint(body, k);
                if (dJointGetType(j) != dJointTypeContact)
                    continue;
                int o1 = owner_of(h.all, dJointGetBody(j, 0)), o2 = owner_of(h.all, dJointGetBody(j, 1));
                if (o1 >= 0 && o2 >= 0 && o1 != o2)
                    joined.insert({std::min(o1, o2), std::max(o1, o2)});
            }
    EXPECT_EQ(joined, (std::set<std::pair<int, int>>{{0, 1}}));
    for (bike *b : h.all)
        EXPECT_EQ(b->last_bike_contact_tick, 100);
    dJointGroupEmpty(bike_contacts);

    // A few whole ticks later the pack has pushed itself apart and stays sound.
    for (int i = 0; i < 64; i++)
        race_like_tick(h.all);
    for (bike *b : h.all)
        EXPECT_TRUE(bike_bodies_finite(b));
}

// ---------------------------------------------------------------------------
// Statues

TEST(CollideStatues, RiderHittingAStatueCrashesAbove20FeetPerSecond)
{
    struct {
        float speed;
        int crash;
    } cases[] = {{21, 1}, {19, 0}};
    for (const auto &c : cases) {
        track t;
        bikes_holder h;
        // A ball at head height, 6 ft ahead of the rider.
        int index = statue_create(128, 0, 138, 0, nullptr, nullptr, nullptr);
        statue *s = statue_at(index);
        ASSERT_NE(s, nullptr);
        s->shape = shape_from_text("ball.shp", "1\n0 5.2 0 0.4 0.5 5000 250\n");
        ASSERT_NE(s->shape, nullptr);
        s->last_contact_tick = -1;
        statue_grid_rebuild();

        bike *b = h.add();
        place(b, 128, 0, 140, 0, 0);
        set_speed(b, c.speed);
        int crashed = 0;
        for (int i = 0; i < 64 && !crashed; i++) {
            race_like_tick(h.all);
            crashed = b->crash_counter > 0;
        }
        EXPECT_GE(s->last_contact_tick, 0) << c.speed;
        EXPECT_EQ(crashed, c.crash) << c.speed;
    }
}

TEST(CollideBikes, FrontWheelIntoAnotherBikesSideMarksRammerAndRammed)
{
    struct {
        float target_speed;
        float rammer, rammed;
    } cases[] = {{6, 256, -640}, {0, 0, 0}};
    for (const auto &c : cases) {
        track t;
        bikes_holder h;
        bike *a = h.add(), *b = h.add();
        // b stands across a's path 6 ft ahead, heading -x.
        place(a, 128, 0, 140, 0, 0);
        place(b, 128 - 3.5f, 0, 133.5f, pi / 2, 0);
        set_speed(a, 15);
        set_speed(b, c.target_speed);
        float most = 0, least = 0;
        int met = -1;
        for (int i = 0; i < 128 && met < 0; i++) {
            race_like_tick(h.all);
            if (a->last_bike_contact_tick >= 0)
                met = i;
            most = std::max(most, a->bump_timer);
            least = std::min(least, b->bump_timer);
        }
        ASSERT_GE(met, 0) << c.target_speed;
        EXPECT_NEAR(most, c.rammer, 1.01f) << c.target_speed;
        EXPECT_NEAR(least, c.rammed, 1.01f) << c.target_speed;
        // The rammed rider cannot crash while his timer is below 0.
        if (c.rammed < 0) {
            EXPECT_EQ(b->crash_counter, 0);
        }
    }
}
