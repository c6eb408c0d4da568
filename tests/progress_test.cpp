// progress_test.cpp: gate progress on a small gate sequence of eight
// checkpoints, 100 ft apart along x, each crossed travelling +x. Crossings
// are made by placing the bike's front wheel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "race/progress.h"
#include "race/race.h"
#include "world/bike.h"
#include "world/gate.h"

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

enum { CHECKPOINTS = 8 };

// Race gate n is checkpoint (n + 1) mod 8: the lap line is checkpoint 0,
// race gates 7, 15, 23 ... Every gate but the lap line is a switch point.
struct gate_course {
    timing_gate gates[CHECKPOINTS] = {};
    int order[2 * CHECKPOINTS];
    gate_course()
    {
        for (int i = 0; i < CHECKPOINTS; i++) {
            gates[i].centre[0] = 100.0f * (float)i;
            gates[i].centre[1] = 20.0f;
            gates[i].direction[0] = 1;
            gates[i].radius = 10;
        }
        for (int lap = 0; lap < 2; lap++)
            for (int i = 0; i < CHECKPOINTS; i++) {
                int c = (i + 1) % CHECKPOINTS;
                order[lap * CHECKPOINTS + i] = c == 0 ? c + GATE_NOT_SWITCH : c;
            }
        gate_checkpoints = gates;
        gate_checkpoint_count = CHECKPOINTS;
        gate_order = order;
        gate_first_lap_count = gate_lap_count = CHECKPOINTS;
    }
    ~gate_course()
    {
        gate_checkpoints = nullptr;
        gate_checkpoint_count = 0;
        gate_order = nullptr;
        gate_first_lap_count = gate_lap_count = 0;
    }
};

struct progress_fixture : ::testing::Test {
    gate_course course;
    bike *b = nullptr;
    void SetUp() override
    {
        b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(b, nullptr);
        race_slot_bike[0] = b;
        race_tick = 5000;
        race_gate_drop_tick = 1800;
        race_finish_lap = RACE_NOT_FIXED;
    }
    void TearDown() override
    {
        for (bike *&s : race_slot_bike) {
            if (s)
                bike_destroy(s);
            s = nullptr;
        }
    }
    // The bike's progress: ticks per entry (-1 skipped), count = size.
    static void set_progress(bike *x, const std::vector<int> &ticks)
    {
        race_gate_reset(x, 0);
        for (size_t n = 0; n < ticks.size(); n++)
            race_gate_record(x, (int)n, ticks[n]);
        race_gate_reset(x, (int)ticks.size());
    }
    // The front wheel at checkpoint c, dx feet along its direction, dz
    // across, dy above its centre.
    static void place_front(bike *x, int c, float dx, float dz = 0, float dy = 0)
    {
        dBodySetPosition(x->bodies[BIKE_BODY_FRONT_WHEEL], 100.0 * c + dx, 20.0 + dy, dz);
    }
    static int checkpoint_of(int n) { return (n + 1) % CHECKPOINTS; }
    std::vector<int> ticks() const
    {
        std::vector<int> out;
        for (int n = 0; n < b->progress.gate_ticks.count; n++)
            out.push_back(race_gate_tick(b, n));
        return out;
    }
};

} // namespace

TEST_F(progress_fixture, CrossingTable)
{
    struct crossing_case {
        const char *name;
        std::vector<int> before; // ticks of the entries passed
        int entry;               // race gate whose checkpoint the wheel is at
        float dx, dz, dy;
        int count_after;
        std::vector<int> ticks_after;
    };
    const int T = 5000;
    const crossing_case cases[] = {
        {"next gate", {100, 200}, 2, 0.5f, 0, 0, 3, {100, 200, T}},
        {"exactly on the plane", {100, 200}, 2, 0, 0, 0, 3, {100, 200, T}},
        {"just before the plane", {100, 200}, 2, -0.01f, 0, 0, 2, {100, 200}},
        {"outside the radius", {100, 200}, 2, 1, 10.5f, 0, 2, {100, 200}},
        {"height plays no part", {100, 200}, 2, 1, 0, 60, 3, {100, 200, T}},
        {"skip one: n + 1", {100, 200}, 3, 1, 0, 0, 4, {100, 200, -1, T}},
        {"skip two: n + 2", {100, 200}, 4, 1, 0, 0, 5, {100, 200, -1, -1, T}},
        {"three ahead does nothing", {100, 200}, 5, 1, 0, 0, 2, {100, 200}},
        {"gate behind, none skipped", {100, 200, 300, 400}, 2, 1, 0, 0, 4, {100, 200, 300, 400}},
        // Missed entry 1, rode back to entry 2 = n - 2: the count falls to
        // n - 1 and the ticks beyond it are gone.
        {"back for a skipped gate", {100, -1, 300, 400}, 2, 1, 0, 0, 3, {100, -1, T}},
        {"back three for the skipped gate", {100, 200, -1, 400, 500}, 2, 1, 0, 0, 3, {100, 200, T}},
        // A skip below the entries examined does not count.
        {"skip too far behind", {-1, 200, 300, 400}, 1, 1, 0, 0, 4, {-1, 200, 300, 400}},
        // Entry 7 is the lap line: with it unpassed, entries 8 and 9 are
        // never looked at.
        {"lap line cannot be skipped", {1, 2, 3, 4, 5, 6, 7}, 8, 1, 0, 0, 7, {1, 2, 3, 4, 5, 6, 7}},
        {"lap line crossed", {1, 2, 3, 4, 5, 6, 7}, 7, 1, 0, 0, 8, {1, 2, 3, 4, 5, 6, 7, T}},
        {"skip up to the lap line", {1, 2, 3, 4, 5}, 7, 1, 0, 0, 8, {1, 2, 3, 4, 5, -1, -1, T}},
        {"first gate from the start", {}, 0, 1, 0, 0, 1, {T}},
    };
    for (const crossing_case &c : cases) {
        SCOPED_TRACE(c.name);
        set_progress(b, c.before);
        place_front(b, checkpoint_of(c.entry), c.dx, c.dz, c.dy);
        race_progress_step(b);
        EXPECT_EQ(race_gate_count(b), c.count_after);
        EXPECT_EQ(ticks(), c.ticks_after);
        for (int n = c.count_after; n < c.count_after + 4; n++)
            EXPECT_EQ(race_gate_tick(b, n), -1) << "stale tick at " << n;
    }
}

TEST_F(progress_fixture, ArithmeticOfLapsAndGates)
{
    EXPECT_TRUE(race_gate_is_lap_line(7));
    EXPECT_TRUE(race_gate_is_lap_line(15));
    EXPECT_FALSE(race_gate_is_lap_line(8));
    EXPECT_EQ(race_lap_end_index(1), 7);
    EXPECT_EQ(race_lap_end_index(3), 23);
    const int counts[][3] = {{0, 0, 0}, {7, 0, 7}, {8, 1, 1}, {9, 1, 2}, {15, 1, 8}, {16, 2, 1}, {25, 3, 2}};
    for (const auto &c : counts) {
        set_progress(b, std::vector<int>(c[0], 1));
        EXPECT_EQ(race_lap_and_gate(b), c[1]) << c[0];
        EXPECT_EQ(race_gate_in_lap(b), c[2]) << c[0];
    }
    // Race gate 8 is the first lap's first checkpoint again; the lap line
    // is checkpoint 0 without the switch flag.
    EXPECT_EQ(race_gate_checkpoint(8), 1);
    EXPECT_EQ(race_gate_checkpoint(15), 0);
}

TEST_F(progress_fixture, LapTimesCountLapOneFromTheDrop)
{
    // Lap 1 ends at entry 7 (tick 3080), lap 2 at entry 15 (tick 4360).
    std::vector<int> t(16);
    for (int n = 0; n < 16; n++)
        t[n] = 2000 + 80 * n + (n >= 8 ? 40 : 0);
    set_progress(b, t);
    EXPECT_FLOAT_EQ(race_lap_time(b, 1), (2560 - 1800) / 128.0f);
    EXPECT_FLOAT_EQ(race_lap_time(b, 2), (t[15] - t[7]) / 128.0f);
    EXPECT_FLOAT_EQ(race_lap_time(b, -1), race_lap_time(b, 2));
    EXPECT_EQ(race_lap_time(b, 3), 0);
    EXPECT_EQ(race_lap_time(b, 0), 0);
    // An unknown lap line gives no time.
    t[7] = -1;
    set_progress(b, t);
    EXPECT_EQ(race_lap_time(b, 1), 0);
    EXPECT_EQ(race_lap_time(b, 2), 0);
    // Still in the first lap: no last lap.
    set_progress(b, {2000, 2100});
    EXPECT_EQ(race_lap_time(b, -1), 0);
}

TEST_F(progress_fixture, RecordAndResetKeepTheArrayConsistent)
{
    race_gate_reset(b, 0);
    race_gate_record(b, 40, 9); // grows past the first 16 slots
    EXPECT_EQ(b->progress.gate_ticks.count, 41);
    EXPECT_EQ(race_gate_tick(b, 39), -1);
    EXPECT_EQ(race_gate_tick(b, 40), 9);
    EXPECT_EQ(race_gate_tick(b, 41), -1);
    EXPECT_EQ(race_gate_tick(b, -1), -1);
    race_gate_record(b, -3, 9); // ignored
    b->progress.gates_passed = 41;
    b->progress.finished = 1;
    b->down = 1;
    race_gate_reset(b, 41); // not lower: the finish stays
    EXPECT_EQ(b->progress.finished, 1);
    EXPECT_EQ(b->down, 0);
    race_gate_reset(b, 5);
    EXPECT_EQ(b->progress.finished, 0);
    EXPECT_EQ(race_gate_count(b), 5);
    EXPECT_EQ(race_gate_tick(b, 40), -1);
}

TEST_F(progress_fixture, FinishOnTheLapLineOfTheFinishingLap)
{
    bike *second = bike_create("crf450(2011)", 1, "2", nullptr, nullptr, nullptr, nullptr);
    race_slot_bike[1] = second;
    race_finish_lap = 2;
    std::vector<int> t(15);
    for (int n = 0; n < 15; n++)
        t[n] = 2000 + 100 * n;
    set_progress(b, t);
    t.resize(14);
    set_progress(second, t);
    EXPECT_EQ(race_check_finished(b), 0);

    // The leader crosses the lap line of lap 2 (entry 15): finished.
    race_tick = 4000;
    place_front(b, checkpoint_of(15), 1);
    race_progress_step(b);
    EXPECT_EQ(race_gate_count(b), 16);
    EXPECT_EQ(race_check_finished(b), 1);
    // After the finish the bike records nothing more.
    place_front(b, checkpoint_of(16), 1);
    race_progress_step(b);
    EXPECT_EQ(race_gate_count(b), 16);

    // The second rider is not finished before reaching his lap line...
    EXPECT_EQ(race_check_finished(second), 0);
    place_front(second, checkpoint_of(14), 1);
    race_tick = 4100;
    race_progress_step(second);
    EXPECT_EQ(race_check_finished(second), 0);
    // ...and is when he crosses it after the leader's finish, one lap down
    // or not.
    race_tick = 4200;
    place_front(second, checkpoint_of(15), 1);
    race_progress_step(second);
    EXPECT_EQ(race_gate_count(second), 16);
    EXPECT_EQ(second->progress.finished, 1);
}

TEST_F(progress_fixture, NothingWithoutTimingGates)
{
    set_progress(b, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    gate_checkpoint_count = 0;
    EXPECT_EQ(race_lap_and_gate(b), 0);
    EXPECT_EQ(race_gate_in_lap(b), 0);
    EXPECT_EQ(race_lap_time(b, 1), 0);
    EXPECT_EQ(race_check_finished(b), 0);
    place_front(b, checkpoint_of(9), 1);
    race_progress_step(b);
    EXPECT_EQ(race_gate_count(b), 9);
    gate_checkpoint_count = CHECKPOINTS;
}
