// startgate_test.cpp: the start gates of the sample track holding a rider
// at his slot until they fall, and lying out of the way once down.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "assets/present.h"
#include "race/progress.h"
#include "race/race.h"
#include "support/data_fixture.h"
#include "world/bike.h"
#include "world/collide.h"
#include "world/gate.h"
#include "world/shape.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

namespace {

const char *sample_track() { return "tracks/ashgrove"; }

class start_gate_race : public test_data_fixture {
protected:
    int slot = 0;
    bike *rider = nullptr;
    const statue *gate = nullptr;

    void SetUp() override
    {
        test_data_fixture::SetUp();
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no generated data";
        data_use(KV_BUILD_DIR);
        ASSERT_TRUE(bike_physics_init());
        statue_grid_create();
        present.track_setting = sample_track;
    }
    void TearDown() override
    {
        race_free_bikes();
        race_unload_track();
        track_set_dir(nullptr);
        statue_grid_destroy();
        bike_physics_shutdown();
        test_data_fixture::TearDown();
    }
    // A race of the local rider alone, in the middle slot of the gate, with
    // the drop moved to the given tick.
    void start_alone(int drop)
    {
        std::vector<int> lineup(RACE_SLOTS, 0);
        race_tick = 0;
        ASSERT_EQ(race_start(lineup.data(), 0, 0, 0, 3, 0, nullptr), 1); // loads the track
        ASSERT_GT(startgate_count, 2);
        slot = startgate_count / 2;
        lineup[slot] = 1;
        race_tick = 0;
        ASSERT_EQ(race_start(lineup.data(), 0, 0, 0, 3, 0, nullptr), 1);
        rider = race_slot_bike[slot];
        ASSERT_NE(rider, nullptr);
        ASSERT_EQ(race_slot_controller[slot], CONTROLLER_LOCAL);
        gate = statue_at(startgate_statue[slot]);
        ASSERT_NE(gate, nullptr);
        ASSERT_NE(gate->shape, nullptr);
        race_gate_drop_tick = drop;
    }
    // How far a body is ahead of the rider's slot, along the slot heading.
    float ahead(int body) const
    {
        const dReal *p = dBodyGetPosition(rider->bodies[body]);
        float a = startgate_angle[slot];
        return (float)(-(p[0] - startgate_pos[slot][0]) * sinf(a) - (p[2] - startgate_pos[slot][2]) * cosf(a));
    }
    // Past the gate: the frame is ahead of the gate's hinge, its far edge.
    bool past_gate() const { return ahead(BIKE_BODY_FRAME) > 3.0f; }
    void ride(float throttle, float clutch)
    {
        bike_set_throttle(rider, throttle);
        bike_set_clutch(rider, clutch);
        race_step();
    }
    void expect_no_gate_before_the_drop() const
    {
        for (int n = 0; n < race_gate_count(rider); n++)
            EXPECT_GT(race_gate_tick(rider, n), race_gate_drop_tick) << "gate " << n;
    }
};

// The lowest point of any sphere of a gate's shape above the ground under
// it, with the statue at its present orientation.
float shape_clearance(const statue *s)
{
    const shape *base = s->shape->base ? s->shape->base : s->shape;
    float lowest = 1e9f;
    for (int i = 0; i < base->count; i++) {
        const shape_sphere &b = base->spheres[i];
        float w[3];
        for (int r = 0; r < 3; r++)
            w[r] = s->rotation[r * 3 + 0] * b.centre[0] + s->rotation[r * 3 + 1] * b.centre[1] +
                   s->rotation[r * 3 + 2] * b.centre[2];
        float ground = terrain_height_at(track_terrain, s->x + w[0], s->z + w[2]);
        lowest = std::min(lowest, s->y + w[1] + b.radius - ground);
    }
    return lowest;
}

} // namespace

// A rider on full throttle from the start rolls into his gate and waits
// there; leaning on it he holds it up after the drop, until the falling time
// is over and the gate goes down; then he rides over it.
TEST_F(start_gate_race, FullThrottleFromTheStartIsHeldByTheGateUntilItGoesDown)
{
    const int drop = 256, falling_end = drop + 10 * 128;
    start_alone(drop);
    const float wheel_start = ahead(BIKE_BODY_FRONT_WHEEL);
    int touched = 0;
    while (race_tick <= falling_end) {
        ride(1, 1);
        ASSERT_LT(ahead(BIKE_BODY_FRONT_WHEEL), wheel_start + 0.5f) << "tick " << race_tick;
        ASSERT_EQ(race_gate_count(rider), 0) << "tick " << race_tick;
        touched += gate->last_contact_tick == race_tick - 1;
        if (race_tick > drop + 1) {
            ASSERT_EQ(startgate_fall_angle[slot], 1.0f) << "a leaning bike holds its gate, tick " << race_tick;
        }
    }
    EXPECT_GT(touched, falling_end - 2 * 128) << "the rider leans on the gate from early on";
    ride(1, 1);
    EXPECT_EQ(startgate_fall_angle[slot], 0.0f);
    while (race_tick < falling_end + 3 * 128 && !past_gate())
        ride(1, 1);
    EXPECT_TRUE(past_gate()) << "at " << ahead(BIKE_BODY_FRAME) << " ft";
    expect_no_gate_before_the_drop();
}

// Revving with the clutch in, clear of the gate: at the drop the gate swings
// down in 1/8 s and, released, the rider rides over it without touching.
TEST_F(start_gate_race, ARiderClearOfHisGateAtTheDropGoesAtOnce)
{
    const int drop = 128;
    start_alone(drop);
    while (race_tick <= drop)
        ride(1, 0);
    EXPECT_FALSE(past_gate());
    EXPECT_GT(shape_clearance(gate), 0.5f) << "standing, the gate's balls reach up to the wheel";
    const int released = race_tick;
    while (race_tick < released + 3 * 128 && !past_gate())
        ride(1, 1);
    EXPECT_TRUE(past_gate()) << "at " << ahead(BIKE_BODY_FRAME) << " ft";
    EXPECT_LT(race_tick, released + 2 * 128);
    EXPECT_LE(gate->last_contact_tick, drop) << "the falling gate got out of the way";
    expect_no_gate_before_the_drop();
    // Every gate is down, its whole shape under the ground.
    for (int g = 0; g < startgate_count; g++) {
        EXPECT_EQ(startgate_fall_angle[g], 0.0f) << "gate " << g;
        EXPECT_LT(shape_clearance(statue_at(startgate_statue[g])), -0.2f) << "gate " << g;
    }
}

// A time trial starts long after its drop: a gate raised by a race that
// ended before its drop is down from the first tick.
TEST_F(start_gate_race, ATimeTrialAfterAnUnfinishedRaceHasItsGatesDown)
{
    start_alone(1000);
    for (int i = 0; i < 4; i++)
        race_step();
    ASSERT_EQ(startgate_fall_angle[0], 1.0f);
    ASSERT_GT(shape_clearance(statue_at(startgate_statue[0])), 0.0f);
    ASSERT_EQ(race_start(nullptr, 0, 0, 0, 0, 0, nullptr), 1);
    race_step();
    for (int g = 0; g < startgate_count; g++) {
        const statue *s = statue_at(startgate_statue[g]);
        float frame[9];
        track_ground_frame(frame, s->x, s->z, s->angle);
        EXPECT_EQ(startgate_fall_angle[g], 0.0f) << "gate " << g;
        for (int k = 0; k < 9; k++)
            EXPECT_NEAR(s->rotation[k], frame[k], 1e-6f) << "gate " << g;
    }
}
