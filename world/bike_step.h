// bike_step.h: the per-tick bike step, which turns a bike's controls and
// state into the forces, motors and contact joints of the next world step,
// and the small body helpers the riding physics shares.
#pragma once

#include <ode/ode.h>

#include "world/bike.h"

// The point a stopped rider pivots toward: the race's target point
// (world_target_point) when set, else the next checkpoint's centre.
void bike_target_point(bike *b, float out[3], int depth);

// One tick of one bike, after the world step and the collisions. simulate is
// 0 for a bike driven by packed frames (network or demo replay), else 1.
void bike_step(bike *b, int simulate);

// Lean of a body, radians: positive when its top leans to the left of its
// heading (the body's -z axis). A body heading straight up or down has no
// left or right: 0.
float bike_lean_angle(dBodyID body);

// A horizontal force pulling the body's velocity toward the target.
void bike_apply_velocity_pull(dBodyID body, float gain, const float target[3]);

// In debug builds: stops the program with a message naming the bike when any
// of its bodies holds a position, rotation or velocity that is not a finite
// number. Does nothing in release builds.
void bike_check_bodies(const bike *b);
// The check itself: 1 when every body of the bike is finite.
int bike_bodies_finite(const bike *b);

// Soft contact parameters of a spring kp (lbf/ft) and damper kd (lbf s/ft)
// over one tick.
void bike_soft_params(float kp, float kd, float *erp, float *cfm);

// A body's local axis (0 x, 1 y, 2 z) in world coordinates.
void bike_body_axis(dBodyID body, int axis, float out[3]);
// A body's rotation as a row-major float[9] and its position as float[3].
void bike_body_pose(dBodyID body, float position[3], float rotation[9]);
