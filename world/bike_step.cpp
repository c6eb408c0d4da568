// bike_step.cpp: the per-tick bike step.
//
// Nothing here integrates motion: the step sets up what the next dWorldStep
// acts on. Per tick, in this order: the down flag, the bump timer, the
// impact test and the crash phase, backing up, the automatic dab, the two
// soft contacts that hold the rider on the seat, the fork and shock driven
// as joint motors (a motor of speed 100 or 0 with force limit |F| pushes
// when F >= 0 and only brakes the extension otherwise, so a damper never
// pulls), the arcade assist or the steering control, the drivetrain, and
// the bookkeeping the next tick's impact test reads. Contact joints and
// angular motors live in bike_contacts; motor settings of the permanent
// joints are set again every tick.
#include "world/bike_step.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/maths.h"
#include "world/crash.h"
#include "world/drivetrain.h"
#include "world/gate.h"
#include "world/shape.h"
#include "world/world.h"

// Without the race's hook, the next checkpoint's centre: the gate-sequence
// entry at the bike's gates passed.
void bike_target_point(bike *b, float out[3], int depth)
{
    if (world_target_point) {
        world_target_point(b, out, depth);
        return;
    }
    out[0] = out[1] = out[2] = 0;
    int entry = gate_entry_of(b->progress.gates_passed);
    if (entry < 0)
        return;
    int index = entry % GATE_NOT_SWITCH;
    if (index < 0 || index >= gate_checkpoint_count)
        return;
    memcpy(out, gate_checkpoints[index].centre, sizeof(float) * 3);
}

static constexpr float bike_pi = 3.14159265358979f;

// ---------------------------------------------------------------------------
// Shared helpers

void bike_soft_params(float kp, float kd, float *erp, float *cfm)
{
    float denominator = maths_tick_seconds_f * kp + kd;
    *erp = maths_tick_seconds_f * kp / denominator;
    *cfm = 1.0f / denominator;
}

void bike_body_axis(dBodyID body, int axis, float out[3])
{
    const dReal *r = dBodyGetRotation(body);
    out[0] = (float)r[axis];
    out[1] = (float)r[4 + axis];
    out[2] = (float)r[8 + axis];
}

void bike_body_pose(dBodyID body, float position[3], float rotation[9])
{
    const dReal *p = dBodyGetPosition(body);
    const dReal *r = dBodyGetRotation(body);
    for (int k = 0; k < 3; k++) {
        position[k] = (float)p[k];
        for (int c = 0; c < 3; c++)
            rotation[3 * k + c] = (float)r[4 * k + c];
    }
}

float bike_lean_angle(dBodyID body)
{
    float u[3], z[3];
    bike_body_axis(body, 1, u);
    bike_body_axis(body, 2, z);
    float fx = -z[0], fz = -z[2];
    float h = sqrtf(fx * fx + fz * fz);
    if (!(h > 0))
        return 0;
    float sx = -fz / h, sz = fx / h;
    float d = u[0] * sx + u[2] * sz;
    d = d < -1 ? -1 : (d > 1 ? 1 : d);
    if (!(d == d))
        return 0;
    return acosf(d) - bike_pi / 2;
}

void bike_apply_velocity_pull(dBodyID body, float gain, const float target[3])
{
    const dReal *v = dBodyGetLinearVel(body);
    float d[3] = {(float)v[0] - target[0], (float)v[1] - target[1], (float)v[2] - target[2]};
    float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd < 0.0625f)
        return;
    float length = sqrtf(dd);
    float k = (length - 0.25f) * 0.8f;
    k = k > 0 ? (k < 1 ? k : 1) : 0;
    float s = -gain * k / length;
    dBodyAddForce(body, d[0] * s, 0, d[2] * s);
}

int bike_bodies_finite(const bike *b)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodyID body = b->bodies[i];
        if (!body)
            continue;
        const dReal *arrays[4] = {dBodyGetPosition(body), dBodyGetLinearVel(body),
                                  dBodyGetAngularVel(body), dBodyGetRotation(body)};
        for (int a = 0; a < 4; a++)
            for (int k = 0; k < (a == 3 ? 12 : 3); k++)
                if (!std::isfinite(arrays[a][k]))
                    return 0;
    }
    return 1;
}

void bike_check_bodies(const bike *b)
{
#ifndef NDEBUG
    if (bike_bodies_finite(b))
        return;
    char text[256];
    snprintf(text, sizeof text,
             "Error: bike %s #%s in slot %d has a body that is not a finite number at tick %d",
             b->info.name ? b->info.name : "?", b->number, b->slot, world_tick);
    vren_log("%s\n", text);
    fprintf(stderr, "%s\n", text);
    abort();
#else
    (void)b;
#endif
}

// ---------------------------------------------------------------------------
// Pieces of the step

static float bike_speed2(dBodyID body)
{
    const dReal *v = dBodyGetLinearVel(body);
    return (float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// A soft, frictionless contact between the rider (first) and the frame.
static void bike_rider_contact(dBodyID rider, dBodyID frame, const float P[3], const float n[3],
                               float depth, float kp, float kd)
{
    dContact c;
    memset(&c, 0, sizeof c);
    c.surface.mode = dContactSoftERP | dContactSoftCFM;
    c.surface.mu = 0;
    float erp, cfm;
    bike_soft_params(kp, kd, &erp, &cfm);
    c.surface.soft_erp = erp;
    c.surface.soft_cfm = cfm;
    maths_to_ode(c.geom.pos, P);
    maths_to_ode(c.geom.normal, n);
    c.geom.depth = depth;
    dJointID j = dJointCreateContact(bike_world, bike_contacts, &c);
    dJointAttach(j, rider, frame);
}

// An angular motor of one world axis on a body against the world.
static void bike_world_motor(dBodyID body, const float axis[3], float velocity, float fmax)
{
    dJointID m = dJointCreateAMotor(bike_world, bike_contacts);
    dJointAttach(m, body, nullptr);
    dJointSetAMotorNumAxes(m, 1);
    dJointSetAMotorAxis(m, 0, 0, axis[0], axis[1], axis[2]);
    dJointSetAMotorParam(m, dParamVel, velocity);
    dJointSetAMotorParam(m, dParamFMax, fmax);
}

static void bike_crash_phase(bike *b)
{
    const bike_info &m = b->info;
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    dBodyID fork = b->bodies[BIKE_BODY_FORK_UPPER];

    if (bike_speed2(rider) >= 4) {
        // 1. A moving rider: hands held near the grips, and while he has not
        // come to rest once, the hips within 8 ft of a point ahead of the bars.
        float reach = 0.875f * (m.upper_arm + m.forearm);
        for (int side = 0; side < 2; side++)
            bike_soft_tether(rider, m.shoulders[side], fork, m.grips[side], reach);
        if (b->crash_counter == 512) {
            float hip[3] = {0, m.hips[0][1], m.hips[0][2]};
            float ahead[3] = {0, m.grips[0][1], m.grips[0][2] + 10};
            bike_soft_tether(rider, hip, fork, ahead, 8);
        }
        shape *rider_shape = b->parts[BIKE_PART_RIDER_SHAPE].collision;
        if (rider_shape) {
            float rp[3], rr[9];
            bike_body_pose(rider, rp, rr);
            static const int others[2][2] = {{BIKE_PART_FRAME_SHAPE, BIKE_BODY_FRAME},
                                             {BIKE_PART_FORK_UPPER_SHAPE, BIKE_BODY_FORK_UPPER}};
            for (const auto &o : others) {
                shape *s = b->parts[o[0]].collision;
                if (!s)
                    continue;
                float op[3], orr[9];
                bike_body_pose(b->bodies[o[1]], op, orr);
                shape_shape_collide(rider_shape, rider, rp, rr, s, b->bodies[o[1]], op, orr,
                                    SHAPE_CONTACT_JOINT);
            }
        }
    } else {
        // 2. The count runs down only while the rider lies still.
        b->crash_counter--;
    }

    // 3. Re-attach tethers.
    if (b->crash_counter < 512)
        bike_rider_reattach_step(b);

    // 4. Back on the seat.
    if (b->crash_counter <= 0) {
        b->crash_counter = 0;
        bike_seat_rider(b);
    }
}

static void bike_back_up(bike *b)
{
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    int phase_tick = world_tick & 127;
    float p = (1 - cosf((float)phase_tick * 2 * bike_pi / 127)) * 0.5f;
    // Until the first whole second after the drop the pushes come only in
    // the first second of every four.
    int first_second = (world_gate_drop_tick + 128) & ~127;
    if (world_tick < first_second && (world_tick & 384) != 0)
        p = 0;
    b->controls.dab = b->crash_counter > 0 ? 0 : 1;
    float z[3];
    bike_body_axis(frame, 2, z);
    float target[3] = {4 * p * z[0], 4 * p * z[1], 4 * p * z[2]};
    bike_apply_velocity_pull(frame, 2000, target);
    static const float up[3] = {0, 1, 0};
    bike_world_motor(frame, up, -b->controls.steering * p * bike_pi / 2, 2000);
}

static void bike_auto_dab(bike *b)
{
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    bike_controls &c = b->controls;
    float L = b->max_dab_speed;
    if (b->bump_timer <= -512 && L < 75)
        L = 75;
    float v2 = bike_speed2(frame);
    if (!(v2 <= L * L))
        return;
    if (!(c.throttle == 0 || c.clutch == 0 || v2 < 25 ||
          fabsf(bike_lean_angle(frame)) > bike_pi / 16))
        return;
    float v = sqrtf(v2);
    float slow = maths_clamp(1 - v / L, 0, 1);
    c.dab = b->crash_counter > 0 ? 0 : maths_clamp(fmaxf(slow, c.dab), 0, 1);
    if (v2 < 25 && (c.throttle == 0 || c.clutch == 0) && b->wheels[0].contact.depth > 0 &&
        b->wheels[1].contact.depth > 0) {
        c.front_brake = 1;
        c.rear_brake = 1;
        static const float still[3] = {0, 0, 0};
        bike_apply_velocity_pull(frame, 1000, still);
    }
}

static void bike_place_rider(bike *b)
{
    const bike_info &m = b->info;
    dBodyID frame = b->bodies[BIKE_BODY_FRAME], rider = b->bodies[BIKE_BODY_RIDER];
    float Y[3], Z[3];
    bike_body_axis(frame, 1, Y);
    bike_body_axis(frame, 2, Z);
    dVector3 seat;
    dBodyGetRelPointPos(frame, m.rider_position[0] - m.frame_position[0],
                        m.rider_position[1] - m.frame_position[1],
                        m.rider_position[2] - m.frame_position[2], seat);
    const dReal *rp = dBodyGetPosition(rider);
    float P[3];
    maths_from_ode(P, rp);
    float d[3] = {(float)seat[0] - P[0], (float)seat[1] - P[1], (float)seat[2] - P[2]};
    float dy = d[0] * Y[0] + d[1] * Y[1] + d[2] * Y[2];
    float dz = d[0] * Z[0] + d[1] * Z[1] + d[2] * Z[2];
    float sit = b->controls.dab, scale = m.rider_mass * 16 / 75;

    // Forward contact.
    float e = maths_clamp((0.5f * sit + 0.5f) * dy - b->controls.lean, -0.75f, 0.75f);
    float depth = dz - e, n[3];
    float sign = depth >= 0 ? 1.0f : -1.0f;
    depth *= sign;
    for (int k = 0; k < 3; k++)
        n[k] = Z[k] * sign;
    float kp, kd;
    if (dz < -0.75f || dz > 0.75f) {
        kp = kd = 2500;
    } else {
        kp = 600 * b->rider_forward_spring + 100 * depth;
        kd = 0;
    }
    kp *= scale;
    kd *= scale;
    if (kp > 0)
        bike_rider_contact(rider, frame, P, n, depth, kp, kd);

    // Vertical contact.
    depth = dy + 0.125f - 0.5f * sit;
    sign = depth >= 0 ? 1.0f : -1.0f;
    depth *= sign;
    for (int k = 0; k < 3; k++)
        n[k] = Y[k] * sign;
    if (dy > 0.5f || dy < -0.75f) {
        kp = kd = 2500;
    } else {
        kp = 400 * b->rider_vertical_spring;
        kd = 100 * b->rider_vertical_damping;
    }
    kp *= scale;
    kd *= scale;
    if (kp + kd > 0)
        bike_rider_contact(rider, frame, P, n, depth, kp, kd);

    // The rider joint: a pure damper along its first axis.
    dJointID j = b->joints[BIKE_JOINT_RIDER];
    dJointSetHinge2Param(j, dParamSuspensionERP, 0);
    dJointSetHinge2Param(j, dParamSuspensionCFM,
                         1.0f / ((30 * b->rider_forward_damping + 5) * scale));
}

static void bike_fork_step(bike *b)
{
    dJointID j = b->joints[BIKE_JOINT_FORK];
    float x = (float)dJointGetSliderPosition(j), v = (float)dJointGetSliderPositionRate(j);
    float c = v >= 0 ? b->fork_rebound : b->fork_compression;
    float T = b->info.fork_travel, G = T + b->fork_air_gap;
    float s = maths_clamp(-x, 0, T);
    float F = 82.46169f * (powf(G / (G - s), 1.4f) - 1) + (b->fork_preload - x) * b->fork_spring_rate -
              v * c;
    F *= maths_clamp(-32 * x / T, 0, 1);
    // Without an air gap the air spring is unbounded at full compression:
    // push as hard as a motor may.
    if (!(F == F))
        F = 0;
    F = maths_clamp(F, -1e6f, 1e6f);
    dJointSetSliderParam(j, dParamVel, F >= 0 ? 100 : 0);
    dJointSetSliderParam(j, dParamFMax, fabsf(F));
}

static void bike_shock_step(bike *b)
{
    dJointID j = b->joints[BIKE_JOINT_SWINGARM];
    float a = (float)dJointGetHingeAngle(j), w = (float)dJointGetHingeAngleRate(j);
    float A = b->info.swingarm_travel;
    float r0 = b->info.shock_linkage[0], r1 = b->info.shock_linkage[1];
    float u = -a / A;
    float q = r0 + (r1 - r0) * u / A;
    float s = r0 * u + 0.5f * u * (r1 - r0) * u / A;
    float c = w >= 0 ? b->shock_rebound : b->shock_compression;
    float M = ((s + b->shock_preload) * b->shock_spring_rate * q - w * c * q * q) *
              maths_clamp(32 * u, 0, 1);
    if (!(M == M))
        M = 0;
    M = maths_clamp(M, -1e6f, 1e6f);
    dJointSetHingeParam(j, dParamVel, M >= 0 ? 100 : 0);
    dJointSetHingeParam(j, dParamFMax, fabsf(M));
}

static void bike_arcade_assist(bike *b)
{
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    float steering = b->controls.steering;
    float lean = bike_lean_angle(frame);
    float k = maths_clamp((b->roll_damping - 40) * 0.025f, 0, 1);
    float e = lean - (-bike_pi / 4 * steering);
    float sign = e < 0 ? 1.0f : -1.0f;
    float z[3];
    bike_body_axis(frame, 2, z);
    bike_world_motor(frame, z, sign * (1.5f - 0.5f * k) * 16 * fminf(fabsf(e), 0.0625f), 1000);

    float t = bike_steer_servo(b, bike_neutral_steer_angle(b) - 0.5f * steering);
    bike_apply_steer_torque(b, t * b->steering_strength);

    dVector3 w;
    dBodyGetRelPointVel(frame, 0, 0, 20, w);
    dBodyAddForceAtRelPos(frame, -0.25 * w[0], -0.25 * w[1], -0.25 * w[2], 0, 0, 20);
}

// ---------------------------------------------------------------------------
// The step

void bike_step(bike *b, int simulate)
{
    dBodyID frame = b->bodies[BIKE_BODY_FRAME], rider = b->bodies[BIKE_BODY_RIDER];
    bike_check_bodies(b);

    // 1. Down flag: slow more than two seconds after the drop.
    if (b->down == 0 &&
        (double)world_tick * maths_tick_seconds_f > (double)world_gate_drop_tick * maths_tick_seconds_f + 2 &&
        bike_speed2(frame) < 25)
        b->down = 1;

    // 2. Bikes driven by frames take no forces.
    if (!simulate) {
        for (dBodyID body : b->bodies) {
            dBodySetForce(body, 0, 0, 0);
            dBodySetTorque(body, 0, 0, 0);
        }
        return;
    }

    // 3. Bump timer toward 0.
    if (b->bump_timer >= -1 && b->bump_timer <= 1)
        b->bump_timer = 0;
    else if (b->bump_timer > 1)
        b->bump_timer -= 1;
    else
        b->bump_timer += 1;

    // 4-5. Impact test and crash phase.
    bike_rider_impact_step(b);
    if (b->crash_counter > 0)
        bike_crash_phase(b);

    // 6. Controls that backing up and the dab may change for this tick.
    float saved_dab = b->controls.dab, saved_front = b->controls.front_brake,
          saved_rear = b->controls.rear_brake;

    // 7-8. Backing up, or the automatic dab.
    if (b->controls.back_up > 0 && bike_speed2(frame) < 25)
        bike_back_up(b);
    else if (b->flags & BIKE_FLAG_AUTO_DAB)
        bike_auto_dab(b);

    // 9-11. Rider placement, fork and shock.
    bike_place_rider(b);
    bike_fork_step(b);
    bike_shock_step(b);

    // 12. Assists and steering.
    if (b->flags & BIKE_FLAG_ARCADE) {
        if (b->crash_counter <= 0)
            bike_arcade_assist(b);
    } else if (b->crash_counter <= 0) {
        bike_steer_control(b);
    }

    // 13. Drivetrain, damping, the dab and the crash bookkeeping.
    bike_drivetrain_step(b);
    bike_damp_off_axis_spin(b->bodies[BIKE_BODY_FRONT_WHEEL], frame, b->steering_damping);
    bike_cancel_rider_joint_forces(b);
    bike_dab_step(b);
    b->controls.dab = saved_dab;
    b->controls.front_brake = saved_front;
    b->controls.rear_brake = saved_rear;
    rider_loose_points_step(b);
    const dReal *rv = dBodyGetLinearVel(rider);
    float *slot = b->rider_velocity_history[world_tick & 3];
    for (int k = 0; k < 3; k++)
        slot[k] = (float)rv[k];
}
