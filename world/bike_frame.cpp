// bike_frame.cpp: the packed bike frame, dead reckoning and the whole-bike
// body operations (velocity keeping, translate, rotate, enable, disable,
// the flat float state).
//
// A replayed or remote bike is not simulated: each tick it is put into the
// pose of its frame, optionally with velocities derived from the change
// since the previous frame, or moved ahead by dead reckoning. Frames come
// from demo files and the network, so the decoder trusts nothing: every
// field is an unsigned fraction of a fixed range, which keeps any byte
// pattern within the track and finite.
//
// Format 5, 39 bytes, little-endian unsigned fields. A fraction is the value
// divided by its maximum (2^24 - 1, 65535 or 255); the encoder stores
// floor(fraction x maximum) after clamping the quantity to its range.
//   0-2    frame body x             fraction of the terrain extent E, [0, E]
//   3-5    frame body y             (y - terrain minimum) / E
//   6-8    frame body z             fraction of E, [0, E]
//   9-16   frame body quaternion    4 x u16, w x y z: (q + 1) / 2, q in [-1, 1]
//   17     steering hinge angle     (a + pi/4) x 2/pi, a in [-pi/4, pi/4]
//   18     swingarm hinge angle     (a + T) / T, a in [-T, 0], T = swingarm travel
//   19     fork slider position     (s + F) / F, s in [-F, 0], F = fork travel;
//                                   bit 0 reserved, written 0
//   20-25  rider minus frame body   3 x u16 in world axes: (d + 16) / 32, d in [-16, 16] ft
//   26-33  rider quaternion         as bytes 9-16
//   34     front axle hinge angle   (a + pi) / (2 pi), a in [-pi, pi]
//   35     rear axle hinge angle    the same
//   36     status                   below
//   37-38  engine RPM               u16: RPM / 32768, RPM in [0, 32768]
//
// Format 4, 26 bytes (read only): bytes 0-19 as format 5; 20 the rider
// placement, a fraction of the model's placement range along its placement
// axis; 21, 22 the front and rear axle angles; 23 the status; 24-25 the RPM.
//
// Status byte. Riding (crash counter below 1): bits 0-2 the gear (0..6),
// bit 3 set while the foot is down, bits 4-7 the throttle x 15 truncated.
// Crashed: bits 0-2 = 7, bits 4-7 = min(15, (15 k - 15) div 127) for crash
// counter k; decoding gives the counter back as (phase x 127) div 15 + 1.
//
// A frame can only be decoded on the track it was made on: the positions
// are fractions of that terrain's extent.
#include "world/bike_frame.h"

#include <cmath>
#include <cstring>

#include "platform/maths.h"
#include "world/crash.h"
#include "world/terrain.h"
#include "world/world.h"

static constexpr double bike_frame_pi = 3.14159265358979323846;
static constexpr uint32_t bike_frame_max24 = 16777215;
static constexpr double bike_frame_state_reach = 1e6;  // feet, the float state's box

// ---------------------------------------------------------------------------
// Fields

static uint32_t bike_frame_get(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

static void bike_frame_put(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// floor(fraction x maximum) of a value clamped to [low, high]; not a number
// counts as low, an empty range stores 0.
static uint32_t bike_frame_quantise(double value, double low, double high, uint32_t maximum)
{
    if (!(high > low))
        return 0;
    if (!(value >= low))
        value = low;
    if (value > high)
        value = high;
    double q = floor((value - low) / (high - low) * maximum);
    if (!(q > 0))
        return 0;
    return q >= maximum ? maximum : (uint32_t)q;
}

static double bike_frame_fraction(const uint8_t *p, int bytes)
{
    uint32_t maximum = bytes == 3 ? bike_frame_max24 : bytes == 2 ? 65535u : 255u;
    return (double)bike_frame_get(p, bytes) / maximum;
}

// The terrain's extent and minimum height; without a usable terrain every
// position packs and unpacks as 0.
struct bike_frame_ground {
    double extent, minimum;
};

static bike_frame_ground bike_frame_ground_now()
{
    bike_frame_ground g = {0, 0};
    if (!track_terrain)
        return g;
    double e = track_terrain->extent, m = track_terrain->min_height;
    g.extent = std::isfinite(e) && e > 0 ? e : 0;
    g.minimum = std::isfinite(m) ? m : 0;
    return g;
}

static void bike_frame_put_quat(uint8_t *p, const dReal *q)
{
    for (int i = 0; i < 4; i++)
        bike_frame_put(p + 2 * i, bike_frame_quantise(q[i], -1, 1, 65535), 2);
}

// A decoded quaternion, normalised (every component is a 16-bit fraction,
// so it is never exactly zero; the identity stands in all the same).
static void bike_frame_get_quat(const uint8_t *p, dQuaternion q)
{
    double l2 = 0;
    for (int i = 0; i < 4; i++) {
        q[i] = bike_frame_fraction(p + 2 * i, 2) * 2 - 1;
        l2 += q[i] * q[i];
    }
    if (!(l2 > 1e-12)) {
        q[0] = 1;
        q[1] = q[2] = q[3] = 0;
        return;
    }
    double l = sqrt(l2);
    for (int i = 0; i < 4; i++)
        q[i] /= l;
}

// ---------------------------------------------------------------------------
// Small vector helpers

static void bike_frame_body_point(dBodyID body, const double local[3], double out[3])
{
    dVector3 w;
    dBodyGetRelPointPos(body, local[0], local[1], local[2], w);
    maths_copy(out, w);
}

static void bike_frame_sub(const float a[3], const float b[3], double out[3])
{
    for (int k = 0; k < 3; k++)
        out[k] = (double)a[k] - (double)b[k];
}

static void bike_frame_place(dBodyID body, const double p[3], const dQuaternion q)
{
    dBodySetPosition(body, p[0], p[1], p[2]);
    dBodySetQuaternion(body, q);
}

// q = base x the rotation about the axis by the angle.
static void bike_frame_turn(const dQuaternion base, double ax, double ay, double az, double angle,
                            dQuaternion q)
{
    dQuaternion r;
    dQFromAxisAndAngle(r, ax, ay, az, angle);
    dQMultiply0(q, base, r);
}

// ---------------------------------------------------------------------------
// Rotations

double rotation_angle_between(double axis[3], const double before[3], const double after[3])
{
    double pb[3], pa[3];
    double sb = maths_dot(before, axis), sa = maths_dot(after, axis);
    for (int k = 0; k < 3; k++) {
        pb[k] = before[k] - axis[k] * sb;
        pa[k] = after[k] - axis[k] * sa;
    }
    double lb = maths_length(pb), la = maths_length(pa);
    if (!(lb > 0 && la > 0))
        return 0;
    double c = maths_dot(pb, pa) / (lb * la);
    c = maths_clamp(c, -1, 1);
    double turn[3];
    maths_cross(turn, pb, pa);
    if (maths_dot(turn, axis) < 0)
        for (int k = 0; k < 3; k++)
            axis[k] = -axis[k];
    return acos(c);
}

void quat_angular_velocity(const double q1[4], const double q2[4], double out[3])
{
    out[0] = out[1] = out[2] = 0;
    double m1[9], m2[9];
    maths_quat_to_matrix(m1, q1);
    maths_quat_to_matrix(m2, q2);

    // The body axes (matrix columns) before and after, and their changes.
    // Every change is perpendicular to the rotation axis, so the cross
    // product of two of them lies along it; the longest is the surest.
    double before[3][3], after[3][3], change[3][3];
    for (int i = 0; i < 3; i++)
        for (int r = 0; r < 3; r++) {
            before[i][r] = m1[r * 3 + i];
            after[i][r] = m2[r * 3 + i];
            change[i][r] = after[i][r] - before[i][r];
        }
    double axis[3] = {0, 0, 0}, best = 0;
    for (int i = 0; i < 3; i++) {
        double c[3];
        maths_cross(c, change[i], change[(i + 1) % 3]);
        double l2 = maths_dot(c, c);
        if (l2 > best) {
            best = l2;
            memcpy(axis, c, sizeof axis);
        }
    }
    if (!(best > 0) || !std::isfinite(best))
        return;
    double l = sqrt(best);
    for (int k = 0; k < 3; k++)
        axis[k] /= l;

    // The angle from the body axis that moved the most (the one farthest
    // from the rotation axis).
    int j = 0;
    double most = -1;
    for (int i = 0; i < 3; i++) {
        double c2 = maths_dot(change[i], change[i]);
        if (c2 > most) {
            most = c2;
            j = i;
        }
    }
    double angle = rotation_angle_between(axis, before[j], after[j]);
    for (int k = 0; k < 3; k++)
        out[k] = axis[k] * angle / maths_tick_seconds;
}

// ---------------------------------------------------------------------------
// Encoder

int bike_frame_size(int format)
{
    return format == 4 ? BIKE_FRAME_V4_BYTES : format == 5 ? BIKE_FRAME_BYTES : 0;
}

static uint8_t bike_frame_status(const bike *b)
{
    int k = b->crash_counter;
    if (k >= 1) {
        long long phase = (15LL * k - 15) / 127;
        return (uint8_t)(7 | (phase < 15 ? phase : 15) << 4);
    }
    int gear = b->gear < 0 ? 0 : (b->gear > 6 ? 6 : b->gear);
    int foot = b->controls.foot_down > 0 ? 8 : 0;
    float t = b->controls.throttle * 15.0f;
    int throttle = t >= 15 ? 15 : (t >= 1 ? (int)t : 0);  // not a number: 0
    return (uint8_t)(gear | foot | throttle << 4);
}

void bike_pack_frame(const bike *b, uint8_t out[BIKE_FRAME_BYTES])
{
    const bike_info &m = b->info;
    bike_frame_ground g = bike_frame_ground_now();
    double E = g.extent;
    dBodyID frame = b->bodies[BIKE_BODY_FRAME], rider = b->bodies[BIKE_BODY_RIDER];

    const dReal *p = dBodyGetPosition(frame);
    bike_frame_put(out + 0, bike_frame_quantise(p[0], 0, E, bike_frame_max24), 3);
    bike_frame_put(out + 3, bike_frame_quantise(p[1], g.minimum, g.minimum + E, bike_frame_max24), 3);
    bike_frame_put(out + 6, bike_frame_quantise(p[2], 0, E, bike_frame_max24), 3);
    bike_frame_put_quat(out + 9, dBodyGetQuaternion(frame));

    double steer = dJointGetHingeAngle(b->joints[BIKE_JOINT_STEERING]);
    out[17] = (uint8_t)bike_frame_quantise(steer, -bike_frame_pi / 4, bike_frame_pi / 4, 255);
    double T = m.swingarm_travel;
    out[18] = (uint8_t)bike_frame_quantise(dJointGetHingeAngle(b->joints[BIKE_JOINT_SWINGARM]), -T, 0, 255);
    double F = m.fork_travel;
    out[19] = (uint8_t)(bike_frame_quantise(dJointGetSliderPosition(b->joints[BIKE_JOINT_FORK]), -F, 0, 255) & 0xfe);

    const dReal *r = dBodyGetPosition(rider);
    for (int k = 0; k < 3; k++)
        bike_frame_put(out + 20 + 2 * k, bike_frame_quantise(r[k] - p[k], -16, 16, 65535), 2);
    bike_frame_put_quat(out + 26, dBodyGetQuaternion(rider));

    out[34] = (uint8_t)bike_frame_quantise(dJointGetHingeAngle(b->joints[BIKE_JOINT_FRONT_AXLE]),
                                           -bike_frame_pi, bike_frame_pi, 255);
    out[35] = (uint8_t)bike_frame_quantise(dJointGetHingeAngle(b->joints[BIKE_JOINT_REAR_AXLE]),
                                           -bike_frame_pi, bike_frame_pi, 255);
    out[36] = bike_frame_status(b);
    double rpm = (double)b->engine_speed * 9.549296;
    bike_frame_put(out + 37, bike_frame_quantise(rpm, 0, 32768, 65535), 2);
}

// ---------------------------------------------------------------------------
// Decoder

// Step 8: the status byte. Returns the foot flag.
static int bike_frame_apply_status(bike *b, uint8_t status, const double rider_p[3],
                                   const dQuaternion rider_q)
{
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    if ((status & 7) == 7) {
        if (b->crash_counter <= 0) {
            // The crash starts now: the feet leave from where they are.
            bike_rider_anchor_points(b, b->crash_points[0], nullptr, b->crash_points[1], nullptr);
            for (int i = 0; i < 2; i++) {
                dVector3 v;
                const float *c = b->crash_points[i];
                dBodyGetPointVel(rider, c[0], c[1], c[2], v);
                maths_from_ode(b->crash_point_velocities[i], v);
            }
        }
        dJointAttach(b->joints[BIKE_JOINT_RIDER], nullptr, nullptr);
        b->controls.throttle = 0;
        b->crash_counter = (status >> 4) * 127 / 15 + 1;
        return 1;
    }
    if (b->crash_counter > 0) {
        bike_seat_rider(b);
        bike_frame_place(rider, rider_p, rider_q);
    }
    b->crash_counter = 0;
    bike_set_gear(b, (status & 7) < 5 ? (status & 7) : 5);
    b->controls.throttle = (float)((status >> 4) / 15.0);
    return (status >> 3) & 1;
}

int bike_unpack_frame(bike *b, const uint8_t *bytes, int format, int n)
{
    if (!b || !bytes || (format != 4 && format != 5))
        return 0;
    const bike_info &m = b->info;
    bike_frame_ground g = bike_frame_ground_now();
    dBodyID *body = b->bodies;
    dBodyID frame = body[BIKE_BODY_FRAME];

    // 1. The rotations before, for the angular velocities.
    dQuaternion before[BIKE_BODY_COUNT];
    if (world_tick > 0)
        for (int i = 0; i < BIKE_BODY_COUNT; i++)
            memcpy(before[i], dBodyGetQuaternion(body[i]), sizeof before[i]);

    // 2. Frame body.
    double fp[3] = {bike_frame_fraction(bytes + 0, 3) * g.extent,
                    g.minimum + bike_frame_fraction(bytes + 3, 3) * g.extent,
                    bike_frame_fraction(bytes + 6, 3) * g.extent};
    dQuaternion fq;
    bike_frame_get_quat(bytes + 9, fq);
    bike_frame_place(frame, fp, fq);

    // 3. Fork upper: turned about the steering axis.
    double local[3], p[3];
    dQuaternion uq, sq, lq, q;
    double steer_axis[3];
    bike_frame_sub(m.fork_upper_position, m.fork_lower_position, steer_axis);
    double steer = bike_frame_fraction(bytes + 17, 1) * (bike_frame_pi / 2) - bike_frame_pi / 4;
    bike_frame_sub(m.fork_upper_position, m.frame_position, local);
    bike_frame_body_point(frame, local, p);
    bike_frame_turn(fq, steer_axis[0], steer_axis[1], steer_axis[2], steer, uq);
    bike_frame_place(body[BIKE_BODY_FORK_UPPER], p, uq);

    // 4. Swingarm: its rest offset from the pivot turned about x.
    double T = m.swingarm_travel;
    double a = bike_frame_fraction(bytes + 18, 1) * T - T;
    double arm[3];
    bike_frame_sub(m.swingarm_position, m.swingarm_pivot, arm);
    double ca = cos(a), sa = sin(a);
    local[0] = m.swingarm_pivot[0] + arm[0] - m.frame_position[0];
    local[1] = m.swingarm_pivot[1] + arm[1] * ca - arm[2] * sa - m.frame_position[1];
    local[2] = m.swingarm_pivot[2] + arm[1] * sa + arm[2] * ca - m.frame_position[2];
    bike_frame_body_point(frame, local, p);
    bike_frame_turn(fq, 1, 0, 0, a, sq);
    bike_frame_place(body[BIKE_BODY_SWINGARM], p, sq);

    // 5. Fork lower: slid along the steering axis, turned with the fork upper.
    double F = m.fork_travel;
    double s = bike_frame_fraction(bytes + 19, 1) * F - F;
    double leg[3];
    bike_frame_sub(m.fork_lower_position, m.fork_upper_position, leg);
    double leg_length = maths_length(leg);
    for (int k = 0; k < 3; k++)
        local[k] = leg[k] + (leg_length > 0 ? s * leg[k] / leg_length : 0);
    bike_frame_body_point(body[BIKE_BODY_FORK_UPPER], local, p);
    memcpy(lq, uq, sizeof lq);
    bike_frame_place(body[BIKE_BODY_FORK_LOWER], p, lq);

    // 6. Rider.
    double rp[3];
    dQuaternion rq;
    if (format == 5) {
        for (int k = 0; k < 3; k++)
            rp[k] = fp[k] + bike_frame_fraction(bytes + 20 + 2 * k, 2) * 32 - 16;
        bike_frame_get_quat(bytes + 26, rq);
    } else {
        double axis[3] = {m.rider_axis[0], m.rider_axis[1], m.rider_axis[2]};
        double l = maths_length(axis);
        double t = bike_frame_fraction(bytes + 20, 1);
        double along = m.rider_range[0] + t * (m.rider_range[1] - m.rider_range[0]);
        bike_frame_sub(m.rider_position, m.frame_position, local);
        for (int k = 0; k < 3; k++)
            local[k] += l > 0 ? along * axis[k] / l : 0;
        bike_frame_body_point(frame, local, rp);
        memcpy(rq, fq, sizeof rq);
    }
    bike_frame_place(body[BIKE_BODY_RIDER], rp, rq);

    // 7. Wheels, turned about -x on their axles.
    const uint8_t *tail = bytes + (format == 5 ? 34 : 21);
    double front = bike_frame_fraction(tail + 0, 1) * 2 * bike_frame_pi - bike_frame_pi;
    double rear = bike_frame_fraction(tail + 1, 1) * 2 * bike_frame_pi - bike_frame_pi;
    bike_frame_sub(m.front_wheel.axle, m.fork_lower_position, local);
    bike_frame_body_point(body[BIKE_BODY_FORK_LOWER], local, p);
    bike_frame_turn(lq, -1, 0, 0, front, q);
    bike_frame_place(body[BIKE_BODY_FRONT_WHEEL], p, q);
    bike_frame_sub(m.rear_wheel.axle, m.swingarm_position, local);
    bike_frame_body_point(body[BIKE_BODY_SWINGARM], local, p);
    bike_frame_turn(sq, -1, 0, 0, rear, q);
    bike_frame_place(body[BIKE_BODY_REAR_WHEEL], p, q);

    // 8. Status.
    int foot = bike_frame_apply_status(b, tail[2], rp, rq);

    // 9. The loose foot points and the dab.
    rider_loose_points_step(b);
    if (foot)
        b->controls.foot_down = fminf(1.0f, b->controls.foot_down + (float)(8 * maths_tick_seconds));

    // 10. Engine speed.
    b->engine_speed = (float)(bike_frame_fraction(tail + 3, 2) * 32768 * 0.1047198);

    // 11. Velocities from the change over n ticks.
    if (n > 0 && world_tick > 0) {
        double span = n * maths_tick_seconds;
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            const dReal *now = dBodyGetPosition(body[i]);
            double v[3], w[3];
            for (int k = 0; k < 3; k++) {
                v[k] = (now[k] - b->saved_positions[i][k]) / span;
                if (!std::isfinite(v[k]))
                    v[k] = 0;
            }
            quat_angular_velocity(before[i], dBodyGetQuaternion(body[i]), w);
            for (int k = 0; k < 3; k++)
                w[k] /= n;
            dBodySetLinearVel(body[i], v[0], v[1], v[2]);
            dBodySetAngularVel(body[i], w[0], w[1], w[2]);
        }
    }

    // 12. The new pose is the one the next decode and dead reckoning start from.
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *now = dBodyGetPosition(body[i]);
        maths_from_ode(b->saved_positions[i], now);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Dead reckoning

void bike_extrapolate(bike *b, int n)
{
    n = n < 0 ? 0 : (n > 64 ? 64 : n);
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];

    // 1. The frame body's travel over n ticks.
    const dReal *v = dBodyGetLinearVel(frame);
    double d[3];
    for (int k = 0; k < 3; k++) {
        d[k] = v[k] * n * maths_tick_seconds;
        if (!std::isfinite(d[k]))
            d[k] = 0;
    }

    // 2-3. The rear tyre's lowest point stays above the ground.
    dVector3 down;
    dBodyVectorToWorld(frame, 0, -b->info.rear_wheel.ring_radius, 0, down);
    const float *rear = b->saved_positions[BIKE_BODY_REAR_WHEEL];
    double qx = rear[0] + d[0] + down[0];
    double qy = rear[1] + d[1] + down[1];
    double qz = rear[2] + d[2] + down[2];
    double h = terrain_height_at(track_terrain, (float)qx, (float)qz);
    if (h > qy)
        d[1] += h - qy;

    // 4. Every body moves by the same amount; rotations stay.
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const float *s = b->saved_positions[i];
        dBodySetPosition(b->bodies[i], s[0] + d[0], s[1] + d[1], s[2] + d[2]);
    }
}

// ---------------------------------------------------------------------------
// Whole-bike body operations

void bike_save_velocities(bike *b)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *v = dBodyGetLinearVel(b->bodies[i]);
        const dReal *w = dBodyGetAngularVel(b->bodies[i]);
        maths_from_ode(b->saved_linear_velocities[i], v);
        maths_from_ode(b->saved_angular_velocities[i], w);
    }
}

void bike_restore_velocities(bike *b)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const float *v = b->saved_linear_velocities[i], *w = b->saved_angular_velocities[i];
        dBodySetLinearVel(b->bodies[i], v[0], v[1], v[2]);
        dBodySetAngularVel(b->bodies[i], w[0], w[1], w[2]);
    }
}

void bike_translate(bike *b, float dx, float dy, float dz)
{
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz))
        return;
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(b->bodies[i]);
        dBodySetPosition(b->bodies[i], p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

void bike_rotate(bike *b, float ax, float ay, float az, float angle)
{
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(az) || !std::isfinite(angle))
        return;
    dMatrix3 R;
    dRFromAxisAndAngle(R, ax, ay, az, angle);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(b->bodies[i]);
        dVector3 from = {p[0], p[1], p[2], 0}, to;
        dMultiply0_331(to, R, from);
        dBodySetRotation(b->bodies[i], R);
        dBodySetPosition(b->bodies[i], to[0], to[1], to[2]);
    }
}

void bike_disable_bodies(bike *b)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        dBodyDisable(b->bodies[i]);
}

void bike_enable_bodies(bike *b)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        dBodyEnable(b->bodies[i]);
}

// ---------------------------------------------------------------------------
// Flat float state

void bike_get_float_state(const bike *b, float state[BIKE_FRAME_STATE_FLOATS])
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal *p = dBodyGetPosition(b->bodies[i]);
        const dReal *q = dBodyGetQuaternion(b->bodies[i]);
        float *s = state + 7 * i;
        maths_from_ode(s, p);
        for (int k = 0; k < 4; k++)
            s[3 + k] = (float)q[k];
    }
    state[49] = b->controls.throttle;
    state[50] = (float)(9.549296585513721 * b->engine_speed);
}

void bike_set_float_state(bike *b, const float state[BIKE_FRAME_STATE_FLOATS])
{
    int begun = world_tick > 0;
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodyID body = b->bodies[i];
        const float *s = state + 7 * i;
        const dReal *p = dBodyGetPosition(body);
        double old_p[3] = {p[0], p[1], p[2]}, new_p[3];
        dQuaternion old_q, new_q;
        memcpy(old_q, dBodyGetQuaternion(body), sizeof old_q);

        for (int k = 0; k < 3; k++) {
            double v = s[k];
            if (!std::isfinite(v))
                v = old_p[k];
            new_p[k] = v < -bike_frame_state_reach ? -bike_frame_state_reach
                                                   : (v > bike_frame_state_reach ? bike_frame_state_reach : v);
        }
        double l2 = 0;
        for (int k = 0; k < 4; k++) {
            new_q[k] = s[3 + k];
            l2 += new_q[k] * new_q[k];
        }
        if (std::isfinite(l2) && l2 > 1e-12) {
            double l = sqrt(l2);
            for (int k = 0; k < 4; k++)
                new_q[k] /= l;
        } else {
            memcpy(new_q, old_q, sizeof new_q);
        }
        bike_frame_place(body, new_p, new_q);

        if (begun) {
            double w[3];
            quat_angular_velocity(old_q, new_q, w);
            dBodySetLinearVel(body, (new_p[0] - old_p[0]) / maths_tick_seconds,
                              (new_p[1] - old_p[1]) / maths_tick_seconds,
                              (new_p[2] - old_p[2]) / maths_tick_seconds);
            dBodySetAngularVel(body, w[0], w[1], w[2]);
        }
    }
    float throttle = state[49];
    throttle = throttle >= 0 ? (throttle < 1 ? throttle : 1) : 0;
    b->controls.throttle = b->crash_counter > 0 ? 0 : throttle;
    float rpm = state[50];
    b->engine_speed = std::isfinite(rpm) ? (float)(rpm * 0.10471975511965977) : 0;
}
