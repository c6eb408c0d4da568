// dozer.h: the terrain dozer, an eight-wheeled skid-steer vehicle with a
// blade that cuts, fills and smooths the ground of the loaded terrain and
// paints the ground it works with tile 0. It lives in bike_world with the
// bikes. No game mode creates one; it is driven from code (and the tests).
#pragma once

#include <ode/ode.h>

struct terrain;

enum { DOZER_WHEELS = 8 };

// Blade modes.
enum {
    DOZER_BLADE_CUT_PUSH, // cut, and carry the cut dirt ahead
    DOZER_BLADE_CUT,      // cut only
    DOZER_BLADE_FILL,     // raise the ground under the blade to it
    DOZER_BLADE_SMOOTH,   // average the ground under the blade
};

struct dozer {
    dBodyID wheels[DOZER_WHEELS]; // left 0, right 0, left 1, right 1, ... left 3, right 3
    dBodyID chassis;
    dJointID hinges[DOZER_WHEELS]; // wheel i to the chassis
    float steer;
    float blade_height; // -1..1
    float blade_target;
    float blade_rate;   // per second
    int blade_mode;     // DOZER_BLADE_*
};

// A dozer at its rest pose in bike_world, or null when the record cannot be
// allocated.
dozer *dozer_create();
void dozer_destroy(dozer *d);
// Rest pose (chassis at (0, 2, 0), wheels 1 ft up), at rest; blade at 0.5.
void dozer_reset(dozer *d);
void dozer_translate(dozer *d, float dx, float dy, float dz);

void dozer_set_steer(dozer *d, float steer);
void dozer_set_blade_target(dozer *d, float target);
void dozer_set_blade_rate(dozer *d, float rate);
void dozer_set_blade_mode(dozer *d, int mode);
// Wheel motors: speed - steer on the left, speed + steer on the right.
void dozer_set_drive(dozer *d, float speed);
dBodyID dozer_get_body(dozer *d);

// Moves the blade toward its target with the chassis' speed, then by its
// rate.
void dozer_update_blade(dozer *d);
// One tick: the wheels' ground contacts, then the blade's work on the
// track terrain.
void dozer_blade_step(dozer *d);

// Paints one tile cell and fixes the transition tiles of its neighbours.
void dozer_paint_tile(terrain *t, int column, int row, int tile);
// Gives the corners of mask (bits 8 low x low z, 4 high x low z, 2 low x
// high z, 1 high x high z) the ground of tile, keeping the other corners:
// the first tile whose transition code has those corners replaces the
// cell's tile; with none the cell stays as it is.
void dozer_fix_transition_tile(terrain *t, int column, int row, int tile, int mask);
// Carries amount feet of dirt from sample (column, row) downhill along the
// direction's x and z signs until it rests at a slope of at most 0.5; skip
// first: nothing is left on the first sample.
void dozer_push_dirt(terrain *t, int column, int row, const float direction[3], float amount, int skip_first);
