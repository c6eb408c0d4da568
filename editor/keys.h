// keys.h: the editor's input: every event of view 2, the per-tick update
// and the panel widgets' actions.
//
// The left button pressed over the map starts a hold whose mode action runs
// from the per-tick update (the brushes every 32 ticks, Snap every 16, the
// drags every tick); pressed over a widget it goes to that widget, which is
// dragged while the mouse stays over it. The right button pans. Keyboard
// shortcuts act only while the mouse is over the map; over the panel every
// key goes to the widget under the mouse.
#pragma once

constexpr double EDITOR_ZOOM_LIMIT = 20; // '=' stops here: the view maths stays finite

// One input event; 1 when the editor consumed it, 0 when the main loop
// handles it (Tab, unknown keys, a left press on the panel).
int editor_key_event(int code, int pressed);
// Once per fixed tick in view 2.
void editor_frame_update();
// An input code for the widget under the mouse.
void editor_widget_action(int code);
// The key echo of a typed character: "Pressed 0x%02x ('%c')", or without
// the character when it does not print.
void editor_key_echo(char *out, int size, int code);
