// ingame.h: the game's own keys while riding or watching (Pause, Step,
// Rewind, Skip, Previous Bike, Next Bike, Screenshot and the typed Tab) and
// the screenshot files "screenshot%03d.png" in the home folder.
//
// The fixed tick hands every event to ingame_key_event once no menu is open,
// no binding is being assigned, the view is not the title and the editor (in
// its view) has not taken it.
#pragma once

#include "platform/event.h"

// The screenshot counter: 0 until the first screenshot of the run, then the
// number the next one takes.
extern int screenshot_counter;

// The race step that Step runs (race_step; tests put their own here).
extern void (*ingame_race_step)();
// Reads the frame buffer as bottom-up RGB bytes into a malloc'd buffer the
// caller frees; 0 when it cannot (GL readback of the window's size; tests
// put their own here).
extern int (*ingame_read_frame)(unsigned char **pixels, int *width, int *height);

// One input event. The keys act on presses and are tried in this order:
// Pause (only without a connect target), Step (only while paused), Tab,
// Rewind, Skip, Previous Bike, Next Bike, Screenshot (not in the editor
// view); the first that matches acts. 1 when the event was consumed.
int ingame_key_event(vren_code code, int pressed, const char *connect_target, int editor_enabled);

// Previous (-1) or Next (+1) Bike: the camera moves one place ahead or
// behind in the live standings, clamped to the list, when it may leave the
// rider it is on. 1 when the camera slot changed.
int ingame_cycle_bike(int direction);

// The number the next screenshot takes: the first time, one above the
// highest "screenshot<n>" data name of any extension (1 when none).
int screenshot_next_number();
// Writes bottom-up RGB pixels as "@screenshot%03d.png" and prints "Saved
// ...". Returns the number used; the message is printed even when the PNG
// could not be written.
int screenshot_save_pixels(const unsigned char *pixels, int width, int height);
// Reads the frame and saves it; 0 (and no file) when the pixels cannot be had.
int screenshot_save();
