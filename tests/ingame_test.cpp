// ingame_test.cpp: the game's own keys (pause only offline, step only while
// paused, the camera stepping through the standings, screenshots) and the
// screenshot numbering over the data names already present.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/msg.h"
#include "assets/path.h"
#include "race/race.h"
#include "race/standings.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/controls.h"
#include "shell/ingame.h"
#include "shell/view.h"
#include "support/data_fixture.h"
#include "support/net_stand_in.h"
#include "support/test_support.h"

namespace {

// Underlying type vren_code lets these values go straight into the key_code fields and into
// ingame_key_event without casts. KEY_OTHER is the one code that SetUp binds to nothing.
enum : vren_code {
    KEY_PAUSE = 0x1045,
    KEY_STEP = 0x1046,
    KEY_REWIND = 0x1047,
    KEY_SKIP = 0x1048,
    KEY_PREVIOUS = 0x1049,
    KEY_NEXT = 0x104a,
    KEY_SCREENSHOT = 0x104b,
    KEY_OTHER = 0x1050,
};

int steps_run;
void count_step() { steps_run++; }

int frames_read;
// Hands out a zeroed 4 x 2 image at three bytes a pixel, 24 bytes in all. The buffer comes from
// calloc and nothing here frees it: it passes to whoever asked for the frame.
int fake_frame(unsigned char **pixels, int *width, int *height)
{
    frames_read++;
    *width = 4;
    *height = 2;
    *pixels = (unsigned char *)calloc(4 * 2 * 3, 1);
    return 1;
}


std::string newest_message()
{
    // msg_ring_next is the slot to be written next, so the newest line is one before it. Adding
    // MSG_RING_LINES - 1 instead of subtracting 1 keeps the index from going negative: with next
    // at 0 it gives the last slot.
    return msg_ring[(msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES];
}

struct Ingame : test_data_fixture {
    net_stand_in net; // offline unless a test says otherwise
    void SetUp() override
    {
        test_data_fixture::SetUp();
        // Each function gets its own code, so one press can match one binding at most and a test
        // does not depend on the default keys.
        input_binding_pause.key_code = KEY_PAUSE;
        input_binding_step.key_code = KEY_STEP;
        input_binding_rewind.key_code = KEY_REWIND;
        input_binding_skip.key_code = KEY_SKIP;
        input_binding_previous_bike.key_code = KEY_PREVIOUS;
        input_binding_next_bike.key_code = KEY_NEXT;
        input_binding_screenshot.key_code = KEY_SCREENSHOT;
        // Both hooks are set anew for every test because TearDown here does not put them back;
        // UnreadableFrameWritesNothing, for one, swaps the frame reader for its own.
        ingame_race_step = count_step;
        ingame_read_frame = fake_frame;
        steps_run = frames_read = 0;
        // The counter is global and holds the next number (2 after screenshot001 is saved), so a
        // value left by an earlier test would shift the file names expected later.
        screenshot_counter = 0;
        app_paused = 0;
        app_view = 3;
        config_spy = 0;
        app_camera_slot = 0;
        // Taken by reference so that the array itself is written. No slot is the local rider after
        // this; a test that needs one sets it.
        for (int &c : race_slot_controller)
            c = CONTROLLER_FRAMES;
        // Standings: slots 7, 2, 5 in that order.
        const int order[] = {7, 2, 5};
        // The camera keys go by place in this list and not by slot number: the rider after slot 7
        // is slot 2.
        standings_count = 3;
        for (int i = 0; i < 3; i++)
            standings[i] = {order[i], 10 - i, 100 + i};
    }
    void TearDown() override
    {
        // The standings are global too, so a count of zero hides these three riders from whatever
        // runs next.
        standings_count = 0;
        config_spy = 0;
        // Goes offline whether or not the test went online, and does so before the base fixture is
        // torn down.
        net.offline();
        test_data_fixture::TearDown();
    }
};

TEST_F(Ingame, KeysActOnPressesUnderTheirConditions)
{
    // One press or release with the state before it and the state expected after it. A null
    // connect_target means no server was asked for, and consumed is the value ingame_key_event
    // must return.
    struct key_case {
        const char *what;
        vren_code code;
        int pressed;
        const char *connect_target;
        int paused_before;
        int view;
        int consumed;
        int paused_after;
        int steps;
        int screenshots;
    };
    const key_case cases[] = {
        {"pause offline", KEY_PAUSE, 1, nullptr, 0, 3, 1, 1, 0, 0},
        {"pause again unpauses", KEY_PAUSE, 1, nullptr, 1, 3, 1, 0, 0, 0},
        {"pause release", KEY_PAUSE, 0, nullptr, 0, 3, 0, 0, 0, 0},
        {"pause online ignored", KEY_PAUSE, 1, "host:1", 0, 3, 0, 0, 0, 0},
        {"step while paused", KEY_STEP, 1, nullptr, 1, 3, 1, 1, 1, 0},
        {"step while running", KEY_STEP, 1, nullptr, 0, 3, 0, 0, 0, 0},
        {"rewind", KEY_REWIND, 1, nullptr, 0, 3, 1, 0, 0, 0},
        {"skip", KEY_SKIP, 1, nullptr, 0, 3, 1, 0, 0, 0},
        {"screenshot", KEY_SCREENSHOT, 1, nullptr, 0, 3, 1, 0, 0, 1},
        {"screenshot paused", KEY_SCREENSHOT, 1, nullptr, 1, 0, 1, 1, 0, 1},
        {"screenshot in the editor", KEY_SCREENSHOT, 1, nullptr, 0, 2, 0, 0, 0, 0},
        {"unbound key", KEY_OTHER, 1, nullptr, 0, 3, 0, 0, 0, 0},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.what);
        // State is set again for every row since the pause rows flip app_paused; without this a
        // row's result would depend on the rows above it.
        app_paused = c.paused_before;
        app_view = c.view;
        steps_run = frames_read = 0;
        EXPECT_EQ(ingame_key_event(c.code, c.pressed, c.connect_target, 0), c.consumed);
        EXPECT_EQ(app_paused, c.paused_after);
        EXPECT_EQ(steps_run, c.steps);
        // A screenshot reads exactly one frame, so the reader's count stands for the number of
        // screenshots taken.
        EXPECT_EQ(frames_read, c.screenshots);
    }
}

TEST_F(Ingame, UnboundFunctionKeysMatchNothing)
{
    // Key code 0 means unbound. The event below also carries 0, so a plain comparison of the two
    // would match and pause the game.
    input_binding_pause.key_code = 0;
    EXPECT_EQ(ingame_key_event(0, 1, nullptr, 0), 0);
    EXPECT_EQ(app_paused, 0);
}

TEST_F(Ingame, TabStepsTheViewExceptOnTheTitle)
{
    app_view = 0;
    EXPECT_EQ(ingame_key_event(9, 1, nullptr, 0), 1);
    // The expected view comes from view_after_tab itself, so this checks that Tab (code 9) is
    // wired to it and not which view follows which.
    EXPECT_EQ(app_view, view_after_tab(0, 0));
    app_view = 5;
    // View 5 is the title: Tab must come back unconsumed there and leave the view alone.
    EXPECT_EQ(ingame_key_event(9, 1, nullptr, 0), 0);
    EXPECT_EQ(app_view, 5);
}

TEST_F(Ingame, BikeKeysStepThroughTheStandingsAndStopAtTheEnds)
{
    struct bike_case {
        int from;
        vren_code key;
        int to;
    };
    // The order is 7, 2, 5 at places 0 to 2. Slot 40 is not listed and counts as place 3: previous
    // gives place 2, which is slot 5, and next is held at the last place, slot 5 again.
    const bike_case cases[] = {
        {7, KEY_NEXT, 2},     {2, KEY_NEXT, 5},     {5, KEY_NEXT, 5}, // the last rider stays
        {5, KEY_PREVIOUS, 2}, {2, KEY_PREVIOUS, 7}, {7, KEY_PREVIOUS, 7}, // the leader stays
        {40, KEY_PREVIOUS, 5}, // a slot not listed counts as one past the end
        {40, KEY_NEXT, 5},
    };
    for (const bike_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " key " << c.key);
        app_camera_slot = c.from;
        // The key counts as consumed even at either end, where the camera does not move.
        EXPECT_EQ(ingame_key_event(c.key, 1, nullptr, 0), 1);
        EXPECT_EQ(app_camera_slot, c.to);
    }
}

TEST_F(Ingame, BikeKeysLeaveTheLocalRiderOnlyWhenAllowed)
{
    // Slot 2 stands in the middle of the order, so it has a neighbour both ways and the ends of
    // the list cannot be what holds the camera.
    race_slot_controller[2] = CONTROLLER_LOCAL;
    app_camera_slot = 2;
    ingame_key_event(KEY_NEXT, 1, nullptr, 0);
    ingame_key_event(KEY_PREVIOUS, 1, nullptr, 0);
    EXPECT_EQ(app_camera_slot, 2) << "riding offline, spy off";

    config_spy = 1;
    ingame_key_event(KEY_NEXT, 1, nullptr, 0);
    EXPECT_EQ(app_camera_slot, 5) << "spy on";

    // Spy goes off again and the camera back to slot 2, so that being online is the only thing
    // left that can allow the step to slot 7.
    config_spy = 0;
    app_camera_slot = 2;
    net.online(0);
    ingame_key_event(KEY_PREVIOUS, 1, nullptr, 0);
    EXPECT_EQ(app_camera_slot, 7) << "online warming up without a race slot";
}

TEST_F(Ingame, BikeKeysDoNothingWithEmptyStandings)
{
    // Only the count is cleared; the three entries are still in the array and must not be used.
    // The press is consumed all the same.
    standings_count = 0;
    app_camera_slot = 7;
    EXPECT_EQ(ingame_key_event(KEY_NEXT, 1, nullptr, 0), 1);
    EXPECT_EQ(app_camera_slot, 7);
}

TEST_F(Ingame, ScreenshotNumbersFollowTheHighestExistingName)
{
    // Number 3 as PNG and 10 as PPM are present; names that only look alike
    // do not count.
    ASSERT_TRUE(test_write_file(folders.home + "screenshot003.png", "x"));
    // The two numbered files differ in folder and in extension, and both count: the highest is 10,
    // so the next screenshot is 11.
    ASSERT_TRUE(test_write_file(folders.game + "screenshot10.ppm", "x"));
    ASSERT_TRUE(test_write_file(folders.home + "screenshotx99.png", "x"));
    ASSERT_TRUE(test_write_file(folders.home + "old/screenshot50.png", "x"));
    // This number does not fit a 32-bit int; it has to be passed over, not wrapped or cut to some
    // other number.
    ASSERT_TRUE(test_write_file(folders.home + "screenshot99999999999999.png", "x"));
    path_reset();

    EXPECT_EQ(ingame_key_event(KEY_SCREENSHOT, 1, nullptr, 0), 1);
    EXPECT_TRUE(test_exists(folders.home + "screenshot011.png"));
    EXPECT_EQ(newest_message(), "Saved \"screenshot011.png\"");
    std::string png = test_read_file(folders.home + "screenshot011.png");
    // Eight bytes is the length of the PNG signature. The size is asserted first because compare
    // throws when its start lies beyond the end; the letters "PNG" follow one leading byte.
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png.compare(1, 3, "PNG"), 0);

    // The second press goes on to 12, one past the file just written.
    EXPECT_EQ(ingame_key_event(KEY_SCREENSHOT, 1, nullptr, 0), 1);
    EXPECT_TRUE(test_exists(folders.home + "screenshot012.png"));
    EXPECT_EQ(newest_message(), "Saved \"screenshot012.png\"");
}

TEST_F(Ingame, FirstScreenshotWithoutAnyIsNumberOne)
{
    path_reset();
    unsigned char pixels[2 * 2 * 3] = {};
    // Called directly, without a key or the frame reader, so only the numbering and the writing
    // are tested. The counter then holds the next number, 2.
    EXPECT_EQ(screenshot_save_pixels(pixels, 2, 2), 1);
    EXPECT_TRUE(test_exists(folders.home + "screenshot001.png"));
    EXPECT_EQ(screenshot_counter, 2);
}

TEST_F(Ingame, FailedWriteStillSaysSaved)
{
    path_reset();
    // Null pixels with a zero size make the write fail. The return value and the message are the
    // same as after a good save, so neither proves that a file exists.
    EXPECT_EQ(screenshot_save_pixels(nullptr, 0, 0), 1);
    EXPECT_FALSE(test_exists(folders.home + "screenshot001.png"));
    EXPECT_EQ(newest_message(), "Saved \"screenshot001.png\"");
}

TEST_F(Ingame, UnreadableFrameWritesNothing)
{
    path_reset();
    // A lambda without captures converts to the plain function pointer. Returning 0 means no
    // frame, so the outputs stay unset and must not be used.
    ingame_read_frame = [](unsigned char **, int *, int *) { return 0; };
    EXPECT_EQ(screenshot_save(), 0);
    EXPECT_FALSE(test_exists(folders.home + "screenshot001.png"));
}

} // namespace
