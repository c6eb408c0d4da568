// collide.cpp: a bike's collisions, part by part, with the ground, with
// objects (statues) and with other bikes.
//
// Bike pairs are collided fastest first, and a bike that already met
// another bike in this tick (its last bike contact tick is the current tick)
// meets every further bike through clamped penalty forces rather than
// contact joints. So each bike is joined by contact joints to at most one
// other bike per tick, and ODE's islands never grow beyond two bikes: a pack
// joined into one island would cost far more and can fail the solver.
//
// Two cheap bounds leave out work whose result is known: a part shape whose
// bounding sphere lies above every ground sample under it meets no terrain
// triangle, and two bikes whose frames are farther apart than their parts
// reach touch nowhere. Neither changes what the collisions do.
//
// A hard bike-to-bike hit leaves a bump timer on both riders: above 0 (the
// rammer, or both riders of a head-on hit) the steering's righting term is
// reversed for a while; below 0 (the rammed rider) no crash can start.
#include "world/collide.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "world/bike_step.h"
#include "world/crash.h"
#include "world/shape.h"
#include "world/terrain.h"
#include "world/tire.h"
#include "world/world.h"

static float collide_speed2(dBodyID body)
{
    const dReal *v = dBodyGetLinearVel(body);
    return (float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The part shapes with their bodies and bits, in collision order.
struct collide_part {
    int shape_part;
    int body;
    int bit;
};

static const collide_part collide_shape_parts[5] = {
    {BIKE_PART_FRAME_SHAPE, BIKE_BODY_FRAME, BIKE_HIT_FRAME},
    {BIKE_PART_FORK_UPPER_SHAPE, BIKE_BODY_FORK_UPPER, BIKE_HIT_FORK_UPPER},
    {BIKE_PART_FORK_LOWER_SHAPE, BIKE_BODY_FORK_LOWER, BIKE_HIT_FORK_LOWER},
    {BIKE_PART_SWINGARM_SHAPE, BIKE_BODY_SWINGARM, BIKE_HIT_SWINGARM},
    {BIKE_PART_RIDER_SHAPE, BIKE_BODY_RIDER, BIKE_HIT_RIDER},
};

// 1 when a shape of bounding radius B about (x, y, z) may reach the ground:
// its lowest point is not above the highest sample of the cells under its
// bounding square (every terrain triangle lies below its highest corner).
static int collide_ground_within(float x, float y, float z, float B)
{
    const terrain *t = track_terrain;
    float s = t->spacing;
    if (!t->heights || !(s > 0) || !(B >= 0) || !(fabsf(x) < 1e7f) || !(fabsf(z) < 1e7f) ||
        !(B < 64 * s))
        return 1;
    // One sample more on every side covers the rounding of the spheres'
    // world positions.
    int i0 = (int)floorf((x - B) / s) - 1, i1 = (int)ceilf((x + B) / s) + 1;
    int j0 = (int)floorf((z - B) / s) - 1, j1 = (int)ceilf((z + B) / s) + 1;
    float high = -INFINITY;
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++)
            high = fmaxf(high, terrain_sample(t, i, j));
    return !(y - B > high + 1e-3f);
}

int bike_collide_terrain(bike *b)
{
    dBodyID frame = b->bodies[BIKE_BODY_FRAME], rider = b->bodies[BIKE_BODY_RIDER];

    // 1. Arcade physics grips less the more the bike leans.
    float g = 1;
    if (b->flags & BIKE_FLAG_ARCADE) {
        float k = 4 * fabsf(bike_lean_angle(frame)) / 3.14159265f;
        g = 1 - 0.375f * (k < 0 ? 0 : (k > 1 ? 1 : k));
    }

    // 2. Tyres.
    int flags = 0;
    if (wheel_terrain_contact(track_terrain, &b->wheels[0], g))
        flags |= BIKE_HIT_FRONT_TYRE;
    if (wheel_terrain_contact(track_terrain, &b->wheels[1], g))
        flags |= BIKE_HIT_REAR_TYRE;

    // 3. Part shapes.
    for (const collide_part &p : collide_shape_parts) {
        shape *s = b->parts[p.shape_part].collision;
        if (!s)
            continue;
        float position[3], rotation[9];
        bike_collide_pose(b, p.body, position, rotation);
        // A part high above the ground cannot touch it: leave out its spheres.
        if (!collide_ground_within(position[0], position[1], position[2], shape_bound_radius(s)))
            continue;
        if (shape_terrain_collide(s, b->bodies[p.body], position, rotation, track_terrain))
            flags |= p.bit;
    }

    // 4. A rider landing on his head at speed crashes.
    if (flags & BIKE_HIT_RIDER) {
        float up[3];
        bike_body_axis(rider, 1, up);
        if (up[1] < 0 && collide_speed2(rider) > 25 && b->crash_counter <= 0 && b->bump_timer >= 0)
            bike_start_crash(b);
    }

    // 5. Anything but the tyres and the frame on the ground: down.
    if ((flags & (BIKE_HIT_FORK_UPPER | BIKE_HIT_FORK_LOWER | BIKE_HIT_SWINGARM | BIKE_HIT_RIDER)) &&
        b->down == 0)
        b->down = 1;
    return flags;
}

int bike_collide_stub()
{
    return 0;
}

// How much farther than the sum of the bounds a shape must lie from a bike
// before its tests are left out: far above the rounding of the positions.
static const double collide_clear_margin = 1.0 / 64;

int bike_collide_parts(bike *X, shape *S, dBodyID body, const float position[3],
                       const float rotation[9], int mode, int front_test_only)
{
    // A shape beyond the bike's reach touches none of its parts or tyres:
    // every test below would find its own bounds apart.
    const dReal *f = dBodyGetPosition(X->bodies[BIKE_BODY_FRAME]);
    double gx = position[0] - f[0], gy = position[1] - f[1], gz = position[2] - f[2];
    double limit = (double)bike_collide_reach(X) + shape_bound_radius(S) + collide_clear_margin;
    if (!(gx * gx + gy * gy + gz * gz < limit * limit))
        return 0;
    int m2 = front_test_only ? SHAPE_TEST_ONLY : mode;
    int flags = 0;
    if (shape_wheel_collide(S, body, position, rotation, &X->wheels[0], m2))
        flags |= BIKE_HIT_FRONT_TYRE;
    if (shape_wheel_collide(S, body, position, rotation, &X->wheels[1], mode))
        flags |= BIKE_HIT_REAR_TYRE;
    for (const collide_part &p : collide_shape_parts) {
        shape *s = X->parts[p.shape_part].collision;
        if (!s)
            continue;
        int part_mode = (p.bit == BIKE_HIT_FORK_UPPER || p.bit == BIKE_HIT_FORK_LOWER) ? m2 : mode;
        float xp[3], xr[9];
        bike_collide_pose(X, p.body, xp, xr);
        if (shape_shape_collide(s, X->bodies[p.body], xp, xr, S, body, position, rotation, part_mode))
            flags |= p.bit;
    }
    return flags;
}

int bike_collide_shape(bike *b, shape *s, dBodyID body, const float position[3],
                       const float rotation[9])
{
    int flags = bike_collide_parts(b, s, body, position, rotation, SHAPE_CONTACT_JOINT, 0);
    if ((flags & BIKE_HIT_RIDER) && b->crash_counter == 0) {
        const dReal *rv = dBodyGetLinearVel(b->bodies[BIKE_BODY_RIDER]);
        double v[3] = {rv[0], rv[1], rv[2]};
        if (body) {
            const dReal *ov = dBodyGetLinearVel(body);
            for (int k = 0; k < 3; k++)
                v[k] -= ov[k];
        }
        if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 400 && b->crash_counter < 1 &&
            b->bump_timer >= 0)
            bike_start_crash(b);
    }
    return flags;
}

// A sphere about the frame body that holds every part shape of the bike,
// kept for the rest of the tick while the frame has not moved.
static float collide_bike_reach_of(const bike *b, const dReal *centre);

static float collide_bike_reach(bike *b, const dReal *centre)
{
    if (b->collide_reach_tick != world_tick || b->collide_reach_at[0] != centre[0] ||
        b->collide_reach_at[1] != centre[1] || b->collide_reach_at[2] != centre[2]) {
        b->collide_reach = collide_bike_reach_of(b, centre);
        b->collide_reach_tick = world_tick;
        for (int k = 0; k < 3; k++)
            b->collide_reach_at[k] = centre[k];
    }
    return b->collide_reach;
}

static float collide_bike_reach_of(const bike *b, const dReal *centre)
{
    static const int parts[7][2] = {
        {BIKE_PART_FRONT_WHEEL_SHAPE, BIKE_BODY_FRONT_WHEEL}, {BIKE_PART_REAR_WHEEL_SHAPE, BIKE_BODY_REAR_WHEEL},
        {BIKE_PART_FRAME_SHAPE, BIKE_BODY_FRAME},             {BIKE_PART_FORK_UPPER_SHAPE, BIKE_BODY_FORK_UPPER},
        {BIKE_PART_FORK_LOWER_SHAPE, BIKE_BODY_FORK_LOWER},   {BIKE_PART_SWINGARM_SHAPE, BIKE_BODY_SWINGARM},
        {BIKE_PART_RIDER_SHAPE, BIKE_BODY_RIDER},
    };
    float reach = 0;
    for (const auto &p : parts) {
        const shape *s = b->parts[p[0]].collision;
        float extra = s ? shape_bound_radius(s) : 0;
        if (p[1] == BIKE_BODY_FRONT_WHEEL || p[1] == BIKE_BODY_REAR_WHEEL) {
            const wheel &w = b->wheels[p[1] == BIKE_BODY_FRONT_WHEEL ? 0 : 1];
            extra = fmaxf(extra, w.ring_radius + w.section_radius);
        } else if (!s) {
            continue;
        }
        const dReal *q = dBodyGetPosition(b->bodies[p[1]]);
        double dx = q[0] - centre[0], dy = q[1] - centre[1], dz = q[2] - centre[2];
        reach = fmaxf(reach, (float)sqrt(dx * dx + dy * dy + dz * dz) + extra);
    }
    return reach;
}

// The open pass (0: none) and the number the next pass takes.
static int collide_pass_open, collide_pass_next = 1;

void collide_pass_begin()
{
    assert(collide_pass_open == 0);
    collide_pass_open = collide_pass_next++;
    if (collide_pass_next <= 0)
        collide_pass_next = 1;
}

void collide_pass_end()
{
    collide_pass_open = 0;
}

void bike_collide_pose(bike *b, int body, float position[3], float rotation[9])
{
    if (!collide_pass_open) {
        bike_body_pose(b->bodies[body], position, rotation);
        return;
    }
    if (b->collide_pose_pass != collide_pass_open) {
        for (int k = 0; k < BIKE_BODY_COUNT; k++)
            bike_body_pose(b->bodies[k], b->collide_pose[k], b->collide_pose[k] + 3);
        b->collide_pose_pass = collide_pass_open;
    }
    memcpy(position, b->collide_pose[body], 3 * sizeof(float));
    memcpy(rotation, b->collide_pose[body] + 3, 9 * sizeof(float));
}

float bike_collide_reach(bike *b)
{
    return collide_bike_reach(b, dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]));
}

int bike_collide_bikes(bike *A, bike *B, int online)
{
    // Bikes farther apart than their parts reach touch nowhere: nothing
    // below would change, so skip the part-by-part tests.
    const dReal *pa = dBodyGetPosition(A->bodies[BIKE_BODY_FRAME]);
    const dReal *pb = dBodyGetPosition(B->bodies[BIKE_BODY_FRAME]);
    double gx = pb[0] - pa[0], gy = pb[1] - pa[1], gz = pb[2] - pa[2];
    double gap2 = gx * gx + gy * gy + gz * gz;
    double reach = (double)collide_bike_reach(A, pa) + collide_bike_reach(B, pb);
    if (!(gap2 <= reach * reach))
        return 0;

    // 1. A bike that already met another bike this tick pushes by penalty.
    int m = (A->last_bike_contact_tick == world_tick || B->last_bike_contact_tick == world_tick)
                ? SHAPE_PENALTY
                : SHAPE_CONTACT_JOINT;

    // 2. A's parts against B.
    static const collide_part parts[7] = {
        {BIKE_PART_FRONT_WHEEL_SHAPE, BIKE_BODY_FRONT_WHEEL, BIKE_HIT_FRONT_TYRE},
        {BIKE_PART_REAR_WHEEL_SHAPE, BIKE_BODY_REAR_WHEEL, BIKE_HIT_REAR_TYRE},
        {BIKE_PART_FRAME_SHAPE, BIKE_BODY_FRAME, BIKE_HIT_FRAME},
        {BIKE_PART_FORK_UPPER_SHAPE, BIKE_BODY_FORK_UPPER, BIKE_HIT_FORK_UPPER},
        {BIKE_PART_FORK_LOWER_SHAPE, BIKE_BODY_FORK_LOWER, BIKE_HIT_FORK_LOWER},
        {BIKE_PART_SWINGARM_SHAPE, BIKE_BODY_SWINGARM, BIKE_HIT_SWINGARM},
        {BIKE_PART_RIDER_SHAPE, BIKE_BODY_RIDER, BIKE_HIT_RIDER},
    };
    int F = 0, G = 0;
    for (const collide_part &p : parts) {
        shape *s = A->parts[p.shape_part].collision;
        if (!s)
            continue;
        int front = p.bit == BIKE_HIT_FRONT_TYRE || p.bit == BIKE_HIT_FORK_UPPER ||
                    p.bit == BIKE_HIT_FORK_LOWER;
        float position[3], rotation[9];
        bike_collide_pose(A, p.body, position, rotation);
        int r = bike_collide_parts(B, s, A->bodies[p.body], position, rotation, m,
                                   front ? 0 : online);
        if (r) {
            F |= p.bit;
            G |= r;
        }
    }

    // 3. Nothing touched.
    if (G == 0)
        return 0;

    // 4. Bump timers; front parts are the front tyre and the fork lower.
    const int front_parts = BIKE_HIT_FRONT_TYRE | BIKE_HIT_FORK_LOWER;
    float va2 = collide_speed2(A->bodies[BIKE_BODY_FRAME]);
    float vb2 = collide_speed2(B->bodies[BIKE_BODY_FRAME]);
    if (F & G & front_parts) {
        if (va2 >= 100)
            A->bump_timer = fmaxf(A->bump_timer, 192);
        if (vb2 >= 100)
            B->bump_timer = fmaxf(B->bump_timer, 192);
    } else if (F & front_parts) {
        if (B->crash_counter <= 0 && vb2 >= 25) {
            if (va2 >= 100)
                A->bump_timer = fmaxf(A->bump_timer, 256);
            if (B->bump_timer <= 0)
                B->bump_timer = fminf(B->bump_timer, -640);
        }
    } else if (G & front_parts) {
        if (A->crash_counter <= 0 && va2 >= 25) {
            if (vb2 >= 100)
                B->bump_timer = fmaxf(B->bump_timer, 256);
            if (A->bump_timer <= 0)
                A->bump_timer = fminf(A->bump_timer, -640);
        }
    }

    // 5. Bookkeeping.
    A->last_bike_contact_tick = world_tick;
    B->last_bike_contact_tick = world_tick;
    for (int &v : A->autopilot.picked_ids)
        v = 0;
    for (int &v : B->autopilot.picked_ids)
        v = 0;
    return G;
}
