// hud_test.cpp: the head-up display's maths and texts - time strings, the
// tachometer needle, shifter cells, best lap, gaps, the lapping warning, the
// pitboard lines, the start caption fade, message lines and the lean band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "assets/msg.h"
#include "shell/hud.h"

namespace {

TEST(HudText, TimeStrings)
{
    struct {
        double seconds;
        int millis;
        const char *text;
    } cases[] = {
        {0, 0, "0:00.0"},         {0, 1, "0:00.000"},       {59.99, 0, "0:59.9"},
        {61.2345, 1, "1:01.234"}, {125.05, 0, "2:05.0"},    {3600.5, 1, "60:00.500"},
        {-4, 0, "0:00.0"},        {NAN, 1, "0:00.000"},
    };
    for (auto &c : cases) {
        char out[32];
        hud_time_text(out, sizeof out, c.seconds, c.millis);
        EXPECT_STREQ(out, c.text) << c.seconds;
    }
}

TEST(HudText, RaceLength)
{
    char out[64];
    hud_race_length_format(out, sizeof out, 20 * 60 * 128, 2);
    EXPECT_STREQ(out, "20 minutes + 2 laps");
    hud_race_length_format(out, sizeof out, 15 * 60 * 128 - 100, 0);
    EXPECT_STREQ(out, "15 minutes");
    hud_race_length_format(out, sizeof out, 0, 5);
    EXPECT_STREQ(out, "5 laps");
}

TEST(HudMaths, TachNeedleAndShifterCells)
{
    EXPECT_FLOAT_EQ(hud_tach_needle_degrees(0), -135);
    EXPECT_NEAR(hud_tach_needle_degrees(8000), 0, 1e-3);
    EXPECT_FLOAT_EQ(hud_tach_needle_degrees(16000), 135);
    struct {
        int gear;
        float s, t;
    } cells[] = {{0, 0, 0}, {1, 1 / 3.0f, 0}, {2, 2 / 3.0f, 0}, {3, 0, 1 / 3.0f}, {5, 2 / 3.0f, 1 / 3.0f}};
    for (auto &c : cells) {
        float s, t;
        hud_shifter_cell(c.gear, &s, &t);
        EXPECT_FLOAT_EQ(s, c.s) << c.gear;
        EXPECT_FLOAT_EQ(t, c.t) << c.gear;
    }
}

TEST(HudMaths, BestLapSkipsLapOneAndMissingTimes)
{
    struct {
        float times[6];
        int n, best;
    } cases[] = {
        {{0, 50, 0, 0, 0, 0}, 1, 0},          // one lap: none
        {{0, 40, 60, 0, 0, 0}, 2, 2},         // lap 1 faster but never counts
        {{0, 40, 60, 55, 58, 0}, 4, 3},       //
        {{0, 40, 0, 55, 50, 0}, 4, 4},        // lap 2 without time is replaced
        {{0, 40, 52, 0, 53, 51}, 5, 5},       // a missing time is skipped
    };
    for (auto &c : cases)
        EXPECT_EQ(hud_best_lap_of(c.times, c.n), c.best) << c.n;
}

// Gate ticks by slot for the gap and lapping tests.
struct tick_table {
    std::map<std::pair<int, int>, int> ticks;
    std::map<int, std::string> numbers;
    static int get(void *context, int slot, int n)
    {
        auto *t = (tick_table *)context;
        auto it = t->ticks.find({slot, n});
        return it == t->ticks.end() ? -1 : it->second;
    }
    static const char *number(void *context, int slot)
    {
        auto *t = (tick_table *)context;
        auto it = t->numbers.find(slot);
        return it == t->numbers.end() ? nullptr : it->second.c_str();
    }
};

TEST(HudMaths, GapSignsAndGateMatching)
{
    tick_table table;
    table.ticks[{3, 4}] = 1000; // slot 3 passed gate 4 at 1000
    table.ticks[{5, 4}] = 1300; // slot 5 passed it at 1300
    standings_entry same[] = {{3, 6, 2000}, {5, 6, 2256}};
    EXPECT_EQ(hud_gap_ticks(same, 2, 1, tick_table::get, &table), -256);
    EXPECT_EQ(hud_gap_ticks(same, 2, 0, tick_table::get, &table), 256);
    // Different gate counts: compared at the last gate both have passed.
    standings_entry apart[] = {{3, 7, 2500}, {5, 5, 1300}};
    EXPECT_EQ(hud_gap_ticks(apart, 2, 1, tick_table::get, &table), -300);
    EXPECT_EQ(hud_gap_ticks(apart, 2, 0, tick_table::get, &table), 300);
    // Unknown tick, one entry, or zero ticks: no gap.
    standings_entry unknown[] = {{3, 9, 2500}, {6, 8, 1300}};
    EXPECT_EQ(hud_gap_ticks(unknown, 2, 1, tick_table::get, &table), 0);
    EXPECT_EQ(hud_gap_ticks(same, 1, 0, tick_table::get, &table), 0);
    standings_entry zero[] = {{3, 0, 0}, {5, 0, 0}};
    EXPECT_EQ(hud_gap_ticks(zero, 2, 1, tick_table::get, &table), 0);
}

// A course of 4 first-lap and 4 later-lap gates. The viewed rider (slot 5)
// has passed 6 gates, the last (index 5) at tick 5000; the rider ahead
// (slot 3) has passed 10 gates, its last (index 9, the same place one lap
// later) `lead` seconds after.
struct lapping_case {
    double lead;
    const char *text;
};

TEST(HudMaths, LappingWarningWithinThreeSeconds)
{
    lapping_case cases[] = {{2.5, " 7 (2.5) "}, {3.5, ""}, {0, ""}, {0.5, " 7 (0.5) "}};
    for (auto &c : cases) {
        tick_table table;
        table.numbers[3] = "7";
        table.ticks[{5, 5}] = 5000;
        standings_entry entries[] = {{3, 10, 5000 + (int)(c.lead * 128)}, {5, 6, 5000}};
        char out[1024];
        int n = hud_lapping_text(entries, 2, 1, 4, 4, tick_table::get, &table, tick_table::number, out);
        EXPECT_STREQ(out, c.text) << c.lead;
        EXPECT_EQ(n, (int)strlen(c.text));
    }
}

TEST(HudMaths, LappingWarningNeedsTheFirstLapAndARecentGate)
{
    tick_table table;
    table.numbers[3] = "123456"; // cut to five characters
    table.ticks[{5, 5}] = 5000;
    char out[1024];
    // Own last gate more than 15 s after the matching gate: nothing.
    standings_entry stale[] = {{3, 10, 5100}, {5, 6, 5000 + 16 * 128}};
    EXPECT_EQ(hud_lapping_text(stale, 2, 1, 4, 4, tick_table::get, &table, tick_table::number, out), 0);
    // Still on the first lap: nothing.
    standings_entry early[] = {{3, 10, 5100}, {5, 3, 5000}};
    EXPECT_EQ(hud_lapping_text(early, 2, 1, 4, 4, tick_table::get, &table, tick_table::number, out), 0);
    standings_entry ok[] = {{3, 10, 5128}, {5, 6, 5000}};
    hud_lapping_text(ok, 2, 1, 4, 4, tick_table::get, &table, tick_table::number, out);
    EXPECT_STREQ(out, " 12345 (1.0) ");
}

TEST(HudMaths, LappingWarningStaysUnder1024Bytes)
{
    tick_table table;
    static standings_entry entries[STANDINGS_MAX];
    for (int i = 0; i < 159; i++) {
        entries[i] = {i, 10, 5064};
        table.numbers[i] = "99999";
    }
    entries[159] = {159, 6, 5000};
    table.ticks[{159, 5}] = 5000;
    char out[1024];
    int n = hud_lapping_text(entries, 160, 159, 4, 4, tick_table::get, &table, tick_table::number, out);
    EXPECT_EQ(n, (int)strlen(out));
    EXPECT_LT(n, 1024);
    EXPECT_GT(n, 900);
}

TEST(HudText, Pitboard)
{
    hud_pitboard_text p;
    hud_pitboard_format(&p, 1, 0, 0, 0, 61.25, 60.5);
    EXPECT_STREQ(p.place, "P1");
    EXPECT_STREQ(p.gap, "+0.0 ");
    EXPECT_STREQ(p.last, "Last - 1:01.2 ");
    EXPECT_STREQ(p.best, "Best - 1:00.5");
    hud_pitboard_format(&p, 0, 0, 3, -320, 0, 0); // lap 1: no times yet
    EXPECT_STREQ(p.place, "L1 P4");
    EXPECT_STREQ(p.gap, "-2.5 ");
    EXPECT_STREQ(p.last, "");
    EXPECT_STREQ(p.best, "");
}

TEST(HudMaths, CaptionOpaqueTwoSecondsThenFades)
{
    EXPECT_FLOAT_EQ(hud_caption_alpha(0), 1);
    EXPECT_FLOAT_EQ(hud_caption_alpha(2), 1);
    EXPECT_FLOAT_EQ(hud_caption_alpha(2.5), 0.5f);
    EXPECT_FLOAT_EQ(hud_caption_alpha(3), 0);
}

TEST(HudMaths, MessageLinesOldestFirstAcrossTheWrap)
{
    int lines[MSG_RING_LINES];
    ASSERT_EQ(hud_message_lines(2, 4, lines), 4);
    EXPECT_EQ(lines[0], 998);
    EXPECT_EQ(lines[1], 999);
    EXPECT_EQ(lines[2], 0);
    EXPECT_EQ(lines[3], 1);
    EXPECT_EQ(hud_message_lines(10, 0, lines), 0);
    EXPECT_EQ(hud_message_lines(10, -3, lines), 0);
}

TEST(HudMaths, LeanBandRedBeyond36Degrees)
{
    float a0, a1;
    int red;
    hud_lean_band(-0.3f, &a0, &a1, &red);
    EXPECT_FLOAT_EQ(a0, 1.5707963f);
    EXPECT_FLOAT_EQ(a1, 1.5707963f - 0.3f);
    EXPECT_EQ(red, 0);
    hud_lean_band(0.7f, &a0, &a1, &red);
    EXPECT_FLOAT_EQ(a0, 0.7f - 1.5707963f);
    EXPECT_FLOAT_EQ(a1, -1.5707963f);
    EXPECT_EQ(red, 1);
    hud_lean_band(-0.7f, &a0, &a1, &red);
    EXPECT_EQ(red, 1);
    EXPECT_EQ(hud_arc_band_pairs(0, 3.14159265f), 33);
    EXPECT_EQ(hud_arc_band_pairs(0.2f, 0.2f), 2);
}

TEST(HudText, ResultsBoardLines)
{
    EXPECT_DOUBLE_EQ(hud_results_gap_seconds(-256), 2.0);
    EXPECT_DOUBLE_EQ(hud_results_gap_seconds(300), 0.0); // the leader shows 0.000
    char out[128];
    hud_penalty_text(out, sizeof out, "7", 1, 640);
    EXPECT_STREQ(out, "  7 penalized 1 lap 5.00 seconds for cutting track");
    hud_penalty_text(out, sizeof out, "123", 2, 64);
    EXPECT_STREQ(out, "123 penalized 2 laps 0.50 seconds for cutting track");
    hud_penalty_text(out, sizeof out, "12", 0, 128);
    EXPECT_STREQ(out, " 12 penalized 1.00 seconds for cutting track");
    hud_ping_text(out, sizeof out, 10, -3);
    EXPECT_STREQ(out, "Ping - 78ms (-23ms offset)");
    EXPECT_EQ(hud_fps(1.0 / 64.0), 64);
    EXPECT_EQ(hud_fps(0), 0);
    EXPECT_EQ(hud_lap_of_count(3, 4, 4), 0);
    EXPECT_EQ(hud_lap_of_count(4, 4, 4), 1);
    EXPECT_EQ(hud_lap_of_count(11, 4, 4), 2);
}

} // namespace
