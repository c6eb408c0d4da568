// drivetrain.cpp: steering, engine, clutch, gearbox, brakes and the sit/dab
// step of a bike.
//
// The engine is a flywheel of its own (engine speed in rad/s, RPM = 9.549296
// x speed) coupled to the rear wheel through a clutch spring: the "carried"
// rear axle angle follows the engine through the driveline ratio G = primary
// x gear x final drive, and the wind-up between it and the real rear axle
// angle (brought into [-pi, pi]) makes the driveline torque. The clutch
// engagement limits both the wind-up (slip beyond c pi/4) and the torque
// (c^2). Brakes are the axle hinges' motors at speed 0.
#include "world/drivetrain.h"

#include <cmath>
#include <cstring>

#include "platform/maths.h"
#include "world/bike_step.h"
#include "world/gate.h"
#include "world/shape.h"
#include "world/terrain.h"
#include "world/world.h"

static constexpr float drive_pi = 3.14159265358979f;
static constexpr float drive_rpm_per_rad_s = 9.549296f;

static float drive_wrap(float a)
{
    for (int i = 0; i < 64 && a > drive_pi; i++)
        a -= 2 * drive_pi;
    for (int i = 0; i < 64 && a < -drive_pi; i++)
        a += 2 * drive_pi;
    return a;
}

static int drive_touches(const bike *b, int w)
{
    return b->wheels[w].contact.depth > 0;
}

static float drive_speed2(dBodyID body)
{
    const dReal *v = dBodyGetLinearVel(body);
    return (float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The frame body's angular velocity in its own coordinates.
static void drive_local_spin(dBodyID body, float out[3])
{
    const dReal *w = dBodyGetAngularVel(body);
    dVector3 local;
    dBodyVectorFromWorld(body, w[0], w[1], w[2], local);
    maths_from_ode(out, local);
}

static float drive_ratio(const bike *b)
{
    return b->info.primary_ratio * b->info.gear_ratios[b->gear] * b->final_drive;
}

// ---------------------------------------------------------------------------
// Steering functions

// The steering axis (fork lower to fork upper) in the model's frame
// coordinates, unit length.
static void drive_steer_axis(const bike *b, float a[3])
{
    const float *u = b->info.fork_upper_position, *l = b->info.fork_lower_position;
    a[0] = u[0] - l[0];
    a[1] = u[1] - l[1];
    a[2] = u[2] - l[2];
    float length = sqrtf(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    if (length > 0) {
        a[0] /= length;
        a[1] /= length;
        a[2] /= length;
    }
}

void bike_apply_steer_torque(bike *b, float torque)
{
    float a[3];
    drive_steer_axis(b, a);
    dVector3 w;
    dBodyVectorToWorld(b->bodies[BIKE_BODY_FRAME], a[0], a[1], a[2], w);
    dBodyAddTorque(b->bodies[BIKE_BODY_FRONT_WHEEL], torque * w[0], torque * w[1], torque * w[2]);
    dBodyAddTorque(b->bodies[BIKE_BODY_FRAME], -torque * w[0], -torque * w[1], -torque * w[2]);
}

float bike_neutral_steer_angle(const bike *b)
{
    float a[3];
    drive_steer_axis(b, a);
    float n[3] = {0, -a[2], a[1]};
    const dReal *wv = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRONT_WHEEL]);
    dVector3 v;
    dBodyVectorFromWorld(b->bodies[BIKE_BODY_FORK_UPPER], wv[0], wv[1], wv[2], v);
    float vx = (float)v[0];
    float p = (float)v[0] * n[0] + (float)v[1] * n[1] + (float)v[2] * n[2];
    if (vx * vx + p * p <= 1)
        return 0;
    return -atan2f(vx, -p);
}

static float drive_shrink(float v, float by)
{
    if (v > by)
        return v - by;
    if (v < -by)
        return v + by;
    return 0;
}

float bike_steer_servo(const bike *b, float target)
{
    dJointID j = b->joints[BIKE_JOINT_STEERING];
    float e = maths_clamp(target - (float)dJointGetHingeAngle(j), -0.25f, 0.25f);
    e = drive_shrink(e, 1.0f / 32);
    float r = drive_shrink(8 * e - (float)dJointGetHingeAngleRate(j), 1.0f / 2400);
    return maths_clamp(0.5f * r, -2.0f / 3, 2.0f / 3);
}

float bike_allowed_lean(const bike *b, float v2, float M, int exponent)
{
    float limit = b->roll_limit_angle;
    if (v2 == 0)
        return 0;
    if (v2 >= M * M)
        return 2 * drive_pi;
    float ref2 = bike_dab_speed_ref * bike_dab_speed_ref;
    if (v2 <= ref2) {
        float x = maths_clamp(v2 / (M * M), 0, 1);
        float y = 1 - x, p = 1;
        for (int i = 0; i < exponent; i++)
            p *= y;
        return (1 - p) * limit;
    }
    return limit + (2 * drive_pi - limit) * maths_clamp((v2 - ref2) / (M * M - ref2), 0, 1);
}

void bike_steer_control(bike *b)
{
    dBodyID frame = b->bodies[BIKE_BODY_FRAME], front = b->bodies[BIKE_BODY_FRONT_WHEEL];
    const bike_info &m = b->info;
    float steering = b->controls.steering;

    // 1. Limits and the direct term.
    float hi = b->max_steering_force, lo = -hi;
    float D = b->steering_strength * steering * b->direct_steering;

    // 2. Ground speed of the front wheel and the neutral angle.
    float axle_rate = (float)dJointGetHingeAngleRate(b->joints[BIKE_JOINT_FRONT_AXLE]);
    float s = (m.front_wheel.ring_radius + m.front_wheel.section_radius) * axle_rate;
    float a0 = bike_neutral_steer_angle(b);

    // 3. Lock angle: full lock up to the full-lock speed, the restricted
    // angle from the restricted speed on, in 1/speed between.
    float s1 = fmaxf(s, 1);
    float fl = b->full_lock_speed, rl = fmaxf(fl + 1, b->restricted_lock_speed);
    float f = maths_clamp((1 / s1 - 1 / rl) / (1 / fl - 1 / rl), 0, 1);
    float L = b->restricted_lock_angle + (drive_pi / 4 - b->restricted_lock_angle) * f;

    // 4. Lift-off opens the lock; beyond it the opposing bound reverses.
    const dReal *fp = dBodyGetPosition(front);
    float clearance = (float)fp[1] - terrain_height_at(track_terrain, (float)fp[0], (float)fp[2]) -
                      m.front_wheel.ring_radius - m.front_wheel.section_radius;
    if (s > 1 && clearance < 0.5f)
        L = L + (drive_pi / 4 - L) * maths_clamp(2 * clearance, 0, 1);
    float mm = 1.125f * L + 0.015f;
    if (a0 > L)
        lo = lo * (1.25f * maths_clamp((a0 - mm) / (L - mm), 0, 1) - 0.25f);
    if (a0 < -L)
        hi = hi * (1.25f * maths_clamp((a0 + mm) / (mm - L), 0, 1) - 0.25f);

    // 5. Righting term.
    float R;
    if (!drive_touches(b, 0) || axle_rate <= drive_pi / 4) {
        b->landing_damping = b->landing_damping_factor;
        R = -50 * (float)dJointGetHingeAngle(b->joints[BIKE_JOINT_STEERING]);
        if (!(b->flags & BIKE_FLAG_BIT0))
            D = 0;
    } else {
        float w[3];
        drive_local_spin(frame, w);
        float RD = w[2] * b->roll_damping * b->landing_damping;
        if (b->landing_damping > 1) {
            if (b->landing_damping_falloff == 0)
                b->landing_damping = 1;
            else
                b->landing_damping = fmaxf(1, b->landing_damping - (b->landing_damping_factor - 1) *
                                                                      maths_tick_seconds_f /
                                                                      b->landing_damping_falloff);
        }
        float V = sqrtf(drive_speed2(frame));
        float lean = bike_lean_angle(frame);
        R = b->leveling * lean;
        if (V < b->slow_damping_speed) {
            float k = b->slow_damping_factor +
                      (1 - b->slow_damping_factor) * maths_clamp(V / b->slow_damping_speed, 0, 1);
            R *= k;
            RD *= k;
        }
        if ((w[2] >= 0) == (lean >= 0) && fabsf(lean) > b->roll_limit_angle)
            RD *= 1 + (fabsf(lean) - b->roll_limit_angle) * b->roll_limit_factor;
        R += RD;

        if (b->direct_steering < 1) {
            float t = bike_allowed_lean(b, V * V, b->max_dab_speed, 4);
            float q = (t * -steering - lean) * 2.5f;
            int toward_upright = (lean >= 0 && q < 0) || (lean < 0 && q >= 0);
            float qmax = toward_upright ? 25 * drive_pi / 8 : 5 * drive_pi / 4;
            q = maths_clamp(q, -qmax, qmax);
            float e = maths_clamp(q - w[2], -0.125f, 0.125f);
            float u = maths_clamp(4 * (w[2] - (q - e)), -1, 1);
            float u2 = b->steering_strength * u;
            D = u2 + (D - u2) * b->direct_steering;
        }
    }

    // 6. Bump: a rammer's righting term is reversed, then capped.
    float bump = b->bump_timer;
    if (bump > 192)
        R = -maths_clamp((bump - 192) / 64, 0, 1) * R;
    else if (bump > 0) {
        float cap = 200 * (192 - bump) / 192;
        R = maths_clamp(R, -cap, cap);
    }

    // 7. The torque.
    bike_apply_steer_torque(b, maths_clamp((D + R) * 1.5f, lo, hi));
}

// ---------------------------------------------------------------------------
// Engine and driveline

float bike_engine_torque(const bike *b)
{
    float x = maths_clamp(b->engine_speed * drive_rpm_per_rad_s * 0.002f, 0, 49);
    if (!(x == x))
        x = 0;
    int i = (int)floorf(x);
    float f = x - (float)i;
    int i0 = i < 0 ? 0 : (i > 49 ? 49 : i), i1 = i + 1 > 49 ? 49 : i + 1;
    const float *closed = b->info.closed_torque, *open = b->info.full_torque;
    float C = closed[i0] + (closed[i1] - closed[i0]) * f;
    float O = open[i0] + (open[i1] - open[i0]) * f;
    float T = C + (O - C) * b->controls.throttle;
    if ((b->flags & 0x02) && !drive_touches(b, 0) && drive_touches(b, 1)) {
        float w[3];
        drive_local_spin(b->bodies[BIKE_BODY_FRAME], w);
        if (w[0] > -1.0f / 32)
            return fminf(T, 0);
    }
    return T;
}

static void drive_auto_shift(bike *b)
{
    dJointID swingarm = b->joints[BIKE_JOINT_SWINGARM];
    if (!(b->flags & BIKE_FLAG_AUTO_SHIFT) || !(dJointGetHingeAngle(swingarm) < -0.01) ||
        (world_tick & 31) != 0)
        return;
    const wheel_contact &rear = b->wheels[1].contact;
    float v2 = rear.velocity[0] * rear.velocity[0] + rear.velocity[1] * rear.velocity[1] +
               rear.velocity[2] * rear.velocity[2];
    if (drive_touches(b, 1) && !(v2 <= 4))
        return;
    float rpm = b->info.gear_ratios[b->gear] * b->info.primary_ratio * b->final_drive *
                (float)dJointGetHingeAngleRate(b->joints[BIKE_JOINT_REAR_AXLE]) * drive_rpm_per_rad_s;
    int gear = b->gear;
    if (rpm < b->info.shift_down_rpm)
        gear--;
    else if (rpm > b->info.shift_up_rpm)
        gear++;
    else
        return;
    gear = gear < 0 ? 0 : (gear > BIKE_INFO_GEARS - 1 ? BIKE_INFO_GEARS - 1 : gear);
    while (gear > 0 && b->info.gear_ratios[gear] <= 0)
        gear--;
    b->gear = gear;
}

void bike_drivetrain_step(bike *b)
{
    const bike_info &m = b->info;
    dJointID rear_axle = b->joints[BIKE_JOINT_REAR_AXLE];

    // 1. Automatic shifting.
    drive_auto_shift(b);

    // 2-3. Engine torque and the wind-up of the clutch spring.
    float Te = bike_engine_torque(b);
    float theta = (float)dJointGetHingeAngle(rear_axle);
    float rate = (float)dJointGetHingeAngleRate(rear_axle);
    float wind = drive_wrap(b->rear_axle_angle - theta);

    // 4. Clutch factor, with the automatic clutch below its RPM + 2000.
    float rpm = b->engine_speed * drive_rpm_per_rad_s;
    float clutch = b->controls.clutch, acr = b->auto_clutch_rpm;
    float c = rpm <= acr + 2000 ? fminf(maths_clamp((rpm - acr) / 2000, 0, 1), clutch) : clutch;

    // 5. Driveline torque; the automatic clutch never opens against a wheel
    // that drives the engine.
    float G = drive_ratio(b);
    float tau = m.clutch[0] * wind + maths_clamp(m.clutch[1] * (b->engine_speed - G * rate), -500, 500);
    if (tau < 0)
        c = clutch;
    tau = maths_clamp(tau, -1000000, 1000000);

    // 6. Slip.
    float slip = c * drive_pi / 4;
    if (wind > slip)
        b->rear_axle_angle = theta + slip;
    else if (wind < -slip)
        b->rear_axle_angle = theta - slip;

    // 7. Torque on the rear wheel and its reaction on the frame.
    float applied = c * c * tau;
    dBodyAddRelTorque(b->bodies[BIKE_BODY_REAR_WHEEL], -applied, 0, 0);
    dBodyAddRelTorque(b->bodies[BIKE_BODY_FRAME], applied, 0, 0);

    // 8. The engine's own motion. A model without a usable gear ratio only
    // spins its engine.
    float load = G > 0 ? applied / G : 0;
    b->engine_speed += maths_tick_seconds_f * (Te - load) / b->engine_inertia;
    if (G > 0)
        b->rear_axle_angle = drive_wrap(b->rear_axle_angle + maths_tick_seconds_f * b->engine_speed / G);

    // 9. Front brake, released while the front tyre slides (antilock) or
    // in a stoppie (stop-wheelies front).
    float front = b->front_brake_torque * b->controls.front_brake;
    const wheel_contact &fc = b->wheels[0].contact;
    float fv2 = fc.velocity[0] * fc.velocity[0] + fc.velocity[1] * fc.velocity[1] +
                fc.velocity[2] * fc.velocity[2];
    if ((b->flags & BIKE_FLAG_FRONT_ANTILOCK) && drive_touches(b, 0) && fv2 > 4)
        front = 0;
    if ((b->flags & 0x04) && drive_touches(b, 0) && !drive_touches(b, 1))
        front = 0;
    dJointSetHingeParam(b->joints[BIKE_JOINT_FRONT_AXLE], dParamVel, 0);
    dJointSetHingeParam(b->joints[BIKE_JOINT_FRONT_AXLE], dParamFMax, front);

    // 10. Rear brake.
    float back = b->rear_brake_torque * b->controls.rear_brake;
    const wheel_contact &rc = b->wheels[1].contact;
    float rv2 = rc.velocity[0] * rc.velocity[0] + rc.velocity[1] * rc.velocity[1] +
                rc.velocity[2] * rc.velocity[2];
    if ((b->flags & BIKE_FLAG_REAR_ANTILOCK) && drive_touches(b, 1) && rv2 > 4)
        back = 0;
    dJointSetHingeParam(rear_axle, dParamVel, 0);
    dJointSetHingeParam(rear_axle, dParamFMax, back);
}

// ---------------------------------------------------------------------------
// Damping and joint forces

void bike_damp_off_axis_spin(dBodyID wheel_body, dBodyID other, float d)
{
    const dReal *w = dBodyGetAngularVel(wheel_body);
    const dReal *r = dBodyGetRotation(wheel_body);
    double a[3] = {r[0], r[4], r[8]};
    double along = w[0] * a[0] + w[1] * a[1] + w[2] * a[2];
    double t[3];
    for (int k = 0; k < 3; k++)
        t[k] = -d * (w[k] - along * a[k]);
    dBodyAddTorque(wheel_body, t[0], t[1], t[2]);
    dBodyAddTorque(other, -t[0], -t[1], -t[2]);
}

void bike_cancel_rider_joint_forces(bike *b)
{
    if (!(world_tick > 1) || b->crash_counter > 0)
        return;
    const dReal *P = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    double F[3] = {0, 0, 0}, T[3] = {0, 0, 0};
    for (int i = 0; i < BIKE_JOINT_COUNT; i++) {
        dJointID j = b->joints[i];
        dBodyID b1 = dJointGetBody(j, 0), b2 = dJointGetBody(j, 1);
        if (!b1 || !b2)
            return;
        const dJointFeedback &fb = b->feedback[i];
        const dReal *p1 = dBodyGetPosition(b1), *p2 = dBodyGetPosition(b2);
        double r1[3] = {p1[0] - P[0], p1[1] - P[1], p1[2] - P[2]};
        double r2[3] = {p2[0] - P[0], p2[1] - P[1], p2[2] - P[2]};
        for (int k = 0; k < 3; k++) {
            int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
            F[k] += fb.f1[k] + fb.f2[k];
            T[k] += fb.t1[k] + fb.t2[k] + (r1[k1] * fb.f1[k2] - r1[k2] * fb.f1[k1]) +
                    (r2[k1] * fb.f2[k2] - r2[k2] * fb.f2[k1]);
        }
    }
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    dBodyAddForce(frame, -F[0], -F[1], -F[2]);
    dBodyAddTorque(frame, -T[0], -T[1], -T[2]);
}

// ---------------------------------------------------------------------------
// Sit/dab

// Turns a stopped rider on the spot toward the line. 1 when the step ends
// here (the pivot lifts the bike), 0 when the righting push follows.
static int drive_pivot(bike *b, float lean)
{
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    float W = b->bump_timer < 0 ? drive_pi : drive_pi / 2;
    float target[3];
    bike_target_point(b, target, 0);
    const dReal *fp = dBodyGetPosition(frame);
    float d[3] = {target[0] - (float)fp[0], target[1] - (float)fp[1], target[2] - (float)fp[2]};
    float z[3];
    bike_body_axis(frame, 2, z);
    float h2 = z[0] * z[0] + z[2] * z[2];
    if (h2 <= 1.0f / 1024)
        return 0;
    float h = sqrtf(h2);
    z[0] /= h;
    z[2] /= h;
    float c = z[0] * d[0] + z[2] * d[2];
    float s = z[2] * d[0] - z[0] * d[2];
    dJointID motor = dJointCreateAMotor(bike_world, bike_contacts);
    dJointAttach(motor, frame, nullptr);
    dJointSetAMotorNumAxes(motor, 1);
    dJointSetAMotorAxis(motor, 0, 0, 0, 1, 0);
    dJointSetAMotorParam(motor, dParamVel, s < 0 ? W : -W);
    if (c < 0 && fabsf(s) < 0.25f * fabsf(c)) {
        dJointSetAMotorParam(motor, dParamFMax, fabsf(s / (0.25f * c)) * 320 * b->total_mass);
        return 0;
    }
    dJointSetAMotorParam(motor, dParamFMax, 320 * b->total_mass);
    for (int w = 0; w < 2; w++)
        if (drive_touches(b, w))
            dBodyAddForce(b->wheels[w].body, 0, 32 * b->total_mass, 0);
    (void)lean;
    return 1;
}

void bike_dab_step(bike *b)
{
    bike_controls &ctl = b->controls;
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];

    // 1-2. A crashed rider's feet are down; no sit/dab, no dab.
    if (b->crash_counter > 0) {
        ctl.foot_down = fminf(ctl.foot_down + 8 * maths_tick_seconds_f, 1);
        return;
    }
    if (ctl.dab == 0)
        return;

    // 3. A front wheel in the air needs the ground within the rider's reach.
    if (!drive_touches(b, 0)) {
        const dReal *rp = dBodyGetPosition(b->bodies[BIKE_BODY_RIDER]);
        float centre[3];
        maths_from_ode(centre, rp);
        float point[3], normal[3], depth;
        if (!sphere_terrain_test(track_terrain, centre, b->info.rider_position[1] + 1, point, normal,
                                 &depth))
            return;
    }

    // 4-5. Not too fast, and fast dabs only on a hard lean with both tyres down.
    float v2 = drive_speed2(frame);
    float L = b->max_dab_speed;
    if (b->bump_timer <= -512 && L < 75)
        L = 75;
    if (v2 > L * L)
        return;
    float lean = bike_lean_angle(frame);
    if (v2 > 225 && !(drive_touches(b, 0) && drive_touches(b, 1) && fabsf(lean) >= 3 * drive_pi / 16))
        return;

    // 6-7.
    ctl.foot_down = fminf(ctl.foot_down + 8 * maths_tick_seconds_f, 1);
    if ((b->flags & BIKE_FLAG_ARCADE) || b->bump_timer > 0)
        return;

    // 8. Pivot of a stopped rider toward the line.
    float al = fabsf(lean);
    if (v2 < 25 && al > drive_pi / 8 && al < 0.35f * drive_pi && gate_checkpoint_count > 0 &&
        b->progress.gates_passed > 0 && !(world_bike_finished && world_bike_finished(b)) && (b->flags & BIKE_FLAG_AUTO_DAB) &&
        ctl.back_up <= 0.125f) {
        if (drive_pivot(b, lean))
            return;
    }

    // 9. Righting push toward upright.
    float w[3];
    drive_local_spin(frame, w);
    float r = lean >= 0 ? -drive_pi / 8 : drive_pi / 8;
    if ((b->flags & BIKE_FLAG_AUTO_DAB) && b->bump_timer < 0)
        r *= 3;
    if (al < drive_pi / 16)
        r = r * al * 16 / drive_pi;
    float F = 0;
    if (r > 0 && r > w[2])
        F = -400;
    else if (r < 0 && r < w[2])
        F = 400;
    if (al < drive_pi / 32)
        F = F * al * 32 / drive_pi;

    // 10. Steering into the lean lets the bike lean as far as the speed allows.
    if (ctl.back_up < 0.125f) {
        float t = 1.25f * bike_allowed_lean(b, v2, b->max_dab_speed, 32);
        float k = r >= 0 ? -ctl.steering : ctl.steering;
        float g = maths_clamp(2 * (k - 0.5f), 0, 1);
        float h2 = maths_clamp((al - t) / 0.25f, 0, 1);
        F = F * (h2 + (1 - h2) * g);
    }

    // 11. The push, at a point 4 ft up the frame.
    if (F != 0) {
        float up[3];
        bike_body_axis(frame, 1, up);
        if (up[1] >= 0.707f) {
            dBodyAddForceAtRelPos(frame, 0, 0.125f * fabsf(F), 0, 0, 4, 0);
            dBodyAddRelForceAtRelPos(frame, F, 0, 0, 0, 4, 0);
        } else {
            dBodyAddForceAtRelPos(frame, 0, fabsf(F), 0, 0, 4, 0);
        }
    }
}
