// race_test.cpp: the race start and the race step on the sample track -
// the seeded roster and gate drop, the lineup rules, the placement of a
// full starting gate, the order of the race step and a scripted rider who
// rides two laps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "assets/path.h"
#include "race/progress.h"
#include "race/race.h"
#include "support/race_fixture.h"
#include "support/ride_support.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/collide.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

namespace {

const char *sample_track = "tracks/ashgrove";
const char *chosen_track = sample_track;


const char *chosen()
{
    return chosen_track;
}

race_test_environment *const race_env = static_cast<race_test_environment *>(
    ::testing::AddGlobalTestEnvironment(new race_test_environment(chosen)));
test_data_folders &folders = race_env->folders;

struct race_fixture : ::testing::Test {
    void SetUp() override
    {
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no generated data";
        chosen_track = sample_track;
    }
    static std::vector<int> lineup(std::initializer_list<int> first)
    {
        std::vector<int> l(RACE_SLOTS, 0);
        int i = 0;
        for (int k : first)
            l[i++] = k;
        return l;
    }
    static int start(const std::vector<int> &l, int laps = 3)
    {
        return race_start(l.data(), 0, 0, 0, laps, 0, nullptr);
    }
    static std::string number(int slot)
    {
        return race_slot_bike[slot] ? race_slot_bike[slot]->number : "";
    }
};

// The roster order and the drop tick by the reference generator.
void reference_start(uint32_t seed, int order[80], int *drop)
{
    std::mt19937 mt(seed);
    for (int i = 0; i < 80; i++)
        order[i] = i;
    for (int i = 79; i >= 1; i--)
        std::swap(order[i], order[(mt() >> 16) % (uint32_t)i]);
    double u = (double)(mt() & 0x7fffffff) / 2147483648.0;
    *drop = (int)((13 + 2 * u) * 128);
}

} // namespace

TEST_F(race_fixture, FirstRaceOfAFreshProcessIsSeededWithTickZero)
{
    EXPECT_EQ(race_tick, 0);
    ASSERT_EQ(start(lineup({1, 2, 2, 2})), 1);
    EXPECT_EQ(race_gate_drop_tick, 1894);
    const int expected[8] = {48, 16, 45, 20, 36, 34, 69, 15};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(race_roster_order[i], expected[i]) << i;
    // Slots 1..3 take the first three shuffled rows.
    EXPECT_EQ(number(1), "68");
    EXPECT_EQ(number(2), "36");
    EXPECT_EQ(number(3), "65");
    EXPECT_EQ(race_slot_controller[0], CONTROLLER_LOCAL);
    EXPECT_EQ(race_slot_controller[1], CONTROLLER_ROBOT);
    EXPECT_EQ(app_camera_slot, 0);
}

TEST_F(race_fixture, SeedIsTheEndingRacesTick)
{
    const struct {
        int seed, drop;
    } cases[] = {{0, 1894}, {1664, 1674}, {38400, 1683}, {12345, -1}};
    for (const auto &c : cases) {
        race_tick = c.seed;
        ASSERT_EQ(start(lineup({2})), 1);
        int order[80], drop;
        reference_start((uint32_t)c.seed, order, &drop);
        if (c.drop >= 0) {
            EXPECT_EQ(race_gate_drop_tick, c.drop) << c.seed;
        }
        EXPECT_EQ(race_gate_drop_tick, drop) << c.seed;
        EXPECT_GE(race_gate_drop_tick, 1664);
        EXPECT_LE(race_gate_drop_tick, 1919);
        EXPECT_EQ(std::vector<int>(race_roster_order, race_roster_order + 80), std::vector<int>(order, order + 80))
            << c.seed;
        EXPECT_EQ(race_tick, 0);
    }
}

TEST_F(race_fixture, LineupRules)
{
    // All empty: slot 0 becomes a computer rider, the camera stays.
    app_camera_slot = 7;
    ASSERT_EQ(start(lineup({})), 1);
    EXPECT_EQ(race_slot_controller[0], CONTROLLER_ROBOT);
    ASSERT_NE(race_slot_bike[0], nullptr);
    EXPECT_EQ(app_camera_slot, 0); // slot 7 has no bike: the leader's slot
    for (int s = 1; s < RACE_SLOTS; s++)
        EXPECT_EQ(race_slot_bike[s], nullptr);

    // Two local riders: the second slot stays empty.
    ASSERT_EQ(start(lineup({2, 1, 1})), 1);
    EXPECT_EQ(app_camera_slot, 1);
    EXPECT_EQ(race_slot_controller[1], CONTROLLER_LOCAL);
    EXPECT_EQ(race_slot_bike[2], nullptr);

    // Kinds 3 and 4 pick two-strokes and four-strokes.
    race_tick = 0;
    ASSERT_EQ(start(lineup({3, 4, 3, 4})), 1);
    for (int s = 0; s < 4; s++) {
        ASSERT_NE(race_slot_bike[s], nullptr);
        EXPECT_NE(strstr(bike_get_model_name(race_slot_bike[s]), s % 2 ? "250" : "125"), nullptr) << s;
    }
    // Old four-stroke names ride as their current models.
    EXPECT_STREQ(race_bike_alias("kx250f"), "kx250f(2008)");
    EXPECT_STREQ(race_bike_alias("kx125"), "kx125");

    // More computer riders than the roster holds: the rest stay empty.
    std::vector<int> many(RACE_SLOTS, 2);
    ASSERT_EQ(start(many), 1);
    std::set<std::string> numbers;
    for (int s = 0; s < RACE_SLOTS; s++) {
        EXPECT_EQ(race_slot_bike[s] != nullptr, s < RACE_ROSTER_SIZE) << s;
        if (race_slot_bike[s])
            numbers.insert(number(s));
    }
    EXPECT_EQ(numbers.size(), (size_t)RACE_ROSTER_SIZE);
    race_free_bikes();

    // 1000 + n asks for rider n.
    race_tick = 0;
    ASSERT_EQ(start(lineup({1000 + 77, 2})), 1);
    EXPECT_EQ(number(0), "77");
    EXPECT_STREQ(race_roster[race_roster_order[0]].number, "77");
}

TEST_F(race_fixture, EveryRiderHasADistinctNumber)
{
    // Seed 0 gives row 48 (number 68) to the first computer rider; a later
    // 1000 + 68 asks for the same number, and so does a number the roster
    // does not know twice over.
    race_tick = 0;
    // Numbers longer than a plate holds are compared as the plate keeps them.
    ASSERT_EQ(start(lineup({2, 1000 + 68, 1000 + 5, 1000 + 5, 2, 2, 1000 + 123456780, 1000 + 123456789})), 1);
    std::set<std::string> seen;
    for (int s = 0; s < 8; s++) {
        ASSERT_NE(race_slot_bike[s], nullptr) << s;
        EXPECT_TRUE(seen.insert(number(s)).second) << "slot " << s << " repeats " << number(s);
    }
    EXPECT_EQ(number(0), "68");
    EXPECT_EQ(number(2), "5");
}

TEST_F(race_fixture, AFullGateStandsAtItsSlotsClearOfEverything)
{
    race_tick = 0;
    std::vector<int> l = lineup({1});
    for (int s = 1; s < 40; s++)
        l[s] = 2;
    ASSERT_EQ(start(l), 1);
    ASSERT_GT(startgate_count, 0);
    ASSERT_LT(startgate_count, 40); // the test wants a second row
    std::set<std::string> numbers;
    for (int s = 0; s < 40; s++) {
        SCOPED_TRACE(s);
        bike *b = race_slot_bike[s];
        ASSERT_NE(b, nullptr);
        numbers.insert(b->number);
        float x, z, a;
        race_slot_start_point(s, &x, &z, &a);
        // The slot: the rest pose turned by the gate heading and moved there.
        int g = s % startgate_count, row = s / startgate_count;
        EXPECT_FLOAT_EQ(a, startgate_angle[g]);
        EXPECT_NEAR(x, startgate_pos[g][0] + 10 * (row + 0.0625f) * sinf(a), 1e-3f);
        EXPECT_NEAR(z, startgate_pos[g][2] + 10 * (row + 0.0625f) * cosf(a), 1e-3f);
        const float *f = b->info.frame_position;
        const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        EXPECT_NEAR(p[0], x + f[0] * cosf(a) + f[2] * sinf(a), 1e-3);
        EXPECT_NEAR(p[2], z - f[0] * sinf(a) + f[2] * cosf(a), 1e-3);
        // Facing along the gate: forward is minus the frame's z axis.
        const dReal *R = dBodyGetRotation(b->bodies[BIKE_BODY_FRAME]);
        EXPECT_NEAR(-R[2], -sinf(a), 1e-4);
        EXPECT_NEAR(-R[10], -cosf(a), 1e-4);
        // Clear of the ground, but not floating: within a foot of it.
        EXPECT_EQ(bike_collide_terrain(b), 0);
        float ground = terrain_height_at(track_terrain, x, z);
        EXPECT_GT(p[1] - f[1], ground - 1.0);
        EXPECT_LT(p[1] - f[1], ground + 1.0);
        EXPECT_TRUE(dBodyIsEnabled(b->bodies[BIKE_BODY_FRAME]));
    }
    EXPECT_EQ(numbers.size(), 40u);
    for (int i = 0; i < 40; i++)
        for (int j = i + 1; j < 40; j++)
            EXPECT_EQ(bike_collide_bikes(race_slot_bike[i], race_slot_bike[j], 0), 0) << i << " touches " << j;
    dJointGroupEmpty(bike_contacts);
    // Row 1 stands 10 ft behind row 0.
    float x0, z0, x1, z1, a;
    race_slot_start_point(0, &x0, &z0, &a);
    race_slot_start_point(startgate_count, &x1, &z1, &a);
    EXPECT_NEAR(hypotf(x1 - x0, z1 - z0), 10.0f, 1e-3f);
}

TEST_F(race_fixture, ATrackThatFailsToLoadIsReported)
{
    ASSERT_EQ(start(lineup({1, 2})), 1);
    chosen_track = "tracks/no_such_track";
    EXPECT_EQ(start(lineup({1, 2})), 0);
    EXPECT_EQ(track_dir, nullptr);
    for (bike *b : race_slot_bike)
        EXPECT_EQ(b, nullptr);
    chosen_track = sample_track;
    EXPECT_EQ(start(lineup({1, 2})), 1);
    EXPECT_STREQ(track_dir, sample_track);
}

TEST_F(race_fixture, ARaceAfterTheTrackWasUnloadedLoadsItAgain)
{
    ASSERT_EQ(start(lineup({1, 2})), 1);
    race_unload_track();
    EXPECT_EQ(track_dir, nullptr);
    ASSERT_EQ(start(lineup({1, 2})), 1);
    ASSERT_TRUE(track_terrain && track_terrain->heights);
    // The bikes stand on the ground, not at height 0 below it.
    const dReal *p = dBodyGetPosition(race_slot_bike[0]->bodies[BIKE_BODY_FRAME]);
    EXPECT_NEAR((float)p[1], track_ground_height((float)p[0], (float)p[2]), 6.0f);
    EXPECT_GT(track_ground_height((float)p[0], (float)p[2]), 5.0f);
}

TEST_F(race_fixture, TimeTrialStartsWithTheGateDown)
{
    ASSERT_EQ(race_start(nullptr, 0, 0, 0, 0, 0, nullptr), 1);
    EXPECT_EQ(race_time_trial, 1);
    EXPECT_EQ(race_tick, 38400);
    ASSERT_NE(race_slot_bike[0], nullptr);
    for (int s = 1; s < RACE_SLOTS; s++)
        EXPECT_EQ(race_slot_bike[s], nullptr);
    int i = std::max(0, gate_first_lap_count - 2);
    EXPECT_EQ(race_gate_count(race_slot_bike[0]), i);
    const timing_gate &g = gate_checkpoints[race_gate_checkpoint(i)];
    // On the checkpoint, facing along it.
    float f[3];
    memcpy(f, race_slot_bike[0]->info.frame_position, sizeof f);
    const dReal *p = dBodyGetPosition(race_slot_bike[0]->bodies[BIKE_BODY_FRAME]);
    float a = atan2f(-g.direction[0], -g.direction[2]);
    EXPECT_NEAR(p[0], g.centre[0] + f[0] * cosf(a) + f[2] * sinf(a), 1e-3);
    EXPECT_NEAR(p[2], g.centre[2] - f[0] * sinf(a) + f[2] * cosf(a), 1e-3);
    EXPECT_EQ(race_best_lap_ticks, 0);
}

// A control set between two ticks acts on the world step of the next tick:
// the race step right after the change still moves every body exactly as
// without it, the one after that does not.
namespace {

std::vector<double> body_state()
{
    std::vector<double> out;
    for (bike *b : race_slot_bike) {
        if (!b)
            continue;
        for (dBodyID body : b->bodies) {
            for (const dReal *v : {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body)})
                out.insert(out.end(), v, v + 3);
        }
    }
    return out;
}

// States after every tick of a short ride; the controls change before
// tick change_at (never when it is negative).
std::vector<std::vector<double>> ride_with_change(int change_at)
{
    race_tick = 0;
    dRandSetSeed(0);
    std::vector<int> l(RACE_SLOTS, 0);
    l[0] = 1;
    l[1] = 2;
    EXPECT_EQ(race_start(l.data(), 0, 0, 0, 3, 0, nullptr), 1);
    race_gate_drop_tick = 0; // the starting gate is down
    bike *b = race_slot_bike[0];
    std::vector<std::vector<double>> states;
    for (int i = 0; i < 200; i++) {
        if (i == change_at) {
            bike_set_steering(b, 1);
            bike_set_front_brake(b, 1);
            bike_set_lean(b, -1);
        }
        race_step();
        states.push_back(body_state());
    }
    return states;
}

} // namespace

TEST_F(race_fixture, AControlActsOnTheNextTicksWorldStep)
{
    const int T = 150;
    auto plain = ride_with_change(-1);
    auto changed = ride_with_change(T);
    ASSERT_EQ(plain.size(), changed.size());
    for (int i = 0; i <= T; i++)
        ASSERT_EQ(plain[i], changed[i]) << "tick " << i;
    EXPECT_NE(plain[T + 1], changed[T + 1]);
}

// ---------------------------------------------------------------------------
// Two laps of a scripted rider

namespace {


} // namespace

TEST_F(race_fixture, AScriptedRiderCompletesTwoLaps)
{
    race_tick = 0;
    // From the middle of the starting gate: the outer slots face the hay
    // bales along the start straight.
    ASSERT_EQ(start(lineup({2})), 1); // loads the track
    race_tick = 0;
    std::vector<int> l = lineup({});
    l[startgate_count > 0 ? startgate_count / 2 : 0] = 1;
    ASSERT_EQ(start(l, 2), 1);
    ASSERT_GT(gate_checkpoint_count, 0);
    bike *b = race_slot_bike[app_camera_slot];
    ASSERT_NE(b, nullptr);
    const int G0 = gate_first_lap_count, GL = gate_lap_count;
    const int finish = G0 + GL; // gates of two laps
    int limit = race_gate_drop_tick + 400 * 128;
    int crashes = 0, was_crashed = 0;
    while (race_tick < limit && !race_check_finished(b)) {
        ride::to_next_checkpoint_after_the_drop(b);
        race_step();
        if (b->crash_counter > 0 && !was_crashed)
            crashes++;
        was_crashed = b->crash_counter > 0;
    }
    printf("finished at tick %d (drop %d), gates %d, crashes %d, laps %.2f s %.2f s\n", race_tick,
           race_gate_drop_tick, race_gate_count(b), crashes, race_lap_time(b, 1), race_lap_time(b, 2));
    ASSERT_TRUE(race_check_finished(b));
    EXPECT_EQ(race_gate_count(b), finish);
    EXPECT_EQ(race_lap_and_gate(b), 2);
    for (int n = 0; n < finish; n++)
        EXPECT_GT(race_gate_tick(b, n), race_gate_drop_tick) << "gate " << n;
    int end1 = race_gate_tick(b, G0 - 1), end2 = race_gate_tick(b, G0 + GL - 1);
    EXPECT_FLOAT_EQ(race_lap_time(b, 1), (end1 - race_gate_drop_tick) / 128.0f);
    EXPECT_FLOAT_EQ(race_lap_time(b, 2), (end2 - end1) / 128.0f);
    EXPECT_FLOAT_EQ(race_lap_time(b, -1), race_lap_time(b, 2));
    // The finish is the tick after the crossing of the last lap line.
    EXPECT_EQ(race_tick, end2 + 1);
    EXPECT_EQ(race_finish_lap, 2);
}

// ---------------------------------------------------------------------------
// Falling start gates

TEST_F(race_fixture, StartGatesStandUntilTheDropThenFall)
{
    race_tick = 0;
    ASSERT_EQ(start(lineup({2})), 1);
    ASSERT_GT(startgate_count, 1);
    race_gate_drop_tick = 40;
    const statue *free_gate = statue_at(startgate_statue[startgate_count - 1]);
    ASSERT_NE(free_gate, nullptr);
    for (int i = 0; i < 41; i++)
        race_step();
    // Standing until the drop: turned 3 pi / 16 about its x axis.
    float frame[9];
    track_ground_frame(frame, free_gate->x, free_gate->z, free_gate->angle);
    EXPECT_FLOAT_EQ(startgate_fall_angle[startgate_count - 1], 1.0f);
    float c = cosf(0.5890486f), sn = sinf(0.5890486f);
    for (int r = 0; r < 3; r++) {
        EXPECT_NEAR(free_gate->rotation[r * 3 + 0], frame[r * 3 + 0], 1e-5f);
        EXPECT_NEAR(free_gate->rotation[r * 3 + 1], frame[r * 3 + 1] * c - frame[r * 3 + 2] * sn, 1e-5f);
        EXPECT_NEAR(free_gate->rotation[r * 3 + 2], frame[r * 3 + 1] * sn + frame[r * 3 + 2] * c, 1e-5f);
    }
    // Down 16 ticks after the drop: 1/8 s per unit of fall angle.
    for (int i = 0; i < 15; i++)
        race_step();
    EXPECT_GT(startgate_fall_angle[startgate_count - 1], 0.0f);
    race_step();
    EXPECT_EQ(startgate_fall_angle[startgate_count - 1], 0.0f);
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(free_gate->rotation[k], frame[k], 1e-5f);
    // The computer rider, with no line to follow, brakes in place.
    bike *robot = race_slot_bike[0];
    EXPECT_EQ(robot->controls.throttle, 0);
    EXPECT_EQ(robot->controls.front_brake, 1);
    EXPECT_EQ(robot->controls.rear_brake, 1);
    const dReal *v = dBodyGetLinearVel(robot->bodies[BIKE_BODY_FRAME]);
    EXPECT_LT(std::sqrt(v[0] * v[0] + v[2] * v[2]), 0.5);
}

// ---------------------------------------------------------------------------
// Time-trial laps

namespace {

std::string home_track_file(const char *name)
{
    return folders.home + "tracks/ashgrove/" + name;
}

// Slot 0 of a time trial just before the end of its first timed lap; skip
// marks one gate of the lap as missed. Then the tick that crosses the line.
void ride_time_trial_lap(int skip)
{
    ASSERT_EQ(race_start(nullptr, 0, 0, 0, 0, 0, nullptr), 1);
    bike *b = race_slot_bike[0];
    int G0 = gate_first_lap_count, GL = gate_lap_count, last = G0 + GL - 1;
    const timing_gate &g = gate_checkpoints[race_gate_checkpoint(last)];
    race_drop_bike(b, g.centre[0] + 3 * g.direction[0], g.centre[2] + 3 * g.direction[2],
                   atan2f(-g.direction[0], -g.direction[2]));
    dJointGroupEmpty(bike_contacts);
    // (the drop resets the progress)
    for (int n = 0; n < last; n++)
        race_gate_record(b, n, n >= G0 - 1 ? 40000 + 100 * n : 39000);
    if (skip)
        race_gate_record(b, G0 + 2, -1);
    race_gate_reset(b, last);
    race_tick = 50000;
    race_step();
}

} // namespace

TEST_F(race_fixture, TimeTrialKeepsOnlyCompleteLapsAsTheGhost)
{
    const std::string fast = home_track_file("fastlap.kvdemo"), last = home_track_file("lastlap.kvdemo");
    const int G0 = 8; // the sample track's first lap
    ASSERT_EQ(race_start(nullptr, 0, 0, 0, 0, 0, nullptr), 1);
    ASSERT_EQ(gate_first_lap_count, G0);
    const int GL = gate_lap_count;

    // A lap with a missed gate: no time, and no ghost even without one.
    ASSERT_TRUE(test_write_file(last, "missed lap"));
    ride_time_trial_lap(1);
    EXPECT_EQ(race_last_lap_ticks, 0);
    EXPECT_EQ(race_best_lap_ticks, 0);
    EXPECT_FALSE(test_exists(fast));
    // The next lap starts at once from the lap line.
    EXPECT_EQ(race_gate_count(race_slot_bike[0]), G0);
    EXPECT_EQ(race_gate_tick(race_slot_bike[0], G0 - 1), race_tick);

    // A complete lap becomes the ghost.
    ASSERT_TRUE(test_write_file(last, "first lap"));
    ride_time_trial_lap(0);
    int lap = 50000 - (40000 + 100 * (G0 - 1));
    EXPECT_EQ(race_last_lap_ticks, lap);
    EXPECT_EQ(race_best_lap_ticks, lap);
    EXPECT_EQ(test_read_file(fast), "first lap");

    // Beating the (absent) ghost again replaces the fast lap in one step,
    // with no backup or temporary left for every new best lap.
    ASSERT_TRUE(test_write_file(last, "second lap"));
    ride_time_trial_lap(0);
    EXPECT_EQ(test_read_file(fast), "second lap");
    EXPECT_FALSE(test_exists(fast + ".~1~"));
    EXPECT_FALSE(test_exists(fast + ".tmp"));
    (void)GL;
}
