// collide.h: a bike's collisions with the ground, the statues and other
// bikes, part by part. The results are part flags, or-ed:
//   0x01 frame, 0x02 front tyre, 0x04 rear tyre, 0x08 fork upper,
//   0x10 fork lower, 0x20 swingarm, 0x40 rider.
#pragma once

#include <ode/ode.h>

#include "world/bike.h"

struct shape;

enum {
    BIKE_HIT_FRAME = 0x01,
    BIKE_HIT_FRONT_TYRE = 0x02,
    BIKE_HIT_REAR_TYRE = 0x04,
    BIKE_HIT_FORK_UPPER = 0x08,
    BIKE_HIT_FORK_LOWER = 0x10,
    BIKE_HIT_SWINGARM = 0x20,
    BIKE_HIT_RIDER = 0x40,
};

// Tyres and part shapes against the track terrain.
int bike_collide_terrain(bike *b);
// Stands in for the terrain and statue collisions of a bike driven by frames.
int bike_collide_stub();
// The parts of X against shape S at a pose (body null for a static object);
// mode is a sphere-pair mode (-1 test, 0 joints, 1 penalty forces); with
// front_test_only X's front tyre and fork are only tested.
int bike_collide_parts(bike *X, shape *S, dBodyID body, const float position[3],
                       const float rotation[9], int mode, int front_test_only);
// A statue's (or any object's) shape against the bike, with the rider-shape
// crash test.
int bike_collide_shape(bike *b, shape *s, dBodyID body, const float position[3],
                       const float rotation[9]);
// Bike against bike: the part flags of B that A touched. online 1 makes B's
// front tyre and fork only tested against A's rear parts.
int bike_collide_bikes(bike *A, bike *B, int online);
// The radius about the frame body's position that holds every part of the
// bike (kept for the tick while the frame has not moved). Two bikes whose
// frames lie farther apart than the sum of their reaches touch nowhere, and
// bike_collide_bikes returns 0 for them at once.
float bike_collide_reach(bike *b);

// A collision pass: between begin and end no body moves (contacts are made,
// nothing is stepped), so each bike's part poses are taken once and shared
// by every test of the pass. Outside a pass every test reads the bodies.
void collide_pass_begin();
void collide_pass_end();
// The pose of one of the bike's bodies as the collisions use it.
void bike_collide_pose(bike *b, int body, float position[3], float rotation[9]);
