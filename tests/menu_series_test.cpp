// menu_series_test.cpp: the points-series pages without a display - picking
// a series from the main menu, entering, practising and resetting its next
// event, the gates of later events, and the standings table after a race
// whose finish is driven straight into the standings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/array.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/series.h"
#include "race/standings.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/hud.h"
#include "shell/menu.h"
#include "shell/menu_series.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/gate.h"

namespace {

// Drives the series pages with key codes and checks what reaches the race start, the series state
// and the standings file. The fixture puts a recorder in place of the race start, so no race runs;
// finish() then builds a finished field by hand and calls standings_update, which passes the
// result to the entered series. Menu, race and config state are globals shared by the whole
// program, so SetUp sets them to known values and TearDown puts them back or clears them.
struct race_call {
    std::vector<int> lineup;
    int record, time_limit, laps, skill;
};
std::vector<race_call> race_calls;

// The lineup is copied, 160 entries long, so it must not be null here. Returning 1 reports that
// the race started.
int record_race_start(const int *lineup, int, int record, int time_limit, int laps, int skill, const char *)
{
    race_calls.push_back({std::vector<int>(lineup, lineup + 160), record, time_limit, laps, skill});
    return 1;
}

const char *const track_dirs[] = {"tracks/first", "tracks/ashgrove"};
const char *const track_names[] = {"First", "Ashgrove"};

// One line of 40 points values by finishing place: 25, 22, 20, 18 and then zeros, or zeros
// throughout.
std::string table(bool filled)
{
    std::string out;
    static const int top[] = {25, 22, 20, 18};
    for (int i = 0; i < 40; i++)
        out += std::to_string(filled && i < 4 ? top[i] : 0) + " ";
    return out + "\n";
}

// Three opponents, a round of two motos, then a one-race round.
std::string cup(int opponents = 3)
{
    std::string text = "\"Summer Cup\"\n" + std::to_string(opponents) + " Expert\n";
    for (int i = 0; i < opponents; i++)
        text += std::to_string(20 + i) + " ";
    text += "\n3\n";
    // The first table gives the points of the race itself, the second those of the round. Moto 1
    // leaves the second at zero because its round is still open; Moto 2 closes it.
    text += "\"Moto 1\" tracks/ashgrove 0 2\n" + table(true) + table(false);
    text += "\"Moto 2\" tracks/ashgrove 0 2\n" + table(true) + table(true);
    text += "Final tracks/ashgrove 2 1\n" + table(true) + table(true);
    return text;
}

class SeriesMenu : public test_data_fixture {
protected:
    int saved_track, saved_record;
    void SetUp() override
    {
        test_data_fixture::SetUp();
        saved_track = config_track.value;
        saved_record = config_record.value;
        // The cup runs on the second track. Starting from choice 0 lets a test see that entering
        // an event changes the choice to 1.
        config_set_track_choices(track_dirs, track_names, 2);
        config_track.value = 0;
        config_record.value = 0;
        menu_race_start = record_race_start;
        race_calls.clear();
        menu_page = MENU_MAIN;
        menu_item = 0;
        menu_page_changed = 0;
        gate_first_lap_count = gate_lap_count = 1;
    }
    void TearDown() override
    {
        clear_field();
        series_free_all();
        menu_set_series_list(nullptr, 0);
        config_set_track_choices(nullptr, nullptr, 0);
        // The saved values go back after the choices are cleared, so nothing that call does to
        // them can last.
        config_track.value = saved_track;
        config_record.value = saved_record;
        menu_race_start = nullptr;
        gate_first_lap_count = gate_lap_count = 0;
        standings_count = 0;
        race_results_final = 0;
        test_data_fixture::TearDown();
    }
    // The file must be written before path_reset and menu_series_load, and tests that write
    // standings afterwards repeat both calls. A failing ASSERT in here leaves only this helper,
    // not the test that called it.
    void load(const std::string &text)
    {
        ASSERT_TRUE(test_write_file(game + "cup.series", text));
        path_reset();
        menu_series_load();
        ASSERT_EQ(series_count, 1);
    }
    void key(int code) { menu_dispatch_key(code, menu_page); }
    // Sets the focus directly instead of walking there with the arrow keys, then activates the
    // item.
    void press(int item)
    {
        menu_item = item;
        key(app_key_enter);
    }
    // gate_ticks is freed by hand before its bike is deleted. Empty slots are skipped, so both
    // finish() and TearDown can call this at any time.
    static void clear_field()
    {
        for (int s = 0; s < RACE_SLOTS; s++) {
            if (bike *b = race_slot_bike[s]) {
                array_free(&b->progress.gate_ticks);
                delete b;
            }
            race_slot_bike[s] = nullptr;
            race_slot_controller[s] = CONTROLLER_FRAMES;
        }
    }
    // The race ends with this finishing order ("P" the player) and final
    // results: the standings tell the series.
    static void finish(const std::vector<std::string> &order)
    {
        clear_field();
        for (int j = 0; j < (int)order.size(); j++) {
            bike *b = new bike();
            array_init(&b->progress.gate_ticks, (int)sizeof(int));
            // The player rides as number 7, outside the opponents' numbers, which count up from
            // 20; the local controller marks him as well.
            snprintf(b->number, sizeof b->number, "%s", order[j] == "P" ? "7" : order[j].c_str());
            b->slot = j;
            // Each bike passes the gate one tick after the one before it, so the times agree with
            // the given order.
            race_gate_record(b, 0, 1000 + j);
            race_gate_reset(b, 1);
            b->progress.finished = 1;
            race_slot_bike[j] = b;
            race_slot_controller[j] = order[j] == "P" ? CONTROLLER_LOCAL : CONTROLLER_ROBOT;
        }
        // Cleared on each call, so that a second finish in the same test is again a race whose
        // results were not yet final.
        race_results_final = 0;
        race_tick = 5000;
        race_duration = 0;
        race_laps = 1;
        race_finish_lap = 1;
        standings_update();
    }
    // closing is the index of the event that ends a round: 1 for Moto 2, 2 for Final. Riders count
    // in the order of the series file with the player last, so he is 3 in a field of three
    // opponents.
    static std::string cell(int closing, int rider)
    {
        char text[64];
        menu_series_cell(&series_list[0], closing, rider, text, sizeof text);
        return text;
    }
};

TEST_F(SeriesMenu, ASeriesRaceFromTheMainMenuUpdatesItsStandings)
{
    load(cup());
    EXPECT_EQ(cell(1, 3), "-");
    // Main menu, Points Series, the first series, Enter Next Event.
    press(2);
    ASSERT_EQ(menu_page, MENU_SERIES_LIST);
    key(app_key_down);
    key(app_key_enter);
    ASSERT_EQ(menu_page, MENU_SERIES);
    EXPECT_EQ(series_selected, 0);
    press(1);
    EXPECT_EQ(menu_page, MENU_NONE);
    ASSERT_EQ(race_calls.size(), 1u);
    const race_call &c = race_calls[0];
    // With no results yet the riders fill the slots from 0 in file order, the player last. An
    // opponent is passed as 1000 plus his number.
    EXPECT_EQ(c.lineup[0], 1020);
    EXPECT_EQ(c.lineup[1], 1021);
    EXPECT_EQ(c.lineup[2], 1022);
    EXPECT_EQ(c.lineup[3], LINEUP_HUMAN);
    EXPECT_EQ(c.lineup[4], 0);
    EXPECT_EQ(c.laps, 2);
    EXPECT_EQ(c.time_limit, 0);
    EXPECT_EQ(c.skill, SERIES_EXPERT);
    EXPECT_EQ(config_track.value, 1);
    EXPECT_EQ(series_entered, 0);
    EXPECT_EQ(series_event_entered, 0);
    EXPECT_STREQ(series_entered_event_title(), "Moto 1");

    // Entering again while the race runs starts nothing.
    menu_open(MENU_SERIES);
    press(1);
    EXPECT_EQ(race_calls.size(), 1u);
    menu_open(MENU_NONE);

    finish({"20", "P", "21", "22"});
    ASSERT_EQ(series_list[0].completed, 1);
    EXPECT_EQ(series_entered, -1);
    EXPECT_EQ(series_entered_event_title(), nullptr);
    // The place in the first moto is known, but the round has no points until its second moto is
    // run.
    EXPECT_EQ(cell(1, 3), "- (2-)");
    // One line is kept for each completed event, holding the place of each rider in file order: 20
    // came first, 21 third, 22 fourth and the player second.
    EXPECT_EQ(test_read_file(home + "cup.series_standings"), "1 3 4 2 \n");

    // The second moto: the worst placed rider takes the first gate (every
    // second gate from gate 7 with fewer than 15 riders).
    menu_open(MENU_SERIES);
    press(1);
    ASSERT_EQ(race_calls.size(), 2u);
    const std::vector<int> &l = race_calls[1].lineup;
    EXPECT_EQ(l[6], 1022);
    EXPECT_EQ(l[8], 1021);
    EXPECT_EQ(l[10], LINEUP_HUMAN);
    EXPECT_EQ(l[12], 1020);
    EXPECT_EQ(l[0], 0);
    finish({"P", "22", "20", "21"});
    // Round 1: the player 22 + 25 = 47, opponent 20 25 + 20, 22 18 + 22,
    // 21 20 + 18.
    EXPECT_EQ(cell(1, 3), "25 (2-1)");
    EXPECT_EQ(cell(1, 0), "22 (1-3)");
    EXPECT_EQ(cell(1, 2), "20 (4-2)");
    EXPECT_EQ(cell(1, 1), "18 (3-4)");
    EXPECT_EQ(cell(2, 3), "-");
    int order[4];
    ASSERT_EQ(menu_series_order(&series_list[0], order), 4);
    EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{3, 0, 2, 1}));

    // The standings survive a restart.
    path_reset();
    menu_series_load();
    ASSERT_EQ(series_count, 1);
    EXPECT_EQ(series_list[0].completed, 2);
    EXPECT_EQ(cell(1, 3), "25 (2-1)");
}

TEST_F(SeriesMenu, OneRaceRoundsShowTheRoundPlace)
{
    load(cup());
    // Three lines complete all three events without a race being run.
    ASSERT_TRUE(test_write_file(home + "cup.series_standings", "1 2 3 4 \n1 2 3 4 \n4 3 1 2 \n"));
    path_reset();
    menu_series_load();
    ASSERT_EQ(series_list[0].completed, 3);
    EXPECT_EQ(cell(2, 2), "25 (1)");
    EXPECT_EQ(cell(2, 0), "18 (4)");
    // Rider 0 won both motos, which makes 25 for the round and not 50, and was fourth in the final
    // for 18.
    EXPECT_EQ(menu_series_total(&series_list[0], 0), 25 + 18);
    // Complete: the menu closes and nothing starts.
    menu_open(MENU_SERIES);
    press(1);
    EXPECT_EQ(menu_page, MENU_NONE);
    EXPECT_TRUE(race_calls.empty());
    EXPECT_EQ(series_entered, -1);
}

TEST_F(SeriesMenu, PracticeDoesNotEnterAndResetClearsThePoints)
{
    load(cup());
    menu_open(MENU_SERIES);
    press(2);
    EXPECT_EQ(menu_page, MENU_NONE);
    ASSERT_EQ(race_calls.size(), 1u);
    // Practice starts the same kind of race but enters no event, so the finish below has no series
    // to count for.
    EXPECT_EQ(series_entered, -1);
    finish({"P", "20", "21", "22"});
    EXPECT_EQ(series_list[0].completed, 0);

    ASSERT_TRUE(test_write_file(home + "cup.series_standings", "1 2 3 4 \n"));
    path_reset();
    menu_series_load();
    ASSERT_EQ(series_list[0].completed, 1);
    menu_open(MENU_SERIES);
    press(3);
    EXPECT_EQ(menu_page, MENU_SERIES);
    EXPECT_EQ(series_list[0].completed, 0);
    // After the reset the standings file has nothing left to read, so a later load finds no
    // completed event.
    EXPECT_EQ(test_read_file(home + "cup.series_standings"), "");
}

TEST_F(SeriesMenu, ResettingDuringAnEnteredRaceRecordsNothing)
{
    load(cup());
    ASSERT_TRUE(test_write_file(home + "cup.series_standings", "1 2 3 4 \n"));
    path_reset();
    menu_series_load();
    menu_open(MENU_SERIES);
    press(1);
    // One event is already on file, so the entered one is index 1, the second moto.
    ASSERT_EQ(series_event_entered, 1);
    menu_open(MENU_SERIES);
    // The reset comes while the race is still running; its finish must not be booked as the first
    // event of the cleared series.
    press(3);
    finish({"P", "20", "21", "22"});
    EXPECT_EQ(series_list[0].completed, 0);
}

TEST_F(SeriesMenu, FifteenRidersStartFromTheMiddleGates)
{
    // 14 opponents and the player make 15 riders, the smallest field that starts from the middle.
    load(cup(14));
    ASSERT_TRUE(test_write_file(home + "cup.series_standings",
                                "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 \n"));
    path_reset();
    menu_series_load();
    menu_open(MENU_SERIES);
    press(1);
    ASSERT_EQ(race_calls.size(), 1u);
    const std::vector<int> &l = race_calls[0].lineup;
    // The player (15th) first on slot 10, then the 14th, 13th, ... on slots
    // 9, 11, 8, 12, ...; the winner on slot 17.
    EXPECT_EQ(l[10], LINEUP_HUMAN);
    EXPECT_EQ(l[9], 1000 + 33);
    EXPECT_EQ(l[11], 1000 + 32);
    // The slots run 10, 9, 11, 8, 12 and on outwards. The twelfth in that row is slot 4, which
    // goes to the rider in 4th place, number 23.
    EXPECT_EQ(l[4], 1000 + 23);
    EXPECT_EQ(l[17], 1000 + 20);
    // Counting the filled slots shows that no rider was lost or placed twice.
    int filled = 0;
    for (int v : l)
        filled += v != 0;
    EXPECT_EQ(filled, 15);
}

} // namespace
