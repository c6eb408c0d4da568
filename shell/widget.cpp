// widget.cpp: the immediate-mode widget toolkit.
//
// Sections: theme and input codes; layout (the 4:3 box, screen layout,
// hit rectangles); drawing primitives; widgets; input; settings access.
//
// The 4:3 layout fits the largest 4:3 box centred in the window. With w, h
// the view's half extents at distance 1 and W, H the window's pixels:
//   wider than 4:3:  origin (-4h/3, h, -1), unit 2h/rows, P = H/rows,
//                    left margin (w - 4h/3) rows / 2h units;
//   otherwise:       origin (-w, 0.75w, -1), unit 1.5w/rows, P = 0.75W/rows,
//                    top margin (h - 0.75w) 2 rows / 3w units.
// A hit rectangle of width wd at cursor (cx, cy) with scale (sx, sy) is
// (int(cx sx), int((cy + 1) sy)) - (int(sx (cx + wd)), int(cy sy)).
#include "shell/widget.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/file.h"
#include "platform/event.h"
#include "platform/input.h"
#include "render/glcaps.h"
#include "shell/font.h"

// ---------------------------------------------------------------------------
// Theme and input codes

const float widget_width = 15.0f;
// Boxes reach this far beyond their inner width on each side, so two boxes that meet at a split
// keep twice this, 0.25 units, between their insides.
const float widget_border = 0.125f;
const widget_color widget_list_odd_colors[2] = {{0.2f, 0.2f, 0.2f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
const widget_color widget_list_even_colors[2] = {{0.3f, 0.3f, 0.3f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
const widget_color widget_normal_colors[2] = {{0.5f, 0.5f, 0.5f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
// Focus turns the normal look round: black text on a light, nearly opaque box instead of light
// text on a faint one.
const widget_color widget_focus_colors[2] = {{0.9f, 0.9f, 0.9f, 0.8f}, {0.0f, 0.0f, 0.0f, 1.0f}};
const widget_color widget_go_colors[2] = {{0.0f, 1.0f, 0.0f, 0.3f}, {0.9f, 0.9f, 0.9f, 0.8f}};
const widget_color widget_go_focus_colors[2] = {{0.0f, 1.0f, 0.0f, 0.8f}, {0.9f, 0.9f, 0.9f, 1.0f}};
const widget_color widget_info_box_color = {0.0f, 0.0f, 0.0f, 0.25f};
const widget_color widget_info_text_color = {0.9f, 0.9f, 0.9f, 1.0f};
const widget_color widget_ok_colors[2] = {{0.0f, 1.0f, 0.0f, 0.5f}, {0.9f, 0.9f, 0.9f, 1.0f}};
const widget_color widget_warn_colors[2] = {{1.0f, 0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f, 1.0f}};

// Set-1 scan codes (0x100 marks the extended keys) until the names are
// looked up.
int app_key_up = VREN_CODE_KEY + 0x148;
int app_key_down = VREN_CODE_KEY + 0x150;
int app_key_left = VREN_CODE_KEY + 0x14b;
int app_key_right = VREN_CODE_KEY + 0x14d;
int app_key_enter = VREN_CODE_KEY + 0x1c;
int app_key_keypad_enter = VREN_CODE_KEY + 0x11c;
int app_key_esc = VREN_CODE_KEY + 0x01;
int app_key_pause = VREN_CODE_KEY + 0x45;
// The mouse buttons have no row in widget_keys_init's table, so these two keep their values when
// the names are looked up.
int app_key_cursor_left = VREN_CODE_MOUSE_LEFT;
int app_key_cursor_right = VREN_CODE_MOUSE_RIGHT;
int app_key_page_up = VREN_CODE_KEY + 0x149;
int app_key_page_down = VREN_CODE_KEY + 0x151;

int app_cursor_x, app_cursor_y;

// Each row pairs a code variable with its key name, and a successful lookup overwrites the
// variable through the pointer.
void widget_keys_init()
{
    struct {
        int *code;
        const char *name;
    } keys[] = {{&app_key_up, "up"},
                {&app_key_down, "down"},
                {&app_key_left, "left"},
                {&app_key_right, "right"},
                {&app_key_enter, "enter"},
                {&app_key_keypad_enter, "keypad enter"},
                {&app_key_esc, "esc"},
                {&app_key_pause, "pause"},
                {&app_key_page_up, "page up"},
                {&app_key_page_down, "page down"}};
    for (auto &k : keys) {
        vren_code code;
        // A name the lookup does not know leaves the scan-code default in place, so the key still
        // has a code.
        if (vren_key_code_from_name(&code, k.name))
            *k.code = code;
    }
}

// ---------------------------------------------------------------------------
// Layout

float widget_view_half_width = 0.75f * 4.0f / 3.0f;
float widget_view_half_height = 0.75f;
int widget_window_width = 640;
int widget_window_height = 480;

// widget_begin_4x3 and widget_begin_screen read these values, so set them before a frame's first
// widget is laid out and again when the window or projection changes. Stale values would shift the
// hit rectangles away from what is drawn.
void widget_set_view(float half_width, float half_height, int window_width, int window_height)
{
    widget_view_half_width = half_width;
    widget_view_half_height = half_height;
    widget_window_width = window_width;
    widget_window_height = window_height;
}

void widget_overlay_projection(int window_width, int window_height)
{
    // At least one pixel each way keeps the division below and the frustum valid for a window of
    // zero size.
    int w = window_width > 0 ? window_width : 1, h = window_height > 0 ? window_height : 1;
    // The view is 1.5 high at distance 1 whatever the window, and only the width follows its
    // shape: 800 x 600 gives a half width of 1.0, 1920 x 1080 gives 1.333.
    float half_height = 0.75f, half_width = half_height * (float)w / (float)h;
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Near plane at 0.5: the overlay at distance 1 stays clear of it.
    glFrustum(-0.5 * half_width, 0.5 * half_width, -0.5 * half_height, 0.5 * half_height, 0.5, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Depth testing is still off on return, so a scene drawn afterwards has to switch it on for
    // itself.
    glDisable(GL_DEPTH_TEST);
    widget_set_view(half_width, half_height, w, h);
}

// GL sizes come from the view and pixel sizes from the window, so the two agree only while the
// view has the window's proportions. The negated comparisons in the guard also refuse NaN extents,
// which a plain <= 0 would let through.
int widget_layout_4x3(int rows, float half_width, float half_height, int window_width,
                      int window_height, widget_layout *out)
{
    *out = widget_layout{};
    // A minimised or degenerate window, or a view of no extent, has no box:
    // dividing by it would give infinite or negative sizes.
    if (rows <= 0 || !(half_width > 0) || !(half_height > 0) || window_width <= 0 || window_height <= 0)
        return 0;
    float w = half_width, h = half_height;
    // Height limits the box here. A 960 x 480 window with half extents 1.5 and 0.75 and 30 rows
    // gets a unit of 0.05, 16 pixels per unit and a left margin of 0.5 * 30 / 1.5 = 10 units, the
    // 160 pixels beside a 640 pixel box.
    if (w / h > 4.0f / 3.0f) {
        out->origin_x = -4.0f * h / 3.0f;
        out->origin_y = h;
        out->unit = 2.0f * h / (float)rows;
        out->pixels = (float)window_height / (float)rows;
        out->left_margin = (w - 4.0f * h / 3.0f) * (float)rows / (2.0f * h);
    } else {
        // Width limits the box here. A 640 x 960 window with half extents 0.5 and 0.75 and 30 rows
        // gets a unit of 0.025, 16 pixels per unit and a top margin of 0.375 * 60 / 1.5 = 15
        // units, or 240 pixels.
        out->origin_x = -w;
        out->origin_y = 0.75f * w;
        out->unit = 1.5f * w / (float)rows;
        out->pixels = 0.75f * (float)window_width / (float)rows;
        out->top_margin = (h - 0.75f * w) * 2.0f * (float)rows / (3.0f * w);
    }
    // At exactly 4:3 rounding can leave a margin a hair below zero.
    if (out->left_margin < 0)
        out->left_margin = 0;
    if (out->top_margin < 0)
        out->top_margin = 0;
    return 1;
}

// Leaves a matrix pushed that widget_end must pop. x and y are layout units from the box's
// top-left corner, so the first row that is fully visible has y = -1.
void widget_begin_4x3(int rows, float x, float y, widget_cursor *cursor_out, widget_scale *scale_out)
{
    widget_layout layout;
    // The result can be ignored: without a box the layout is all zeros, the drawing collapses to a
    // point and the hit rectangles come out empty.
    widget_layout_4x3(rows, widget_view_half_width, widget_view_half_height, widget_window_width,
                      widget_window_height, &layout);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Depth -1 is where the view's half extents hold. The order matters too: the scale has to come
    // before the move by x and y for those to count in layout units.
    glTranslatef(layout.origin_x, layout.origin_y, -1.0f);
    glScalef(layout.unit, layout.unit, 1.0f);
    glTranslatef(x, y, 0.0f);
    if (cursor_out) {
        // The GL origin starts at the box's corner but the cursor counts from the window's corner,
        // because mouse positions do; the margins make up the difference.
        cursor_out->x = x + layout.left_margin;
        cursor_out->y = y - layout.top_margin;
    }
    if (scale_out) {
        scale_out->sx = layout.pixels;
        scale_out->sy = -layout.pixels;
    }
}

// Uses the full window width rather than the 4:3 box and hands out no cursor, so what is drawn
// under it gets no hit rectangle from here. It needs a widget_end as well.
void widget_begin_screen(int rows)
{
    float w = widget_view_half_width, h = widget_view_half_height;
    float unit = rows > 0 && h > 0 ? 2.0f * h / (float)rows : 0.0f;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // The origin is the baseline of the top row, one unit below the upper edge: with a half height
    // of 0.75 and 30 rows the unit is 0.05 and the origin lies at y = 0.70.
    glTranslatef(-w, h - unit, -1.0f);
    glScalef(unit, unit, 1.0f);
}

void widget_end()
{
    // Selects the modelview stack again in case the drawing in between left another one current;
    // the pop must undo the push of the begin call.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void widget_cursor_move(widget_cursor *cursor, const widget_scale *scale, float dx, float dy)
{
    (void)scale;
    // The GL origin and the cursor have to move together, since one places the drawing and the
    // other the hit rectangle. A bare glTranslatef between widgets would separate them.
    glTranslatef(dx, dy, 0.0f);
    cursor->x += dx;
    cursor->y += dy;
}

widget_rect widget_rect_at(const widget_cursor *cursor, const widget_scale *scale, float width)
{
    // A negative width would put x1 left of x0; taken as 0 it gives an empty rectangle.
    if (width < 0)
        width = 0;
    widget_rect r;
    // At 16 pixels per unit a widget 15 wide at cursor (2, -3) gets x 32 to 272 and y 32 to 48.
    // The cursor sits on the baseline, so the top edge is y + 1, and the negative sy makes y0 the
    // smaller row.
    r.x0 = (int)(cursor->x * scale->sx);
    r.y0 = (int)((cursor->y + 1.0f) * scale->sy);
    r.x1 = (int)(scale->sx * (cursor->x + width));
    r.y1 = (int)(cursor->y * scale->sy);
    return r;
}

// Drawing is what refreshes a rectangle, so a widget that is no longer drawn keeps its last one
// and still takes clicks until this is called. With both edges at -1 the strict comparisons in
// widget_mouse_in_rect cannot succeed.
void widget_rect_clear(widget_rect *rect)
{
    rect->x0 = rect->y0 = rect->x1 = rect->y1 = -1;
}

// ---------------------------------------------------------------------------
// Drawing primitives

void widget_draw_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1)
{
    // Texturing and blending both end up off whatever they were before, so drawing that follows
    // must set the state it needs.
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    // With (x0, y0) as the top-left corner this order runs counter-clockwise, the front face by
    // OpenGL's default.
    glVertex2f(x0, y0);
    glVertex2f(x0, y1);
    glVertex2f(x1, y1);
    glVertex2f(x1, y0);
    glEnd();
    glDisable(GL_BLEND);
}

void widget_draw_rect_color(const widget_color *c, float x0, float y0, float x1, float y1)
{
    widget_draw_rect(c->r, c->g, c->b, c->a, x0, y0, x1, y1);
}

// (x0, y0) is the top-left, (x1, y1) the bottom-right corner (y up).
void widget_draw_frame(const widget_color *c, float x0, float y0, float x1, float y1)
{
    float b = widget_border;
    // The top and bottom strips include the corners and the side strips run only between them, so
    // no part of the border is covered twice by the strips.
    widget_draw_rect_color(c, x0 - b, y0 + b, x1 + b, y0);
    widget_draw_rect_color(c, x0 - b, y1, x1 + b, y1 - b);
    widget_draw_rect_color(c, x0 - b, y0, x0, y1);
    widget_draw_rect_color(c, x1, y0, x1 + b, y1);
    // This fill covers the border again, which makes the border of a translucent box stand out: at
    // alpha 0.25 the inside stays at 0.25 while the border reaches 1 - 0.75 * 0.75 = 0.4375.
    widget_draw_rect_color(c, x0 - b, y0 + b, x1 + b, y1 - b);
}

float widget_label_box_width(const char *text, float width)
{
    float tw = text ? text_width(text) : 0.0f;
    float w = width > tw ? width : tw;
    return w > 0 ? w : 0;
}

void widget_draw_label_box(const char *text, const widget_color *text_color,
                           const widget_color *box_color, float width, float align)
{
    float tw = text ? text_width(text) : 0.0f;
    // The box is never narrower than its text, so the slack w - tw below cannot be negative.
    float w = widget_label_box_width(text, width);
    widget_draw_frame(box_color, 0.0f, 1.0f, w, 0.0f);
    if (!text)
        return;
    glPushMatrix();
    // align shares out the slack: 0 is left, 1 is right, and 0.5 puts a text 4 wide in a box 10
    // wide 3 units in.
    glTranslatef((w - tw) * align, 0.0f, 0.0f);
    text_draw(text_color->r, text_color->g, text_color->b, text_color->a, text);
    glPopMatrix();
}

// ---------------------------------------------------------------------------
// Widgets

static const widget_color *widget_pair(int focused)
{
    return focused ? widget_focus_colors : widget_normal_colors;
}

static float widget_nonnegative(float v)
{
    // For boxes whose share of the width is used up by borders or a number column; they shrink to
    // their text instead of getting a negative width.
    return v > 0 ? v : 0;
}

void widget_draw_label(widget_button *button, int ignored, const widget_cursor *cursor,
                       const widget_scale *scale, float width, float align,
                       const widget_color *text_color, const widget_color *box_color)
{
    (void)ignored;
    // The rectangle is stored at draw time, so input handled before the next draw is tested
    // against what is on the screen now.
    button->rect = widget_rect_at(cursor, scale, width);
    widget_draw_label_box(button->label, text_color, box_color, width, align);
}

void widget_draw_button(widget_button *button, int focused, const widget_cursor *cursor,
                        const widget_scale *scale, float width, float align)
{
    const widget_color *pair = widget_pair(focused);
    button->rect = widget_rect_at(cursor, scale, width);
    widget_draw_label_box(button->label, &pair[1], &pair[0], width, align);
}

void widget_draw_button_flagged(widget_button *button, int focused, const widget_cursor *cursor,
                                const widget_scale *scale, float width, float align, int flags)
{
    // Focus wins over the row colours. Bit 0 of flags picks the odd shade, so a list can pass its
    // row index to get alternating rows.
    const widget_color *pair = focused ? widget_focus_colors
                               : (flags & 1) ? widget_list_odd_colors
                                             : widget_list_even_colors;
    button->rect = widget_rect_at(cursor, scale, width);
    widget_draw_label_box(button->label, &pair[1], &pair[0], width, align);
}

void widget_draw_option(widget_option *option, int focused, const widget_cursor *cursor,
                        const widget_scale *scale, float width, float align, float split)
{
    float b = widget_border;
    const widget_color *pair = widget_pair(focused);
    option->rect = widget_rect_at(cursor, scale, width);
    // The label box stops one border short of the split and the value box starts one border after
    // it, so their borders meet exactly at width * split.
    widget_draw_label_box(option->label, &widget_info_text_color, &widget_info_box_color,
                          widget_nonnegative(width * split - b), align);
    glPushMatrix();
    glTranslatef(width * split + b, 0.0f, 0.0f);
    widget_draw_label_box(widget_option_text(option), &pair[1], &pair[0],
                          widget_nonnegative(width * (1.0f - split) - b), align);
    glPopMatrix();
}

// Uses the same bar geometry as widget_draw_slider, in window pixels. With cursor x 2, width 15,
// split 0.5 and 16 pixels per unit the bar runs from (2 + 7.5 + 0.125) * 16 = 154 to 17 * 16 =
// 272.
void widget_slider_place(widget_slider *slider, const widget_cursor *cursor, const widget_scale *scale,
                         float width, float split)
{
    float b = widget_border;
    slider->rect = widget_rect_at(cursor, scale, width);
    slider->bar_x0 = (int)((cursor->x + width * split + b) * scale->sx);
    slider->bar_x1 = (int)((cursor->x + width) * scale->sx);
}

void widget_draw_slider(widget_slider *slider, int focused, const widget_cursor *cursor,
                        const widget_scale *scale, float width, float align, float split)
{
    float b = widget_border;
    const widget_color *pair = widget_pair(focused);
    char text[64];
    // Measures the maximum, or 1000.00 if that is larger, before formatting the value itself. The
    // number column then keeps its width while the value changes, and the label beside it does not
    // jump.
    snprintf(text, sizeof text, "%.2f", slider->max > 1000 ? slider->max : 1000.0);
    float tw = text_width(text);
    snprintf(text, sizeof text, "%.2f", slider->value);
    // An empty range would divide by zero, so it shows an empty bar; the next line clamps values
    // outside the range.
    double f = slider->max > slider->min ? (slider->value - slider->min) / (slider->max - slider->min) : 0.0;
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    widget_slider_place(slider, cursor, scale, width, split);

    // From the split leftwards come a border, the number column, two borders and then the label,
    // hence the three borders taken off here.
    widget_draw_label_box(slider->label, &widget_info_text_color, &widget_info_box_color,
                          widget_nonnegative(width * split - tw - 3 * b), align);
    glPushMatrix();
    glTranslatef(width * split - tw - b, 0.0f, 0.0f);
    widget_draw_label_box(text, &widget_info_text_color, &widget_info_box_color, tw, 1.0f);
    glPopMatrix();

    float bar0 = width * split + b;
    // In a widget too narrow for its bar the end is held at the start, which gives an empty bar
    // instead of a reversed one.
    float bar1 = width > bar0 ? width : bar0;
    widget_draw_frame(&pair[0], bar0, 1.0f, bar1, 0.0f);
    widget_draw_rect_color(&pair[1], bar0, 1.0f, bar0 + (bar1 - bar0) * (float)f, 0.0f);
}

void widget_draw_text_field(widget_text_field *field, int focused, const widget_cursor *cursor,
                            const widget_scale *scale, float width, float align, float split)
{
    float b = widget_border;
    const widget_color *pair = widget_pair(focused);
    field->rect = widget_rect_at(cursor, scale, width);
    widget_draw_label_box(field->label, &widget_info_text_color, &widget_info_box_color,
                          widget_nonnegative(width * split - b), align);
    glPushMatrix();
    glTranslatef(width * split + b, 0.0f, 0.0f);
    widget_draw_frame(&pair[0], 0.0f, 1.0f, widget_nonnegative(width * (1.0f - split) - b), 0.0f);
    // The caret is an opaque block, so it has to be drawn before the text or it would hide the
    // character it stands on.
    if (focused)
        widget_draw_caret(field, 0.5f, 0.5f, 0.5f, field->caret);
    text_draw(pair[1].r, pair[1].g, pair[1].b, pair[1].a, field->buffer);
    glPopMatrix();
}

// The block covers the character at position. With advances 0.5 and 0.6 for the text "ab",
// position 1 gives a block from 0.5 to 1.1.
void widget_draw_caret(const widget_text_field *field, float r, float g, float b, int position)
{
    int length = (int)strlen(field->buffer);
    if (position < 0 || position > length)
        return;
    float x0 = 0;
    // The cast keeps characters above 127 from becoming negative indexes where char is signed.
    for (int i = 0; i < position; i++)
        x0 += font_main.advance[(unsigned char)field->buffer[i]];
    // Behind the last character there is nothing to measure, so the block takes the width of a
    // space.
    unsigned char c = position < length ? (unsigned char)field->buffer[position] : ' ';
    float x1 = x0 + font_main.advance[c];
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glColor4f(r, g, b, 1.0f);
    glBegin(GL_QUADS);
    glVertex2f(x0, 0.0f);
    glVertex2f(x0, 1.0f);
    glVertex2f(x1, 1.0f);
    glVertex2f(x1, 0.0f);
    glEnd();
}

// ---------------------------------------------------------------------------
// Input

int widget_mouse_in_rect(const widget_rect *r)
{
    // All four edges are excluded, so two widgets that share an edge can never both be hit.
    return r->x0 < app_cursor_x && app_cursor_x < r->x1 && r->y0 < app_cursor_y && app_cursor_y < r->y1;
}

int widget_hit_test_list(const widget_rect *const *list)
{
    // Order decides between overlapping rectangles, and a null list counts as empty.
    for (int i = 0; list && list[i]; i++)
        if (widget_mouse_in_rect(list[i]))
            return i;
    return -1;
}

static int widget_is_activation(int key)
{
    // Space counts as activation for buttons and options, while widget_text_input takes it as a
    // character to type.
    return key == app_key_enter || key == app_key_keypad_enter || key == ' ';
}

int widget_button_activated(const widget_button *button, int key)
{
    // Keyboard activation looks at neither focus nor mouse, so the caller must pass such keys to
    // the focused button only; a click is checked against the rectangle.
    if (widget_is_activation(key))
        return 1;
    return key == app_key_cursor_left && widget_mouse_in_rect(&button->rect);
}

int widget_option_input(widget_option *option, int key)
{
    if (option->count <= 0)
        return option->value;
    int v = option->value;
    if (widget_is_activation(key) || key == app_key_right ||
        (key == app_key_cursor_left && widget_mouse_in_rect(&option->rect)))
        v++;
    else if (key == app_key_left)
        v--;
    // Kept before wrapping so the caller can tell a wrap from a step: with 3 choices, stepping
    // right from 2 stores 0 and returns 3, and stepping left from 0 stores 2 and returns -1.
    int stepped = v;
    if (v < 0)
        v = option->count - 1;
    else if (v >= option->count)
        v = 0;
    option->value = v;
    return stepped;
}

void widget_slider_input(widget_slider *slider, int key)
{
    double v;
    if (key == app_key_left) {
        v = slider->value - slider->step;
    } else if (key == app_key_right) {
        // The rectangle covers the label as well, so the bar is tested separately. A pick up to 15
        // pixels left of the bar gives a negative t, which the clamp below turns into the minimum.
        v = slider->value + slider->step;
    } else if ((key == app_key_cursor_left || key == widget_drag_code) && widget_mouse_in_rect(&slider->rect) &&
               slider->bar_x0 - 15 <= app_cursor_x && app_cursor_x <= slider->bar_x1 + 15) {
        if (slider->bar_x1 <= slider->bar_x0)
            return;  // a bar of no width has no position to pick
        double t = (double)(app_cursor_x - slider->bar_x0) / (double)(slider->bar_x1 - slider->bar_x0);
        // Rounds to the nearest step counted from min. For a range of 10 to 20 with step 2 and a
        // bar from 100 to 200, cursor 133 gives t = 0.33, 1.65 steps, rounded to 2, so 14.
        if (slider->step > 0)
            v = floor(t * (slider->max - slider->min) / slider->step + 0.5) * slider->step + slider->min;
        else
            v = slider->min + t * (slider->max - slider->min);
    } else {
        return;
    }
    // The bounds are narrowed to float along with the value, so a stored result compares equal to
    // a limit it was clamped to. widget_slider_set_from_string does the same.
    float f = (float)v, low = (float)slider->min, high = (float)slider->max;
    f = f < low ? low : f > high ? high : f;
    slider->value = f;
}

void widget_text_input(widget_text_field *field, int key)
{
    char *buf = field->buffer;
    int length = (int)strlen(buf);
    // The buffer may have become shorter since the last key, so the caret is brought back into the
    // text before it is used as an index.
    if (field->caret > length)
        field->caret = length;
    if (field->caret < 0)
        field->caret = 0;
    if (key == app_key_left) {
        if (field->caret > 0)
            field->caret--;
        return;
    }
    if (key == app_key_right) {
        if (field->caret < length)
            field->caret++;
        return;
    }
    if (key == 8) {
        if (field->caret > 0) {
            field->caret--;
            // After the caret steps back this count includes the terminator: for "abc" with the
            // caret at 2 it moves "c" and the zero, leaving "ac".
            memmove(buf + field->caret, buf + field->caret + 1, (size_t)(length - field->caret));
        }
        return;
    }
    if (key == 127) {
        // Removes the character under the caret, which stays where it is; the terminator moves
        // along here too.
        if (field->caret < length)
            memmove(buf + field->caret, buf + field->caret + 1, (size_t)(length - field->caret));
        return;
    }
    // Only printable ASCII is typed. A caret at max_length has no cell left, as the last byte of
    // the buffer is kept for the terminator.
    if (key < 32 || key > 126 || field->caret >= field->max_length)
        return;
    int at = field->caret;
    if (field->insert == 1) {
        // Shifts from the end so nothing is overwritten before it is copied. A full field loses
        // its last character: "abcd" with max_length 4, caret 1 and key x becomes "axbc".
        for (int i = field->max_length - 1; i > at; i--)
            buf[i] = buf[i - 1];
        buf[field->max_length] = 0;
    }
    // When overwriting at the end of the text this replaces the terminator, and the string still
    // ends because the rest of the buffer is kept zero.
    buf[at] = (char)key;
    field->caret = at + 1;
}

// ---------------------------------------------------------------------------
// Settings access

int widget_option_set_by_name(widget_option *option, const char *text)
{
    for (int i = 0; i < option->count; i++) {
        // The match is exact, case included, and the first of equal names wins. Null choices are
        // skipped, and without a match the current value stays.
        if (option->choices[i] && strcmp(option->choices[i], text) == 0) {
            option->value = i;
            return 1;
        }
    }
    return 0;
}

// The program's own scanf reads the number: it refuses "nan" and "inf",
// which would otherwise slip past the clamp.
int widget_slider_set_from_string(widget_slider *slider, const char *text)
{
    file_stream *s = file_open_memory(text, strlen(text), 0);
    if (!s)
        return 0;
    float v;
    int got = file_scanf(s, "%f", &v);
    file_close(s);
    // A failed read or a result that is not finite leaves the slider's old value in place.
    if (got != 1 || !std::isfinite(v))
        return 0;
    float low = (float)slider->min, high = (float)slider->max;
    slider->value = v < low ? low : v > high ? high : v;
    return 1;
}

int widget_text_set(widget_text_field *field, const char *text)
{
    size_t n = strlen(text);
    if (n > (size_t)field->max_length)
        n = (size_t)field->max_length;
    // memcpy requires that text does not overlap the field's own buffer. A text longer than
    // max_length is cut off.
    memcpy(field->buffer, text, n);
    // Clears everything behind the text, the terminator included; typing over the end in
    // widget_text_input relies on these zeros.
    memset(field->buffer + n, 0, (size_t)field->max_length + 1 - n);
    if (field->caret > (int)n)
        field->caret = (int)n;
    return 1;
}

const char *widget_option_text(const widget_option *option)
{
    // A stray index or a null choice also gives an empty string, so widget_draw_option always has
    // a text to draw.
    if (option->value < 0 || option->value >= option->count || !option->choices[option->value])
        return "";
    return option->choices[option->value];
}
