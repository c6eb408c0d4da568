// editor.h: the track editor's record, its view of the ground from above and
// its side panel.
//
// The editor is view 2 of the main loop. It exists only with --editor: the
// track load opens it for the loaded ground and the unload closes it; Tab in
// and out of view 2 keeps it as the user left it. It edits the live track in
// place (heights, tiles, statues, billboards, decals, timing gates); nothing
// reaches the track files until the user saves (editor/edfile.h).
//
// The view is an orthographic top view: with W x H the window in pixels,
// Z = 2^Zoom and E the ground's extent, the window height spans E / Z feet
// and pixel (px, py) shows the world point
//   x = ((px - W/2) / H) x E / Z + centre x,  z = ((py - H/2) / H) x E / Z + centre z.
#pragma once

#include "platform/array.h"
#include "shell/widget.h"

struct terrain;
struct vren_window;
struct editor_undo_step;

enum {
    EDITOR_MODE_RAISE,
    EDITOR_MODE_LOWER,
    EDITOR_MODE_SMOOTH,
    EDITOR_MODE_SMUDGE,
    EDITOR_MODE_SNAP,
    EDITOR_MODE_LINEAR_PAINT,
    EDITOR_MODE_LINEAR_ADD,
    EDITOR_MODE_RADIAL_PAINT,
    EDITOR_MODE_RADIAL_ADD,
    EDITOR_MODE_GRADIENT_PLACEMENT,
    EDITOR_MODE_GRADIENT_EDIT,
    EDITOR_MODE_TIMING_GATE,
    EDITOR_MODE_BILLBOARDS,
    EDITOR_MODE_STATUES,
    EDITOR_MODE_TILEMAP,
    EDITOR_MODE_DECALS,
    EDITOR_MODE_COUNT
};

// Panel widgets by their focus index (their place in the hit-test list).
enum {
    EDITOR_W_MODES = 0, // 0..15: the mode buttons
    EDITOR_W_SUBMODE = 16,
    EDITOR_W_SAVE,
    EDITOR_W_ZOOM,
    EDITOR_W_STRENGTH,
    EDITOR_W_FOCUS,
    EDITOR_W_RADIUS,
    EDITOR_W_BILLBOARD_SPACING,
    EDITOR_W_HEIGHT,
    EDITOR_W_NEW_GRADIENT,
    EDITOR_W_COPY_GRADIENT,
    EDITOR_W_SEGMENT_TYPE,
    EDITOR_W_GRANULARITY,
    EDITOR_W_SET_FROM_TERRAIN,
    EDITOR_W_FLATTEN,
    EDITOR_W_SET_SWITCH,
    EDITOR_W_CLEAR_SWITCH,
    EDITOR_W_TILE,
    EDITOR_W_DECAL_SPACING,
    EDITOR_W_ORIENTATION,
    EDITOR_W_HIDE_DIFFERENT,
    EDITOR_W_DUMMY,
    EDITOR_WIDGET_COUNT
};

enum { EDITOR_SUBMODE_ASSIGN, EDITOR_SUBMODE_RAISE_ONLY, EDITOR_SUBMODE_LOWER_ONLY };
enum { EDITOR_ORIENT_COPY, EDITOR_ORIENT_RANDOM, EDITOR_ORIENT_FLOW, EDITOR_ORIENT_FLOW2, EDITOR_ORIENT_UPHILL };
enum { EDITOR_UNDO_LEVELS = 8 };
enum { EDITOR_HELD_MAP = 1, EDITOR_HELD_WIDGET = 0x10000 };

struct editor_state {
    int open;
    vren_window *window;
    terrain *ground;

    // Heights as of the last commit; made at the first edit (until then the
    // live heights are the reference). Null when it could not be had.
    float *reference;
    int reference_stale; // the live heights may differ ("Update needed!")

    float centre_x, centre_z; // world point at the window's centre

    int held;     // 0, EDITOR_HELD_MAP, EDITOR_HELD_WIDGET + widget index
    int panning;  // right button held
    float pan_x, pan_y;
    int tick_counter; // ticks since the last left press
    int mode;

    int selected_gate;
    int drag;          // 0 none, 1 move or start point, 2 turn or end point
    float trail_x, trail_z; // the smudge trailing point

    growable_array gradients; // editor_gradient
    int selected_point;
    int selected_gradient;

    int selected_billboard, last_billboard, selected_statue, selected_decal;

    // Undo: the levels below the current one as the changes each commit
    // made (newest last), and what changed since the last commit.
    editor_undo_step *undo_steps[EDITOR_UNDO_LEVELS - 1];
    int undo_step_count;
    int undo_levels; // 1..8 while undo works, 0 when unavailable
    int pending_rect[4];     // samples touched since the last commit (inclusive)
    int pending_set;
    unsigned char *pending_shading; // their shading as of the last commit

    const char *status;
    int focus;           // panel widget under the mouse, -1 none
    int focus_mouse_x, focus_mouse_y;
    char key_echo[64];
};

extern editor_state editor;

// The panel's widgets; their contents are the settings of the run.
extern widget_button editor_mode_buttons[EDITOR_MODE_COUNT];
extern widget_option editor_submode, editor_segment_type, editor_orientation, editor_hide_different;
extern widget_button editor_save_button, editor_new_gradient_button, editor_copy_gradient_button,
    editor_set_from_terrain_button, editor_flatten_button, editor_set_switch_button, editor_clear_switch_button,
    editor_dummy;
extern widget_slider editor_zoom, editor_strength, editor_focus_slider, editor_radius, editor_billboard_spacing,
    editor_height, editor_granularity, editor_tile, editor_decal_spacing;

// The window size the view maths uses (the current frame's; tests set it).
extern int editor_window_width, editor_window_height;

// Opens the editor for the loaded ground; closes it and frees its buffers.
void editor_open(vren_window *window, terrain *t);
void editor_close();
// 1 while the main loop shows the editor view (the engines stay quiet).
int editor_view_active();

// View maths.
float editor_pixel_size();  // world feet per window pixel
float editor_marker_size(); // the size unit of all markers
void editor_screen_to_world(int px, int py, float *x, float *z);
// The world point under the mouse.
void editor_cursor_world(float *x, float *z);
float editor_terrain_height_at(const terrain *t, float x, float z);
// The index of the plain tiles' end: tiles counted from 0 whose transition
// names the tile itself as both materials, minus one (at least 0).
int editor_plain_tile_max(const terrain *t);

// The status text ("OK", "Saved!", ...).
void editor_set_status(const char *text);

// The frame of view 2: ground, statues, markers and the panel.
void editor_draw();
// The rectangles of the panel widgets in focus order (37 and a null).
void editor_panel_rects(const widget_rect *list[EDITOR_WIDGET_COUNT + 1]);
