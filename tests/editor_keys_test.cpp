// editor_keys_test.cpp: the editor's input: the key echo, Tab handed back,
// the panel taking keys and clicks under the mouse, the drag of a slider
// only while the mouse stays on it, the shortcuts (zoom within its bounds,
// modes with their commit, Strength), and panning with the right button.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "editor/brush.h"
#include "editor/editor.h"
#include "editor/keys.h"
#include "support/editor_fixture.h"

namespace {

class EditorKeys : public EditorGround {
protected:
    void SetUp() override
    {
        EditorGround::SetUp();
        // A slider row where the draw would put it, and the panel area.
        editor_strength.rect = {0, 0, 100, 20};
        editor_strength.bar_x0 = 10, editor_strength.bar_x1 = 90;
        editor_dummy.rect = {0, 0, 110, 256};
        editor_save_button.rect = {0, 30, 100, 50};
    }
    void mouse(int x, int y)
    {
        app_cursor_x = x;
        app_cursor_y = y;
    }
};

TEST_F(EditorKeys, KeyEcho)
{
    struct {
        int code;
        const char *text;
    } cases[] = {{'a', "Pressed 0x61 ('a')"}, {'7', "Pressed 0x37 ('7')"}, {'[', "Pressed 0x5b ('[')"},
                 {' ', "Pressed 0x20 (' ')"},  {1, "Pressed 0x01"},        {200, "Pressed 0xc8"}};
    for (const auto &c : cases) {
        char out[64];
        editor_key_echo(out, sizeof out, c.code);
        EXPECT_STREQ(out, c.text);
    }
    mouse(200, 200);
    EXPECT_EQ(editor_key_event('q', 1), 0); // no meaning, but echoed
    EXPECT_STREQ(editor.status, "Pressed 0x71 ('q')");
}

TEST_F(EditorKeys, TabGoesBackToTheGame)
{
    mouse(200, 200);
    EXPECT_EQ(editor_key_event(9, 1), 0);
    EXPECT_STREQ(editor.status, "OK");
}

TEST_F(EditorKeys, KeysOverThePanelGoToTheWidget)
{
    t->modified = 0;
    mouse(50, 10); // over "Strength"
    double strength = editor_strength.value;
    EXPECT_EQ(editor_key_event('s', 1), 1);
    EXPECT_STRNE(editor.status, "Saved!");
    EXPECT_EQ(editor_key_event(app_key_right, 1), 1);
    EXPECT_DOUBLE_EQ(editor_strength.value, strength + 0.25);
    // A click between widgets lands on the panel, not the map.
    mouse(50, 100);
    editor.mode = EDITOR_MODE_RAISE;
    std::vector<float> before = heights();
    EXPECT_EQ(editor_key_event(app_key_cursor_left, 1), 0);
    EXPECT_EQ(editor.held, (int)EDITOR_HELD_WIDGET + (int)EDITOR_W_DUMMY);
    for (int k = 0; k < 40; k++)
        editor_frame_update();
    editor_key_event(app_key_cursor_left, 0);
    EXPECT_EQ(heights(), before);
}

TEST_F(EditorKeys, ASliderDragsOnlyWhileTheMouseStaysOnIt)
{
    mouse(10, 10);
    editor_key_event(app_key_cursor_left, 1);
    EXPECT_DOUBLE_EQ(editor_strength.value, -5);
    mouse(90, 10);
    editor_frame_update();
    EXPECT_DOUBLE_EQ(editor_strength.value, 5);
    mouse(50, 60); // off the slider, still over the panel
    editor_frame_update();
    EXPECT_DOUBLE_EQ(editor_strength.value, 5);
    mouse(50, 10); // back on it
    editor_frame_update();
    EXPECT_DOUBLE_EQ(editor_strength.value, 0);
    editor_key_event(app_key_cursor_left, 0);
}

TEST_F(EditorKeys, ZoomStaysWithinItsBounds)
{
    mouse(200, 200);
    editor_zoom.value = 1;
    for (int k = 0; k < 20; k++)
        editor_key_event('=', 1);
    EXPECT_DOUBLE_EQ(editor_zoom.value, 11);
    for (int k = 0; k < 100000; k++)
        editor_key_event('=', 1);
    EXPECT_DOUBLE_EQ(editor_zoom.value, EDITOR_ZOOM_LIMIT);
    float x, z;
    editor_screen_to_world(0, 0, &x, &z);
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(z));
    EXPECT_GT(editor_pixel_size(), 0);
    for (int k = 0; k < 100; k++)
        editor_key_event('-', 1);
    EXPECT_DOUBLE_EQ(editor_zoom.value, -3);
}

TEST_F(EditorKeys, NumberKeysChangeModeAndCommit)
{
    mouse(200, 200);
    editor.mode = EDITOR_MODE_RAISE;
    editor_brush_apply();
    ASSERT_EQ(editor.reference_stale, 1);
    editor_key_event('2', 1);
    EXPECT_EQ(editor.mode, EDITOR_MODE_SNAP);
    EXPECT_EQ(editor.reference_stale, 0);
    EXPECT_STREQ(editor.status, "OK");
    EXPECT_EQ(editor.undo_levels, 2);

    editor_snap_apply();
    editor_key_event('2', 1); // the same mode: no commit, the echo stays
    EXPECT_EQ(editor.reference_stale, 1);
    EXPECT_STREQ(editor.status, "Pressed 0x32 ('2')");
    editor_key_event('9', 1);
    EXPECT_EQ(editor.mode, EDITOR_MODE_TIMING_GATE);

    editor_key_event(']', 1);
    EXPECT_DOUBLE_EQ(editor_strength.value, 3.25);
    editor_strength.value = 5;
    editor_key_event(']', 1);
    EXPECT_DOUBLE_EQ(editor_strength.value, 5);
}

TEST_F(EditorKeys, ArrowsAndTheRightButtonPan)
{
    mouse(200, 200);
    editor_key_event(app_key_right, 1);
    EXPECT_FLOAT_EQ(editor.centre_x, 12); // a quarter of 16 ft at Zoom 0
    editor_key_event(app_key_up, 1);
    EXPECT_FLOAT_EQ(editor.centre_z, 4);

    float x0, z0;
    editor_screen_to_world(200, 200, &x0, &z0);
    editor_key_event(app_key_cursor_right, 1);
    mouse(232, 168);
    editor_frame_update();
    editor_key_event(app_key_cursor_right, 0);
    float x1, z1;
    editor_screen_to_world(232, 168, &x1, &z1);
    EXPECT_FLOAT_EQ(x1, x0); // the ground follows the mouse
    EXPECT_FLOAT_EQ(z1, z0);
}

} // namespace
