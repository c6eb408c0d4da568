// The console and chat line: command matching, the messages of each command,
// names that must stay inside their folder, history, scrolling and chat.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "assets/msg.h"
#include "platform/array.h"
#include "race/race.h"
#include "render/engine_sound.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/console.h"
#include "shell/hud.h"
#include "shell/mainloop.h"
#include "shell/view.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/gate.h"
#include "world/setup.h"
#include "world/track.h"

namespace {

// The newest line of the message ring, "" when nothing was printed since the
// ring was cleared.
std::string newest_message()
{
    // msg_ring_next is the slot the next message will fill, so the newest line sits one before it.
    // Adding MSG_RING_LINES before the modulo keeps the index from going negative when
    // msg_ring_next is 0: the result is then the last slot of the ring.
    return msg_ring[(msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES];
}

// The console works on program-wide globals, so the fixture puts each one these tests touch most
// into a known state before every test. Tests call console_execute_line for one command's result,
// or type_line when the input field, history or chat limit matters too.
class Console : public test_data_fixture {
protected:
    // Owns the bike that race_slot_bike[0] points to; the slot itself holds only a raw pointer.
    std::unique_ptr<bike> camera_bike;

    void SetUp() override
    {
        test_data_fixture::SetUp();
        console_reset();
        msg_ring_clear();
        // The clock moves only when a test adds to it, so the chat limit can be tested without
        // waiting.
        app_clock = 100.0;
        app_camera_slot = 0;
        race_slot_bike[0] = nullptr;
        race_slot_controller[0] = CONTROLLER_ROBOT;
        // With all the switches off, the first toggle of each in a test must report ON.
        config_draw_fps = config_draw_time = config_draw_ping = config_spy = keycam_enabled = 0;
        config_fov.value = 110;
        config_billboard_optimize_lookahead = 8;
        race_force_reload = 0;
        keycam_clear_keyframes();
    }
    void TearDown() override
    {
        // The slot is cleared here because camera_bike is freed with the fixture object, after
        // TearDown, and the global would otherwise keep pointing at it.
        race_slot_bike[0] = nullptr;
        keycam_clear_keyframes();
        test_data_fixture::TearDown();
    }
    // A bike record in the camera slot: the commands that need a camera
    // bike only look at its class.
    void give_camera_bike(const char *engine_class)
    {
        camera_bike = std::make_unique<bike>();
        camera_bike->info.engine_class = engine_class;
        race_slot_bike[0] = camera_bike.get();
    }
    // Types a line into the input and presses Enter.
    void type_line(const char *line)
    {
        // Goes through the key handler, so the characters are added to whatever the field already
        // holds. A refused line stays in the field, and a second call would append to it.
        for (const char *c = line; *c; c++)
            console_input_key(*c);
        console_input_key(app_key_enter);
    }
};

// One command line and its outcome. A taken of 0 means console_execute_line refused the line.
struct command_case {
    const char *line;
    int taken;
    const char *message;  // the newest message afterwards; "" none
};

TEST_F(Console, CommandsMatchInTableOrderWithTheirMessages)
{
    // The rows run in order on the same state, so their order matters: each toggle depends on the
    // rows before it, and the values checked after the loop are those left by the last accepted
    // /fov and /bbopt.
    const command_case cases[] = {
        {"/togglefps", 1, "FPS display ON"},
        {"/togglefps", 1, "FPS display OFF"},
        {"\\togglefps", 1, "FPS display ON"},
        {"/togglefps ", 0, ""},        // an exact word is the whole rest
        {"/toggle", 0, ""},            // unknown: refused silently
        {"/", 0, ""},
        {"/bbopt 17", 1, "Billboard optimization window is now 17"},
        {"/bbopt 100000", 1, "Billboard optimization window is now 64"},
        {"/bbopt -5", 1, "Billboard optimization window is now 0"},
        {"/fov 200", 1, "fov set"},
        {"/fovx", 1, "Usage: fov <degrees>"},
        {"/fov", 1, "Usage: fov <degrees>"},
        {"/fov nan", 1, "Usage: fov <degrees>"},
        {"/camangle 10 20", 0, ""},    // no camera bike
        {"/forcereload", 1, "Track will be reloaded on next restart"},
        {"/togglespy", 1, "Spy mode ON"},
        {"/togglespy", 1, "Spy mode OFF"},
        {"/togglekeycam", 1, "Keycam mode ON"},
        {"/togglekeycam", 1, "Keycam mode OFF"},
        {"/toggletime", 1, "Time display ON"},
        {"/toggletime", 1, "Time display OFF"},
        {"/toggleping", 1, "Ping display ON"},
        {"/toggleping", 1, "Ping display OFF"},
        {"/clearkeys", 1, "Keyframes cleared"},
        {"/namedemo my race", 1, "Not currently recording a demo"},
        {"/sendfile x", 1, "Not connected to server"},
        {"/ sendfile x", 1, "Not connected to server"},
        {"/sendfilex", 0, ""},         // the word must end at white space
        {"/sendfile a/b", 1, "Filename may only contain alphanumeric characters, '_' or '.'"},
        {"/sendfile ..", 1, "Usage: sendfile <file in the outgoing folder>"},
        {"/savetrackinfo", 1, "No track loaded"},
    };
    for (const command_case &c : cases) {
        // Without this, a row that prints nothing would show the message of the row before it and
        // could not be compared with "".
        msg_ring_clear();
        EXPECT_EQ(console_execute_line(c.line), c.taken) << c.line;
        EXPECT_EQ(newest_message(), c.message) << c.line;
    }
    // 200 was clamped to 170, and the three malformed /fov lines after it changed nothing.
    EXPECT_EQ(config_fov.value, 170);
    // The last /bbopt row gave -5, which is clamped to 0.
    EXPECT_EQ(config_billboard_optimize_lookahead, 0);
    EXPECT_EQ(race_force_reload, 1);
}

TEST_F(Console, CameraAngleAndPipeNeedACameraBike)
{
    give_camera_bike("450f");
    // Degrees go in and radians are stored: 90 becomes pi/2 = 1.5707963 and -45 becomes -pi/4 =
    // -0.7853982.
    EXPECT_EQ(console_execute_line("/camangle 90 -45"), 1);
    EXPECT_EQ(newest_message(), "Camera aimed");
    EXPECT_NEAR(app_freecam_yaw, 1.5707963f, 1e-6f);
    EXPECT_NEAR(app_freecam_pitch, -0.7853982f, 1e-6f);
    EXPECT_EQ(app_freecam_yaw_rate, 0.0f);
    EXPECT_EQ(console_execute_line("/camangle 90"), 1);
    EXPECT_EQ(newest_message(), "Usage: camangle <yaw> <pitch>");
    EXPECT_EQ(console_execute_line("/camangle inf 3"), 1);
    EXPECT_EQ(newest_message(), "Usage: camangle <yaw> <pitch>");
    // Still the yaw of the first command: neither the line with a missing pitch nor the one with
    // an infinite yaw changed it.
    EXPECT_NEAR(app_freecam_yaw, 1.5707963f, 1e-6f);

    EXPECT_EQ(console_execute_line("/pipe 3"), 1);
    EXPECT_EQ(newest_message(), "Pipe updated");
    // The camera slot's engine sound gets the taps: only tap 4 here, its
    // delay 154 samples stored as 0x8000 - 154.
    engine_sounds[0].desc.delays[5] = 1234;
    // Tap 5 was given 1234 beforehand, so a write running one tap too far would show.
    EXPECT_EQ(console_execute_line("/pipe 2 1 -0.5 4 4"), 1);
    // 0x8000 is 32768, and 32768 - 154 = 32614.
    EXPECT_EQ(engine_sounds[0].desc.delays[4], 32614);
    EXPECT_FLOAT_EQ(engine_sounds[0].desc.gains[4], -0.5f);
    EXPECT_EQ(engine_sounds[0].desc.delays[5], 1234);
    // Values that would put the pipe's echo outside the sound's ring, or
    // are no numbers at all, leave the line in the input.
    for (const char *line : {"/pipe 500", "/pipe -1", "/pipe nan", "/pipe 3 inf", "/pipe 3 1 nan"}) {
        // The accepted /pipe lines above left "Pipe updated" as the newest message, which would
        // make the check below fail for a line that was rightly refused.
        msg_ring_clear();
        EXPECT_EQ(console_execute_line(line), 0) << line;
        EXPECT_NE(newest_message(), "Pipe updated") << line;
    }
}

TEST_F(Console, FrameHistogramPrintsAndZeroes)
{
    // Every bucket gets a different count, so a swapped pair would show in the text. Bucket k is
    // printed under the label 128 >> k: bucket 2 holds 6 and appears as "32=6".
    for (int k = 0; k < 8; k++)
        app_loop.frame_histogram[k] = k * 3;
    EXPECT_EQ(console_execute_line("/fpshist"), 1);
    EXPECT_EQ(newest_message(), "128=0 64=3 32=6 16=9 8=12 4=15 2=18 1=21 ");
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(app_loop.frame_histogram[k], 0);
}

TEST_F(Console, RenderStatsSwitchOnAndResetTheMaxima)
{
    hud_render_stats = 0;
    // A stale maximum, so that the 0 expected below can only come from the command.
    hud_render_stats_max[0] = 99;
    EXPECT_EQ(console_execute_line("/renderstats"), 1);
    EXPECT_EQ(hud_render_stats, 1);
    EXPECT_EQ(hud_render_stats_max[0], 0);
    hud_render_stats = 0;
}

TEST_F(Console, SetupsWriteAndReadBackInTheSetupsFolder)
{
    // SetUp does not set setup_bike, so the test keeps the old value and puts it back at the end.
    int saved = setup_bike.value;
    setup_bike.value = 3;
    // The spaces around the name are not part of it: the file read below is plain mine.txt.
    ASSERT_EQ(console_execute_line("/writesetup  mine.txt  "), 1);
    EXPECT_EQ(newest_message(), "Setup written");
    std::string text = test_read_file(home + "setups/mine.txt");
    ASSERT_FALSE(text.empty());
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the bike line.
    EXPECT_EQ(text.rfind(std::string("bike=") + setup_bike_names[3] + "\n", 0), 0u) << text;

    // Moved away from 3, so that finding 3 again proves the value came from the file.
    setup_bike.value = 0;
    ASSERT_EQ(console_execute_line("/readsetup mine.txt"), 1);
    EXPECT_EQ(newest_message(), "Setup updated");
    EXPECT_EQ(setup_bike.value, 3);

    EXPECT_EQ(console_execute_line("/readsetup missing"), 1);
    EXPECT_EQ(newest_message(), "Error reading setup");
    setup_bike.value = saved;
}

TEST_F(Console, AFailedSetupWriteIsReported)
{
    // A file where the setups folder should be: nothing can be created.
    ASSERT_TRUE(test_write_file(home + "setups", "not a folder"));
    EXPECT_EQ(console_execute_line("/writesetup mine"), 1);
    EXPECT_EQ(newest_message(), "Error writing setup");
    // The failed write must not replace or alter the file that is in its way.
    EXPECT_EQ(test_read_file(home + "setups"), "not a folder");
}

TEST_F(Console, NamesCannotLeaveTheirFolder)
{
    // This file and the one below are the targets of the climbing names; their contents are
    // compared at the end to show that nothing wrote through.
    ASSERT_TRUE(test_write_file(home + "config", "keep=1\n"));
    ASSERT_TRUE(test_write_file(root + "/outside", "keep\n"));
    // The names try parent folders, absolute paths, a backslash, a leading dot, no name at all,
    // the two dot folders and a space inside the name.
    const char *lines[] = {
        "/writesetup ../config",        "/writesetup ../../../../outside", "/writesetup /tmp/x",
        "/writesetup a\\b",             "/writesetup .hidden",             "/writesetup ",
        "/writesetup .",                "/writesetup ..",                  "/readsetup ../config",
        "/readsetup /etc/passwd",       "/sendfile ../config",             "/sendfile /etc/passwd",
        "/sendfile .",                  "/sendfile",                       "/writesetup a b",
    };
    int saved = setup_bike.value;
    for (const char *line : lines) {
        msg_ring_clear();
        // The return value is left unchecked, since a bad name may be answered with a message or
        // refused silently. What counts is that no success message follows.
        console_execute_line(line);
        EXPECT_NE(newest_message(), "Setup written") << line;
        EXPECT_NE(newest_message(), "Setup updated") << line;
        EXPECT_NE(newest_message(), "Sending file") << line;
    }
    EXPECT_EQ(setup_bike.value, saved);
    EXPECT_EQ(test_read_file(home + "config"), "keep=1\n");
    EXPECT_EQ(test_read_file(root + "/outside"), "keep\n");
    // A refused name must not even cause the setups folder to be made.
    EXPECT_FALSE(test_exists(home + "setups"));
}

TEST_F(Console, ChatOfflineAndTheFloodLimit)
{
    // Being offline does not make the line a failure: it is taken, the field is emptied, and it
    // enters the history. It also starts the flood limit's wait.
    type_line("hello");
    EXPECT_EQ(newest_message(), "Not connected to server");
    EXPECT_STREQ(console_field.buffer, "");
    EXPECT_STREQ(console_history_entry(1), "hello");

    // Only 1.5 seconds after the accepted line, which is too soon.
    app_clock += 1.5;
    type_line("again");
    EXPECT_EQ(newest_message(), "No one likes a spammer");
    EXPECT_STREQ(console_field.buffer, "again");  // stays for correction

    // Now 2.5 seconds after the accepted line but only 1.0 after the refused one. Acceptance here
    // shows that a refused attempt does not restart the wait.
    app_clock += 1.0;
    console_input_key(app_key_enter);
    EXPECT_EQ(newest_message(), "Not connected to server");
    EXPECT_STREQ(console_field.buffer, "");
}

TEST_F(Console, HistoryBrowsesUpAndDown)
{
    console_input_key(app_key_up);  // no earlier lines: stays on the edited line
    EXPECT_EQ(console_history_position, 0);
    EXPECT_STREQ(console_field.buffer, "");

    // More lines than the history keeps, so the oldest must drop out. They are commands because
    // the clock stands still here, and chat lines after the first would be refused by the flood
    // limit.
    for (int i = 0; i < 120; i++) {
        char line[32];
        snprintf(line, sizeof line, "/bbopt %d", i);
        type_line(line);
    }
    EXPECT_EQ(console_history_count, CONSOLE_HISTORY);
    EXPECT_STREQ(console_history_entry(1), "/bbopt 119");
    // Entry n counts back from the newest, so it holds number 120 - n: entry 1 is 119 and entry 99
    // is 21.
    EXPECT_STREQ(console_history_entry(99), "/bbopt 21");

    // A half-typed line that browsing must set aside and later restore.
    for (const char *c = "/tog"; *c; c++)
        console_input_key(*c);
    console_input_key(app_key_up);
    EXPECT_STREQ(console_field.buffer, "/bbopt 119");
    EXPECT_EQ(console_field.caret, (int)strlen("/bbopt 119"));
    // Far more presses than there are entries: browsing has to stop at the oldest one and not wrap
    // round.
    for (int i = 0; i < 200; i++)
        console_input_key(app_key_up);
    EXPECT_EQ(console_history_position, 99);
    EXPECT_STREQ(console_field.buffer, "/bbopt 21");
    for (int i = 0; i < 200; i++)
        console_input_key(app_key_down);
    EXPECT_EQ(console_history_position, 0);
    EXPECT_STREQ(console_field.buffer, "/tog");  // the edited line came back
}

TEST_F(Console, PageKeysScrollWithinTheRing)
{
    // Already at the newest line, so the scroll must not go below 0.
    console_input_key(app_key_page_down);
    EXPECT_EQ(console_scroll, 0);
    for (int i = 0; i < 2000; i++)
        console_input_key(app_key_page_up);
    EXPECT_EQ(console_scroll, CONSOLE_SCROLL_MAX);
    // One press moves back at once, so the presses beyond the limit were not counted up.
    console_input_key(app_key_page_down);
    EXPECT_EQ(console_scroll, CONSOLE_SCROLL_MAX - 1);
}

TEST_F(Console, ControlCharactersNeverReachTheMessages)
{
    // The newline is dropped and the rest joined, so this runs as /togglefps.
    EXPECT_EQ(console_execute_line("/toggle\nfps"), 1);
    EXPECT_EQ(newest_message(), "FPS display ON");
    // Puts the last chat so far in the past that the flood limit cannot refuse the next line.
    console_last_chat_time = -1e30;
    // Contains an escape sequence that would clear a terminal, then a carriage return and a
    // newline.
    console_execute_line("hi\x1b[2J\r\n");
    // Every line of the ring is checked, not just the newest. The cast keeps bytes from 128 up
    // from counting as negative where char is signed.
    for (int i = 0; i < MSG_RING_LINES; i++)
        for (const char *c = msg_ring[i]; *c; c++)
            EXPECT_GE((unsigned char)*c, 32u);
}

// Only the first count entries of ticks are used. The index in removed refers to the list as it
// was before the deletion.
struct keyframe_case {
    int ticks[3];
    int count;
    int now;
    int removed;  // index of the keyframe that goes, -1: all
};

TEST(KeycamDelete, RemovesTheNearerOfTheTwoAroundTheTick)
{
    const keyframe_case cases[] = {
        {{100}, 1, 50, -1},               // fewer than two: all go
        {{100, 113}, 2, 103, 0},          // 3 after one, 10 before the next: the earlier
        {{100, 113}, 2, 110, 1},          // 10 after, 3 before: the later
        {{100, 110}, 2, 105, 0},          // a tie keeps the later
        {{100, 110, 120}, 3, 200, 2},     // none later: the last
        {{100, 110, 120}, 3, 50, 0},      // the first is later: the first
        {{100, 110, 120}, 3, 110, 1},     // on a keyframe: it is the earlier of the two
    };
    for (const keyframe_case &c : cases) {
        growable_array frames;
        array_init(&frames, sizeof(keycam_frame));
        for (int i = 0; i < c.count; i++) {
            keycam_frame f{};
            f.tick = c.ticks[i];
            ASSERT_TRUE(keycam_insert(&frames, &f));
        }
        // Works on the array passed in, so the test needs neither the fixture nor the console's
        // own keyframes.
        keycam_delete_keyframe_at(&frames, c.now);
        if (c.removed < 0) {
            EXPECT_EQ(frames.count, 0) << c.now;
        } else {
            ASSERT_EQ(frames.count, c.count - 1) << c.now;
            const keycam_frame *f = (const keycam_frame *)frames.data;
            // i walks the original ticks and j the survivors, which must keep their order. With
            // {100, 110, 120} and index 1 removed, f[0] is compared with 100 and f[1] with 120.
            for (int i = 0, j = 0; i < c.count; i++)
                if (i != c.removed)
                    EXPECT_EQ(f[j++].tick, c.ticks[i]) << c.now;
        }
        array_free(&frames);
    }
}

// A suite name of its own for the tests that load a real track; they are skipped when the
// generated data archive is absent.
class ConsoleTrack : public Console {};

TEST_F(ConsoleTrack, TrackInfoOfTheSampleTrack)
{
    std::string archive = std::string(KV_BUILD_DIR) + "/zzzz.saf";
    if (!test_exists(archive))
        GTEST_SKIP() << "no generated data";
    // Switches where data is read from; the track info file is still looked for under the
    // fixture's home folder.
    data_use(KV_BUILD_DIR);
    track_set_dir("tracks/ashgrove");
    ASSERT_TRUE(track_load());
    EXPECT_EQ(console_execute_line("/savetrackinfo"), 1);
    EXPECT_EQ(newest_message(), "Track info saved to tracks/ashgrove.trackinfo");
    std::string hash;
    // Two hex digits and the terminating zero.
    char hex[3];
    for (uint8_t byte : track_digest) {
        snprintf(hex, sizeof hex, "%02x", byte);
        hash += hex;
    }
    // The file must match byte for byte, so the order of the keys and the final newline count too.
    // A track without a long name gets its folder name in that place.
    std::string expected = "dir=tracks/ashgrove\nlongname=" +
                           std::string(track_long_name ? track_long_name : "tracks/ashgrove") +
                           "\nfirstlap=" + std::to_string(gate_first_lap_count) +
                           "\nnormallap=" + std::to_string(gate_lap_count) +
                           "\ngatecount=" + std::to_string(startgate_count) + "\nhash=" + hash + "\n";
    EXPECT_EQ(test_read_file(home + "tracks/ashgrove.trackinfo"), expected);
    // 40 hex digits stand for a digest of 20 bytes.
    EXPECT_EQ(hash.size(), 40u);
    track_unload();
}

TEST_F(ConsoleTrack, AFailedTrackInfoWriteIsReported)
{
    std::string archive = std::string(KV_BUILD_DIR) + "/zzzz.saf";
    if (!test_exists(archive))
        GTEST_SKIP() << "no generated data";
    data_use(KV_BUILD_DIR);
    track_set_dir("tracks/ashgrove");
    // The track must be loaded first, or the command would stop at "No track loaded" and never try
    // to write.
    ASSERT_TRUE(track_load());
    // A file where the home's tracks folder should be: nothing can be made.
    ASSERT_TRUE(test_write_file(home + "tracks", "not a folder"));
    EXPECT_EQ(console_execute_line("/savetrackinfo"), 1);
    EXPECT_EQ(newest_message(), "Error writing tracks/ashgrove.trackinfo");
    EXPECT_EQ(test_read_file(home + "tracks"), "not a folder");
    track_unload();
}

} // namespace
