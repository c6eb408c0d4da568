// bike_frame.h: the packed state of one bike at one tick (demos, the
// network, the frame history), its encoder and decoder, dead reckoning, and
// the small whole-bike body operations the race code uses around them.
//
// Two formats: 5 (39 bytes, written and read) and 4 (26 bytes, older demos,
// read only). The layout is written out at the top of bike_frame.cpp.
#pragma once

#include <cstdint>

#include "world/bike.h"

enum {
    BIKE_FRAME_BYTES = 39,     // format 5
    BIKE_FRAME_V4_BYTES = 26,  // format 4
    BIKE_FRAME_STATE_FLOATS = 51,
};

// One packed frame in format 5.
struct bike_frame {
    uint8_t bytes[BIKE_FRAME_BYTES];
};

// 26 for format 4, 39 for format 5, 0 for anything else.
int bike_frame_size(int format);

// Encodes the bike in format 5. Every quantity is clamped to its range
// first (a value that is not a number stores the low end).
void bike_pack_frame(const bike *b, uint8_t out[BIKE_FRAME_BYTES]);

// Poses the bike from a frame of bike_frame_size(format) bytes; with n > 0
// (and the race begun) also sets the body velocities from the change over n
// ticks since the saved positions. Any bytes give a finite pose within the
// track. 0, with the bike untouched, for a format other than 4 or 5.
int bike_unpack_frame(bike *b, const uint8_t *bytes, int format, int n);

// Dead reckoning n ticks (0..64) ahead of the saved positions along the
// frame body's velocity, lifted so the rear tyre stays above the ground.
void bike_extrapolate(bike *b, int n);

// Keep the bodies' velocities across a world step in which they are disabled.
void bike_save_velocities(bike *b);
void bike_restore_velocities(bike *b);

// Adds the offset to all seven body positions.
void bike_translate(bike *b, float dx, float dy, float dz);
// Sets every body's rotation to the rotation about the axis by the angle
// and turns its position about the world origin by it; for a bike in its
// rest pose (the body rotations are replaced, not composed).
void bike_rotate(bike *b, float ax, float ay, float az, float angle);

void bike_disable_bodies(bike *b);
void bike_enable_bodies(bike *b);

// The angular velocity (rad/s) that turns orientation q1 into q2 in one tick.
void quat_angular_velocity(const double q1[4], const double q2[4], double out[3]);
// The angle by which `before` turns into `after` about the unit axis, both
// projected onto the plane perpendicular to it; the axis is negated when the
// turn runs the other way. 0 when either projection vanishes.
double rotation_angle_between(double axis[3], const double before[3], const double after[3]);

// A flat state of 51 floats: per body in body order its position (3) and
// rotation quaternion (4), then the throttle and the engine speed in RPM.
// Setting skips values that are not finite (the body keeps its pose) and
// keeps positions within 1e6 ft.
void bike_get_float_state(const bike *b, float state[BIKE_FRAME_STATE_FLOATS]);
void bike_set_float_state(bike *b, const float state[BIKE_FRAME_STATE_FLOATS]);
