// setup_menu.h: the setup pages (Bike Setup, Suspension and Gearing,
// Advanced Stability Setup, Customize Controls, Graphics/Sound Setup,
// Advanced Graphics Setup), the video-mode choices and the graphics presets.
//
// The menu module hands these pages their keys, hover and drawing; the
// pages edit the settings records and pass bike changes at once to the
// local rider's bike.
#pragma once

#include "shell/widget.h"

// The "Video Mode" choices: "Default Fullscreen", "Windowed", then one
// "WxH" per display mode of the first mode's colour depth; the sizes are
// (0, 0) for the first two. Built at start-up.
extern int (*app_video_mode_sizes)[2];
extern int app_video_mode_active;  // the choice the window was opened with
extern int app_shader_capable;
extern int app_framebuffer_capable;
struct vren_display_mode;
// Builds the choices from a zero-ended mode list (null or empty: the two
// built-in choices only) and installs them in config_video_mode.
void app_build_video_modes_from(const vren_display_mode *modes);
void app_build_video_modes();

// The graphics presets: 0 Compatibility, 1 High FPS, 2 Normal, 3 High
// Detail. _apply copies a column into the twelve settings; _current is the
// last column all twelve equal, else -1 (Custom).
enum { SETUP_PRESET_COUNT = 4, SETUP_PRESET_SETTINGS = 12 };
void setup_graphics_preset_apply(int column);
int setup_graphics_preset_current();

// The menu's calls for pages 7 to 12.
int setup_menu_owns(int page);
int setup_menu_item_count(int page);
void setup_menu_key(int code, int page);
void setup_menu_draw(int page);
// The pages' item rectangles in item order, null-terminated.
const widget_rect *const *setup_menu_rects(int page);

// The physical value shown beside a slider of Suspension and Gearing
// (item 3..11), or "" when the item shows none or the bike model is not in
// the table.
const char *setup_menu_physical_text(int item);

// What a Customize Controls row shows beside its label: "<<PRESS A KEY>>"
// while it is being assigned, the key name, the axis name with
// "(Positive)" or "(Negative)", else "None".
struct input_binding;
const char *setup_menu_binding_text(const input_binding *binding);
