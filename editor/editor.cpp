// editor.cpp: the editor's record, opening and closing, the view maths and
// the drawing of view 2 with its side panel.
//
// The panel runs down the left edge, 20 layout units wide, one unit being
// 1/64 of the window height: the sixteen mode buttons, the brush settings of
// every mode, read-outs, the rows of the current mode, the world position
// under the mouse and the status line. Hidden rows get their rectangles
// cleared, so only the current mode's widgets can take the focus; the
// "dummy" widget covers the whole panel so that clicks between widgets
// never reach the map.
#include "editor/editor.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/texture.h"
#include "editor/brush.h"
#include "editor/edfile.h"
#include "editor/gradient.h"
#include "editor/place.h"
#include "render/ground.h"
#include "render/lighting.h"
#include "render/model_draw.h"
#include "render/scene.h"
#include "render/shader.h"
#include "shell/app.h"
#include "shell/view.h"
#include "shell/widget.h"
#include "world/billboard.h"
#include "world/statue.h"
#include "world/terrain.h"

// The one record that opening, closing, the view maths and the drawing share. editor_open zeroes
// and refills it, and editor_draw then reads it every frame, taking over the window size first
// because the conversions between pixels and world points depend on it. The widgets below are
// separate globals, so their settings outlive a close and carry over to the next track.
editor_state editor;
// Starting values for view maths used before the first frame; editor_draw replaces each one once
// the widget code reports a positive size.
int editor_window_width = 640, editor_window_height = 480;

// Kept in the order of the EDITOR_MODE_ enum: the position here is the mode number and also the
// button's focus index.
static const char *const editor_mode_labels[EDITOR_MODE_COUNT] = {
    "Raise", "Lower", "Smooth", "Smudge", "Snap", "Gradient Linear Paint", "Gradient Linear Add",
    "Gradient Radial Paint", "Gradient Radial Add", "Gradient Placement", "Gradient Edit", "Timing Gate",
    "Billboards", "Statues", "Tilemap Edit", "Decals"};

widget_button editor_mode_buttons[EDITOR_MODE_COUNT] = {
    {editor_mode_labels[0], {}},  {editor_mode_labels[1], {}},  {editor_mode_labels[2], {}},
    {editor_mode_labels[3], {}},  {editor_mode_labels[4], {}},  {editor_mode_labels[5], {}},
    {editor_mode_labels[6], {}},  {editor_mode_labels[7], {}},  {editor_mode_labels[8], {}},
    {editor_mode_labels[9], {}},  {editor_mode_labels[10], {}}, {editor_mode_labels[11], {}},
    {editor_mode_labels[12], {}}, {editor_mode_labels[13], {}}, {editor_mode_labels[14], {}},
    {editor_mode_labels[15], {}}};

static const char *const submode_choices[] = {"Assign", "Raise Only", "Lower Only"};
static const char *const segment_choices[] = {"Line", "Curve"};
static const char *const orientation_choices[] = {"Copy", "Random", "Flow", "Flow2", "Uphill"};
static const char *const hide_choices[] = {"No", "Yes"};

// The choice index is compared with the EDITOR_SUBMODE_ values, so the texts must stay in that
// enum's order.
widget_option editor_submode = {"SubMode", submode_choices, 3, 0, {}};
widget_button editor_save_button = {"Save", {}};
// The value is an exponent. At 1 the window height spans half the ground's extent, at -3 eight
// times the extent, at 8 one 256th of it.
widget_slider editor_zoom = {"Zoom", 1, 0.125, -3, 8, {}, 0, 0};
// Also an exponent: the panel shows 2^value, so the initial 3 reads 8.000 and the range -5 to 5
// runs from 1/32 to 32.
widget_slider editor_strength = {"Strength", 3, 0.25, -5, 5, {}, 0, 0};
widget_slider editor_focus_slider = {"Focus", 0.5, 0.03125, 0, 1, {}, 0, 0};
// Measured in window pixels, not feet: the same setting covers less ground as the view zooms in.
// editor_pixel_size gives the factor.
widget_slider editor_radius = {"Radius", 64, 1, 1, 128, {}, 0, 0};
widget_slider editor_billboard_spacing = {"Spacing", 1, 0.25, 0.25, 1000, {}, 0, 0};
widget_slider editor_height = {"Height", 0, 0.25, -50, 50, {}, 0, 0};
widget_button editor_new_gradient_button = {"New Gradient", {}};
widget_button editor_copy_gradient_button = {"Copy Gradient", {}};
widget_option editor_segment_type = {"Segment Type", segment_choices, 2, 0, {}};
widget_slider editor_granularity = {"Granularity", 0, 0.0625, 0, 1, {}, 0, 0};
widget_button editor_set_from_terrain_button = {"Set From Terrain", {}};
widget_button editor_flatten_button = {"Flatten", {}};
widget_button editor_set_switch_button = {"Set AI Switch Point", {}};
widget_button editor_clear_switch_button = {"Clear AI Switch Point", {}};
// The upper limit of 255 holds until editor_open replaces it with the last plain tile of the
// loaded ground.
widget_slider editor_tile = {"Tile", 0, 1, 0, 255, {}, 0, 0};
widget_slider editor_decal_spacing = {"Spacing", 0.75, 0.0625, 0.25, 4, {}, 0, 0};
widget_option editor_orientation = {"Orientation", orientation_choices, 5, 2, {}};
widget_option editor_hide_different = {"Hide different", hide_choices, 2, 0, {}};
widget_button editor_dummy = {"dummy", {}};

// The position in the list is the widget's focus index, so the order here must follow the
// EDITOR_W_ enum exactly. The caller supplies room for all widgets plus the closing null.
void editor_panel_rects(const widget_rect *list[EDITOR_WIDGET_COUNT + 1])
{
    for (int i = 0; i < EDITOR_MODE_COUNT; i++)
        list[i] = &editor_mode_buttons[i].rect;
    const widget_rect *rest[] = {&editor_submode.rect,
                                 &editor_save_button.rect,
                                 &editor_zoom.rect,
                                 &editor_strength.rect,
                                 &editor_focus_slider.rect,
                                 &editor_radius.rect,
                                 &editor_billboard_spacing.rect,
                                 &editor_height.rect,
                                 &editor_new_gradient_button.rect,
                                 &editor_copy_gradient_button.rect,
                                 &editor_segment_type.rect,
                                 &editor_granularity.rect,
                                 &editor_set_from_terrain_button.rect,
                                 &editor_flatten_button.rect,
                                 &editor_set_switch_button.rect,
                                 &editor_clear_switch_button.rect,
                                 &editor_tile.rect,
                                 &editor_decal_spacing.rect,
                                 &editor_orientation.rect,
                                 &editor_hide_different.rect,
                                 &editor_dummy.rect};
    // This catches a widget that was added to the enum but not to the list, or the reverse. Two
    // swapped entries still pass, and the focus index would then name the wrong widget.
    static_assert(EDITOR_MODE_COUNT + sizeof rest / sizeof rest[0] == EDITOR_WIDGET_COUNT, "every widget listed");
    for (size_t i = 0; i < sizeof rest / sizeof rest[0]; i++)
        list[EDITOR_MODE_COUNT + i] = rest[i];
    // The null ends the list for callers that walk it without a count.
    list[EDITOR_WIDGET_COUNT] = nullptr;
}

static void editor_clear_all_rects()
{
    const widget_rect *list[EDITOR_WIDGET_COUNT + 1];
    editor_panel_rects(list);
    // The list hands out const pointers, but they point at this file's own writable widgets, so
    // casting the const away is allowed here.
    for (int i = 0; i < EDITOR_WIDGET_COUNT; i++)
        widget_rect_clear(const_cast<widget_rect *>(list[i]));
}

// ---------------------------------------------------------------------------
// Opening and closing

int editor_plain_tile_max(const terrain *t)
{
    // Counts tiles from 0 up to the first one whose transition does not name the tile itself in
    // both bytes. For tile 5 a code of 0x050500 gives 5 and 5 and the count goes on; if tile 6 has
    // 0x020100, the scan ends with n = 6 and the result is 5.
    int n = 0;
    while (n < t->tile_count && n < TILE_MAX) {
        int code = t->tile_transition[n];
        if (((code >> 16) & 0xff) != n || ((code >> 8) & 0xff) != n)
            break;
        n++;
    }
    // With no plain tile, or just one, the result is 0, so the Tile slider's limit can't go
    // negative.
    return n - 1 > 0 ? n - 1 : 0;
}

// Prepares the record for a newly loaded ground. The order matters: the gradient array must be set
// up before "edinfo" is read into it, and the terrain must already be loaded, since its extent and
// tile codes are read here.
void editor_open(vren_window *window, terrain *t)
{
    // Closing comes before the memset, which would otherwise wipe the pointers to the undo buffers
    // and gradients before they were freed.
    if (editor.open)
        editor_close();
    memset(&editor, 0, sizeof editor);
    editor.open = 1;
    // 1.
    editor.selected_gate = -1;
    // Zero is a valid index, so "none" has to be written as -1 after the memset. The billboard,
    // statue and decal selections keep the 0 it gave them.
    editor.selected_gradient = -1;
    editor.selected_point = -1;
    editor.last_billboard = -1;
    editor.focus = -1;
    // A position far outside any window, so the first real mouse position is bound to differ from
    // it.
    editor.focus_mouse_x = -1000000;
    // 2.
    editor.window = window;
    editor.ground = t;
    editor.centre_x = t->extent / 2;
    editor.centre_z = t->extent / 2;
    // 3.
    array_init(&editor.gradients, sizeof(editor_gradient));
    // 4, 5. The loaded ground is the first undo level; the reference copy
    // and the levels' buffers come with the first edit.
    editor.undo_levels = 1;
    editor.reference_stale = 0;
    // 6.
    editor_tile.max = editor_plain_tile_max(t);
    // The slider may still hold a tile from the previous track. With a new limit of 12, an old
    // value of 40 becomes 12.
    if (editor_tile.value > editor_tile.max)
        editor_tile.value = editor_tile.max;
    // The widgets outlive the record, so rectangles from an earlier session could still be hit
    // before the panel is drawn again.
    editor_clear_all_rects();
    // 7, 8.
    editor_edinfo_read();
    editor_set_status("OK");
}

void editor_close()
{
    // Makes a second close, or one without an open, do nothing.
    if (!editor.open)
        return;
    // The undo steps and gradients belong to the editor and are released here; the terrain belongs
    // to the caller, so its pointer is merely dropped.
    editor_undo_free();
    editor_gradients_free();
    editor.open = 0;
    editor.ground = nullptr;
}

int editor_view_active()
{
    // Both tests are needed: the editor stays open while the user has switched to another view.
    return editor.open && app_view == VIEW_EDITOR;
}

void editor_set_status(const char *text)
{
    // Keeps the pointer, not a copy of the text. Pass a literal or a buffer that lives until the
    // next status is set.
    editor.status = text;
}

// ---------------------------------------------------------------------------
// View maths

float editor_pixel_size()
{
    // A height of zero counts as 1 to avoid dividing by zero. With an extent of 1024, Zoom 1 and a
    // height of 512, a pixel is 1024 / (2 x 512) = 1 foot; Zoom 3 makes it 0.25.
    float h = editor_window_height > 0 ? (float)editor_window_height : 1.0f;
    return editor.ground->extent / (exp2f((float)editor_zoom.value) * h);
}

float editor_marker_size()
{
    // One hundredth of the extent at Zoom 0, halved by each further step, so markers keep their
    // size on screen until they reach the floor of 1 foot. For an extent of 1024, Zoom 1 gives
    // 5.12 and Zoom 4 gives 1 instead of 0.64.
    float m = 0.01f * editor.ground->extent / exp2f((float)editor_zoom.value);
    return m > 1 ? m : 1;
}

void editor_screen_to_world(int px, int py, float *x, float *z)
{
    // Both axes are divided by the height, so pixels stay square and a wider window shows more
    // ground. In a 640 x 480 window with an extent of 960 and Zoom 1, the scale is 480 and pixel
    // (560, 240) lies 240 feet to the right of the centre.
    float w = (float)(editor_window_width / 2), hh = (float)(editor_window_height / 2);
    float h = editor_window_height > 0 ? (float)editor_window_height : 1.0f;
    float scale = editor.ground->extent / exp2f((float)editor_zoom.value);
    *x = ((float)px - w) / h * scale + editor.centre_x;
    *z = ((float)py - hh) / h * scale + editor.centre_z;
}

void editor_cursor_world(float *x, float *z)
{
    editor_screen_to_world(app_cursor_x, app_cursor_y, x, z);
}

float editor_terrain_height_at(const terrain *t, float x, float z)
{
    return terrain_height_at(t, x, z);
}

// ---------------------------------------------------------------------------
// Drawing

void editor_draw_ring(float x, float z, float radius, float width)
{
    // The width straddles the radius: radius 10 and width 2 fill the band from 9 to 11.
    float inner = radius - width / 2, outer = radius + width / 2;
    glBegin(GL_QUAD_STRIP);
    // Sixty-four steps make the full turn; the 65th pair repeats the first, because a quad strip
    // does not close itself.
    for (int i = 0; i <= 64; i++) {
        float a = (float)i * (float)M_PI / 32;
        glVertex3f(x + sinf(a) * inner, 0, z + cosf(a) * inner);
        glVertex3f(x + sinf(a) * outer, 0, z + cosf(a) * outer);
    }
    glEnd();
}

static void editor_draw_brush()
{
    float x, z;
    editor_cursor_world(&x, &z);
    glDisable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    float radii[2] = {editor_brush_inner_radius(), editor_brush_radius()};
    // With Focus at 0 the loop starts at the outer radius and leaves out the inner circle.
    for (int k = editor_focus_slider.value > 0 ? 0 : 1; k < 2; k++) {
        glBegin(GL_LINE_LOOP);
        for (int i = 0; i < 64; i++) {
            float a = (float)i * (float)M_PI / 32;
            glVertex3f(x + sinf(a) * radii[k], 0, z + cosf(a) * radii[k]);
        }
        glEnd();
    }
}

static void editor_draw_snap_square()
{
    terrain *t = editor.ground;
    float x, z;
    editor_cursor_world(&x, &z);
    // Finds the snap cell: the sample spacing doubled until it reaches the brush amount, at most
    // level + 1 times. With a spacing of 1, an amount of 8 gives a cell of 8, and an amount of 10
    // gives 16.
    float s = editor_brush_amount();
    int k = 0;
    while (k < t->level + 1 && t->spacing * (float)(1 << k) < s)
        k++;
    float b = t->spacing * (float)(1 << k);
    // floorf rounds down on both sides of zero, so cells line up across it: with a cell of 8, x =
    // 13 starts at 8 and x = -3 at -8.
    float x0 = floorf(x / b) * b, z0 = floorf(z / b) * b;
    glDisable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glBegin(GL_LINE_LOOP);
    glVertex3f(x0, 0, z0);
    glVertex3f(x0 + b, 0, z0);
    glVertex3f(x0 + b, 0, z0 + b);
    glVertex3f(x0, 0, z0 + b);
    glEnd();
}

static void editor_draw_statue_wireframes()
{
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glColor3f(0, 0, 0);
    for (int i = 0; i < statues.count; i++) {
        const statue *s = statue_at(i);
        // A statue without a model has nothing to outline.
        if (!s->model)
            continue;
        const float *r = s->rotation;
        // OpenGL takes matrices column by column while the rotation is stored row by row, so it is
        // transposed here. Passed on unchanged, it would turn the model the opposite way. The last
        // four numbers are the position.
        const float m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, s->x, s->y, s->z, 1};
        glPushMatrix();
        glMultMatrixf(m);
        model_draw_wireframe(s->model);
        glPopMatrix();
    }
}

static void editor_draw_tile_preview(int tile)
{
    int index = tile < 0 ? 0 : tile > 255 ? 255 : tile;
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    // GL_REPLACE shows the tile in its own colours. The mode is global state, so GL_MODULATE is
    // put back below for drawing that relies on glColor.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // An index past the tile table binds texture 0 rather than reading beyond the array.
    glBindTexture(GL_TEXTURE_2D, index < TILE_MAX ? (GLuint)ground_data.tile_texture[index] : 0);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(0, 1);
    glTexCoord2f(0, 1), glVertex2f(0, 0);
    glTexCoord2f(1, 1), glVertex2f(1, 0);
    glTexCoord2f(1, 0), glVertex2f(1, 1);
    glEnd();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
}

// One row: the cursor moves down 1.5 units first.
static void panel_row(widget_cursor *c, const widget_scale *s)
{
    widget_cursor_move(c, s, 0, -1.5f);
}

static void panel_info(widget_cursor *c, const widget_scale *s, const char *text)
{
    panel_row(c, s);
    widget_draw_label_box(text, &widget_info_text_color, &widget_info_box_color, 20, 0);
}

static void panel_button(widget_cursor *c, const widget_scale *s, widget_button *b, int index, int current)
{
    panel_row(c, s);
    // The current mode's button stays lit even when the mouse is elsewhere.
    widget_draw_button(b, editor.focus == index || current, c, s, 20, 0);
}

static void panel_option(widget_cursor *c, const widget_scale *s, widget_option *o, int index)
{
    panel_row(c, s);
    widget_draw_option(o, editor.focus == index, c, s, 20, 0, 0.5f);
}

static void panel_slider(widget_cursor *c, const widget_scale *s, widget_slider *o, int index)
{
    panel_row(c, s);
    widget_draw_slider(o, editor.focus == index, c, s, 20, 0, 0.5f);
}

// Draws the rows from top to bottom and, in the same pass, sets the widgets' rectangles for hit
// testing. One cursor serves both, so each row's place depends on the rows before it.
static void editor_draw_panel()
{
    int H = editor_window_height;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Puts the origin in the window's top left corner; the scale below then makes 64 units fill
    // the height, with rows going down into negative y.
    glTranslatef(-render_half_width, render_half_height, -1);
    float unit = 2 * render_half_height / 64;
    glScalef(unit, unit, 1);
    // Layout units to pixels. The y factor is negative because pixels count downwards: at a height
    // of 480 a unit is 7.5 pixels, and a row step of -1.5 becomes 11.25 pixels down.
    widget_scale scale = {(float)H / 64, -(float)H / 64};
    widget_cursor cursor = {0, 0};
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);

    // 1. The panel area.
    editor_dummy.rect = {0, 0, (int)(20.0f * (float)H / 64), H};
    // 2. Background.
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBegin(GL_QUADS);
    glColor4f(0, 0, 0, 0.5f);
    glVertex2f(0, 0), glVertex2f(21, 0), glVertex2f(21, -64), glVertex2f(0, -64);
    // A second quad whose left edge keeps the half-black colour and whose right edge is fully
    // transparent, which fades the panel out over a quarter unit.
    glVertex2f(21, 0), glVertex2f(21, -64);
    glColor4f(0, 0, 0, 0);
    glVertex2f(21.25f, -64), glVertex2f(21.25f, 0);
    glEnd();

    // 3, 4.
    widget_cursor_move(&cursor, &scale, 0.5f, 0);
    for (int i = 0; i < EDITOR_MODE_COUNT; i++)
        panel_button(&cursor, &scale, &editor_mode_buttons[i], i, editor.mode == i);
    panel_option(&cursor, &scale, &editor_submode, EDITOR_W_SUBMODE);
    panel_button(&cursor, &scale, &editor_save_button, EDITOR_W_SAVE, 0);
    panel_slider(&cursor, &scale, &editor_zoom, EDITOR_W_ZOOM);
    panel_slider(&cursor, &scale, &editor_strength, EDITOR_W_STRENGTH);
    panel_slider(&cursor, &scale, &editor_focus_slider, EDITOR_W_FOCUS);
    panel_slider(&cursor, &scale, &editor_radius, EDITOR_W_RADIUS);

    // 5.
    char text[256];
    float p = editor_pixel_size();
    // The outer radius in feet, then the inner one in brackets: Radius 64 and Focus 0.5 at 0.5
    // feet per pixel read "32.00 (16.00)".
    snprintf(text, sizeof text, "Actual Radius: %.2f (%.2f)", editor_radius.value * p,
             editor_radius.value * editor_focus_slider.value * p);
    panel_info(&cursor, &scale, text);
    snprintf(text, sizeof text, "Actual Strength: %.3f", exp2(editor_strength.value));
    panel_info(&cursor, &scale, text);

    // 6. The rows of the current mode; the others' rectangles are cleared.
    widget_rect *mode_rects[] = {&editor_billboard_spacing.rect,       &editor_height.rect,
                                 &editor_new_gradient_button.rect,     &editor_copy_gradient_button.rect,
                                 &editor_segment_type.rect,            &editor_granularity.rect,
                                 &editor_set_from_terrain_button.rect, &editor_flatten_button.rect,
                                 &editor_set_switch_button.rect,       &editor_clear_switch_button.rect,
                                 &editor_tile.rect,                    &editor_decal_spacing.rect,
                                 &editor_orientation.rect,             &editor_hide_different.rect};
    // This must come before the switch, which draws the current mode's rows and gives them their
    // rectangles again. A new mode-specific widget has to join the list above, or its old
    // rectangle keeps taking the mouse in other modes.
    for (widget_rect *r : mode_rects)
        widget_rect_clear(r);
    switch (editor.mode) {
    case EDITOR_MODE_BILLBOARDS: {
        panel_slider(&cursor, &scale, &editor_billboard_spacing, EDITOR_W_BILLBOARD_SPACING);
        panel_slider(&cursor, &scale, &editor_height, EDITOR_W_HEIGHT);
        const billboard *b = billboard_at(editor.selected_billboard);
        // A missing billboard and a texture without a name both end up as "[none]".
        const char *name = b ? texture_name_by_id(b->texture) : nullptr;
        panel_info(&cursor, &scale, name && name[0] ? name : "[none]");
        break;
    }
    case EDITOR_MODE_GRADIENT_PLACEMENT:
        panel_button(&cursor, &scale, &editor_new_gradient_button, EDITOR_W_NEW_GRADIENT, 0);
        panel_button(&cursor, &scale, &editor_copy_gradient_button, EDITOR_W_COPY_GRADIENT, 0);
        // The row appears only while a gradient is selected, so the rows below shift. The length
        // is measured in plan, without height: from (0, 0) to (30, 40) it reads 50.00.
        if (const editor_gradient *g = editor_gradient_selected()) {
            float dx = g->end_x - g->start_x, dz = g->end_z - g->start_z;
            snprintf(text, sizeof text, "Length: %.2f", sqrtf(dx * dx + dz * dz));
            panel_info(&cursor, &scale, text);
        }
        break;
    case EDITOR_MODE_GRADIENT_EDIT: {
        panel_option(&cursor, &scale, &editor_segment_type, EDITOR_W_SEGMENT_TYPE);
        panel_slider(&cursor, &scale, &editor_granularity, EDITOR_W_GRANULARITY);
        // Leaves one empty row between the settings and the buttons.
        widget_cursor_move(&cursor, &scale, 0, -1.5f);
        panel_button(&cursor, &scale, &editor_set_from_terrain_button, EDITOR_W_SET_FROM_TERRAIN, 0);
        panel_button(&cursor, &scale, &editor_flatten_button, EDITOR_W_FLATTEN, 0);
        // The read-outs need both a selected gradient and a selected point; without a point the
        // rows are left out.
        const editor_profile_point *pt = editor_gradient_point(editor_gradient_selected(), editor.selected_point);
        if (pt) {
            float slope = editor_gradient_slope_at_point(editor.selected_point);
            // A slope that is infinite or not a number is shown as 0.000.
            snprintf(text, sizeof text, "Slope: %.3f", std::isfinite(slope) ? slope : 0.0f);
            panel_info(&cursor, &scale, text);
            snprintf(text, sizeof text, "Height: %.2f", pt->height);
            panel_info(&cursor, &scale, text);
        }
        break;
    }
    case EDITOR_MODE_TIMING_GATE:
        panel_info(&cursor, &scale, editor_gate_switch_text());
        panel_button(&cursor, &scale, &editor_set_switch_button, EDITOR_W_SET_SWITCH, 0);
        panel_button(&cursor, &scale, &editor_clear_switch_button, EDITOR_W_CLEAR_SWITCH, 0);
        break;
    case EDITOR_MODE_TILEMAP:
        panel_slider(&cursor, &scale, &editor_tile, EDITOR_W_TILE);
        // The preview is 4 units high and grows upwards from the cursor, so moving down 4.5 leaves
        // half a unit of space below the slider.
        widget_cursor_move(&cursor, &scale, 0, -4.5f);
        // The push and pop keep the fourfold scale from reaching the rows that follow.
        glPushMatrix();
        glScalef(4, 4, 1);
        editor_draw_tile_preview((int)floor(editor_tile.value));
        glPopMatrix();
        widget_cursor_move(&cursor, &scale, 0, -0.5f);
        break;
    case EDITOR_MODE_DECALS:
        panel_slider(&cursor, &scale, &editor_decal_spacing, EDITOR_W_DECAL_SPACING);
        panel_option(&cursor, &scale, &editor_orientation, EDITOR_W_ORIENTATION);
        panel_option(&cursor, &scale, &editor_hide_different, EDITOR_W_HIDE_DIFFERENT);
        break;
    default: break;
    }

    // 7.
    float x, z;
    editor_cursor_world(&x, &z);
    // Printed as x, ground height, z.
    snprintf(text, sizeof text, "%.2f %.2f %.2f", x, editor_terrain_height_at(editor.ground, x, z), z);
    panel_info(&cursor, &scale, text);
    panel_info(&cursor, &scale, editor.status ? editor.status : "OK");
    glDisable(GL_BLEND);
}

void editor_draw()
{
    terrain *t = editor.ground;
    if (!editor.open || !t)
        return;
    // Taken over before anything else, as the mouse position and the panel layout are worked out
    // from these. A size not yet known leaves the previous one in place.
    int W = editor_window_width = widget_window_width > 0 ? widget_window_width : editor_window_width;
    int H = editor_window_height = widget_window_height > 0 ? widget_window_height : editor_window_height;
    float Z = exp2f((float)editor_zoom.value);

    // 1. The ground refines around the mouse.
    float cx, cz;
    editor_cursor_world(&cx, &cz);
    ground_data.camera_pos[0] = cx, ground_data.camera_pos[1] = 0, ground_data.camera_pos[2] = cz;
    ground_data.view_dir[0] = ground_data.view_dir[1] = ground_data.view_dir[2] = 0;
    for (int i = 0; i < 8; i++)
        groundtex_update(t);

    // 2. Orthographic over the window.
    glViewport(0, 0, W, H);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-render_half_width, render_half_width, -render_half_height, render_half_height, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    if (render_use_shaders) {
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        shader_set_envmat(identity);
    }

    // 3.
    glEnable(GL_DEPTH_TEST);
    // The ground passes whatever the depth buffer holds, but the depth test stays enabled because
    // OpenGL writes no depth without it, and the statues are tested against that depth later.
    glDepthFunc(GL_ALWAYS);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    // Tips the world so that height points at the viewer and growing z runs down the screen, as
    // editor_screen_to_world assumes.
    glRotatef(90, 1, 0, 0);
    glTranslatef(0, -1, 0);
    // World feet to view units, the inverse of the mouse conversion; change both together or
    // markers drift away from the cursor. With a half height of 1, an extent of 1000 and Z = 2 the
    // scale is 0.004, so 500 feet fill the height of 2.
    float scale = 2 * Z * render_half_height / t->extent;
    glScalef(scale, scale, scale);
    glTranslatef(-editor.centre_x, 0, -editor.centre_z);

    // 4. Ground.
    int finest = ground_finest_level;
    // The finest level is a global shared with other drawing, so it is changed for this one call
    // and restored right after.
    if (editor.mode != EDITOR_MODE_DECALS)
        ground_finest_level = 6;
    ground_draw(t);
    ground_finest_level = finest;

    // 5. Light and statues.
    const lighting *l = &track_lighting;
    // The fourth component of 0 makes the sun a direction, not a place. OpenGL transforms it by
    // the modelview matrix in force at the call, so this has to follow the setup of the view
    // above.
    const float sun[4] = {l->sun_vector[0], l->sun_vector[1], l->sun_vector[2], 0};
    const float ambient[4] = {l->ambient[0], l->ambient[1], l->ambient[2], 1};
    const float colour[4] = {l->sun_color[0], l->sun_color[1], l->sun_color[2], 1};
    const float global_ambient[4] = {l->global_ambient[0], l->global_ambient[1], l->global_ambient[2], 1};
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
    glLightfv(GL_LIGHT0, GL_SPECULAR, colour);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global_ambient);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    // Statues need real depth sorting, unlike the ground and the markers.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_ALPHA_TEST);
    // Texels with alpha below 0.75 are dropped entirely, so the see-through parts of a texture
    // write no depth either.
    glAlphaFunc(GL_GEQUAL, 0.75f);
    editor_draw_statue_wireframes();
    const float above[3] = {0, 1000, 0};
    statue_draw_all(above);
    glDisable(GL_ALPHA_TEST);
    // Markers are drawn flat at height 0; without this, higher ground would hide them.
    glDepthFunc(GL_ALWAYS);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);

    // 6. The current mode's markers.
    int mode = editor.mode;
    // Relies on the gradient modes being neighbours in the enum; a mode inserted between these two
    // would show the gradient lines as well.
    if (mode >= EDITOR_MODE_LINEAR_PAINT && mode <= EDITOR_MODE_GRADIENT_EDIT)
        for (int i = 0; i < editor.gradients.count; i++)
            editor_draw_gradient_line(i);
    switch (mode) {
    // The lines drawn above are all this mode shows. Without its own case it would fall to the
    // default and get the brush circles.
    case EDITOR_MODE_GRADIENT_PLACEMENT: break;
    case EDITOR_MODE_GRADIENT_EDIT: editor_draw_gradient_profile(); break;
    case EDITOR_MODE_TIMING_GATE:
    case EDITOR_MODE_BILLBOARDS:
    case EDITOR_MODE_STATUES:
    case EDITOR_MODE_DECALS: editor_draw_place_markers(); break;
    case EDITOR_MODE_SNAP: editor_draw_snap_square(); break;
    // Covers the raise, lower, smooth, smudge, gradient paint and add, and tilemap modes.
    default: editor_draw_brush(); break;
    }

    // 7.
    editor_draw_panel();
    // The panel switched the depth test off and left its own matrix behind, so both are reset
    // before returning.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
