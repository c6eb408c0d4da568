// The built game played as a new player plays it: a fresh home folder, the
// main menu walked with the keyboard to a race, the throttle held after the
// gate drop, and the way out through the exit page.
//
// The game runs with --warp (100 ticks a frame) and --record-video, so the
// frames on its standard output count game time and show what is drawn.
// Keys go to the game's window alone as synthetic events (xdotool); every
// group of keys is followed by a few drawn frames before the next, so each
// group lands in a frame of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/game_frames.h"
#include "support/test_support.h"

namespace {

const int frame_width = 320, frame_height = 240;
const auto wait_limit = std::chrono::seconds(90);

// The running game and its frames.
struct played_game : test_game_frames {
    played_game() : test_game_frames(frame_width, frame_height) {}
};

// Sends keys to the game's window alone. They are with the X server when
// xdotool returns (it syncs as it closes its display).
int send_keys(const std::string &window, const std::string &verb, const std::string &keys)
{
    return test_xdotool(verb + " --window " + window + " " + keys);
}

// Sends keys, then waits for a few drawn frames: the game takes the keys by
// the next frame but one, so the next keys land in a later frame.
int press(played_game &game, const std::string &window, const std::string &verb, const std::string &keys)
{
    return send_keys(window, verb, keys) && game.wait_frames(game.frames_now(), 4);
}

// With the address sanitizer the game checks for leaks at its exit. Mesa
// unloads its driver when the display closes, and the driver's own leaks
// would then come from an unknown module, past the suppressions; preloading
// the driver (after the sanitizer's runtime, which must come first) keeps it
// loaded, as the GL tests keep it in their own process.
std::string sanitizer_preload()
{
    std::string maps = test_read_file("/proc/self/maps"), runtime;
    size_t at = maps.find("/libasan.so");
    if (at == std::string::npos)
        return "";
    size_t start = maps.rfind(' ', at) + 1, end = maps.find('\n', at);
    runtime = maps.substr(start, end - start);
    for (const char *driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        if (test_exists(driver))
            return runtime + ":" + driver;
    return "";
}

int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

} // namespace

TEST(Play, ANewPlayerRacesAndQuitsThroughTheMenus)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no generated data";
    std::string home = test_temp_dir();
    const std::string config_path = home + "/Korvane/config", log_path = home + "/Korvane/lastlog.txt";
    const std::string first_config = "video_mode=Windowed\nxres=" + std::to_string(frame_width) +
                                     "\nyres=" + std::to_string(frame_height) + "\n";
    ASSERT_TRUE(test_write_file(config_path, first_config));

    std::string preload = sanitizer_preload();
    played_game game;
    // A --track race of one computer rider runs behind the main menu, so
    // frames are drawn (and counted) from the first one on.
    ASSERT_TRUE(game.launch(home, {"--track", "tracks/ashgrove", "--nosound", "--warp", "--record-video"}, preload));

    // The main loop runs once frames come; then the window is there.
    ASSERT_TRUE(game.wait_frames(0, 1)) << "the game drew no frame";
    std::string window = game.find_window();
    ASSERT_FALSE(window.empty()) << "no window of the game found";

    // New Race has the focus at start-up, wherever the pointer rests; on its
    // page Start is one item down.
    ASSERT_TRUE(press(game, window, "key", "Return"));
    ASSERT_TRUE(press(game, window, "key", "Down Return"));
    // The race behind the menu was the first load of the bikes.
    std::string log = test_read_file(log_path);
    for (int frames = game.frames_now(), first = frames; count_of(log, "Loading bikes...") < 2; frames++) {
        ASSERT_TRUE(frames < first + 64 && game.wait_frames(frames, 1)) << "Start began no race; the log:\n" << log;
        log = test_read_file(log_path);
    }

    // The gate drops 13 to 15 s after the load: 24 frames are 18.75 s.
    ASSERT_TRUE(game.wait_frames(game.frames_now(), 24));
    ASSERT_TRUE(press(game, window, "keydown", "x"));
    std::vector<unsigned char> before = game.frame_now();
    ASSERT_TRUE(game.wait_frames(game.frames_now(), 8));
    EXPECT_TRUE(game.frame_now() != before) << "the race drew the same picture with the throttle open";
    ASSERT_TRUE(press(game, window, "keyup", "x"));

    // Esc opens the main menu (New Race focused); Quit is the last item; any
    // key but Esc on the exit page ends the game.
    ASSERT_TRUE(press(game, window, "key", "Escape"));
    ASSERT_TRUE(press(game, window, "key", "Down Down Down Down Down Down Down Down Return"));
    ASSERT_TRUE(send_keys(window, "key", "Return"));

    int status = 0;
    pid_t done = 0;
    auto end = std::chrono::steady_clock::now() + wait_limit;
    while ((done = waitpid(game.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        usleep(20000);
    ASSERT_EQ(done, game.pid) << "the game did not end after the exit page";
    game.pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    game.reader.join();
    EXPECT_FALSE(game.bad_header);

    // Shutdown wrote the settings: every setting, the window's among them.
    std::string config = test_read_file(config_path);
    EXPECT_NE(config, first_config);
    EXPECT_NE(config.find("video_mode=Windowed\n"), std::string::npos) << config;
    EXPECT_NE(config.find("xres=" + std::to_string(frame_width) + "\n"), std::string::npos) << config;
    EXPECT_NE(config.find("slot19=Human\n"), std::string::npos) << config;
}
