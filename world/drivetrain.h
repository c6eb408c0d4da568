// drivetrain.h: the steering control and the steering functions, the engine
// with its torque curves, clutch, gearbox and brakes, two damping terms, the
// cancelling of joint reaction forces and the sit/dab step.
#pragma once

#include <ode/ode.h>

#include "world/bike.h"

// Torque about the steering axis: +torque on the front wheel, -torque on the
// frame.
void bike_apply_steer_torque(bike *b, float torque);
// The steering angle that points the front wheel along its own motion.
float bike_neutral_steer_angle(const bike *b);
// A steering command in [-2/3, 2/3] toward a target steering angle.
float bike_steer_servo(const bike *b, float target);
// The steering control of a rider who is neither crashed nor in arcade mode.
void bike_steer_control(bike *b);
// Engine torque (lbf ft) at the current engine speed and throttle.
float bike_engine_torque(const bike *b);

void bike_drivetrain_step(bike *b);
void bike_damp_off_axis_spin(dBodyID wheel_body, dBodyID other, float damping);
void bike_cancel_rider_joint_forces(bike *b);
void bike_dab_step(bike *b);

// The allowed lean at squared speed v2 for a dab speed limit M, with the
// given exponent of the easing (4 for the lean controller, 32 for the dab).
float bike_allowed_lean(const bike *b, float v2, float M, int exponent);
