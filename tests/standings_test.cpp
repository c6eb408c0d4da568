// standings_test.cpp: the live order, the laps that end a timed race, the
// end of the race, cut-track penalties, the results file and the off-course
// test, on fields of bike records that carry only their gate progress (no
// physics is needed: the standings read nothing else).
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "assets/path.h"
#include "platform/array.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/series.h"
#include "race/standings.h"
#include "support/data_fixture.h"
#include "support/net_stand_in.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/gate.h"
#include "world/track.h"

namespace {

constexpr int U = -1; // a skipped gate

// A race on a course of G0 first-lap and GL later-lap gates, with bikes
// placed straight into slots.
struct standings_fixture : ::testing::Test {
    timing_gate gates[8] = {};
    net_stand_in net; // offline unless a test says otherwise

    void SetUp() override
    {
        set_course(4, 4);
        race_tick = 100000;
        race_gate_drop_tick = 1664;
        race_duration = 0;
        race_laps = 3;
        race_half_lap = 2;
        race_finish_lap = 3;
        race_results_final = 0;
        standings_count = 0;
        series_entered = series_event_entered = -1;
        race_off_course_bias = 10;
        race_off_course_scale = 1.5f;
    }
    void TearDown() override
    {
        for (int s = 0; s < RACE_SLOTS; s++) {
            if (bike *b = race_slot_bike[s]) {
                array_free(&b->progress.gate_ticks);
                delete b;
            }
            race_slot_bike[s] = nullptr;
            race_slot_controller[s] = CONTROLLER_FRAMES;
        }
        gate_checkpoints = nullptr;
        gate_checkpoint_count = 0;
        gate_first_lap_count = gate_lap_count = 0;
        net.offline();
        series_entered = series_event_entered = -1;
        standings_count = 0;
        race_results_final = 0;
    }
    void set_course(int first, int later)
    {
        gate_checkpoints = gates;
        gate_checkpoint_count = 8;
        gate_first_lap_count = first;
        gate_lap_count = later;
    }
    // A bike in slot s whose gate ticks are the list (its length is the
    // gate count).
    bike *add(int s, const std::vector<int> &ticks, int finished = 0, int controller = CONTROLLER_ROBOT,
              const char *number = "1", const char *model = "kx125")
    {
        bike *b = new bike();
        array_init(&b->progress.gate_ticks, (int)sizeof(int));
        b->info.name = model;
        snprintf(b->number, sizeof b->number, "%s", number);
        b->slot = s;
        set_ticks(b, ticks);
        b->progress.finished = finished;
        race_slot_bike[s] = b;
        race_slot_controller[s] = controller;
        return b;
    }
    static void set_ticks(bike *b, const std::vector<int> &ticks)
    {
        race_gate_reset(b, 0);
        for (size_t n = 0; n < ticks.size(); n++)
            race_gate_record(b, (int)n, ticks[n]);
        race_gate_reset(b, (int)ticks.size());
    }
    // Gate ticks of a rider who passes every gate, one every `step` ticks
    // from `first`.
    static std::vector<int> steady(int count, int first, int step)
    {
        std::vector<int> out;
        for (int n = 0; n < count; n++)
            out.push_back(first + n * step);
        return out;
    }
    static std::vector<int> live_slots()
    {
        std::vector<int> out;
        for (int i = 0; i < standings_count; i++)
            out.push_back(standings[i].slot);
        return out;
    }
    static std::vector<int> final_slots()
    {
        std::vector<int> out;
        for (int i = 0; i < standings_count; i++)
            out.push_back(standings_final[i].slot);
        return out;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Order

TEST_F(standings_fixture, LiveOrderTable)
{
    struct rider {
        int slot;
        std::vector<int> ticks;
    };
    struct order_case {
        const char *name;
        std::vector<rider> field;
        std::vector<int> order;
    };
    const order_case cases[] = {
        {"more gates lead", {{0, {100, 200}}, {1, {110, 210, 310}}, {2, {90}}}, {1, 0, 2}},
        {"same gates, earlier last gate leads", {{0, {100, 250}}, {1, {120, 240}}, {2, {90, 260}}}, {1, 0, 2}},
        {"only the last gate's tick counts", {{0, {50, 300}}, {1, {10, 300}}, {5, {200, 299}}}, {5, 0, 1}},
        {"same gates and tick: lower slot", {{7, {100, 200}}, {3, {150, 200}}, {9, {90, 200}}}, {3, 7, 9}},
        {"no gate passed: tick 0, by slot", {{4, {}}, {2, {}}, {3, {500}}}, {3, 2, 4}},
        {"skipped gates count as passed", {{0, {100, U, 300}}, {1, {100, 200}}}, {0, 1}},
    };
    for (const order_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const rider &r : c.field)
            add(r.slot, r.ticks);
        standings_update();
        EXPECT_EQ(live_slots(), c.order);
        TearDown();
        SetUp();
    }
}

TEST_F(standings_fixture, EntriesCarryGatesAndLastTick)
{
    add(2, {100, 200, 333});
    add(0, {});
    standings_update();
    ASSERT_EQ(standings_count, 2);
    EXPECT_EQ(standings[0].slot, 2);
    EXPECT_EQ(standings[0].gates, 3);
    EXPECT_EQ(standings[0].last_tick, 333);
    EXPECT_EQ(standings[1].slot, 0);
    EXPECT_EQ(standings[1].gates, 0);
    EXPECT_EQ(standings[1].last_tick, 0);
}

TEST_F(standings_fixture, CompareIsTotalOrder)
{
    standings_entry a{3, 5, 100}, b{4, 5, 100}, c{1, 5, 101}, d{9, 6, 900};
    EXPECT_LT(standings_compare(&a, &b), 0);
    EXPECT_GT(standings_compare(&b, &a), 0);
    EXPECT_LT(standings_compare(&a, &c), 0); // earlier tick beats lower slot
    EXPECT_LT(standings_compare(&d, &a), 0); // more gates beat everything
    EXPECT_EQ(standings_compare(&a, &a), 0);
}

// The sort is unstable; the slot tie-break must still give slot order for a
// full field of identical riders, and for riders whose slot order is the
// reverse of their race order.
TEST_F(standings_fixture, FullFieldTiesSortBySlot)
{
    for (int s = 0; s < RACE_SLOTS; s++)
        add(s, {100, 200});
    standings_update();
    ASSERT_EQ(standings_count, RACE_SLOTS);
    for (int i = 0; i < RACE_SLOTS; i++)
        EXPECT_EQ(standings[i].slot, i) << "position " << i;

    for (int s = 0; s < RACE_SLOTS; s++)
        set_ticks(race_slot_bike[s], {100, 200 + (RACE_SLOTS - 1 - s) / 2});
    standings_update();
    // Slots 158 and 159 share the earliest tick, then 156 and 157, ...
    for (int i = 0; i < RACE_SLOTS; i += 2) {
        EXPECT_EQ(standings[i].slot, RACE_SLOTS - 2 - i) << "position " << i;
        EXPECT_EQ(standings[i + 1].slot, RACE_SLOTS - 1 - i) << "position " << i + 1;
    }
}

// ---------------------------------------------------------------------------
// Half-way and finishing laps

TEST_F(standings_fixture, HalfWayLapFixedAtHalfTime)
{
    race_duration = 76800; // 10 minutes
    race_laps = 1;
    race_half_lap = race_finish_lap = RACE_NOT_FIXED;
    add(0, steady(4 + 4, 2000, 1000)); // two laps completed
    race_tick = race_duration / 2 - 1;
    standings_update();
    EXPECT_EQ(race_half_lap, RACE_NOT_FIXED);
    race_tick = race_duration / 2;
    standings_update();
    EXPECT_EQ(race_half_lap, 3);
    EXPECT_EQ(race_finish_lap, RACE_NOT_FIXED);
    // Fixed once.
    set_ticks(race_slot_bike[0], steady(4 + 8, 2000, 1000));
    standings_update();
    EXPECT_EQ(race_half_lap, 3);
}

TEST_F(standings_fixture, FinishLapAfterTimeLimitAndLateCrossing)
{
    race_duration = 76800; // 10 minutes plus one lap
    race_laps = 1;
    race_half_lap = race_finish_lap = RACE_NOT_FIXED;
    // The leader is in lap 4 (three laps completed) when time runs out.
    bike *leader = add(0, steady(4 + 2 * 4, 2000, 5000));
    add(1, steady(4 + 4, 2100, 5000));
    race_tick = race_duration - 1;
    standings_update();
    EXPECT_EQ(race_finish_lap, RACE_NOT_FIXED);
    race_tick = race_duration;
    standings_update();
    EXPECT_EQ(race_finish_lap, 5);

    // A crossing of lap 4's line before the limit was counted late: one more
    // lap, once.
    race_gate_record(leader, 15, race_duration - 10);
    race_gate_reset(leader, 16);
    standings_update();
    EXPECT_EQ(race_finish_lap, 6);
    standings_update();
    EXPECT_EQ(race_finish_lap, 6);

    // A lap line crossed after the limit changes nothing.
    race_gate_record(leader, 19, race_duration + 100);
    race_gate_reset(leader, 20);
    standings_update();
    EXPECT_EQ(race_finish_lap, 6);
}

TEST_F(standings_fixture, LapsOnlyRaceKeepsItsLaps)
{
    race_duration = 0;
    race_laps = 3;
    race_half_lap = 2;
    race_finish_lap = 3;
    add(0, steady(4 + 8, 10, 100));
    standings_update();
    EXPECT_EQ(race_half_lap, 2);
    EXPECT_EQ(race_finish_lap, 3);
}

// ---------------------------------------------------------------------------
// The end of the race

TEST_F(standings_fixture, RaceEndsWhenEveryoneFinished)
{
    series_entered = 0; // an event raced for points: the series forgets it once told
    add(0, steady(8, 2000, 500), 1);
    bike *stuck = add(1, {2100, 2600}); // a computer rider stuck offline
    for (int t = 0; t < 5; t++) {
        race_tick += 10000;
        standings_update();
        EXPECT_EQ(race_results_final, 0);
    }
    EXPECT_EQ(series_entered, 0) << "the series is not told before the end";

    stuck->progress.finished = 1;
    standings_update();
    EXPECT_EQ(race_results_final, 1);
    EXPECT_EQ(series_entered, -1) << "the series was told";
    series_entered = 0;
    // Final: nothing changes any more.
    set_ticks(stuck, steady(12, 2100, 100));
    standings_update();
    EXPECT_EQ(series_entered, 0) << "the series is told once";
    EXPECT_EQ(standings[0].slot, 0);
}

TEST_F(standings_fixture, OnlineGoneRidersDoNotHoldTheEnd)
{
    net.online(1);
    add(0, steady(8, 2000, 500), 1, CONTROLLER_LOCAL);
    add(1, steady(4, 2000, 500), 0, CONTROLLER_FRAMES);
    net.stale_only(-1);
    standings_update();
    EXPECT_EQ(race_results_final, 0);
    net.stale_only(1);
    standings_update();
    EXPECT_EQ(race_results_final, 1);
}

TEST_F(standings_fixture, OnlineWatcherIsGoneOnlyWithoutGateSlot)
{
    net.online(1);
    net.stale_only(-1);
    add(0, steady(2, 2000, 500), 0, CONTROLLER_LOCAL);
    add(1, steady(8, 2000, 500), 1, CONTROLLER_FRAMES);
    standings_update();
    EXPECT_EQ(race_results_final, 0);
    net.online(0);
    standings_update();
    EXPECT_EQ(race_results_final, 1);
}

TEST_F(standings_fixture, OfflineNobodyIsGone)
{
    // The stale states of a client that went offline say nothing.
    net.stale_only(1);
    add(0, steady(8, 2000, 500), 1, CONTROLLER_LOCAL);
    add(1, steady(4, 2000, 500), 0, CONTROLLER_FRAMES);
    standings_update();
    EXPECT_EQ(race_results_final, 0);
}

// ---------------------------------------------------------------------------
// Expected stretch times and cut-track penalties

TEST_F(standings_fixture, ExpectedStretchTimeTable)
{
    // Course of 4 + 4 gates. Riders in slot order; the stretch asked for.
    struct stretch_case {
        const char *name;
        std::vector<std::vector<int>> field;
        int start, end;
        int expected;
    };
    const stretch_case cases[] = {
        {"first-lap average", {{100, 200, 400}, {100, 300, 500}, {50, 60}}, 0, 2, (300 + 400) / 2},
        {"from the race load", {{100, 200}, {300, 400}}, -1, 1, (200 + 400) / 2},
        {"a gap disqualifies", {{100, U, 400}, {100, 300, 700}}, 0, 2, 600},
        {"unknown end disqualifies", {{100, 200}, {100, 300, 900}}, 0, 2, 800},
        {"negative time disqualifies", {{500, 200, 100}, {100, 200, 300}}, 0, 2, 200},
        {"nobody qualifies: 60 s", {{100, U, 300}, {100}}, 0, 2, 7680},
        {"integer division", {{0, 10}, {0, 11}}, 0, 1, 10},
        // Later laps: stretch 5..7 is also 9..11, 13..15; the rider's laps
        // are averaged before the field.
        {"later laps averaged per rider",
         {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 130, 140, 150, 160, 170, 190},
          {10, 20, 30, 40, 50, 60, 90, 100}},
         9,
         11,
         ((20 + 40 + 30) / 3 + 40) / 2},
        {"later lap not yet ridden whole", {{10, 20, 30, 40, 50, 60, 70}}, 5, 7, 7680},
        {"a rider with a gap in one lap keeps its other laps",
         {{10, 20, 30, 40, 50, U, 70, 80, 90, 100, 150, 160}},
         4,
         6,
         60},
    };
    for (const stretch_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t s = 0; s < c.field.size(); s++)
            add((int)s, c.field[s]);
        standings_update();
        EXPECT_EQ(standings_expected_stretch_time(c.start, c.end), c.expected);
        TearDown();
        SetUp();
    }
}

TEST_F(standings_fixture, WatchingClientsOwnRiderIsLeftOut)
{
    add(0, {100, 1100}, 0, CONTROLLER_LOCAL);
    add(1, {100, 300});
    standings_update();
    EXPECT_EQ(standings_expected_stretch_time(0, 1), 600);
    net.online(0);
    EXPECT_EQ(standings_expected_stretch_time(0, 1), 200);
}

TEST_F(standings_fixture, CutPenaltyTable)
{
    // The cutter is slot 0; the rest of the field rides every gate.
    struct penalty_case {
        const char *name;
        std::vector<int> cutter;
        std::vector<std::vector<int>> field;
        int penalty;
    };
    const penalty_case cases[] = {
        // The field needs 19 s for gates 0..3, so 20 s are allowed; the
        // cutter took 17 s and pays 3 s.
        {"two gates skipped, 3 s saved",
         {1000, U, U, 1000 + 17 * 128},
         {{1000, 2000, 2500, 1000 + 19 * 128}, {1100, 2000, 2500, 1100 + 19 * 128}},
         3 * 128},
        {"slower than allowed: no penalty",
         {1000, U, U, 1000 + 21 * 128},
         {{1000, 2000, 2500, 1000 + 19 * 128}},
         0},
        {"no gate skipped", {1000, 1500, 2000, 2500}, {{1000, 1100, 1200, 1300}}, 0},
        {"skipped from the start: timed from tick 0", {U, 2000}, {{1500, 2500}, {1500, 2700}}, 2600 + 128 - 2000},
        {"a skip at the end is not charged", {1000, 2000, U}, {{1000, 1100, 1200}}, 0},
        {"two runs are charged apart",
         {1000, U, 1100, 1200, U, 1300},
         {{1000, 1500, 2000, 2100, 2300, 2500}},
         (1000 + 128 - 100) + (400 + 128 - 100)},
        {"nobody qualifies: 61 s allowed", {1000, U, 1500}, {{1000, 1200}}, 7680 + 128 - 500},
    };
    for (const penalty_case &c : cases) {
        SCOPED_TRACE(c.name);
        bike *cutter = add(0, c.cutter);
        for (size_t s = 0; s < c.field.size(); s++)
            add((int)s + 1, c.field[s]);
        standings_update();
        EXPECT_EQ(standings_cut_penalty(cutter), c.penalty);
        TearDown();
        SetUp();
    }
}

TEST_F(standings_fixture, PenaltyDecidesTheFinalOrder)
{
    // Both finish three laps; the cutter is 2 s ahead on the road but pays
    // 3 s (field 19 s for gates 0..3, 20 s allowed, it took 17 s).
    std::vector<int> cutter = {1000, U, U, 1000 + 17 * 128};
    std::vector<int> clean = {1000, 2000, 2500, 1000 + 19 * 128};
    for (int n = 4; n < 12; n++) {
        cutter.push_back(cutter.back() + 1000);
        clean.push_back(clean.back() + 1000);
    }
    ASSERT_EQ(cutter.back() + 256, clean.back());
    add(0, cutter, 1);
    add(1, clean, 1);
    standings_update();
    EXPECT_EQ(live_slots(), (std::vector<int>{0, 1}));
    ASSERT_EQ(race_results_final, 1);
    EXPECT_EQ(final_slots(), (std::vector<int>{1, 0}));
    EXPECT_EQ(standings_final[1].gates, 12);
    EXPECT_EQ(standings_final[1].last_tick, cutter.back() + 3 * 128);
    EXPECT_EQ(standings_final[0].last_tick, clean.back());
}

TEST_F(standings_fixture, LargePenaltyIsPaidInLaps)
{
    // A lone rider skips gate 1 (61 s allowed) and rides 0..2 in 100 ticks:
    // penalty 7708. Laps 2.. take 3000 ticks, lap 3 is its best (2990).
    struct lap_case {
        const char *name;
        int laps;
        int gates_after;
        int penalty_left;
    };
    const lap_case cases[] = {
        {"two best laps and the rest", 5, 4 + 2 * 4, 7708 - 2 * 2990},
        {"keeps the first lap's gates", 2, 4, 7708 - 3000},
        {"one lap: nothing to trade", 1, 4, 7708},
    };
    for (const lap_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> ticks = {1000, U, 1100, 1200};
        for (int lap = 2; lap <= c.laps; lap++)
            for (int g = 0; g < 4; g++)
                ticks.push_back(ticks.back() + (g == 3 ? (lap == 3 ? 2990 - 3 * 10 : 3000 - 3 * 10) : 10));
        bike *b = add(0, ticks, 1);
        standings_update();
        ASSERT_EQ(race_results_final, 1);
        EXPECT_EQ(standings_cut_penalty(b), 7708);
        EXPECT_EQ(standings_final[0].gates, c.gates_after);
        EXPECT_EQ(standings_final[0].last_tick, ticks.back() + c.penalty_left);
        TearDown();
        SetUp();
    }
}

// ---------------------------------------------------------------------------
// The results file

namespace {
struct results_fixture : test_data_fixture_on<standings_fixture> {
    void SetUp() override
    {
        test_data_fixture_on::SetUp();
        track_set_dir("tt");
    }
    void TearDown() override
    {
        track_set_dir(nullptr);
        test_data_fixture_on::TearDown();
    }
    std::string results() const { return test_read_file(folders.home + "results.txt"); }
};
} // namespace

TEST_F(results_fixture, SmallRaceFileText)
{
    set_course(3, 3);
    race_duration = 0;
    race_laps = 2;
    race_half_lap = 1;
    race_finish_lap = 2;
    const int D = 1664;
    race_gate_drop_tick = D;
    // Slot 0 skipped gate 1 (field 752 ticks for 0..2, 880 allowed, took 640:
    // 240 ticks penalty); slot 1 rode clean and wins; slot 2 completed one lap.
    add(0, {D + 400, U, D + 1040, D + 1360, D + 1680, D + 1937}, 1, CONTROLLER_LOCAL, "5", "kx125");
    add(1, {D + 320, D + 640, D + 960, D + 1280, D + 1600, D + 1808}, 1, CONTROLLER_ROBOT, "17", "yz250f");
    add(2, {D + 336, D + 720, D + 1200}, 1, CONTROLLER_ROBOT, "99", "crf250(2008)");
    long before = (long)time(nullptr);
    standings_update();
    long after = (long)time(nullptr);
    ASSERT_EQ(race_results_final, 1);

    std::string text = results();
    const std::string head = "Time=0.00|Laps=2|Track=tt|Date=";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    size_t eol = text.find("\r\n");
    ASSERT_NE(eol, std::string::npos);
    long date = std::stol(text.substr(head.size(), eol - head.size()));
    EXPECT_GE(date, before);
    EXPECT_LE(date, after);

    EXPECT_EQ(text.substr(eol + 2),
              " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
              "  17 |       yz250f |    2 |   0:14.125 |    2 |   0:06.625\r\n"
              "   5 |        kx125 |    2 |   0:17.007 |    2 |   0:07.007\r\n"
              "  99 | crf250(2008) |    1 |   0:09.375 |    0 |   0:00.000\r\n"
              "\r\n"
              "6\r\n"
              "   2.500    5.000    7.500\r\n"
              "  10.000   12.500   14.125\r\n"
              "\r\n"
              "6\r\n"
              "   3.125       -1    8.125\r\n"
              "  10.625   13.125   15.133\r\n"
              "\r\n"
              "3\r\n"
              "   2.625    5.625    9.375\r\n");
}

TEST_F(results_fixture, HeaderOfTimedRaceAndLongTimes)
{
    set_course(2, 2);
    race_duration = 76800 + 64; // 600.5 s
    race_laps = 1;
    race_half_lap = race_finish_lap = RACE_NOT_FIXED;
    race_tick = race_duration;
    race_gate_drop_tick = 0;
    // 61 min 1.5 s total: minutes beyond 59 are not wrapped.
    add(0, {1000, 128 * 3661 + 64}, 1, CONTROLLER_ROBOT, "123", "averyverylongname");
    standings_update();
    ASSERT_EQ(race_results_final, 1);
    std::string text = results();
    EXPECT_EQ(text.compare(0, 27, "Time=600.50|Laps=1|Track=tt"), 0) << text;
    EXPECT_NE(text.find(" 123 | averyverylongname |    1 |  61:01.500 |    0 |   0:00.000\r\n"), std::string::npos)
        << text;
}

TEST_F(results_fixture, UnfinishedRidersAreNotListed)
{
    net.online(1);
    net.stale_only(2);
    add(0, steady(8, 2000, 500), 1, CONTROLLER_LOCAL, "5");
    add(2, steady(6, 2000, 400), 0, CONTROLLER_FRAMES, "8");
    standings_update();
    ASSERT_EQ(race_results_final, 1);
    std::string text = results();
    EXPECT_NE(text.find("\r\n   5 |"), std::string::npos) << text;
    EXPECT_EQ(text.find("\r\n   8 |"), std::string::npos) << text;
}

TEST_F(results_fixture, NoFileWhenTheWinnerDidNotFinish)
{
    net.online(1);
    net.stale_only(1);
    add(0, steady(4, 2000, 500), 1, CONTROLLER_LOCAL);
    add(1, steady(8, 2000, 500), 0, CONTROLLER_FRAMES); // ahead, gone
    standings_update();
    EXPECT_EQ(race_results_final, 1);
    EXPECT_EQ(standings_final[0].slot, 1);
    EXPECT_FALSE(test_exists(folders.home + "results.txt"));
}

TEST_F(results_fixture, UnwritableFileStillFinal)
{
    series_entered = 0; // an event raced for points
    // A folder where the file should go.
    ASSERT_TRUE(test_write_file(folders.home + "results.txt/keep", "x"));
    add(0, steady(8, 2000, 500), 1);
    standings_update();
    EXPECT_EQ(race_results_final, 1);
    EXPECT_EQ(series_entered, -1) << "the series was told";
}

// A full disk (a file size limit) stops the write half way: the results of
// the last race stay whole, and no temporary is left beside them.
TEST_F(results_fixture, AWriteThatFailsHalfWayLeavesTheOldFileWhole)
{
    const std::string before = "Time=0.00|Laps=1|Track=old|Date=1\r\n";
    ASSERT_TRUE(test_write_file(folders.home + "results.txt", before));
    for (int s = 0; s < 20; s++)
        add(s, steady(8, 2000 + s, 500), 1);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    standings_update();
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(race_results_final, 1);
    EXPECT_EQ(results(), before);
    EXPECT_FALSE(test_exists(folders.home + "results.txt.tmp"));

    // Without the limit the next race's results replace the file whole.
    TearDown();
    SetUp();
    add(0, steady(8, 2000, 500), 1);
    standings_update();
    EXPECT_EQ(results().compare(0, 5, "Time="), 0);
    EXPECT_NE(results(), before);
    EXPECT_FALSE(test_exists(folders.home + "results.txt.tmp"));
}

// ---------------------------------------------------------------------------
// Out of the running

TEST_F(standings_fixture, OffCourseTable)
{
    // The rider has passed 2 gates, the last at tick 5000. The leader took
    // 256 ticks (2 s) from its gate 1 to gate 2: 10 s + 1.5 x 2 s = 13 s.
    struct off_course_case {
        const char *name;
        std::vector<int> rider;
        int finished;
        std::vector<int> leader; // empty: no leader in slot 1
        int tick;
        int off;
    };
    const off_course_case cases[] = {
        {"just within the allowance", {4000, 5000}, 0, {3000, 3500, 3756}, 5000 + 13 * 128 - 1, 0},
        {"allowance used up", {4000, 5000}, 0, {3000, 3500, 3756}, 5000 + 13 * 128, 1},
        {"finished, within the bias", {4000, 5000}, 1, {3000, 3500, 3756}, 5000 + 10 * 128 - 1, 0},
        {"finished, after the bias", {4000, 5000}, 1, {3000, 3500, 3756}, 5000 + 10 * 128, 1},
        {"alone", {4000, 5000}, 0, {}, 1000000, 0},
        {"leader not ahead", {4000, 5000}, 0, {3000, 3500}, 1000000, 0},
        {"leader's split unknown", {4000, 5000}, 0, {3000, U, 3756}, 1000000, 0},
        {"no gate passed: timed from the drop", {}, 0, {1700, 1800}, 1664 + 10 * 128 - 1, 0},
    };
    for (const off_course_case &c : cases) {
        SCOPED_TRACE(c.name);
        race_finish_lap = RACE_NOT_FIXED; // nobody finishes on the road
        bike *b = add(0, c.rider, c.finished);
        if (!c.leader.empty())
            add(1, c.leader);
        standings_update();
        race_tick = c.tick;
        EXPECT_EQ(race_rider_off_course(b), c.off);
        TearDown();
        SetUp();
    }
}

TEST_F(standings_fixture, OffCourseFollowsServerSettings)
{
    race_finish_lap = RACE_NOT_FIXED;
    bike *b = add(0, {4000, 5000});
    add(1, {3000, 3500, 3756});
    standings_update();
    race_off_course_bias = 5;
    race_off_course_scale = 2;
    race_tick = 5000 + 9 * 128 - 1;
    EXPECT_EQ(race_rider_off_course(b), 0);
    race_tick = 5000 + 9 * 128;
    EXPECT_EQ(race_rider_off_course(b), 1);
}
