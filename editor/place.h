// place.h: placing the track's objects in the editor: timing gates with
// their switch points, billboards, statues and ground decals.
//
// Picking uses the marker size m: an object is hit when the cursor lies
// within 0.5 m of it. The handle of a turnable object with heading a lies at
// its position + 4 m x (-sin a, -cos a); a gate's handle at its centre +
// radius along its direction. Deleting an object moves the later ones down,
// and the selections follow them, so a selection always names the object
// the user sees selected.
#pragma once

// Timing Gate.
void editor_gate_press();
void editor_gate_held();
void editor_gate_set_switch(int on);
const char *editor_gate_switch_text();

// Billboards.
void editor_billboard_press();
void editor_billboard_held();
void editor_billboard_delete_at_cursor();
void editor_billboard_height_changed();

// Statues.
void editor_statue_press();
void editor_statue_held();
void editor_statue_delete_at_cursor();
void editor_statue_duplicate_at_cursor();
void editor_statue_interpolate();

// Decals.
void editor_decal_click();
void editor_decal_held();
void editor_decal_place(int along);
void editor_decal_erase(float radius);
// A random angle in [-pi, pi) from the program's generator.
float editor_random_angle();

void editor_draw_place_markers();
