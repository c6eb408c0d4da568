// autopilot_control.cpp: the computer riders' steering and speed
// controller.
//
// Once per tick the controller aims at a point a few path points ahead,
// works out the lean the turn toward it needs, limits that lean by the slope
// and grip of the ground under the coming points, turns the lean error into
// a steering command and holds the speed near the path's recorded speed:
// slower behind another bike, slower when the lean had to be limited, with a
// steadier throttle before jumps.
//
// The travel frame of a bike: along is the unit vector opposite to its
// velocity, across = (along z, 0, -along x), up = (0, 1, 0). Points ahead
// have negative along coordinates; positive across is to the right.
//
// Every division here has a guard (a bike at rest, upright or exactly on a
// path point), and whatever slips through is caught by the final control
// guard, so nothing that is not a number reaches the physics.
#include "race/autopilot.h"

#include <cmath>

#include "platform/maths.h"
#include "race/lines.h"
#include "race/race.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/drivetrain.h"
#include "world/terrain.h"
#include "world/tire.h"

static const float ctl_pi = 3.14159265358979f;
static const double ctl_dt = maths_tick_seconds;

static const lines_point *ctl_points(const bike *b)
{
    return (const lines_point *)b->autopilot.path.data;
}

static const lines_point &ctl_point(const bike *b, int i)
{
    int n = b->autopilot.path.count;
    return ctl_points(b)[maths_clamp(i, 0, n - 1)];
}

static void ctl_position(const bike *b, float out[3])
{
    maths_from_ode(out, dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]));
}

static void ctl_velocity(const bike *b, float out[3])
{
    maths_from_ode(out, dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]));
}

// Angular velocity of the frame in its own coordinates.
static void ctl_body_rates(const bike *b, float out[3])
{
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    const dReal *w = dBodyGetAngularVel(frame);
    dVector3 r;
    dBodyVectorFromWorld(frame, w[0], w[1], w[2], r);
    maths_from_ode(out, r);
}

void autopilot_travel_frame(const bike *b, autopilot_frame *f)
{
    float v[3];
    ctl_velocity(b, v);
    float len = maths_length(v);
    if (len > 1e-6f && std::isfinite(len))
        maths_set(f->along, -v[0] / len, -v[1] / len, -v[2] / len);
    else
        maths_set(f->along, 0.0f, 0.0f, 1.0f);
    maths_set(f->across, f->along[2], 0.0f, -f->along[0]);
    maths_set(f->up, 0.0f, 1.0f, 0.0f);
}

float autopilot_path_progress(const bike *b)
{
    int n = b->autopilot.path.count;
    int progress = maths_clamp(b->autopilot.progress, 0, n);
    if (progress <= 0)
        return 0;
    float pos[3], f[3];
    ctl_position(b, pos);
    bike_body_axis(b->bodies[BIKE_BODY_FRAME], 2, f);
    const lines_point *P = ctl_points(b);
    auto d = [&](int i) {
        return (P[i].x - pos[0]) * -f[0] + (P[i].y - pos[1]) * -f[1] + (P[i].z - pos[2]) * -f[2];
    };
    int k = -1, tested = 0;
    float last = 0, before = 0;
    for (int i = progress - 1; i >= 0; i--) {
        before = last;
        last = d(i);
        tested++;
        if (last < 0) {
            k = i;
            break;
        }
    }
    if (tested >= 2 && before > 0 && before - last > 0)
        return (float)(k + 1) + maths_clamp(-last / (before - last), 0.0f, 1.0f);
    return (float)(k + 1);
}

float autopilot_lookahead(const bike *b, const float target[3], float r0, const autopilot_frame *f)
{
    float pos[3], d[3];
    ctl_position(b, pos);
    maths_sub(d, target, pos);
    float a = -maths_dot(d, f->along), e = maths_dot(d, f->across);
    if (a <= 0)
        return e < 0 ? -10.0f : 10.0f;
    float rho = sqrtf(a * a + (r0 - e) * (r0 - e));
    float k = 2 * (1 - fabsf(r0) / rho);
    float a2 = a + k * a, e2 = e + k * (e - r0);
    if (fabsf(e2) < 1e-6f)
        e2 = e2 < 0 ? -1e-6f : 1e-6f;
    return (a2 * a2 + e2 * e2) / (2 * e2);
}

void autopilot_footprint_corners(float out[4][3], const float centre[3], const autopilot_frame *f, float across_min,
                                 float along_min, float across_max, float along_max)
{
    const float o[4] = {across_min, across_min, across_max, across_max};
    const float p[4] = {along_min, along_max, along_max, along_min};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            out[i][k] = centre[k] + o[i] * f->across[k] + p[i] * f->along[k];
}

float autopilot_speed_limit(bike *a, float r0, const autopilot_frame *f, float speed, float target, const bike *other)
{
    // 1. Courtesy: none before 3 s after the drop, full from 5 s, fading to
    //    0.2 at 100 s.
    double t = (race_tick - race_gate_drop_tick) * ctl_dt;
    if (t > 100)
        t = 100;
    double w = maths_clamp((t - 3) / 2, 0.0, 1.0) * (120 - t < 100 ? (120 - t) * 0.01 : 1.0);
    // 2. The other bike's speed around this bike's current turn.
    const dReal *pa = dBodyGetPosition(a->bodies[BIKE_BODY_FRAME]);
    const dReal *pb = dBodyGetPosition(other->bodies[BIKE_BODY_FRAME]);
    const dReal *vb = dBodyGetLinearVel(other->bodies[BIKE_BODY_FRAME]);
    double Q[3] = {pa[0] + (double)r0 * f->across[0], pa[1], pa[2] + (double)r0 * f->across[2]};
    double u[3] = {pb[0] - Q[0], pb[1] - Q[1], pb[2] - Q[2]};
    double ul = sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    double dir[3] = {-f->along[0], -f->along[1], -f->along[2]};
    double V = 0;
    if (ul > 1e-6) {
        double along_u = (vb[0] * u[0] + vb[1] * u[1] + vb[2] * u[2]) / (ul * ul);
        double perp[3] = {vb[0] - along_u * u[0], vb[1] - along_u * u[1], vb[2] - along_u * u[2]};
        if (perp[0] * dir[0] + perp[1] * dir[1] + perp[2] * dir[2] > 0)
            V = sqrt(perp[0] * perp[0] + perp[1] * perp[1] + perp[2] * perp[2]);
    } else {
        // The other bike sits on the turn centre: its speed along ours.
        V = fmax(0.0, vb[0] * dir[0] + vb[1] * dir[1] + vb[2] * dir[2]);
    }
    double dx = pb[0] - pa[0], dy = pb[1] - pa[1], dz = pb[2] - pa[2];
    double X = sqrt(dx * dx + dy * dy + dz * dz);
    double gap = 12 + 8 * w;
    // 3. Close.
    if (X < gap)
        return (float)fmin(target, V * (1 - w / 4));
    // 4-5. Braking at 5 ft/s^2 would not keep the gap.
    if (V >= target)
        return target;
    double tau = (speed - V) / 5;
    double o = (speed * tau - 2.5 * tau * tau) - (V * tau + X);
    if (o <= -gap)
        return target;
    double k = maths_clamp((o + gap) / 3, 0.0, 1.0);
    for (int &id : a->autopilot.picked_ids)
        id = 0;
    return (float)(target + k * (V - target));
}

void autopilot_speed_control(bike *b, float v, float target)
{
    int crashed = b->crash_counter > 0;
    if (b->wheels[1].contact.depth <= 0) {
        // Airborne: level the bike with throttle and rear brake.
        bike_set_front_brake(b, 0);
        bike_set_rear_brake(b, 0);
        float rates[3];
        ctl_body_rates(b, rates);
        float pitch = rates[0];
        float front_y = (float)dBodyGetPosition(b->bodies[BIKE_BODY_FRONT_WHEEL])[1];
        float rear_y = (float)dBodyGetPosition(b->bodies[BIKE_BODY_REAR_WHEEL])[1];
        if ((front_y < rear_y && pitch < 0) || pitch < -ctl_pi / 4) {
            bike_set_throttle(b, crashed ? 0 : 1);
            bike_set_clutch(b, 0.125f);
        } else {
            bike_set_throttle(b, 0);
            if (front_y > rear_y + 1 && pitch >= -ctl_pi / 8) {
                bike_set_clutch(b, 0);
                bike_set_rear_brake(b, 1);
            } else {
                bike_set_clutch(b, 0.125f);
            }
        }
        return;
    }
    if (v < target - 1) {
        bike_set_throttle(b, crashed ? 0 : 1);
        bike_set_front_brake(b, 0);
        bike_set_rear_brake(b, 0);
    } else if (v < target) {
        bike_set_throttle(b, crashed ? 0 : 1 - (v - target + 1));
        bike_set_front_brake(b, 0);
        bike_set_rear_brake(b, 0);
    } else {
        bike_set_throttle(b, 0);
        float brake = maths_clamp(v - target, 0.0f, 1.0f);
        bike_set_front_brake(b, brake);
        bike_set_rear_brake(b, brake);
    }
    if (b->gear >= 1) {
        bike_set_clutch(b, 1);
    } else {
        float rpm = b->engine_speed * 9.5493f;
        float N = b->info.shift_down_rpm;
        bike_set_clutch(b, maths_clamp((rpm - (N - 1000)) / 1000, 0.0f, 1.0f));
    }
}

// 2-D segments p0-p1 and q0-q1 cross (x, z).
static int ctl_segments_cross(const float p0[3], const float p1[3], const float q0[3], const float q1[3])
{
    auto side = [](const float a[3], const float b[3], const float c[3]) {
        return (b[0] - a[0]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[0] - a[0]);
    };
    auto straddle = [&](const float a0[3], const float a1[3], const float b0[3], const float b1[3]) {
        float s0 = side(a0, a1, b0), s1 = side(a0, a1, b1);
        return (s0 >= 0) != (s1 >= 0);
    };
    return straddle(p0, p1, q0, q1) && straddle(q0, q1, p0, p1);
}

static void ctl_footprint(const bike *b, const autopilot_frame *f, float speed, float out[4][3])
{
    float c[3];
    ctl_position(b, c);
    c[1] = 0;
    autopilot_footprint_corners(out, c, f, -2, -(4 + speed), 2, 4);
}

// The nearest bike ahead whose footprint crosses this one; null when none.
static const bike *ctl_bike_ahead(const bike *b, const autopilot_frame *f, float speed)
{
    float mine[4][3];
    ctl_footprint(b, f, speed, mine);
    float pos[3];
    ctl_position(b, pos);
    // How far (horizontally) this footprint reaches from the bike.
    float reach = 0;
    for (const float *c : mine)
        reach = fmaxf(reach, sqrtf((c[0] - pos[0]) * (c[0] - pos[0]) + (c[2] - pos[2]) * (c[2] - pos[2])));
    const bike *best = nullptr;
    float best_d2 = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        const bike *o = race_slot_bike[s];
        if (!o || o == b)
            continue;
        float ov[3];
        ctl_velocity(o, ov);
        float o_speed = maths_length(ov);
        // Two footprints too far apart to touch: the other's corners lie
        // within 2 ft across and 4 + its speed along of its centre.
        float op[3];
        ctl_position(o, op);
        float hx = op[0] - pos[0], hz = op[2] - pos[2], apart = reach + 6 + o_speed + 1;
        if (hx * hx + hz * hz > apart * apart)
            continue;
        autopilot_frame of;
        autopilot_travel_frame(o, &of);
        float theirs[4][3];
        ctl_footprint(o, &of, o_speed, theirs);
        // Any edge of one against any edge of the other: two bikes riding
        // side by side have parallel footprints, whose edges of the same
        // index never cross.
        int cross = 0;
        for (int j = 0; j < 4 && !cross; j++)
            for (int i = 0; i < 4 && !cross; i++)
                cross = ctl_segments_cross(mine[j], mine[(j + 1) & 3], theirs[i], theirs[(i + 1) & 3]);
        if (!cross)
            continue;
        float d[3];
        maths_sub(d, op, pos);
        float dirsum = -(f->along[0] + of.along[0]) * d[0] - (f->along[1] + of.along[1]) * d[1] -
                       (f->along[2] + of.along[2]) * d[2];
        if (dirsum <= 0)
            continue;
        float d2 = maths_dot(d, d);
        if (!best || d2 < best_d2) {
            best = o;
            best_d2 = d2;
        }
    }
    return best;
}

// The point at fractional path index x, between its two neighbours.
static void ctl_path_at(const bike *b, float x, float out[3])
{
    int i = (int)floorf(x);
    float t = x - (float)i;
    const lines_point &p = ctl_point(b, i), &q = ctl_point(b, i + 1);
    out[0] = p.x + t * (q.x - p.x);
    out[1] = p.y + t * (q.y - p.y);
    out[2] = p.z + t * (q.z - p.z);
}

// Clamps the lean to what the ground at (x, z) allows: its own bank plus or
// minus the grip angle of its tile.
static float ctl_ground_clamp(const bike *b, float lean_now, float theta, float x, float y, float z, float v2)
{
    const terrain *t = track_terrain;
    if (!t || !t->heights)
        return theta;
    float n[3];
    terrain_triangle_normal(t, x, z, n);
    dVector3 local;
    dBodyVectorFromWorld(b->bodies[BIKE_BODY_FRAME], n[0], n[1], n[2], local);
    float bank = lean_now - atan2f((float)local[0], (float)local[1]);
    float point[3] = {x, y, z};
    float mu = tire_tile_friction(t, tire_tile_at(t, point), v2);
    float grip = fminf(atanf(mu), 1.1780972f);
    if (!std::isfinite(bank) || !std::isfinite(grip))
        return theta;
    return maths_clamp(theta, bank - grip, bank + grip);
}

void autopilot_drive(bike *b)
{
    bike_autopilot &ap = b->autopilot;
    int n = ap.path.count;
    // 1. No progress for 3 s: recovery from the next tick on (not after the
    //    finish, where the rider only pulls out of the way).
    if (n <= 0 || ((race_tick - ap.last_advance) * ctl_dt > 3 && !b->progress.finished)) {
        ap.recovery = 3;
        return;
    }
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    int crashed = b->crash_counter > 0;

    // 2. Speed and the path's speed here. A rider moving off from a stop
    //    (after a fall, or blocked) keeps a foot down until it rolls, as at
    //    the start; otherwise the stopped bike topples.
    float vel[3], pos[3];
    ctl_velocity(b, vel);
    ctl_position(b, pos);
    float v = maths_length(vel);
    bike_set_dab(b, crashed ? 0 : maths_clamp((7.5f - v) / 2.5f, 0.0f, 1.0f));
    float p = autopilot_path_progress(b);
    int N = (int)p;
    float V0 = fabsf(ctl_point(b, N).speed) + (p - N) * (fabsf(ctl_point(b, N + 1).speed) - fabsf(ctl_point(b, N).speed));

    // 3. Time to the next jump.
    const lines_point *P = ctl_points(b);
    float J = 1000000;
    int jump = -1;
    int jend = N + 20 < n ? N + 20 : n;
    for (int i = N; i < jend - 1 + 1 && i + 1 < n; i++)
        if (i >= 0 && P[i].speed < 0 && P[i + 1].speed < 0) {
            jump = i;
            break;
        }
    if (jump >= 0) {
        const lines_point &q = ctl_point(b, N);
        float d[3] = {q.x - pos[0], q.y - pos[1], q.z - pos[2]};
        J = maths_length(d) / fmaxf(v, 1e-3f) + (jump - N) * 0.25f;
    }

    // 4. Load factor, lean rate limit and the current turn radius.
    float load = 0;
    for (const wheel &w : b->wheels)
        if (w.contact.depth > 0)
            load += (float)w.contact.feedback.f1[1];
    float k = load / (b->total_mass * 32);
    float bl = fmaxf(1.0f, k - 1);
    if (!std::isfinite(bl))
        bl = 1;
    float U = ctl_pi / bl, G4 = 4;
    float lean = bike_lean_angle(frame);
    float tl = tanf(lean);
    if (fabsf(tl) < 1e-6f)
        tl = tl < 0 ? -1e-6f : 1e-6f;
    float r0 = -v * v / (32 * bl * tl);
    r0 = maths_clamp(r0, -1e6f, 1e6f);

    autopilot_frame f;
    autopilot_travel_frame(b, &f);

    // 5. A bike ahead.
    if (const bike *ahead = ctl_bike_ahead(b, &f, v))
        V0 = autopilot_speed_limit(b, r0, &f, v, V0, ahead);
    // ... and the bikes on the stretch of path ahead: followed, or passed.
    V0 = autopilot_traffic_ahead(b, v, p, V0);

    // 6. The target point.
    float target[3];
    if (b->progress.gates_passed == 0) {
        ctl_path_at(b, p + 4, target);
    } else {
        int lim = N + 7 < n ? N + 7 : n;
        int m = N + 1;
        for (; m < lim; m++) {
            const lines_point &q = P[m];
            float d[3] = {q.x - pos[0], 0, q.z - pos[2]};
            float fwd = -(d[0] * f.along[0] + d[2] * f.along[2]);
            float side = fabsf(d[0] * f.across[0] + d[2] * f.across[2]);
            if (!(fwd > 0 && side <= fwd / 8))
                break;
        }
        int straight = m - N - 1;
        float c = maths_clamp((20.0f - straight) / 17, 0.0f, 1.0f);
        G4 = 4 * c;
        U = c * U;
        if (J < 2) {
            float z = maths_clamp((2 - J) * 2, 0.0f, 1.0f);
            const lines_point &a3 = ctl_point(b, N + 3), &i0 = ctl_point(b, jump), &i3 = ctl_point(b, jump + 3);
            target[0] = (1 - z) * a3.x + z * (pos[0] + i3.x - i0.x);
            target[1] = (1 - z) * a3.y + z * (pos[1] + i3.y - i0.y);
            target[2] = (1 - z) * a3.z + z * (pos[2] + i3.z - i0.z);
        } else if (straight <= 4 || fabsf(lean) >= ctl_pi / 8) {
            ctl_path_at(b, p + 2, target);
        } else {
            ctl_path_at(b, p + 3, target);
        }
    }

    // Aside of the path while passing a bike that is down.
    for (int k = 0; k < 3; k += 2)
        target[k] += ap.traffic_offset * f.across[k];

    // 7. The lean the turn needs.
    float r = autopilot_lookahead(b, target, r0, &f);
    float theta = atan2f(-v * v / r, 32 * bl);

    // 8. What the ground allows under the coming points and the front wheel.
    float limited = theta;
    float v2 = v * v;
    for (int i = N + 4; i >= N; i--) {
        const lines_point &q = ctl_point(b, i);
        limited = ctl_ground_clamp(b, lean, limited, q.x, q.y, q.z, v2);
    }
    {
        float fp[3], fv[3];
        maths_from_ode(fp, dBodyGetPosition(b->bodies[BIKE_BODY_FRONT_WHEEL]));
        maths_from_ode(fv, dBodyGetLinearVel(b->bodies[BIKE_BODY_FRONT_WHEEL]));
        limited = ctl_ground_clamp(b, lean, limited, fp[0] + fv[0] * 0.25f, fp[1] + fv[1] * 0.25f,
                                   fp[2] + fv[2] * 0.25f, v2);
    }
    if (limited != theta) {
        theta = limited;
        V0 = fminf(V0, sqrtf(tanf(fabsf(theta)) * bl * fabsf(r) * 32));
        ap.lean_limit_tick = race_tick;
    }

    // 9. A sliding front tyre takes throttle off.
    float s = 1, w = 0;
    const wheel_contact &fc = b->wheels[0].contact;
    if (fc.depth >= 0) {
        w = maths_length(fc.velocity);
        s = maths_clamp((16 - w) / 16, 0.0f, 1.0f);
    }

    // 10. Low speed: no lean target.
    if (v < 7.5f) {
        theta = 0;
        s = 1;
    } else if (v < 10) {
        float e = maths_clamp((v - 7.5f) * 0.4f, 0.0f, 1.0f);
        theta *= e;
        s = 1 - e * (1 - s);
    }

    // 11. Before a jump: steady throttle and speed, little lean.
    if (J < 3) {
        float e = maths_clamp((3 - J) * 0.5f, 0.0f, 1.0f);
        s = s + e * (1 - s);
        V0 = V0 + e * (fmaxf(fabsf(ctl_point(b, N).speed) + 2, v) - V0);
        float cap = ctl_pi / 2 - 1.3744469f * e;
        theta = maths_clamp(theta, -cap, cap);
        U = U + maths_clamp((3 - J) / 3, 0.0f, 1.0f) * (ctl_pi / 8 - U);
    }

    // 12. Lean error to steering.
    float q = (theta - lean) * G4;
    if ((q < 0 && lean >= 0) || (q >= 0 && lean < 0))
        U *= 2;
    q = maths_clamp(q, -U, U);
    float rates[3];
    ctl_body_rates(b, rates);
    float omega = rates[2];
    float d = maths_clamp(q - omega, -0.125f, 0.125f);
    float command = 4 * (omega - (q - d));
    float neutral = bike_neutral_steer_angle(b);
    float h;
    if (fc.depth > 0) {
        float servo = bike_steer_servo(b, neutral);
        h = servo + maths_clamp((4 - w) / 4, 0.0f, 1.0f) * (command - servo);
    } else {
        // In the air the wheel's own motion says little (falling nose
        // first it points the "neutral" angle to full lock): land with the
        // bars nearly straight.
        h = bike_steer_servo(b, maths_clamp(neutral, -0.1f, 0.1f));
    }
    bike_set_steering(b, maths_clamp(h, -1.0f, 1.0f));

    // 13.
    autopilot_speed_control(b, v, V0);

    // 14.
    float throttle = autopilot_throttle_slew(b, s * b->controls.throttle);
    bike_set_throttle(b, crashed ? 0 : throttle);
}

float autopilot_throttle_slew(bike *b, float e)
{
    bike_autopilot &ap = b->autopilot;
    float prev = std::isfinite(ap.previous_throttle) ? ap.previous_throttle : 0;
    float throttle;
    if ((race_tick - ap.lean_limit_tick) * ctl_dt < 0.125)
        throttle = fmaxf(0.0f, fminf(e, prev + 1.0f / 32));
    else
        throttle = fminf(1.0f, fmaxf(e, prev - 1.0f / 32));
    ap.previous_throttle = throttle;
    return throttle;
}
