// The menu state machine without a display: focus moves, the frame latch,
// the exit page, the list chooser, hover, and what the race pages hand to
// the race start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/msg.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/menu.h"

namespace {

// Sends key codes and cursor positions to the menu and reads back the page, the focused item and
// the settings they change. A recorder replaces the race start, so the tests can inspect its
// arguments without running a race. The menu and its options are globals: the fixture starts each
// test on the main page with the focus on item 0 and afterwards restores the options it saved.
// Clearing menu_page_changed by hand is how a test moves on to the next frame.
struct race_call {
    std::vector<int> lineup;  // empty: no lineup
    int playback, record, time_limit, laps, skill;
    std::string demo;
};
std::vector<race_call> race_calls;

// A null lineup becomes an empty vector and a null demo an empty string, which keeps a missing
// lineup apart from one full of zeros.
int record_race_start(const int *lineup, int playback, int record, int time_limit, int laps, int skill,
                      const char *demo)
{
    race_call c{lineup ? std::vector<int>(lineup, lineup + 160) : std::vector<int>(), playback, record,
                time_limit, laps, skill, demo ? demo : ""};
    race_calls.push_back(c);
    return 1;
}

std::string last_message()
{
    // msg_ring_next is the line to be written next, so the newest message is the one before it.
    // Adding the ring size first keeps the index from going negative when next is 0.
    return msg_ring[(msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES];
}

class Menu : public ::testing::Test {
protected:
    // Starting a race with rotation on, or changing a gate item, writes to the gate options, so
    // all of them are saved.
    int slots[CONFIG_GATES];
    widget_option saved_playback_mode, saved_record;
    double saved_minutes;
    void SetUp() override
    {
        for (int i = 0; i < CONFIG_GATES; i++)
            slots[i] = config_slots[i].value;
        saved_playback_mode = config_playback_mode;
        saved_record = config_record;
        saved_minutes = config_minutes.value;
        menu_page = MENU_MAIN;
        menu_item = 0;
        menu_page_changed = 0;
        menu_race_start = record_race_start;
        race_calls.clear();
        app_quit = 0;
        app_rotate_lineup = 0;
    }
    void TearDown() override
    {
        for (int i = 0; i < CONFIG_GATES; i++)
            config_slots[i].value = slots[i];
        config_playback_mode = saved_playback_mode;
        config_record = saved_record;
        config_minutes.value = saved_minutes;
        menu_race_start = nullptr;
        // The lists point into arrays owned by the tests, so they are dropped here before the next
        // test runs.
        menu_set_demo_list(nullptr, nullptr, 0);
        menu_set_series_list(nullptr, 0);
        app_quit = 0;
        app_rotate_lineup = 0;
    }
    // The page is read at the moment of the call, so a key after a page change goes to the new
    // page.
    void key(int code) { menu_dispatch_key(code, menu_page); }
    void go_to(int item)
    {
        menu_item = item;
    }
};

TEST_F(Menu, FocusStopsAtTheFirstAndLastItem)
{
    struct {
        int page, count;
    } pages[] = {{MENU_MAIN, 9}, {MENU_NEW_RACE, 47}, {MENU_TIME_TRIAL, 5}, {MENU_SERIES, 4}};
    for (auto &p : pages) {
        menu_open(p.page);
        EXPECT_EQ(menu_item_count(p.page), p.count);
        key(app_key_up);
        EXPECT_EQ(menu_item, 0) << p.page;
        go_to(p.count - 1);
        key(app_key_down);
        EXPECT_EQ(menu_item, p.count - 1) << p.page;
        key(app_key_up);
        EXPECT_EQ(menu_item, p.count - 2) << p.page;
    }
}

TEST_F(Menu, AKeyInTheFrameOfAPageChangeIsIgnored)
{
    // Set by hand, as if an earlier event of this frame had changed the page. Both keys below must
    // then leave page and focus alone.
    menu_page_changed = 1;
    key(app_key_enter);
    key(app_key_down);
    EXPECT_EQ(menu_page, MENU_MAIN);
    EXPECT_EQ(menu_item, 0);
    menu_page_changed = 0;
    key(app_key_enter);
    EXPECT_EQ(menu_page, MENU_NEW_RACE);
    EXPECT_EQ(menu_item, 0);
}

// One tick's events as the main loop hands them over.
TEST_F(Menu, TheTickRoutesEscapeAndIgnoresKeysAfterAPageChange)
{
    menu_page = MENU_NONE;
    menu_tick_begin();
    // The page is noted before each event is routed, so a change made by one event is seen before
    // the next one. A result of 1 means the menu used up the event, 0 that it goes on.
    auto event = [](int code, int pressed) {
        menu_tick_note_page();
        return menu_tick_route(code, pressed);
    };
    EXPECT_EQ(event('x', 1), 0);  // no menu: the event goes on to the game
    EXPECT_EQ(event(app_key_esc, 1), 1);
    EXPECT_EQ(menu_page, MENU_MAIN);
    EXPECT_EQ(event(app_key_enter, 1), 1);  // the page changed this frame
    EXPECT_EQ(menu_page, MENU_MAIN);
    menu_page_changed = 0;  // the next frame
    EXPECT_EQ(event(app_key_enter, 0), 1);  // releases are dropped
    EXPECT_EQ(menu_page, MENU_MAIN);
    EXPECT_EQ(event(app_key_enter, 1), 1);
    EXPECT_EQ(menu_page, MENU_NEW_RACE);
    EXPECT_EQ(event(app_key_down, 1), 1);
    EXPECT_EQ(menu_item, 0);  // ignored: the page changed
    // Escape works even in the frame of a page change. Closing the menu returns 0, while opening
    // it above returned 1.
    EXPECT_EQ(event(app_key_esc, 1), 0);
    EXPECT_EQ(menu_page, MENU_NONE);
}

TEST_F(Menu, DraggingOverASliderBarMovesIt)
{
    menu_open(MENU_NEW_RACE);
    go_to(6);  // Laps 0..50
    config_laps.rect = {0, 0, 300, 20};
    config_laps.bar_x0 = 100;
    config_laps.bar_x1 = 200;
    // The fixture does not save the laps, so this test puts the value back itself and clears the
    // rectangle it made up.
    double laps = config_laps.value;
    app_cursor_x = 150;
    app_cursor_y = 10;
    key(widget_drag_code);
    // x 150 is halfway along the bar from 100 to 200, and half of 0..50 is 25.
    EXPECT_EQ(config_laps.value, 25);
    config_laps.value = laps;
    widget_rect_clear(&config_laps.rect);
}

TEST_F(Menu, MainMenuButtonsOpenTheirPages)
{
    // The page behind each main menu item, in item order. They are plain numbers, so renumbering
    // the MENU_ constants means changing this list: item 0 opens page 1, New Race, and item 8 page
    // 18, the exit page.
    const int targets[] = {1, 3, 4, 6, 13, 7, 11, 10, 18};
    for (int i = 0; i < 9; i++) {
        menu_open(MENU_MAIN);
        go_to(i);
        key(' ');
        EXPECT_EQ(menu_page, targets[i]) << i;
        EXPECT_EQ(menu_item, 0);
        // Without this the key of the next round could fall in the frame of a page change and be
        // ignored.
        menu_page_changed = 0;
    }
    menu_open(MENU_BIKE_SETUP);
    key(app_key_enter);
    EXPECT_EQ(menu_page, MENU_MAIN);
}

TEST_F(Menu, QuitThenAKeyInALaterFrameEndsTheProgram)
{
    go_to(8);
    key(app_key_enter);
    EXPECT_EQ(menu_page, MENU_EXIT);
    key('a');  // same frame
    EXPECT_EQ(app_quit, 0);
    menu_page_changed = 0;  // next frame
    // A drag is not a key press, so it does not end the program even in a later frame.
    key(widget_drag_code);
    EXPECT_EQ(app_quit, 0);
    key('a');
    EXPECT_EQ(app_quit, 1);
}

TEST_F(Menu, EscapeOpensAndClosesTheMenu)
{
    menu_page = MENU_NONE;
    menu_escape();
    EXPECT_EQ(menu_page, MENU_MAIN);
    // Escape on the exit page only closes the menu. The focus starts away from 0 to show that it
    // is reset too.
    menu_open(MENU_EXIT);
    menu_item = 3;
    menu_escape();
    EXPECT_EQ(menu_page, MENU_NONE);
    EXPECT_EQ(menu_item, 0);
    EXPECT_EQ(app_quit, 0);
}

TEST_F(Menu, AChooserOverFortyFiveChoicesHasThreePages)
{
    static std::vector<std::string> names;
    static std::vector<const char *> choices;
    names.clear();
    choices.clear();
    for (int i = 0; i < 45; i++)
        names.push_back("Choice " + std::to_string(i));
    // The pointers are taken only after all names are in place, because a growing vector can move
    // its strings and leave earlier pointers dangling.
    for (auto &n : names)
        choices.push_back(n.c_str());
    widget_option option = {"Track", choices.data(), 45, 0, {-1, -1, -1, -1}};
    menu_open(MENU_NEW_RACE);
    menu_chooser_open(MENU_NEW_RACE, &option, "Choose Track", menu_chooser_apply);
    EXPECT_EQ(menu_page, MENU_CHOOSER);
    // A page holds 20 choices. Item 0 is Cancel, item 1 Prev Page, items 2 to 21 the choices and
    // item 22 Next Page.
    EXPECT_STREQ(menu_chooser_buttons[19].label, "Choice 19");
    go_to(22);
    // Two presses reach the last page; the other two must not go past it.
    for (int i = 0; i < 4; i++)
        key(app_key_enter);
    EXPECT_EQ(menu_chooser_page, 2);
    // The last page begins at choice 40, so button 4 shows choice 44 and the buttons after it are
    // empty.
    EXPECT_STREQ(menu_chooser_buttons[4].label, "Choice 44");
    EXPECT_STREQ(menu_chooser_buttons[5].label, "");
    key(app_key_up);
    EXPECT_EQ(menu_item, 6);  // the last filled entry
    key(app_key_down);
    EXPECT_EQ(menu_item, 22);  // Next Page, past the empty entries
    // Item 4 is button 2 of the last page, choice 40 + 2 = 42.
    go_to(4);
    key(app_key_enter);
    EXPECT_EQ(menu_page, MENU_NEW_RACE);
    EXPECT_EQ(menu_item, 0);
    EXPECT_EQ(option.value, 42);
    // Cancel changes nothing; Prev Page stops at the first page.
    menu_chooser_open(MENU_NEW_RACE, &option, "Choose Track", menu_chooser_apply);
    go_to(1);
    key(app_key_enter);
    EXPECT_EQ(menu_chooser_page, 0);
    go_to(0);
    key(app_key_enter);
    EXPECT_EQ(menu_page, MENU_NEW_RACE);
    EXPECT_EQ(option.value, 42);
}

TEST_F(Menu, HoverFocusesTheItemUnderAMovedCursor)
{
    for (int i = 0; i < MENU_MAIN_ITEMS; i++)
        menu_main_buttons[i].rect = {100, 100 + 30 * i, 400, 125 + 30 * i};
    // Forgetting the cursor and hovering once at 0, 0 sets the position that later movement is
    // measured from.
    menu_hover_forget();
    app_cursor_x = 0;
    app_cursor_y = 0;
    menu_hover_item();
    app_cursor_x = 200;
    app_cursor_y = 100 + 30 * 3 + 10;
    menu_hover_item();
    EXPECT_EQ(menu_item, 3);
    menu_item = 5;
    menu_hover_item();  // the cursor has not moved
    EXPECT_EQ(menu_item, 5);
    app_cursor_y = 127;  // between two buttons
    menu_hover_item();
    EXPECT_EQ(menu_item, 5);
    app_cursor_y = 100 + 30 * 8 + 5;
    menu_hover_item();
    EXPECT_EQ(menu_item, 8);
    // The click acts on the focused item, which the hover has just moved to Quit.
    key(app_key_cursor_left);
    EXPECT_EQ(menu_page, MENU_EXIT);
    for (auto &b : menu_main_buttons)
        widget_rect_clear(&b.rect);
}

TEST_F(Menu, APointerAtRestNeverTakesTheFocus)
{
    for (int i = 0; i < MENU_MAIN_ITEMS; i++)
        menu_main_buttons[i].rect = {100, 100 + 30 * i, 400, 125 + 30 * i};
    // Heights inside items 5 and 7.
    const int bike_setup_y = 100 + 30 * 5 + 10, controls_y = 100 + 30 * 7 + 10;
    // At start-up the pointer rests over Bike Setup: New Race keeps the
    // focus, frame after frame, and the first Return opens its page.
    menu_hover_forget();
    app_cursor_x = 200;
    app_cursor_y = bike_setup_y;
    for (int frame = 0; frame < 3; frame++) {
        menu_hover_item();
        EXPECT_EQ(menu_item, 0) << frame;
    }
    // The keyboard moves the focus; the resting pointer does not take it back.
    key(app_key_down);
    menu_hover_item();
    EXPECT_EQ(menu_item, 1);
    // Motion while no menu is shown is no hover when the menu opens.
    menu_page = MENU_NONE;
    // The hover call still notes the position while no menu is shown, so the cursor counts as
    // resting once the menu opens over it.
    app_cursor_y = controls_y;
    menu_hover_item();
    menu_page = MENU_MAIN;
    menu_item = 0;
    menu_hover_item();
    EXPECT_EQ(menu_item, 0);
    // Moving within the item is real motion: it takes the focus, and a click
    // there activates it.
    app_cursor_x = 201;
    menu_hover_item();
    EXPECT_EQ(menu_item, 7);
    key(app_key_cursor_left);
    EXPECT_EQ(menu_page, MENU_CONTROLS);
    for (auto &b : menu_main_buttons)
        widget_rect_clear(&b.rect);
}

TEST_F(Menu, NewRaceStartsWithTheGatesAndRotatesThem)
{
    app_rotate_lineup = 1;
    config_minutes.value = 2;
    menu_open(MENU_NEW_RACE);
    go_to(1);
    key(app_key_enter);
    ASSERT_EQ(race_calls.size(), 1u);
    EXPECT_EQ(menu_page, MENU_NONE);
    const race_call &c = race_calls[0];
    ASSERT_EQ(c.lineup.size(), 160u);
    // The first race gets the lineup as it stood before rotation: the human, 1, on slot 19 among
    // entries of 2 on slots 17 to 22.
    EXPECT_EQ(c.lineup[19], 1);
    for (int i : {17, 18, 20, 21, 22})
        EXPECT_EQ(c.lineup[i], 2) << i;
    EXPECT_EQ(c.lineup[16], 0);
    EXPECT_EQ(c.lineup[100], 0);
    EXPECT_EQ(c.playback, 0);
    EXPECT_EQ(c.record, 0);
    // Minutes become ticks at 128 a second: 2 * 60 * 128 = 15360.
    EXPECT_EQ(c.time_limit, 2 * 60 * 128);
    EXPECT_EQ(c.laps, 5);
    // The Gate options show the rotated lineup and the next start uses it.
    EXPECT_EQ(config_slots[20].value, 1);
    EXPECT_EQ(config_slots[19].value, 2);
    EXPECT_EQ(config_slots[17].value, 0);
    // The second start uses the human on slot 20 and then rotates again, to 21.
    EXPECT_TRUE(menu_start_new_race());
    EXPECT_EQ(race_calls[1].lineup[20], 1);
    EXPECT_EQ(config_slots[21].value, 1);
}

TEST_F(Menu, NewRaceItemsChangeTheirSettings)
{
    menu_open(MENU_NEW_RACE);
    go_to(6);
    double laps = config_laps.value;
    key(app_key_right);
    EXPECT_EQ(config_laps.value, laps + 1);
    // Left undoes the step, which matters because the fixture does not restore the laps.
    key(app_key_left);
    // Item 26 is gate 19, whose value steps from 1 to 2.
    go_to(7 + 19);
    key(app_key_right);
    EXPECT_EQ(config_slots[19].value, 2);
    go_to(2);
    key(app_key_enter);
    EXPECT_EQ(menu_page, MENU_CHOOSER);
    EXPECT_STREQ(menu_chooser_title, "Choose Track");
    EXPECT_EQ(menu_chooser_target, &config_track);
}

TEST_F(Menu, TimeTrialStartsWithoutALineup)
{
    menu_open(MENU_TIME_TRIAL);
    go_to(1);
    key(' ');
    ASSERT_EQ(race_calls.size(), 1u);
    // A time trial passes a null lineup, which the recorder stores as an empty one.
    EXPECT_TRUE(race_calls[0].lineup.empty());
    EXPECT_EQ(race_calls[0].laps, 1000);
    EXPECT_EQ(race_calls[0].record, 0);
    EXPECT_EQ(race_calls[0].time_limit, 0);
    EXPECT_EQ(menu_page, MENU_NONE);
}

TEST_F(Menu, RaceAgainstTheRecordingFilePlaysWithoutRecording)
{
    static const char *const paths[] = {"@demos/default.kvdemo", "@demos/other.kvdemo"};
    static const char *const names[] = {"default", "other"};
    menu_set_demo_list(paths, names, 2);
    config_playback_mode.value = 1;  // Race Against
    // Recording is asked for, but the first demo is the file it would write to. The start goes
    // ahead with recording off and says so in a message; the second demo is another file, so there
    // it stays on.
    config_record.value = 1;
    menu_open(MENU_PLAYBACK);
    go_to(3);
    key(app_key_enter);
    ASSERT_EQ(race_calls.size(), 1u);
    EXPECT_EQ(race_calls[0].record, 0);
    EXPECT_EQ(race_calls[0].playback, 1);
    EXPECT_EQ(race_calls[0].laps, 10);
    EXPECT_EQ(race_calls[0].demo, "@demos/default.kvdemo");
    EXPECT_EQ(race_calls[0].lineup[19], 1);  // the first Human gate
    EXPECT_EQ(last_message(), "Can't record and play from same file - recording disabled");
    EXPECT_TRUE(menu_start_demo(1));
    EXPECT_EQ(race_calls[1].record, 1);
    // Plain playback neither records nor puts the human on a gate, though a lineup is still
    // passed.
    config_playback_mode.value = 0;
    EXPECT_TRUE(menu_start_demo(1));
    EXPECT_EQ(race_calls[2].record, 0);
    EXPECT_EQ(race_calls[2].lineup[19], 0);
    // Empty entries are skipped and do nothing.
    menu_open(MENU_PLAYBACK);
    go_to(4);
    key(app_key_down);
    // Two demos fill items 3 and 4. The focus jumps over the empty entries after them to item 23.
    EXPECT_EQ(menu_item, 23);
    // Index 5 is past the two demos in the list, so nothing starts.
    EXPECT_FALSE(menu_start_demo(5));
}

TEST_F(Menu, SeriesListOfTwentyHasNoUsableNextPage)
{
    static std::vector<std::string> titles;
    static std::vector<const char *> pointers;
    titles.clear();
    pointers.clear();
    for (int i = 0; i < 20; i++)
        titles.push_back("Series " + std::to_string(i));
    for (auto &t : titles)
        pointers.push_back(t.c_str());
    // Twenty titles fill one page exactly, items 2 to 21, so there is no second page to go to.
    menu_set_series_list(pointers.data(), 20);
    menu_open(MENU_SERIES_LIST);
    key(app_key_down);
    EXPECT_EQ(menu_item, 2);  // Prev Page is skipped on the first page
    // The last series is item 21 with index 19. Down stays there, since Next Page has nothing to
    // show.
    go_to(21);
    key(app_key_down);
    EXPECT_EQ(menu_item, 21);
    key(app_key_enter);
    EXPECT_EQ(menu_page, MENU_SERIES);
    EXPECT_EQ(series_selected, 19);
    // Item 0 of the series page leads back to the list.
    key(app_key_enter);
    EXPECT_EQ(menu_page, MENU_SERIES_LIST);
    menu_set_series_list(nullptr, 0);
    key(app_key_down);
    // With an empty list no item below the first can take the focus, so Down leaves it at 0.
    EXPECT_EQ(menu_item, 0);
}

}  // namespace
