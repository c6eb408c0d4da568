// editor_view_test.cpp: the built game with --editor as a player uses it:
// Tab from the race into the editor's top view, one stroke of the Raise
// brush with the mouse, and the drawn ground changes under it.
//
// The game runs with --warp and --record-video, so the frames on its
// standard output show what is drawn; input goes to its window alone
// (xdotool), each group followed by a few frames.
#include <gtest/gtest.h>

#include <signal.h>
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

struct editor_game : test_game_frames {
    editor_game() : test_game_frames(frame_width, frame_height) {}
    int wait_frames(int count) { return wait_more(count); }
    // The picture once two frames in a row are the same (the ground
    // textures have settled around the mouse); empty when it never settles.
    std::vector<unsigned char> settled()
    {
        std::vector<unsigned char> last = frame_now();
        for (int k = 0; k < 60; k++) {
            if (!wait_frames(1))
                return {};
            std::vector<unsigned char> now = frame_now();
            if (now == last)
                return now;
            last = now;
        }
        return {};
    }
};


int send(editor_game &game, const std::string &command)
{
    if (!test_xdotool(command))
        return 0;
    return game.wait_frames(4);
}

// Pixels that differ in the map part of the picture (right of the panel).
int map_differences(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    int n = 0;
    for (int y = 0; y < frame_height; y++)
        for (int x = frame_width / 3; x < frame_width; x++) {
            size_t i = 3 * ((size_t)y * frame_width + x);
            n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
        }
    return n;
}

} // namespace

TEST(EditorView, TabIntoTheEditorAndRaiseTheGround)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no generated data";
    std::string home = test_temp_dir();
    ASSERT_TRUE(test_write_file(home + "/Korvane/config", "video_mode=Windowed\nxres=" + std::to_string(frame_width) +
                                                              "\nyres=" + std::to_string(frame_height) + "\n"));
    editor_game game;
    ASSERT_TRUE(game.launch(home, {"--editor", "--track", "tracks/ashgrove", "--nosound", "--warp", "--record-video"}));

    ASSERT_TRUE(game.wait_frames(1)) << "the game drew no frame";
    std::string window = game.find_window();
    ASSERT_FALSE(window.empty()) << "no window of the game found";

    // Esc closes the main menu; Tab goes from the rider's view to the editor.
    ASSERT_TRUE(send(game, "key --window " + window + " Escape"));
    std::vector<unsigned char> race = game.frame_now();
    ASSERT_TRUE(send(game, "key --window " + window + " Tab"));
    ASSERT_TRUE(send(game, "mousemove --window " + window + " 220 120"));
    std::vector<unsigned char> before = game.settled();
    ASSERT_FALSE(before.empty()) << "the editor view never settled";
    EXPECT_GT(map_differences(race, before), frame_width * frame_height / 4) << "Tab showed no new view";

    // One stroke of Raise, the first mode, where the mouse rests.
    ASSERT_TRUE(send(game, "mousedown --window " + window + " 1"));
    ASSERT_TRUE(game.wait_frames(4));
    ASSERT_TRUE(send(game, "mouseup --window " + window + " 1"));
    std::vector<unsigned char> after = game.settled();
    ASSERT_FALSE(after.empty()) << "the editor view never settled after the stroke";
    EXPECT_GT(map_differences(before, after), 50) << "the stroke left the drawn ground as it was";
}
