// The widget toolkit without a display: the 4:3 layout and hit rectangles,
// and the input and settings rules of options, sliders and text fields.
#include <gtest/gtest.h>

#include <cstring>

#include "shell/widget.h"

namespace {

// Options built on this list have valid values 0 to 2.
const char *const three[] = {"A", "B", "C"};

widget_rect rect(int x0, int y0, int x1, int y1)
{
    return widget_rect{x0, y0, x1, y1};
}

TEST(WidgetOption, SteppingWrapsAndTellsThatItWrapped)
{
    // Starting on the last choice makes the first step right wrap. The two wrap results equal the
    // value the step would have reached without wrapping: 2 + 1 = 3 going right, 0 - 1 = -1 going
    // left.
    widget_option o = {"O", three, 3, 2, rect(-1, -1, -1, -1)};
    EXPECT_EQ(widget_option_input(&o, app_key_right), 3);
    EXPECT_EQ(o.value, 0);
    EXPECT_EQ(widget_option_input(&o, app_key_left), -1);
    EXPECT_EQ(o.value, 2);
    EXPECT_EQ(widget_option_input(&o, ' '), 3);
    EXPECT_EQ(o.value, 0);
    EXPECT_EQ(widget_option_input(&o, 'x'), 0);  // no step
    EXPECT_EQ(o.value, 0);
    // With no choices there is nothing to wrap around to, so a step must neither divide by the
    // count nor leave -1 behind.
    widget_option empty = {"E", nullptr, 0, 0, rect(-1, -1, -1, -1)};
    widget_option_input(&empty, app_key_left);
    EXPECT_EQ(empty.value, 0);
}

TEST(WidgetOption, AClickStepsOnlyStrictlyInsideTheRect)
{
    widget_option o = {"O", three, 3, 0, rect(10, 20, 110, 40)};
    struct {
        // The first four points lie on one edge each (x 10, x 110, y 20, y 40) and miss. The last
        // two are the innermost corner pixels, and each steps the value from 0 to 1.
        int x, y, value;
    } clicks[] = {{10, 30, 0}, {110, 30, 0}, {50, 20, 0}, {50, 40, 0}, {11, 21, 1}, {109, 39, 1}};
    for (auto &c : clicks) {
        o.value = 0;
        // The click position is not an argument: it is read from these globals, so they must be
        // set before the input call.
        app_cursor_x = c.x;
        app_cursor_y = c.y;
        widget_option_input(&o, app_key_cursor_left);
        EXPECT_EQ(o.value, c.value) << c.x << "," << c.y;
    }
}

TEST(WidgetOption, SetByNameIsExactAndCaseSensitive)
{
    widget_option o = {"O", three, 3, 1, rect(-1, -1, -1, -1)};
    EXPECT_EQ(widget_option_set_by_name(&o, "c"), 0);
    EXPECT_EQ(o.value, 1);
    EXPECT_EQ(widget_option_set_by_name(&o, "C"), 1);
    EXPECT_EQ(o.value, 2);
}

TEST(WidgetHit, ListReturnsTheFirstRectHoldingTheMouse)
{
    widget_rect a = rect(0, 0, 10, 10), b = rect(5, 5, 20, 20), hidden = rect(-1, -1, -1, -1);
    // The null pointer ends the list. The hidden rect can't be hit but still takes index 0, so a
    // is 1 and b is 2. At (7, 7) both a and b hold the mouse and the earlier one wins; at x 15
    // only b does; x 20 is b's own edge and misses.
    const widget_rect *list[] = {&hidden, &a, &b, nullptr};
    app_cursor_x = 7;
    app_cursor_y = 7;
    EXPECT_EQ(widget_hit_test_list(list), 1);
    app_cursor_x = 15;
    EXPECT_EQ(widget_hit_test_list(list), 2);
    app_cursor_x = 20;
    EXPECT_EQ(widget_hit_test_list(list), -1);
    const widget_rect *none[] = {nullptr};
    EXPECT_EQ(widget_hit_test_list(none), -1);
}

// A slider of 0..10 with its bar from pixel 100 to 200.
widget_slider bar_slider(double step)
{
    // The value starts at 5, away from both limits, so a click that is refused can be told from
    // one that lands on an end.
    widget_slider s = {"S", 5, step, 0, 10, rect(0, 0, 300, 20), 100, 200};
    return s;
}

TEST(WidgetSlider, ClicksNearTheBarAndTheirValues)
{
    struct {
        int x;
        int code;
        // Compared exactly, so the 3.7f below matters: (137 - 100) / 100 * 10 has to arrive
        // rounded to float, which differs from the double 3.7.
        double value;
    } cases[] = {
        {90, app_key_cursor_left, 0},     // 10 px left of the bar: the minimum
        {80, app_key_cursor_left, 5},     // 20 px left: nothing
        {137, app_key_cursor_left, 3.7f}, // 37 % along
        {215, widget_drag_code, 10},      // dragged 15 px past the end: the maximum
        {216, widget_drag_code, 5},
        {150, 'a', 5},
    };
    for (auto &c : cases) {
        widget_slider s = bar_slider(0.1);
        app_cursor_x = c.x;
        // Every x in the table and this y lie inside the rect, so a refused click is refused for
        // its distance from the bar.
        app_cursor_y = 10;
        widget_slider_input(&s, c.code);
        EXPECT_EQ(s.value, c.value) << c.x;
    }
}

TEST(WidgetSlider, KeysStepAndClamp)
{
    widget_slider s = bar_slider(1);
    // One step of 1 would give 10.5, which clamps to 10; below, 0.5 - 1 = -0.5 clamps to 0.
    s.value = 9.5;
    widget_slider_input(&s, app_key_right);
    EXPECT_EQ(s.value, 10);
    s.value = 0.5;
    widget_slider_input(&s, app_key_left);
    EXPECT_EQ(s.value, 0);
    // A click outside the rect does nothing even when over the bar's x.
    app_cursor_x = 150;
    // The rect ends at y 20. Had the click counted, x 150 would have set the value to 5.
    app_cursor_y = 25;
    widget_slider_input(&s, app_key_cursor_left);
    EXPECT_EQ(s.value, 0);
}

TEST(WidgetSlider, SetFromStringClampsAndRefusesNonNumbers)
{
    widget_slider s = {"S", 50, 1, 0, 100, rect(-1, -1, -1, -1), 0, 0};
    // Clamping still counts as success: the result tells whether the text was a number, not
    // whether it was in range.
    EXPECT_EQ(widget_slider_set_from_string(&s, "5000"), 1);
    EXPECT_EQ(s.value, 100);
    // The C library's number parsing accepts "nan" and "inf", so a successful parse is not enough.
    // Infinities are refused rather than clamped to a limit.
    for (const char *bad : {"abc", "nan", "inf", "-inf", ""}) {
        s.value = 50;
        EXPECT_EQ(widget_slider_set_from_string(&s, bad), 0) << bad;
        EXPECT_EQ(s.value, 50) << bad;
    }
    EXPECT_EQ(widget_slider_set_from_string(&s, "12.25"), 1);
    EXPECT_EQ(s.value, 12.25);
}

// The field points into the fixture's own buffer, so a copied fixture would still edit the
// original's text. The buffer holds 5 characters and the terminator.
struct field_fixture {
    char buffer[6];
    widget_text_field field;
    field_fixture(const char *text, int caret, int insert)
    {
        memset(buffer, 0, sizeof buffer);
        field = {"F", 5, buffer, 0, insert, rect(-1, -1, -1, -1)};
        widget_text_set(&field, text);
        // Set after the text, so the caret a case asks for holds whatever widget_text_set does to
        // it.
        field.caret = caret;
    }
};

TEST(WidgetText, EditingRules)
{
    struct {
        const char *text;
        // A key is a full int and must not be cut to a byte: 300 would become 44 and type a comma.
        int caret, insert, key;
        const char *after;
        int caret_after;
    } cases[] = {
        {"abcde", 2, 1, 'X', "abXcd", 3},  // insert into a full field pushes the last out
        {"abcde", 5, 1, 'X', "abcde", 5},  // at the end of a full field nothing is typed
        {"abc", 1, 1, 'X', "aXbc", 2},
        {"abc", 1, 0, 'X', "aXc", 2},      // overwrite
        {"abc", 3, 0, 'X', "abcX", 4},
        {"abc", 0, 1, 8, "abc", 0},        // Backspace at 0
        {"abc", 2, 1, 8, "ac", 1},
        {"abc", 1, 1, 127, "ac", 1},       // Delete
        {"abc", 3, 1, 127, "abc", 3},
        {"abc", 1, 1, 300, "abc", 1},      // codes above 255
        {"abc", 1, 1, 200, "abc", 1},      // not printable
        {"abc", 0, 1, -1, "abc", 0},
    };
    for (auto &c : cases) {
        field_fixture f(c.text, c.caret, c.insert);
        widget_text_input(&f.field, c.key);
        EXPECT_STREQ(f.buffer, c.after) << c.text << " key " << c.key;
        EXPECT_EQ(f.field.caret, c.caret_after) << c.text << " key " << c.key;
        EXPECT_EQ(f.buffer[5], 0);
    }
    field_fixture f("ab", 1, 1);
    widget_text_input(&f.field, app_key_left);
    widget_text_input(&f.field, app_key_left);
    EXPECT_EQ(f.field.caret, 0);
    // The caret stops at the text's length, 2, not at the field's capacity of 5.
    for (int i = 0; i < 4; i++)
        widget_text_input(&f.field, app_key_right);
    EXPECT_EQ(f.field.caret, 2);
}

TEST(WidgetText, SetCutsAndZeroFills)
{
    field_fixture f("xxxxx", 0, 1);
    widget_text_set(&f.field, "abcdefgh");
    EXPECT_STREQ(f.buffer, "abcde");
    widget_text_set(&f.field, "ab");
    // Comparing all 6 bytes looks past the first terminator, where "cde" from the longer text
    // would otherwise remain unnoticed.
    EXPECT_EQ(std::string(f.buffer, 6), std::string("ab\0\0\0\0", 6));
}

TEST(WidgetButton, ActivatedByKeysAndAStrictlyInsideClick)
{
    widget_button b = {"B", rect(0, 0, 10, 10)};
    EXPECT_TRUE(widget_button_activated(&b, app_key_enter));
    EXPECT_TRUE(widget_button_activated(&b, app_key_keypad_enter));
    EXPECT_TRUE(widget_button_activated(&b, ' '));
    EXPECT_FALSE(widget_button_activated(&b, 'a'));
    app_cursor_x = 5;
    // y 10 is the rect's bottom edge and misses; 9 is the last row inside.
    app_cursor_y = 10;
    EXPECT_FALSE(widget_button_activated(&b, app_key_cursor_left));
    app_cursor_y = 9;
    EXPECT_TRUE(widget_button_activated(&b, app_key_cursor_left));
}

// The menu's 25-row layout in three window shapes, with the view's half
// extents in the window's proportions: the box is 640 x 480 at the left, a
// centred 960 x 720 in a wide window, a centred 800 x 600 in a square one.
TEST(WidgetLayout, HitRectanglesOfTheFourByThreeBox)
{
    // A row is the box height / 25 and the rects are 15 such units wide. For 1280 x 720 the left
    // edge is (1280 - 960) / 2 = 160, a row is 28.8, the right edge 160 + 15 * 28.8 = 592, and the
    // last row starts at 24 * 28.8 = 691.2.
    struct {
        int w, h;
        widget_rect first, last;
    } cases[] = {
        {640, 480, {0, 0, 288, 19}, {0, 460, 288, 480}},
        {1280, 720, {160, 0, 592, 28}, {160, 691, 592, 720}},
        {800, 800, {0, 100, 360, 124}, {0, 676, 360, 700}},
    };
    for (auto &c : cases) {
        widget_layout layout;
        ASSERT_TRUE(widget_layout_4x3(25, (float)c.w / (float)c.h, 1.0f, c.w, c.h, &layout));
        // Cursor units are rows, with y falling downwards and naming a row's lower edge; the
        // negative y scale turns that into pixels counted from the top. In the square window the
        // top margin is 100 / 24 rows, so the first row ends at 100 + 24 = 124.
        widget_cursor cursor = {layout.left_margin, -1.0f - layout.top_margin};
        widget_scale scale = {layout.pixels, -layout.pixels};
        widget_rect r = widget_rect_at(&cursor, &scale, 15);
        // Truncation toward zero may land one pixel off a float's exact value.
        EXPECT_NEAR(r.x0, c.first.x0, 1) << c.w;
        EXPECT_NEAR(r.y0, c.first.y0, 1) << c.w;
        EXPECT_NEAR(r.x1, c.first.x1, 1) << c.w;
        EXPECT_NEAR(r.y1, c.first.y1, 1) << c.w;
        cursor.y = -25.0f - layout.top_margin;
        r = widget_rect_at(&cursor, &scale, 15);
        EXPECT_NEAR(r.y0, c.last.y0, 1) << c.w;
        EXPECT_NEAR(r.y1, c.last.y1, 1) << c.w;
    }
}

TEST(WidgetLayout, NarrowShortAndEmptyWindowsGiveNoNegativeSizes)
{
    struct {
        float hw, hh;
        int w, h;
        int ok;
    } cases[] = {
        {0.01f, 1, 4, 400, 1}, {100, 1, 4000, 40, 1}, {1, 1, 1, 1, 1},
        {1, 1, 0, 480, 0},     {1, 1, 640, 0, 0},     {0, 1, 640, 480, 0}, {1, -1, 640, 480, 0},
    };
    for (auto &c : cases) {
        // Not initialised here, so the layout call has to fill each field read below even when it
        // returns 0.
        widget_layout l;
        EXPECT_EQ(widget_layout_4x3(25, c.hw, c.hh, c.w, c.h, &l), c.ok) << c.w << "x" << c.h;
        EXPECT_GE(l.pixels, 0);
        EXPECT_GE(l.unit, 0);
        EXPECT_GE(l.left_margin, 0);
        EXPECT_GE(l.top_margin, 0);
        widget_cursor cursor = {l.left_margin, -1 - l.top_margin};
        widget_scale scale = {l.pixels, -l.pixels};
        widget_rect r = widget_rect_at(&cursor, &scale, 15);
        // Equality is allowed because a tiny window can shrink a rect to nothing; it must not turn
        // inside out.
        EXPECT_LE(r.x0, r.x1);
        EXPECT_LE(r.y0, r.y1);
        EXPECT_GE(r.x0, 0);
        EXPECT_GE(r.y0, 0);
    }
    EXPECT_EQ(widget_label_box_width(nullptr, -3), 0);
}

TEST(WidgetSlider, BarEndsFollowTheSplit)
{
    widget_slider s = {"S", 0, 1, 0, 10, rect(-1, -1, -1, -1), 0, 0};
    widget_cursor cursor = {2, -3};
    widget_scale scale = {20, -20};
    widget_slider_place(&s, &cursor, &scale, 15, 0.5f);
    // The bar starts after the label's half of the 15 columns plus a gap of 0.125: 9.625 * 20 =
    // 192.5, cut to 192. It ends with the row at (2 + 15) * 20 = 340.
    EXPECT_EQ(s.bar_x0, (int)((2 + 7.5f + 0.125f) * 20));
    EXPECT_EQ(s.bar_x1, 340);
    EXPECT_EQ(s.rect.x0, 40);
    EXPECT_EQ(s.rect.y0, 40);
    EXPECT_EQ(s.rect.y1, 60);
}

}  // namespace
