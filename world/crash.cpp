// crash.cpp: how a crash starts, the soft tether, the re-attachment of a
// thrown rider and the motion of his two loose foot points.
//
// A crash detaches the rider joint and sets the crash counter to 512; the
// bike step holds the counter while the rider moves and runs it down while
// he lies still. Below 512 the re-attach tethers pull him back with a reach
// shrinking from 5 ft to 0 (at 128), from 319 down the high foot swings back
// over the bike, and at 0 the bike step seats him and attaches the joint.
#include "world/crash.h"

#include <cmath>
#include <cstring>

#include "platform/maths.h"
#include "world/bike_step.h"
#include "world/terrain.h"
#include "world/world.h"

static void crash_point_velocity(dBodyID body, const float p[3], float out[3])
{
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    maths_from_ode(out, v);
}

void bike_start_crash(bike *b)
{
    dJointAttach(b->joints[BIKE_JOINT_RIDER], nullptr, nullptr);
    bike_rider_anchor_points(b, b->crash_points[0], nullptr, b->crash_points[1], nullptr);
    for (int i = 0; i < 2; i++)
        crash_point_velocity(b->bodies[BIKE_BODY_RIDER], b->crash_points[i],
                             b->crash_point_velocities[i]);
    b->crash_counter = 512;
}

void bike_rider_impact_step(bike *b)
{
    if (b->crash_counter != 0 || b->bump_timer < 0)
        return;
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    const dReal *p = dBodyGetPosition(rider);
    const dReal *v = dBodyGetLinearVel(rider);

    // 1. The rider moving against the bike under him.
    dVector3 under;
    dBodyGetPointVel(b->bodies[BIKE_BODY_FRAME], p[0], p[1], p[2], under);
    float rel[3] = {(float)(v[0] - under[0]), (float)(v[1] - under[1]), (float)(v[2] - under[2])};
    if (rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2] > 961) {
        bike_start_crash(b);
        return;
    }

    // 2. The acceleration felt over the last four ticks.
    const float *old = b->rider_velocity_history[world_tick & 3];
    float a[3];
    for (int k = 0; k < 3; k++)
        a[k] = ((float)v[k] - old[k]) * 0.25f / maths_tick_seconds_f;
    a[1] += 32;
    if (b->crash_counter < 1 && a[0] * a[0] + a[1] * a[1] + a[2] * a[2] > 1893376)
        bike_start_crash(b);
}

void bike_soft_tether(dBodyID A, const float a[3], dBodyID B, const float b[3], float D)
{
    dVector3 pa, pb;
    dBodyGetRelPointPos(A, a[0], a[1], a[2], pa);
    dBodyGetRelPointPos(B, b[0], b[1], b[2], pb);
    float d[3] = {(float)(pb[0] - pa[0]), (float)(pb[1] - pa[1]), (float)(pb[2] - pa[2])};
    float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd <= D * D)
        return;
    // The normal is the raw difference, not a unit vector: the pull grows
    // with the distance.
    dContact c;
    memset(&c, 0, sizeof c);
    c.surface.mode = dContactSoftERP | dContactSoftCFM;
    c.surface.mu = 0;
    c.surface.soft_erp = maths_tick_seconds_f * 5000 / (maths_tick_seconds_f * 5000 + 500);
    c.surface.soft_cfm = 1 / (maths_tick_seconds_f * 5000 + 500);
    maths_copy(c.geom.pos, pa);
    maths_to_ode(c.geom.normal, d);
    c.geom.depth = sqrtf(dd) - D;
    dJointID j = dJointCreateContact(bike_world, bike_contacts, &c);
    dJointAttach(j, A, B);
}

void bike_rider_reattach_step(bike *b)
{
    const bike_info &m = b->info;
    dBodyID frame = b->bodies[BIKE_BODY_FRAME], rider = b->bodies[BIKE_BODY_RIDER];

    // 1-2. Three tethers from the seat, two of them raised to turn him upright.
    float k = ((float)b->crash_counter - 128) / 384;
    float D = 5 * (k < 0 ? 0 : (k > 1 ? 1 : k));
    float o[3] = {m.rider_position[0] - m.frame_position[0], m.rider_position[1] - m.frame_position[1],
                  m.rider_position[2] - m.frame_position[2]};
    static const float offsets[3][3] = {{0, 0, 0}, {-5, 10, 0}, {5, 10, 0}};
    for (const auto &off : offsets) {
        float fp[3] = {o[0] + off[0], o[1] + off[1], o[2] + off[2]};
        bike_soft_tether(frame, fp, rider, off, D);
    }

    // 3. The high foot swings back over the bike.
    if (b->crash_counter <= 319) {
        int side = bike_lean_angle(frame) < 0 ? 0 : 1;
        const float *peg = m.foot_pegs[side];
        dVector3 target;
        dBodyGetRelPointPos(frame, peg[0], peg[1] + 3, peg[2] + 1, target);
        float *foot = b->crash_points[side];
        float e[3] = {(float)target[0] - foot[0], (float)target[1] - foot[1], (float)target[2] - foot[2]};
        float ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        if (ee > 0) {
            for (int i = 0; i < 3; i++)
                e[i] *= 32;
            ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
            if (ee > 1) {
                float inv = 1 / sqrtf(ee);
                for (int i = 0; i < 3; i++)
                    e[i] *= inv;
            }
            for (int i = 0; i < 3; i++)
                b->crash_point_velocities[side][i] = 4 * e[i];
        }
    }
}

void rider_point_rope_constraint(dBodyID body, const float anchor[3], float L, float point[3],
                                 float velocity[3])
{
    float d[3] = {point[0] - anchor[0], point[1] - anchor[1], point[2] - anchor[2]};
    float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (dd < L * L || !(dd > 0))
        return;
    float length = sqrtf(dd);
    float u[3] = {d[0] / length, d[1] / length, d[2] / length};
    float vb[3];
    crash_point_velocity(body, anchor, vb);
    float vu = velocity[0] * u[0] + velocity[1] * u[1] + velocity[2] * u[2];
    float bu = vb[0] * u[0] + vb[1] * u[1] + vb[2] * u[2];
    for (int k = 0; k < 3; k++) {
        point[k] = anchor[k] + L * u[k];
        velocity[k] = velocity[k] - u[k] * vu + u[k] * bu;
    }
}

void rider_point_plane_constraint(dBodyID body, const float Q[3], const float n[3], float point[3],
                                  float velocity[3])
{
    float s = (point[0] - Q[0]) * n[0] + (point[1] - Q[1]) * n[1] + (point[2] - Q[2]) * n[2];
    if (!(s < 0))
        return;
    for (int k = 0; k < 3; k++)
        point[k] -= s * n[k];
    float vb[3];
    crash_point_velocity(body, point, vb);
    float vn = velocity[0] * n[0] + velocity[1] * n[1] + velocity[2] * n[2];
    float bn = vb[0] * n[0] + vb[1] * n[1] + vb[2] * n[2];
    for (int k = 0; k < 3; k++)
        velocity[k] += n[k] * (bn - vn);
}

void rider_loose_points_step(bike *b)
{
    const bike_info &m = b->info;
    b->controls.foot_down = fmaxf(0, b->controls.foot_down - 4 * maths_tick_seconds_f);
    if (b->crash_counter <= 0)
        return;
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];

    // 1. Free flight.
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 3; k++)
            b->crash_points[i][k] += b->crash_point_velocities[i][k] * maths_tick_seconds_f;

    // 2. Hips, leg length and the plane 1 ft past the hips along the
    // rider's own down axis.
    float hips[2][3];
    for (int i = 0; i < 2; i++) {
        dVector3 h;
        dBodyGetRelPointPos(rider, m.hips[i][0], m.hips[i][1], m.hips[i][2], h);
        maths_from_ode(hips[i], h);
    }
    float L = m.thigh + m.shin;
    float n[3];
    bike_body_axis(rider, 1, n);
    n[0] = -n[0];
    n[1] = -n[1];
    n[2] = -n[2];
    float Q[3] = {hips[0][0] + n[0], hips[0][1] + n[1], hips[0][2] + n[2]};

    // 3. Gravity, the ground, damping, leg reach and the plane.
    for (int i = 0; i < 2; i++) {
        float *p = b->crash_points[i], *v = b->crash_point_velocities[i];
        v[1] -= 32 * maths_tick_seconds_f;
        float g = terrain_height_at(track_terrain, p[0], p[2]);
        if (p[1] < g + 0.25f) {
            p[1] = g + 0.25f;
            v[0] = v[1] = v[2] = 0;
        }
        for (int k = 0; k < 3; k++)
            v[k] *= 0.9375f;
        rider_point_rope_constraint(rider, hips[i], L, p, v);
        rider_point_plane_constraint(rider, Q, n, p, v);
    }
}
