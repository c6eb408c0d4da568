// dozer.cpp: the terrain dozer.
//
// Chassis: a 10 x 5 x 10 ft box of 7.8125 slugs; eight wheels of 1.25
// slugs (mass of a sphere of radius 1.5) meeting the ground as spheres of
// radius 1, in pairs from z = -5 to z = +5 at x = -5 (left) and x = +5
// (right), each on a hinge about x. The blade is a segment 12 ft wide,
// 7 ft ahead of the point 2 ft under the chassis centre, raised by the
// blade height; it works the height samples within one tile size (R) of
// it:
//   cut (modes 0, 1)  a sample whose circle of radius R reaches above the
//                     blade is lowered to it; mode 0 carries the cut dirt on
//   fill (mode 2)     a sample under the blade and below it gets dirt
//   smooth (mode 3)   a sample under the blade takes the mean of the 21 x 21
//                     samples around it
// Worked ground is painted with tile 0. While the terrain is locked the
// blade does nothing; the wheels still stand on the ground.
#include "world/dozer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "assets/present.h"
#include "platform/maths.h"
#include "world/bike.h"
#include "world/shape.h"
#include "world/terrain.h"

static constexpr float dozer_h = maths_tick_seconds_f;

// ---------------------------------------------------------------------------
// The vehicle

static void dozer_rest_position(int i, float out[3])
{
    int pair = i / 2;
    out[0] = (i & 1) ? 5.0f : -5.0f;
    out[1] = 1;
    out[2] = ((float)pair / 3 - 0.5f) * 10;
}

static void dozer_rest_body(dBodyID body, const float p[3])
{
    static const dMatrix3 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    dBodySetPosition(body, p[0], p[1], p[2]);
    dBodySetRotation(body, identity);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
}

dozer *dozer_create()
{
    dozer *d = (dozer *)calloc(1, sizeof(dozer));
    if (!d)
        return nullptr;
    dMass m;
    d->chassis = dBodyCreate(bike_world);
    dMassSetBoxTotal(&m, 7.8125, 10, 5, 10);
    dBodySetMass(d->chassis, &m);
    for (int i = 0; i < DOZER_WHEELS; i++) {
        d->wheels[i] = dBodyCreate(bike_world);
        dMassSetSphereTotal(&m, 1.25, 1.5);
        dBodySetMass(d->wheels[i], &m);
    }
    dozer_reset(d);
    for (int i = 0; i < DOZER_WHEELS; i++) {
        float p[3];
        dozer_rest_position(i, p);
        d->hinges[i] = dJointCreateHinge(bike_world, nullptr);
        dJointAttach(d->hinges[i], d->wheels[i], d->chassis);
        dJointSetHingeAnchor(d->hinges[i], p[0], p[1], p[2]);
        dJointSetHingeAxis(d->hinges[i], 1, 0, 0);
    }
    dozer_set_drive(d, 0);
    return d;
}

void dozer_destroy(dozer *d)
{
    if (!d)
        return;
    for (dJointID j : d->hinges)
        dJointDestroy(j);
    for (dBodyID b : d->wheels)
        dBodyDestroy(b);
    dBodyDestroy(d->chassis);
    free(d);
}

void dozer_reset(dozer *d)
{
    const float chassis[3] = {0, 2, 0};
    dozer_rest_body(d->chassis, chassis);
    for (int i = 0; i < DOZER_WHEELS; i++) {
        float p[3];
        dozer_rest_position(i, p);
        dozer_rest_body(d->wheels[i], p);
    }
    d->steer = 0;
    d->blade_height = 0.5f;
    d->blade_target = 0.5f;
    d->blade_rate = 0;
    d->blade_mode = DOZER_BLADE_CUT_PUSH;
}

static void dozer_move(dBodyID body, float dx, float dy, float dz)
{
    const dReal *p = dBodyGetPosition(body);
    dBodySetPosition(body, p[0] + dx, p[1] + dy, p[2] + dz);
}

void dozer_translate(dozer *d, float dx, float dy, float dz)
{
    dozer_move(d->chassis, dx, dy, dz);
    for (dBodyID b : d->wheels)
        dozer_move(b, dx, dy, dz);
}

void dozer_set_steer(dozer *d, float steer)
{
    d->steer = steer;
}

void dozer_set_blade_target(dozer *d, float target)
{
    d->blade_target = target;
}

void dozer_set_blade_rate(dozer *d, float rate)
{
    d->blade_rate = rate;
}

void dozer_set_blade_mode(dozer *d, int mode)
{
    d->blade_mode = mode;
}

void dozer_set_drive(dozer *d, float speed)
{
    for (int i = 0; i < DOZER_WHEELS; i++) {
        float v = (i & 1) ? speed + d->steer : speed - d->steer;
        dJointSetHingeParam(d->hinges[i], dParamVel, v);
        dJointSetHingeParam(d->hinges[i], dParamFMax, 10000);
    }
}

dBodyID dozer_get_body(dozer *d)
{
    return d->chassis;
}

void dozer_update_blade(dozer *d)
{
    float v[3];
    maths_from_ode(v, dBodyGetLinearVel(d->chassis));
    float step = maths_length(v) * dozer_h * d->blade_target / 7;
    float t = d->blade_height + step / 2;
    float target = d->blade_target;
    if ((step >= 0 && t <= target) || (step < 0 && t >= target))
        d->blade_height = t;
    else
        d->blade_height = target;
    if (d->blade_rate != 0)
        d->blade_height = maths_clamp(d->blade_height + dozer_h * d->blade_rate, -1.0f, 1.0f);
}

// ---------------------------------------------------------------------------
// Heights and tiles

static int dozer_inside(const terrain *t, int column, int row)
{
    return column >= 0 && row >= 0 && column < t->side && row < t->side;
}

// Writes one sample inside the grid while the terrain is unlocked.
static void dozer_set_height(terrain *t, int column, int row, float height)
{
    if (t->locked || !dozer_inside(t, column, row))
        return;
    t->heights[column + (size_t)row * t->side] = height;
    t->modified = 1;
    t->max_height = std::max(t->max_height, height);
    t->min_height = std::min(t->min_height, height);
    terrain_mark_dirty(t, column, row, column, row);
}

void dozer_push_dirt(terrain *t, int column, int row, const float direction[3], float amount, int skip_first)
{
    if (!t->heights || t->locked || !dozer_inside(t, column, row) || !(amount > 0) || !std::isfinite(amount))
        return;
    int sx = direction[0] > 0 ? 1 : direction[0] < 0 ? -1 : 0;
    int sz = direction[2] > 0 ? 1 : direction[2] < 0 ? -1 : 0;
    float limit = 0.5f * t->spacing;
    // Each step moves one sample along a fixed sign of x or z, so the walk
    // leaves the grid after at most two sides; it stops at the edge.
    int steps = 2 * t->side + 2;
    for (int step = 0; step < steps; step++) {
        float here = terrain_sample(t, column, row);
        int lc = column, lr = row, found = 0;
        float low = 0;
        if (sx && dozer_inside(t, column + sx, row)) {
            lc = column + sx, lr = row, low = terrain_sample(t, lc, lr), found = 1;
        }
        if (sz && dozer_inside(t, column, row + sz)) {
            float hz = terrain_sample(t, column, row + sz);
            if (!found || hz < low)
                lc = column, lr = row + sz, low = hz, found = 1;
        }
        if (!found) {
            // Nowhere further to go: the rest stays here.
            dozer_set_height(t, column, row, here + amount);
            return;
        }
        if (!(step == 0 && skip_first)) {
            if ((here + amount - low) / t->spacing <= 0.5f) {
                dozer_set_height(t, column, row, here + amount);
                return;
            }
            float raised = std::max(low + limit, here);
            dozer_set_height(t, column, row, raised);
            amount -= raised - here;
        }
        column = lc;
        row = lr;
    }
    dozer_set_height(t, column, row, terrain_sample(t, column, row) + amount);
}

// The four corner grounds of a transition code, by corner bit 8, 4, 2, 1.
static void dozer_corners(int code, int out[4])
{
    int a = (code >> 16) & 0xff, b = (code >> 8) & 0xff, m = code & 0xf;
    static const int bits[4] = {8, 4, 2, 1};
    for (int k = 0; k < 4; k++)
        out[k] = (m & bits[k]) ? b : a;
}

void dozer_fix_transition_tile(terrain *t, int column, int row, int tile, int mask)
{
    int W = 1 << t->level;
    if (!t->tilemap || column < 0 || row < 0 || column >= W || row >= W)
        return;
    unsigned char &cell = t->tilemap[column + (size_t)row * W];
    int want[4];
    dozer_corners(t->tile_transition[cell], want);
    static const int bits[4] = {8, 4, 2, 1};
    for (int k = 0; k < 4; k++)
        if (mask & bits[k])
            want[k] = tile;
    for (int i = 0; i < t->tile_count && i < TILE_MAX; i++) {
        int have[4];
        dozer_corners(t->tile_transition[i], have);
        if (std::equal(have, have + 4, want)) {
            cell = (unsigned char)i;
            return;
        }
    }
}

void dozer_paint_tile(terrain *t, int column, int row, int tile)
{
    int W = 1 << t->level;
    if (!t->tilemap)
        return;
    column = maths_clamp(column, 0, W - 1);
    row = maths_clamp(row, 0, W - 1);
    unsigned char &cell = t->tilemap[column + (size_t)row * W];
    if (cell == tile)
        return;
    cell = (unsigned char)tile;
    static const int around[8][3] = {{-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5},
                                     {1, 0, 10},  {-1, 1, 4}, {0, 1, 12}, {1, 1, 8}};
    for (const auto &n : around)
        dozer_fix_transition_tile(t, column + n[0], row + n[1], tile, n[2]);
}

// ---------------------------------------------------------------------------
// The blade

static float dozer_mean(const terrain *t, int column, int row)
{
    double sum = 0;
    for (int j = row - 10; j <= row + 10; j++)
        for (int i = column - 10; i <= column + 10; i++)
            sum += terrain_sample(t, i, j);
    return (float)(sum / (21 * 21));
}

// The point of segment a-b nearest to s.
static void dozer_nearest(float out[3], const float a[3], const float b[3], const float s[3])
{
    float ab[3], as[3];
    maths_sub(ab, b, a);
    maths_sub(as, s, a);
    float len2 = maths_dot(ab, ab);
    float u = len2 > 0 ? maths_clamp(maths_dot(as, ab) / len2, 0.0f, 1.0f) : 0.0f;
    maths_copy(out, a);
    maths_add_scaled(out, out, ab, u);
}

// The blade's work on one sample; 1 when the sample met its mode's
// condition.
static int dozer_work_sample(terrain *t, int mode, int i, int j, const float e1[3], const float e2[3])
{
    float R = t->tile_size;
    float height = terrain_sample(t, i, j);
    float S[3] = {(float)i * t->spacing, height - R, (float)j * t->spacing};
    float P[3];
    dozer_nearest(P, e1, e2, S);
    float q2 = (P[0] - S[0]) * (P[0] - S[0]) + (P[2] - S[2]) * (P[2] - S[2]);
    float dy = P[1] - S[1];
    float away[3];
    maths_sub(away, S, P);
    switch (mode) {
    case DOZER_BLADE_CUT_PUSH:
    case DOZER_BLADE_CUT: {
        if (!(R * R - q2 > 0))
            return 0;
        float u = sqrtf(R * R - q2) - dy;
        if (!(u > 0))
            return 0;
        dozer_set_height(t, i, j, height - u);
        dozer_paint_tile(t, i / 2, j / 2, 0);
        if (mode == DOZER_BLADE_CUT_PUSH)
            dozer_push_dirt(t, i, j, away, u, 1);
        return 1;
    }
    case DOZER_BLADE_FILL: {
        float a = P[1] - height;
        if (!(q2 <= 0.25f) || !(a >= 0))
            return 0;
        dozer_push_dirt(t, i, j, away, a, 0);
        dozer_paint_tile(t, i / 2, j / 2, 0);
        return 1;
    }
    case DOZER_BLADE_SMOOTH:
        if (!(q2 <= 0.25f))
            return 0;
        dozer_set_height(t, i, j, dozer_mean(t, i, j));
        return 1;
    }
    return 0;
}

void dozer_blade_step(dozer *d)
{
    terrain *t = track_terrain;
    if (!t->heights)
        return;

    // 1. Wheels: full grip along the rolling direction, a quarter across.
    for (dBodyID w : d->wheels) {
        const dReal *R = dBodyGetRotation(w);
        float centre[3], across[3] = {(float)-R[0], (float)-R[4], (float)-R[8]};
        maths_from_ode(centre, dBodyGetPosition(w));
        sphere_terrain_contact_dir(t, centre, 1, 1, 0.25f, across, w);
    }
    if (t->locked)
        return;

    // 2. The blade segment, ahead of the chassis along its heading on the
    //    ground. A chassis standing on its nose or tail has no heading.
    const dReal *R = dBodyGetRotation(d->chassis);
    float f[3] = {(float)-R[2], 0, (float)-R[10]};
    float flat = sqrtf(f[0] * f[0] + f[2] * f[2]);
    if (!(flat > 1e-6f) || !std::isfinite(flat))
        return;
    f[0] /= flat;
    f[2] /= flat;
    float b = d->blade_height;
    float k = 1 / sqrtf(1 + b * b);
    float side[3] = {f[2] * k, 0, -f[0] * k};
    dVector3 under;
    dBodyGetRelPointPos(d->chassis, 0, -2, 0, under);
    float centre[3] = {(float)under[0] + f[0] * k * 7, (float)under[1] + b * k * 7, (float)under[2] + f[2] * k * 7};
    float e1[3], e2[3];
    maths_add_scaled(e1, centre, side, 6.0f);
    maths_add_scaled(e2, centre, side, -6.0f);
    if (!std::isfinite(e1[0] + e1[1] + e1[2] + e2[0] + e2[1] + e2[2]))
        return;

    // 3. The samples within R of the segment, inside the grid.
    float Rt = t->tile_size, s = t->spacing;
    float lo_x = std::min(e1[0], e2[0]) - Rt, hi_x = std::max(e1[0], e2[0]) + Rt;
    float lo_z = std::min(e1[2], e2[2]) - Rt, hi_z = std::max(e1[2], e2[2]) + Rt;
    float top = (float)(t->side - 1);
    int i0 = (int)maths_clamp(floorf(lo_x / s), 0.0f, top), i1 = (int)maths_clamp(ceilf(hi_x / s), 0.0f, top);
    int j0 = (int)maths_clamp(floorf(lo_z / s), 0.0f, top), j1 = (int)maths_clamp(ceilf(hi_z / s), 0.0f, top);
    if (hi_x < 0 || hi_z < 0 || lo_x > top * s || lo_z > top * s)
        return; // the blade is off the ground
    int worked = 0;
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++)
            worked |= dozer_work_sample(t, d->blade_mode, i, j, e1, e2);

    // 4. The worked rectangle (and wherever the dirt went) is relit.
    if (worked) {
        terrain_mark_dirty(t, i0, j0, i1, j1);
        if (present.ground.relight)
            present.ground.relight(t);
        t->change_counter++;
    }
}
