// bike_draw.h: drawing one bike and its rider from the bike's seven ODE
// bodies: the rigid parts, the skinned rider body with its nine posed bones
// (two-bone solver for elbows and knees), the head turned toward the
// direction of travel, the number plates and the additive reflection pass.
// The posing maths needs no GL context.
#pragma once

#include <ode/ode.h>

struct bike;

enum {
    RIDER_BONES = 9,
    BIKE_DRAW_NORMAL = 0,     // an ordinary bike
    BIKE_DRAW_HIDE_RIDER = 1, // the camera's own bike, rider hidden
    BIKE_DRAW_FIRST_PERSON = 2, // the camera's own bike, first-person body
};

// Bone translations (world) and rotations (9 floats each: the columns c0,
// c1, c2 one after another, as the skinning reads them).
struct rider_pose {
    float translation[RIDER_BONES][3];
    float rotation[RIDER_BONES][9];
};

void bike_draw(bike *b, int mode, const float camera[3]);

// Pushes the modelview, translates to the body and multiplies by its
// rotation; returns the rotation (row-major) and position.
void bike_push_body_transform(dBodyID body, float rotation[9], float position[3]);

// Two-bone solver: the middle joint for a root, an end and the two lengths,
// bent toward the hint. Coincident or collinear points still give a finite
// joint.
void rider_solve_joint(float middle[3], const float root[3], float root_to_middle, const float end[3],
                       float middle_to_end, const float hint[3]);
void rider_pose_arms(const bike *b, rider_pose *pose);
void rider_pose_legs(const bike *b, rider_pose *pose);
void rider_pose_torso(const bike *b, rider_pose *pose);
// The head pose from the rider body (position and row-major rotation whose
// columns are right, up and back).
void rider_head_pose(const bike *b, float position[3], float rotation[9]);
// The head rotation for rider axes x, y (up), z (back) and velocity v.
void rider_head_rotation(const float x[3], const float y[3], const float z[3], const float v[3],
                         float rotation[9]);
// A sphere that holds everything bike_draw draws of the bike in its present
// state: the centre, and the radius returned (infinite when the state is
// not finite).
float bike_draw_bound(const bike *b, float centre[3]);
// Lean-back amount: 0 when the chest is 1.25 ft or more from the bar centre,
// 1 at 0.25 ft or less.
float bike_lean_back_amount(const bike *b);

void bike_bind_textures(unsigned int colour, unsigned int normal_map, unsigned int specular_map);
void bike_bind_reflection_map(unsigned int normal_map);
// Debug marker quads (inside an open GL_QUADS list).
void bike_draw_path_marker(const float point[3], const float colour[3], float height);
