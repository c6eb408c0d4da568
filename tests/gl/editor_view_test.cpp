// editor_view_test.cpp: the built game with --editor as a player uses it:
// Tab from the race into the editor's top view, one stroke of the Raise
// brush with the mouse, and the drawn ground changes under it, under
// every terrain rendering method.
//
// The game runs with --warp and --record-video, so the frames on its
// standard output show what is drawn; input goes to its window alone
// (xdotool), each group followed by a few frames.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// The map part of the picture (right of the panel). Frames come bottom row
// first; window row y is frame row frame_height - 1 - y.
const int map_left = frame_width / 3;

// Pixels that differ in the map part of the picture.
int map_differences(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    int n = 0;
    for (int y = 0; y < frame_height; y++)
        for (int x = map_left; x < frame_width; x++) {
            size_t i = 3 * ((size_t)y * frame_width + x);
            n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
        }
    return n;
}

// The mouse rests here while the brush strokes; the brush's outer radius
// is 64 window pixels (the "Radius" default).
const int cursor_x = 220, cursor_y = 120, brush_radius = 64;

int near_brush(int x, int frame_row, int margin)
{
    int dx = x - cursor_x, dy = (frame_height - 1 - frame_row) - cursor_y;
    return dx * dx + dy * dy <= (brush_radius + margin) * (brush_radius + margin);
}

// Map pixels well away from the brush that changed by more than a few
// levels in some channel, and how many such pixels were looked at.
void changed_away_from_brush(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, int *changed,
                             int *looked)
{
    *changed = *looked = 0;
    for (int y = 0; y < frame_height; y++)
        for (int x = map_left; x < frame_width; x++) {
            if (near_brush(x, y, 8))
                continue;
            size_t i = 3 * ((size_t)y * frame_width + x);
            int d = 0;
            for (int c = 0; c < 3; c++)
                d = std::max(d, std::abs((int)a[i + c] - (int)b[i + c]));
            *changed += d > 12;
            (*looked)++;
        }
}

// Colour statistics of the drawn ground: brightness (mean of the channels),
// the red and blue means relative to green (the hue of grass and dirt,
// whatever the light's strength), and the green channel's spread relative
// to its mean (the texture and the shading).
struct ground_look {
    double brightness, red_to_green, blue_to_green, green_spread;
};

ground_look look_of(const std::vector<unsigned char> &frame, int inside_brush)
{
    double sum[3] = {0, 0, 0}, green_squares = 0;
    int n = 0;
    for (int y = 0; y < frame_height; y++)
        for (int x = map_left; x < frame_width; x++) {
            if (inside_brush != near_brush(x, y, 0))
                continue;
            size_t i = 3 * ((size_t)y * frame_width + x);
            for (int c = 0; c < 3; c++)
                sum[c] += frame[i + c];
            green_squares += (double)frame[i + 1] * frame[i + 1];
            n++;
        }
    ground_look look{};
    if (n == 0 || sum[1] <= 0)
        return look;
    double green = sum[1] / n;
    look.brightness = (sum[0] + sum[1] + sum[2]) / (3.0 * n);
    look.red_to_green = sum[0] / sum[1];
    look.blue_to_green = sum[2] / sum[1];
    look.green_spread = std::sqrt(std::max(0.0, green_squares / n - green * green)) / green;
    return look;
}

std::string look_text(const ground_look &l)
{
    char text[160];
    snprintf(text, sizeof text, "brightness %.1f, red/green %.3f, blue/green %.3f, green spread %.3f", l.brightness,
             l.red_to_green, l.blue_to_green, l.green_spread);
    return text;
}

// The same ground under another terrain method: the same hue, a texture as
// rich, and a brightness within what per-pixel lighting (which adds the
// global ambient light) makes of it.
void expect_same_ground(const ground_look &got, const ground_look &want, const std::string &what)
{
    EXPECT_NEAR(got.red_to_green, want.red_to_green, 0.08) << what << ": " << look_text(got) << " against "
                                                           << look_text(want);
    EXPECT_NEAR(got.blue_to_green, want.blue_to_green, 0.08) << what << ": " << look_text(got) << " against "
                                                             << look_text(want);
    EXPECT_GT(got.brightness, want.brightness * 0.7) << what << ": " << look_text(got) << " against "
                                                     << look_text(want);
    EXPECT_LT(got.brightness, want.brightness * 1.4) << what << ": " << look_text(got) << " against "
                                                     << look_text(want);
    EXPECT_GT(got.green_spread, want.green_spread * 0.6) << what << ": " << look_text(got) << " against "
                                                         << look_text(want);
    EXPECT_LT(got.green_spread, want.green_spread * 1.6) << what << ": " << look_text(got) << " against "
                                                         << look_text(want);
}

// What one stroke shows under one terrain method.
struct stroke_pictures {
    std::vector<unsigned char> before, after;
    std::string log;
};

// Starts the game with the method, Tabs from the race into the editor and
// strokes once with Raise, the first mode, where the mouse rests.
void stroke_once(const std::string &method, stroke_pictures *out)
{
    std::string home = test_temp_dir();
    ASSERT_TRUE(test_write_file(home + "/Korvane/config", "video_mode=Windowed\nxres=" + std::to_string(frame_width) +
                                                              "\nyres=" + std::to_string(frame_height) +
                                                              "\nrender_texture=" + method + "\n"));
    editor_game game;
    ASSERT_TRUE(game.launch(home, {"--editor", "--track", "tracks/ashgrove", "--nosound", "--warp", "--record-video"}));

    ASSERT_TRUE(game.wait_frames(1)) << "the game drew no frame";
    std::string window = game.find_window();
    ASSERT_FALSE(window.empty()) << "no window of the game found";

    // Esc closes the main menu; Tab goes from the rider's view to the editor.
    ASSERT_TRUE(send(game, "key --window " + window + " Escape"));
    std::vector<unsigned char> race = game.frame_now();
    ASSERT_TRUE(send(game, "key --window " + window + " Tab"));
    ASSERT_TRUE(send(game, "mousemove --window " + window + " " + std::to_string(cursor_x) + " " +
                               std::to_string(cursor_y)));
    out->before = game.settled();
    ASSERT_FALSE(out->before.empty()) << "the editor view never settled";
    EXPECT_GT(map_differences(race, out->before), frame_width * frame_height / 4) << "Tab showed no new view";

    ASSERT_TRUE(send(game, "mousedown --window " + window + " 1"));
    ASSERT_TRUE(game.wait_frames(4));
    ASSERT_TRUE(send(game, "mouseup --window " + window + " 1"));
    out->after = game.settled();
    ASSERT_FALSE(out->after.empty()) << "the editor view never settled after the stroke";
    out->log = test_read_file(home + "/Korvane/lastlog.txt");
}

} // namespace

// Every terrain method shows the edited ground as the processor's
// compositor (the default method) does: the stroke raises a lit hill under
// the brush, the ground elsewhere stays as it was, and the colours keep the
// tiles' hue and texture.
TEST(EditorView, TabIntoTheEditorAndRaiseTheGround)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no generated data";
    struct method_case {
        const char *method, *reported;
    };
    const method_case cases[] = {
        {"Software", "Terrain texture rendering with TexSubImage"},
        {"Hardware/Copy", "Terrain texture rendering with CopyTexSubImage"},
        {"Hardware/Direct", "Terrain texture rendering with framebuffer objects"},
        {"Shaders/Copy", "Terrain texture rendering with CopyTexSubImage"},
        {"Shaders/Direct", "Terrain texture rendering with framebuffer objects"},
    };
    ground_look reference_map{}, reference_hill{};
    for (const method_case &c : cases) {
        SCOPED_TRACE(c.method);
        stroke_pictures p;
        stroke_once(c.method, &p);
        if (HasFatalFailure())
            return;
        ASSERT_NE(p.log.find(c.reported), std::string::npos) << "the game drew with another method";

        EXPECT_GT(map_differences(p.before, p.after), 50) << "the stroke left the drawn ground as it was";
        int changed = 0, looked = 0;
        changed_away_from_brush(p.before, p.after, &changed, &looked);
        EXPECT_LT(changed, looked / 100) << "the stroke changed the ground far from the brush";

        ground_look map = look_of(p.after, 0), hill = look_of(p.after, 1);
        if (&c == &cases[0]) {
            reference_map = map;
            reference_hill = hill;
            continue;
        }
        expect_same_ground(look_of(p.before, 0), reference_map, "the ground before the stroke");
        expect_same_ground(map, reference_map, "the ground away from the brush after the stroke");
        expect_same_ground(hill, reference_hill, "the raised ground under the brush");
    }
}
