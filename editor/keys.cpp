// keys.cpp: the editor's events, per-tick update and panel actions.
#include "editor/keys.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "editor/brush.h"
#include "editor/edfile.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "editor/place.h"
#include "shell/widget.h"
#include "world/terrain.h"

// Turns key codes, mouse buttons and ticks into editor actions. An event first refreshes which
// panel widget is under the cursor, then is handled as a mouse button, as input to that widget or
// as a map shortcut, in that order. A left press records in the editor state whether the map or a
// widget is held, and the per-tick update repeats the matching action until the release clears it.
// Mode changes and several presses and releases commit stale edits on the way.
void editor_key_echo(char *out, int size, int code)
{
    // The character tests are defined for unsigned char values, so the caller passes codes from 0
    // to 255. The letter a gives "Pressed 0x61 ('a')", while code 8 has no printable form and
    // gives "Pressed 0x08".
    if (isalnum(code) || ispunct(code) || code == ' ')
        snprintf(out, size, "Pressed 0x%02x ('%c')", code, code);
    else
        snprintf(out, size, "Pressed 0x%02x", code);
}

// The hit test runs after the cursor has moved, and the position it ran for is stored to detect
// the next move. While the cursor rests, the focus stays as it is.
static void keys_update_focus()
{
    if (app_cursor_x == editor.focus_mouse_x && app_cursor_y == editor.focus_mouse_y)
        return;
    const widget_rect *list[EDITOR_WIDGET_COUNT + 1];
    editor_panel_rects(list);
    editor.focus = widget_hit_test_list(list);
    editor.focus_mouse_x = app_cursor_x;
    editor.focus_mouse_y = app_cursor_y;
}

// The commit comes before the assignment, so it still runs under the old mode. Choosing the
// current mode again commits nothing.
static void keys_set_mode(int mode)
{
    if (mode != editor.mode)
        editor_commit_if_stale();
    editor.mode = mode;
}

// Prepares a press on the map. The brush strokes themselves run in the per-tick update, so modes
// without a case here need no preparation.
static void keys_press(int mode)
{
    switch (mode) {
    case EDITOR_MODE_RAISE:
    case EDITOR_MODE_LOWER:
    case EDITOR_MODE_SMOOTH:
    case EDITOR_MODE_SNAP: editor_commit_if_stale(); break;
    case EDITOR_MODE_SMUDGE:
        // The smudge trail starts at the cursor, so the first application does not drag from where
        // an earlier stroke ended.
        editor_cursor_world(&editor.trail_x, &editor.trail_z);
        editor_commit_if_stale();
        break;
    case EDITOR_MODE_GRADIENT_PLACEMENT: editor_gradient_placement_press(); break;
    case EDITOR_MODE_GRADIENT_EDIT: editor_gradient_edit_click(); break;
    case EDITOR_MODE_TIMING_GATE: editor_gate_press(); break;
    case EDITOR_MODE_BILLBOARDS: editor_billboard_press(); break;
    case EDITOR_MODE_STATUES: editor_statue_press(); break;
    case EDITOR_MODE_DECALS: editor_decal_click(); break;
    default: break;
    }
}

static void keys_release(int mode)
{
    // This relies on the order of the mode numbers: a mode numbered at or below EDITOR_MODE_SNAP
    // commits on release, so a new mode's place in that order matters.
    if (mode <= EDITOR_MODE_SNAP)
        editor_commit_if_stale();
    else if (mode == EDITOR_MODE_GRADIENT_PLACEMENT)
        editor_gradient_placement_release();
}

// Steps the value and clamps it to the slider's range: 9.5 plus 1 with a maximum of 10 gives 10.
static void keys_slider_step(widget_slider *s, double delta)
{
    double v = s->value + delta;
    s->value = v < s->min ? s->min : v > s->max ? s->max : v;
}

// The keyboard shortcuts over the map; 0 for a key without a meaning.
static int keys_shortcut(int code)
{
    terrain *t = editor.ground;
    // An arrow key moves the view by a quarter of the terrain's extent at zoom 0, and by half as
    // much for each further zoom unit. With an extent of 1024 and zoom 2 the move is 64.
    float move = 0.25f * t->extent / exp2f((float)editor_zoom.value);
    if (code == app_key_left)
        editor.centre_x -= move;
    else if (code == app_key_right)
        editor.centre_x += move;
    else if (code == app_key_up)
        editor.centre_z -= move;
    else if (code == app_key_down)
        editor.centre_z += move;
    else if (code == '=')
        editor_zoom.value = editor_zoom.value + 0.5 > EDITOR_ZOOM_LIMIT ? EDITOR_ZOOM_LIMIT : editor_zoom.value + 0.5;
    else if (code == '-')
        editor_zoom.value = editor_zoom.value - 0.5 < editor_zoom.min ? editor_zoom.min : editor_zoom.value - 0.5;
    else if (code == ']')
        keys_slider_step(&editor_strength, editor_strength.step);
    else if (code == '[')
        keys_slider_step(&editor_strength, -editor_strength.step);
    else if (code >= '1' && code <= '9') {
        // Maps the digits 1 to 9 to modes, so '1' picks entry 0, smoothing. The range test on the
        // code keeps the index within the table.
        static const int numbered[9] = {EDITOR_MODE_SMOOTH,          EDITOR_MODE_SNAP,
                                        EDITOR_MODE_LINEAR_PAINT,    EDITOR_MODE_LINEAR_ADD,
                                        EDITOR_MODE_RADIAL_PAINT,    EDITOR_MODE_RADIAL_ADD,
                                        EDITOR_MODE_GRADIENT_PLACEMENT, EDITOR_MODE_GRADIENT_EDIT,
                                        EDITOR_MODE_TIMING_GATE};
        keys_set_mode(numbered[code - '1']);
    }
    else if (code == 'u')
        editor_commit_if_stale();
    else if (code == 8)
        editor_undo();
    else if (code == 'f')
        editor_gradient_flatten();
    else if (code == 's')
        editor_save();
    else if (code == 'p') {
        editor_pov_export();
        editor_set_status("Pov!");
    } else if (code == 'i') {
        if (editor.mode == EDITOR_MODE_STATUES)
            editor_statue_interpolate();
    } else if (code == 127 || code == 'x') {
        if (editor.mode == EDITOR_MODE_BILLBOARDS)
            editor_billboard_delete_at_cursor();
        else if (editor.mode == EDITOR_MODE_STATUES)
            editor_statue_delete_at_cursor();
        else if (editor.mode == EDITOR_MODE_DECALS)
            editor_decal_erase(0);
    } else if (code == 'X') {
        if (editor.mode == EDITOR_MODE_DECALS)
            editor_decal_erase(50);
    } else if (code == 'd') {
        if (editor.mode == EDITOR_MODE_STATUES)
            editor_statue_duplicate_at_cursor();
        else if (editor.mode == EDITOR_MODE_DECALS)
            editor_decal_place(1);
    } else
        return 0;
    // A key with a meaning counts as handled even when the current mode gives it nothing to do,
    // such as 'i' outside the statue mode.
    return 1;
}

// Returns 1 when the event was used up here. The order matters: the focus must be current before a
// click or key is sent to a widget, and shortcuts come last so that they apply over the map alone.
int editor_key_event(int code, int pressed)
{
    if (!editor.open)
        return 0;
    // 1.
    if (code == 9)
        return 0;
    // 2.
    if (pressed && code >= 0 && code < 256) {
        editor_key_echo(editor.key_echo, sizeof editor.key_echo, code);
        // The echo is shown before the key acts, so a message set by the action itself replaces
        // it.
        editor_set_status(editor.key_echo);
    }
    // 3.
    keys_update_focus();
    // 4.
    if (code == app_key_cursor_left) {
        if (pressed) {
            // Restarting the count makes the first tick of a hold number 0, which passes the
            // modulo tests, so a brush acts at once.
            editor.tick_counter = 0;
            if (editor.focus >= 0) {
                // One number stores both the kind of hold and the widget, and the per-tick update
                // subtracts the base again to find which widget it was.
                editor.held = EDITOR_HELD_WIDGET + editor.focus;
                editor_widget_action(code);
                return 0;
            }
            editor.held = EDITOR_HELD_MAP;
            keys_press(editor.mode);
            return 1;
        }
        // The release step runs when the press began on the map, wherever the cursor is now. A
        // hold that began on a widget just ends.
        if (editor.held == EDITOR_HELD_MAP)
            keys_release(editor.mode);
        editor.held = 0;
        return 1;
    }
    // 5.
    if (code == app_key_cursor_right) {
        // Panning lasts as long as the right button is down. The cursor position is stored on the
        // press so that the first tick measures its movement from there.
        editor.panning = pressed;
        if (pressed)
            editor.pan_x = (float)app_cursor_x, editor.pan_y = (float)app_cursor_y;
        return 1;
    }
    // 6.
    if (editor.focus >= 0) {
        if (pressed)
            editor_widget_action(code);
        return 1;
    }
    // 7.
    if (!pressed)
        return 0;
    return keys_shortcut(code);
}

// Repeats what is held down once per tick. Panning is handled first and does not stop a map or
// widget hold from running in the same tick.
void editor_frame_update()
{
    if (!editor.open)
        return;
    terrain *t = editor.ground;
    // 1.
    keys_update_focus();
    // 2.
    if (editor.panning) {
        // This is the ground distance per pixel: an extent of 1000 at zoom 1 in a window 500 high
        // gives 1. The height is replaced by 1 when it is not positive, which avoids dividing by
        // zero.
        float factor = t->extent / (exp2f((float)editor_zoom.value) *
                                    (float)(editor_window_height > 0 ? editor_window_height : 1));
        // The centre moves against the cursor, so the ground appears to follow it. Storing the
        // position afterwards makes the next tick add just the new movement.
        editor.centre_x += (editor.pan_x - (float)app_cursor_x) * factor;
        editor.centre_z += (editor.pan_y - (float)app_cursor_y) * factor;
        editor.pan_x = (float)app_cursor_x, editor.pan_y = (float)app_cursor_y;
    }
    // 3.
    if (editor.held >= EDITOR_HELD_WIDGET) {
        // A held widget receives drag input while the cursor is over it. Sliding onto another
        // widget does not operate that one, and returning resumes the drag.
        if (editor.focus == editor.held - EDITOR_HELD_WIDGET)
            editor_widget_action(widget_drag_code);
        return;
    }
    // 4.
    if (editor.held != EDITOR_HELD_MAP)
        return;
    int tick = editor.tick_counter++;
    switch (editor.mode) {
    case EDITOR_MODE_RAISE:
    case EDITOR_MODE_LOWER:
    case EDITOR_MODE_SMOOTH:
    case EDITOR_MODE_SMUDGE:
    case EDITOR_MODE_LINEAR_PAINT:
    case EDITOR_MODE_LINEAR_ADD:
    case EDITOR_MODE_RADIAL_PAINT:
    case EDITOR_MODE_RADIAL_ADD:
        // Brushes act on ticks 0, 32, 64 and so on, which ties their strength to the tick rate.
        // Snapping below runs twice as often.
        if (tick % 32 == 0)
            editor_brush_apply();
        break;
    case EDITOR_MODE_SNAP:
        if (tick % 16 == 0)
            editor_snap_apply();
        break;
    case EDITOR_MODE_TILEMAP:
        if (tick % 32 == 0)
            editor_tile_paint();
        break;
    // Dragging modes run on every tick without a modulo test, so the object keeps up with the
    // cursor.
    case EDITOR_MODE_GRADIENT_PLACEMENT: editor_gradient_placement_held(); break;
    case EDITOR_MODE_GRADIENT_EDIT: editor_gradient_edit_held(); break;
    case EDITOR_MODE_TIMING_GATE: editor_gate_held(); break;
    case EDITOR_MODE_BILLBOARDS: editor_billboard_held(); break;
    case EDITOR_MODE_STATUES: editor_statue_held(); break;
    case EDITOR_MODE_DECALS: editor_decal_held(); break;
    default: break;
    }
}

// Sends the code to the widget in focus. Buttons act when they report an activation, while sliders
// and options take the code and change their own value.
void editor_widget_action(int code)
{
    int i = editor.focus;
    // Mode buttons share their index with the mode they select, so the widget number is passed on
    // as the mode. The two numberings must stay in step.
    if (i >= EDITOR_W_MODES && i < EDITOR_MODE_COUNT) {
        if (widget_button_activated(&editor_mode_buttons[i], code))
            keys_set_mode(i);
        return;
    }
    switch (i) {
    case EDITOR_W_SUBMODE: widget_option_input(&editor_submode, code); break;
    case EDITOR_W_SAVE:
        if (widget_button_activated(&editor_save_button, code))
            editor_save();
        break;
    case EDITOR_W_ZOOM: widget_slider_input(&editor_zoom, code); break;
    case EDITOR_W_STRENGTH: widget_slider_input(&editor_strength, code); break;
    case EDITOR_W_FOCUS: widget_slider_input(&editor_focus_slider, code); break;
    case EDITOR_W_RADIUS: widget_slider_input(&editor_radius, code); break;
    case EDITOR_W_BILLBOARD_SPACING: widget_slider_input(&editor_billboard_spacing, code); break;
    case EDITOR_W_HEIGHT:
        // The slider takes the input first, so the billboard update that follows sees the new
        // height.
        widget_slider_input(&editor_height, code);
        editor_billboard_height_changed();
        break;
    case EDITOR_W_NEW_GRADIENT:
        if (widget_button_activated(&editor_new_gradient_button, code))
            editor_gradient_new();
        break;
    case EDITOR_W_COPY_GRADIENT:
        if (widget_button_activated(&editor_copy_gradient_button, code))
            editor_gradient_copy();
        break;
    case EDITOR_W_SEGMENT_TYPE:
        // The option changes first, and its value is then written to the segment that begins at
        // the selected point.
        widget_option_input(&editor_segment_type, code);
        editor_gradient_segment_type_changed();
        break;
    case EDITOR_W_GRANULARITY: widget_slider_input(&editor_granularity, code); break;
    case EDITOR_W_SET_FROM_TERRAIN:
        if (widget_button_activated(&editor_set_from_terrain_button, code))
            editor_gradient_set_from_terrain();
        break;
    case EDITOR_W_FLATTEN:
        if (widget_button_activated(&editor_flatten_button, code))
            editor_gradient_flatten();
        break;
    case EDITOR_W_SET_SWITCH:
        if (widget_button_activated(&editor_set_switch_button, code))
            editor_gate_set_switch(1);
        break;
    case EDITOR_W_CLEAR_SWITCH:
        if (widget_button_activated(&editor_clear_switch_button, code))
            editor_gate_set_switch(0);
        break;
    case EDITOR_W_TILE: widget_slider_input(&editor_tile, code); break;
    case EDITOR_W_DECAL_SPACING: widget_slider_input(&editor_decal_spacing, code); break;
    case EDITOR_W_ORIENTATION: widget_option_input(&editor_orientation, code); break;
    case EDITOR_W_HIDE_DIFFERENT: widget_option_input(&editor_hide_different, code); break;
    default: break;
    }
}
