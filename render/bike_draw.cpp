// bike_draw.cpp: one bike and its rider, drawn from the current state of the
// bike's bodies. The bike parts are rigid models on their bodies; the rider
// body is one skinned model whose nine bones are posed every frame (arms
// from the shoulders to the grips, legs from the hips to the foot points,
// elbows and knees from the two-bone solver); the head looks along the
// direction of travel. An additive pass adds the environment reflections.
//
// A rider leaning far over the bars is drawn leaned back a little: the
// drawing poses the rider from a leaned copy of the rider body's transform,
// and the body itself is never written, so drawing cannot change the race.

#include "render/bike_draw.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "assets/model.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "render/glcaps.h"
#include "render/model_draw.h"
#include "render/scene.h"
#include "render/shader.h"
#include "render/sky.h"
#include "world/bike.h"

// ---------------------------------------------------------------------------
// Vector helpers

static void bd_set_columns(float r[9], const float c0[3], const float c1[3], const float c2[3])
{
    // The three axes are stored one after another, so r[0..2] is the first column. The bone
    // rotations in rider_pose use this layout, while the head and body rotations in this file hold
    // rows of three; mixing the two would transpose a rotation.
    memcpy(r, c0, 3 * sizeof(float));
    memcpy(r + 3, c1, 3 * sizeof(float));
    memcpy(r + 6, c2, 3 * sizeof(float));
}

// The rider body's transform as drawn while it leans back: set by
// bd_lean_back for one bike's drawing, null otherwise.
static dBodyID bd_leaned_body;
// Position and rotation keep ODE's layout, with the rotation as three rows of four, so the helpers
// below can index it just like the result of dBodyGetRotation.
static dReal bd_leaned_position[3];
static dReal bd_leaned_rotation[12];

// A body's position and rotation as drawn.
static void bd_body_transform(dBodyID body, const dReal **position, const dReal **rotation)
{
    // The null test matters because bd_leaned_body is null outside a lean: without it a null body
    // would match and get stale leaned values.
    if (body && body == bd_leaned_body) {
        *position = bd_leaned_position;
        *rotation = bd_leaned_rotation;
        return;
    }
    *position = dBodyGetPosition(body);
    *rotation = dBodyGetRotation(body);
}

// A point or vector given in a body's coordinates, in world coordinates.
static void bd_body_point(dBodyID body, float x, float y, float z, float out[3])
{
    // Bodies other than the leaned one go through ODE. For the leaned rider the same sum, position
    // plus rotation times the local point, is done by hand from the private copy.
    if (!bd_leaned_body || body != bd_leaned_body) {
        dVector3 r;
        dBodyGetRelPointPos(body, x, y, z, r);
        maths_from_ode(out, r);
        return;
    }
    const dReal *p = bd_leaned_position, *R = bd_leaned_rotation;
    for (int i = 0; i < 3; i++)
        out[i] = (float)(p[i] + R[i * 4 + 0] * x + R[i * 4 + 1] * y + R[i * 4 + 2] * z);
}

// Like bd_body_point but without the position, so it suits directions and offsets; the length of
// the vector is kept.
static void bd_body_vector(dBodyID body, float x, float y, float z, float out[3])
{
    if (!bd_leaned_body || body != bd_leaned_body) {
        dVector3 r;
        dBodyVectorToWorld(body, x, y, z, r);
        maths_from_ode(out, r);
        return;
    }
    const dReal *R = bd_leaned_rotation;
    for (int i = 0; i < 3; i++)
        out[i] = (float)(R[i * 4 + 0] * x + R[i * 4 + 1] * y + R[i * 4 + 2] * z);
}

// Column 0, 1 or 2 of the rotation is the body's own x, y or z axis in world coordinates. It goes
// through bd_body_transform, so a leaned rider gives leaned axes.
static void bd_body_axis(dBodyID body, int column, float out[3])
{
    const dReal *p, *r;
    bd_body_transform(body, &p, &r);
    for (int i = 0; i < 3; i++)
        out[i] = (float)r[i * 4 + column];
}

// ---------------------------------------------------------------------------
// Posing

void rider_solve_joint(float middle[3], const float root[3], float a, const float end[3], float b,
                       const float hint[3])
{
    // Two-bone solver: u points from root to end, p is the unit direction across u on the hint's
    // side. The middle joint is x along u plus h along p, with x from the law of cosines and h
    // from Pythagoras.
    float d[3], u[3], to_hint[3];
    maths_sub(d, end, root);
    maths_sub(to_hint, hint, root);
    float f = maths_length(d);
    if (f > 1e-6f)
        maths_unit(u, d);
    else {
        // End on the root: reach toward the hint, else straight down.
        maths_unit(u, to_hint);
        if (maths_length(u) == 0) {
            u[0] = 0;
            u[1] = -1;
            u[2] = 0;
        }
        f = 0;
    }
    // The distance is capped at 95% of the full length so the joint keeps a slight bend and a
    // defined bend direction. With a = b = 1 and the end 2 away, f becomes 1.9, x = 3.61 / 3.8 =
    // 0.95 and h is about 0.31. The second bone then stops short of the end.
    float reach = 0.95f * (a + b);
    if (f > reach)
        f = reach;
    // Keeps the division below away from zero when the end sits on the root.
    if (f < 1e-6f)
        f = 1e-6f;
    // When the end is closer than the difference of the bone lengths no triangle exists and x
    // would exceed a. With a = 1.2, b = 1 and f near 0, x is cut to 1.2, h becomes 0 and the joint
    // lies on the line at a's full length.
    float x = (a * a + f * f - b * b) / (2 * f);
    if (x > a)
        x = a;
    if (x < -a)
        x = -a;
    // Component of the hint across u; a hint on the line gives any
    // perpendicular direction.
    float along = maths_dot(to_hint, u), p[3];
    // Taking away the part along u leaves the part of the hint that decides the bend; how far away
    // the hint lies makes no difference after the normalisation.
    for (int i = 0; i < 3; i++)
        p[i] = to_hint[i] - along * u[i];
    maths_unit(p, p);
    if (maths_length(p) == 0) {
        // The helper axis is x unless u itself runs nearly along x, then y, so the cross product
        // cannot vanish. For u = (0, -1, 0) the axis is (1, 0, 0) and the bend goes along z.
        const float axis[3] = {fabsf(u[0]) < 0.9f ? 1.0f : 0.0f, fabsf(u[0]) < 0.9f ? 0.0f : 1.0f, 0};
        maths_cross(p, u, axis);
        maths_unit(p, p);
    }
    // Rounding can leave a * a - x * x slightly negative when x was cut to a, and sqrtf would then
    // give NaN.
    float h = sqrtf(a * a - x * x > 0 ? a * a - x * x : 0);
    for (int i = 0; i < 3; i++)
        middle[i] = root[i] + x * u[i] + h * p[i];
}

// Fills bones 0 to 3: forearms in 0 and 1, upper arms in 2 and 3. Shoulders come from the rider
// body and grips from the upper fork, so the arms follow the steering. During bike_draw the
// shoulders are those of the leaned rider.
void rider_pose_arms(const bike *b, rider_pose *pose)
{
    const bike_info &m = b->info;
    dBodyID rider = b->bodies[BIKE_BODY_RIDER], fork = b->bodies[BIKE_BODY_FORK_UPPER];
    const float *sl = m.shoulders[0], *sr = m.shoulders[1];
    float t[3], S_L[3], S_R[3], G_L[3], G_R[3], g[3];
    // t runs from hip height to shoulder height with no sideways part; it sets the twist of the
    // upper arms below.
    bd_body_vector(rider, 0, sl[1] - m.hips[0][1], sl[2] - m.hips[0][2], t);
    bd_body_point(rider, sl[0], sl[1], sl[2], S_L);
    bd_body_point(rider, sr[0], sr[1], sr[2], S_R);
    bd_body_point(fork, m.grips[0][0], m.grips[0][1], m.grips[0][2], G_L);
    bd_body_point(fork, m.grips[1][0], m.grips[1][1], m.grips[1][2], G_R);
    maths_sub(g, G_R, G_L);
    // Positive when the second shoulder is higher than the first. The elbow hint on the lower side
    // drops by 1.5 times the difference, so dy = 0.4 puts the first hint 1.6 below its shoulder
    // instead of 1.
    float dy = S_R[1] - S_L[1];

    float hint[3], E_L[3], E_R[3];
    // The elbow hint lies outward, below and 2 toward the body's +z, its back. Subtracting the
    // grip-to-grip vector pushes it further out along the bars, so turning the bars swings the
    // elbows too.
    bd_body_point(rider, sl[0] - 0.5f, sl[1] - 1 - 1.5f * fmaxf(0, dy), sl[2] + 2, hint);
    maths_sub(hint, hint, g);
    rider_solve_joint(E_L, S_L, m.upper_arm, G_L, m.forearm, hint);
    // The mirror of the first arm, except that opening the throttle lowers this hint: 0.9 below
    // the shoulder at throttle 0 with level shoulders, 1 below at 0.8.
    bd_body_point(rider, sr[0] + 0.5f, sr[1] - (1.5f * fmaxf(0, -dy) + 0.125f * b->controls.throttle + 0.9f),
                  sr[2] + 2, hint);
    // Added here where the first arm subtracts it, so both hints move away from the middle of the
    // bars.
    for (int i = 0; i < 3; i++)
        hint[i] += g[i];
    rider_solve_joint(E_R, S_R, m.upper_arm, G_R, m.forearm, hint);

    float c0[3], c1[3], c2[3], d[3], minus_g[3] = {-g[0], -g[1], -g[2]};
    // Upper arms.
    maths_sub(d, S_L, E_L);
    // Both upper arms take their x axis from the first side toward the second: elbow to shoulder
    // here, shoulder to elbow on the other arm. The two cross products make c1 the part of t at
    // right angles to the arm, so the sleeve turns with the torso.
    maths_unit(c0, d);
    maths_cross(c2, c0, t);
    maths_unit(c2, c2);
    maths_cross(c1, c2, c0);
    bd_set_columns(pose->rotation[2], c0, c1, c2);
    maths_sub(d, E_R, S_R);
    maths_unit(c0, d);
    maths_cross(c2, c0, t);
    maths_unit(c2, c2);
    maths_cross(c1, c2, c0);
    bd_set_columns(pose->rotation[3], c0, c1, c2);
    // Forearms.
    maths_sub(d, E_L, G_L);
    // The forearm's x axis follows the same first-to-second direction, from grip to elbow here.
    // Its z axis becomes the part of the bar direction at right angles to the arm, outward on both
    // sides, so the twist of the wrist follows the bars and not the torso.
    maths_unit(c0, d);
    maths_cross(c1, minus_g, c0);
    maths_unit(c1, c1);
    // Needs no normalisation, as c0 and c1 are already unit length and at right angles.
    maths_cross(c2, c0, c1);
    bd_set_columns(pose->rotation[0], c0, c1, c2);
    maths_sub(d, G_R, E_R);
    maths_unit(c0, d);
    maths_cross(c1, g, c0);
    maths_unit(c1, c1);
    maths_cross(c2, c0, c1);
    bd_set_columns(pose->rotation[1], c0, c1, c2);

    // A bone's translation is the joint at its end nearer the torso: elbow for a forearm, shoulder
    // for an upper arm. The legs follow the same rule with knee and hip.
    memcpy(pose->translation[0], E_L, sizeof E_L);
    memcpy(pose->translation[1], E_R, sizeof E_R);
    memcpy(pose->translation[2], S_L, sizeof S_L);
    memcpy(pose->translation[3], S_R, sizeof S_R);
}

// Fills bones 4 to 7: shins in 4 and 5, thighs in 6 and 7. The foot points and a weight per foot
// come from bike_rider_anchor_points; the knees follow from the solver.
void rider_pose_legs(const bike *b, rider_pose *pose)
{
    const bike_info &m = b->info;
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    float H[2][3], F[2][3], w[2], a[3];
    for (int side = 0; side < 2; side++)
        bd_body_point(rider, m.hips[side][0], m.hips[side][1], m.hips[side][2], H[side]);
    // The hip line, first hip to second, is the sideways reference that keeps both thighs from
    // twisting.
    maths_sub(a, H[1], H[0]);
    bike_rider_anchor_points(b, F[0], &w[0], F[1], &w[1]);
    for (int side = 0; side < 2; side++) {
        const float *hip = m.hips[side];
        float hint[3], K[3];
        // The knee hint lies 2 toward the body's -z, its front, and half a unit outward, so the
        // knees bend forward and slightly apart.
        bd_body_point(rider, hip[0] + (side ? 0.5f : -0.5f), hip[1], hip[2] - 2, hint);
        rider_solve_joint(K, H[side], m.thigh, F[side], m.shin, hint);

        float hk[3], fk[3], kf[3], c0[3], c1[3], c2[3];
        maths_sub(hk, H[side], K);
        maths_sub(fk, F[side], K);
        maths_sub(kf, K, F[side]);
        // Thigh.
        maths_unit(c1, hk);
        // The thigh's y axis runs from knee to hip; the cross products then make c0 the part of
        // the hip line at right angles to it.
        maths_cross(c2, a, hk);
        maths_unit(c2, c2);
        maths_cross(c0, c1, c2);
        bd_set_columns(pose->rotation[6 + side], c0, c1, c2);
        memcpy(pose->translation[6 + side], H[side], sizeof H[side]);
        // Shin: its side axis turns from the hip line toward the knee's bend
        // by the foot's weight.
        float n[3], s[3];
        // The normal of the knee's bending plane, on the same side as the hip line. With the knee
        // 1 ahead of the middle, the hip 1 above and the foot 1 below, hk = (0, 1, 1) and fk = (0,
        // -1, 1) give n = (2, 0, 0).
        maths_cross(n, hk, fk);
        // A leg that is almost straight has no usable normal, so the hip line is taken alone.
        // Otherwise weight 0 gives the hip line, 1 the knee's normal. Only the direction of s
        // counts, as c2 is normalised below.
        if (maths_dot(n, n) >= 0.001f)
            for (int i = 0; i < 3; i++)
                s[i] = a[i] + w[side] * (n[i] - a[i]);
        else
            memcpy(s, a, sizeof s);
        maths_unit(c1, kf);
        maths_cross(c2, s, kf);
        maths_unit(c2, c2);
        maths_cross(c0, c1, c2);
        bd_set_columns(pose->rotation[4 + side], c0, c1, c2);
        memcpy(pose->translation[4 + side], K, sizeof K);
    }
}

// Fills bone 8, which starts midway between the hips at local x = 0. Both points have local x = 0,
// so the spine is at right angles to the body's x axis and the three columns need no further
// correction.
void rider_pose_torso(const bike *b, rider_pose *pose)
{
    const bike_info &m = b->info;
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    float P[3], Q[3], d[3], c0[3], c1[3], c2[3];
    bd_body_point(rider, 0, m.hips[0][1], m.hips[0][2], P);
    bd_body_point(rider, 0, m.shoulders[0][1], m.shoulders[0][2], Q);
    bd_body_axis(rider, 0, c0);
    maths_sub(d, Q, P);
    maths_unit(c1, d);
    maths_cross(c2, c0, c1);
    bd_set_columns(pose->rotation[8], c0, c1, c2);
    memcpy(pose->translation[8], P, sizeof P);
}

void rider_head_rotation(const float x[3], const float y[3], const float z[3], const float velocity[3],
                         float rotation[9])
{
    (void)x;
    // 1. Look along the travel, never backward.
    float v[3] = {velocity[0], velocity[1], velocity[2]}, d[3], L[3];
    // z points to the rider's back, so a positive product means moving backward; that part is
    // removed and the sideways and vertical parts stay.
    float vz = maths_dot(v, z);
    if (vz >= 0)
        for (int i = 0; i < 3; i++)
            v[i] -= vz * z[i];
    // L and d point backward, opposite to the view. Below a length of 32 the travel is blended in
    // by k = |d| / 32: at rest L is just z, at length 16 the travel counts half, and at 32 k
    // reaches 1, so the two branches meet without a jump.
    maths_sub(d, z, v);
    float dd = maths_dot(d, d);
    if (dd < 1024) {
        float k = sqrtf(dd) / 32;
        for (int i = 0; i < 3; i++)
            L[i] = z[i] - k * v[i];
    } else
        memcpy(L, d, sizeof L);
    // 2. Raise the look with the horizontal length.
    float h = sqrtf(L[0] * L[0] + L[2] * L[2]);
    // The vertical part of L is replaced, so climbing or falling does not tilt the head by itself.
    // The slope L[1] / h is 0.25 + 0.0058333 * (60 - h): about 0.6 for small h, 0.425 at 30 and
    // 0.25 from 60 on, where fmaxf stops the first term from going negative.
    L[1] = fmaxf(h * (60 - h) * 0.0058333f, 0) + 0.25f * h;
    maths_unit(L, L);
    // L has no horizontal part when the rider's z axis is vertical and the travel adds none; the
    // body's own back direction then serves.
    if (maths_length(L) == 0)
        memcpy(L, z, sizeof L);
    // 3. Up target.
    const float k = 0.5547002f, world_up[3] = {0, 1, 0};
    float U1[3], U2[3], W[3], to_up[3];
    for (int i = 0; i < 3; i++) {
        // k is 1 / sqrt(1.5 * 1.5 + 1), which makes both vectors unit length. U1 is the body's up
        // tilted forward, U2 the same tilted back.
        U1[i] = (1.5f * y[i] - z[i]) * k;
        U2[i] = (1.5f * y[i] + z[i]) * k;
    }
    // World up is used while it lies within 0.5 of U1, about 29 degrees. Beyond that the target
    // stops 0.5 from U1 on the way to world up, so the head rights itself only partly when the
    // rider is tipped over.
    maths_sub(to_up, world_up, U1);
    if (maths_length(to_up) <= 0.5f)
        memcpy(W, world_up, sizeof W);
    else {
        maths_unit(to_up, to_up);
        for (int i = 0; i < 3; i++)
            W[i] = U1[i] + 0.5f * to_up[i];
    }
    // 4. Keep the look within reach of the neck.
    float L2[3], L3[3], e[3];
    // Stretches the part of L along U1 to three times its size. The limit below is a ball in this
    // stretched space, which makes the allowed range a third as wide along U1 as across it.
    float u1l = maths_dot(U1, L);
    for (int i = 0; i < 3; i++)
        L2[i] = L[i] + 2 * u1l * U1[i];
    maths_sub(e, L2, U2);
    // A look more than 0.75 from U2 is pulled back to the surface of the ball, so the head cannot
    // turn right round when the bike slides sideways.
    if (maths_length(e) > 0.75f) {
        maths_unit(e, e);
        for (int i = 0; i < 3; i++)
            L2[i] = U2[i] + 0.75f * e[i];
    }
    // Undoes the stretch by leaving a third of the part along U1. Without a cut above, a part c
    // goes to 3c and back to c, so L3 equals L; the two factors must be changed together.
    float u1l2 = maths_dot(U1, L2);
    for (int i = 0; i < 3; i++)
        L3[i] = L2[i] - (2.0f / 3.0f) * u1l2 * U1[i];
    // 5. Columns right, up, back.
    float back[3], right[3], up[3];
    // The back axis keeps the look exactly; W only settles the roll, since up is rebuilt from back
    // and right.
    maths_unit(back, L3);
    maths_cross(right, W, L3);
    maths_unit(right, right);
    maths_cross(up, back, right);
    for (int i = 0; i < 3; i++) {
        // Stored as rows of three, unlike the bone rotations from bd_set_columns; bd_draw_head
        // relies on this when it builds its matrix.
        rotation[i * 3 + 0] = right[i];
        rotation[i * 3 + 1] = up[i];
        rotation[i * 3 + 2] = back[i];
    }
}

// Inside bike_draw the neck point and axes are those of the leaned rider; called at other times it
// gives the physics pose. The velocity comes from the body itself in both cases.
void rider_head_pose(const bike *b, float position[3], float rotation[9])
{
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    bd_body_point(rider, b->info.head[0], b->info.head[1], b->info.head[2], position);
    float x[3], y[3], z[3], v[3];
    bd_body_axis(rider, 0, x);
    bd_body_axis(rider, 1, y);
    bd_body_axis(rider, 2, z);
    const dReal *lv = dBodyGetLinearVel(rider);
    maths_from_ode(v, lv);
    rider_head_rotation(x, y, z, v, rotation);
}

float bike_lean_back_amount(const bike *b)
{
    float C[3], B[3], d[3];
    bd_body_point(b->bodies[BIKE_BODY_RIDER], 0, b->info.shoulders[0][1], b->info.shoulders[0][2], C);
    bd_body_point(b->bodies[BIKE_BODY_FORK_UPPER], 0, b->info.grips[0][1], b->info.grips[0][2], B);
    maths_sub(d, C, B);
    float k = 1.25f - maths_length(d);
    return k < 0 ? 0 : k > 1 ? 1 : k;
}

// The rider body drawn leaned back by the lean-back amount, turned about
// its first hip point so that the hips stay where they are.
static void bd_lean_back(bike *b)
{
    // Cleared first, as the lean amount and the axes below must be read from the physics pose and
    // not from an earlier lean.
    bd_leaned_body = nullptr;
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    float k = bike_lean_back_amount(b);
    // Written as a negated test so that a NaN amount also leaves the rider unleaned.
    if (!(k > 0))
        return;
    const dReal *p = dBodyGetPosition(rider);
    const float *hip = b->info.hips[0];
    float hip_before[3];
    bd_body_point(rider, hip[0], hip[1], hip[2], hip_before);
    float x[3], y[3], z[3], y1[3], z1[3], y2[3];
    bd_body_axis(rider, 0, x);
    bd_body_axis(rider, 1, y);
    bd_body_axis(rider, 2, z);
    // Tips the up axis toward the back by 0.375 * k, about 20.6 degrees at k = 1. The cross
    // products below rebuild the other axes around the unchanged x axis, so the result stays a
    // proper rotation.
    for (int i = 0; i < 3; i++)
        y1[i] = y[i] + 0.375f * k * z[i];
    maths_unit(y1, y1);
    maths_cross(z1, x, y1);
    maths_cross(y2, z1, x);
    for (int i = 0; i < 3; i++) {
        bd_leaned_rotation[i * 4 + 0] = x[i];
        bd_leaned_rotation[i * 4 + 1] = y2[i];
        bd_leaned_rotation[i * 4 + 2] = z1[i];
        bd_leaned_rotation[i * 4 + 3] = 0;
        bd_leaned_position[i] = p[i];
    }
    // Has to be set before hip_after is measured, so that bd_body_point uses the new rotation with
    // the old position. The difference between the two hip points is then the shift that puts the
    // hip back.
    bd_leaned_body = rider;
    float hip_after[3];
    bd_body_point(rider, hip[0], hip[1], hip[2], hip_after);
    for (int i = 0; i < 3; i++)
        bd_leaned_position[i] = p[i] + hip_before[i] - hip_after[i];
}

// ---------------------------------------------------------------------------
// Texture sets

static void bd_active_unit(int unit)
{
    // Without multitexture this does nothing, and a following bind would land on the current unit;
    // callers therefore touch units 1 and 2 only when shaders are in use.
    if (glcaps_multitexture && glcaps_glActiveTextureARB)
        glcaps_glActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

// Leaves the given unit active, so a caller must go back to unit 0 before binding a colour
// texture. Texture 0 switches the unit off.
static void bd_unit_texture(int unit, unsigned int texture)
{
    bd_active_unit(unit);
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        render_texture_binds++;
    } else {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
}

void bike_bind_textures(unsigned int colour, unsigned int normal_map, unsigned int specular_map)
{
    if (render_use_shaders) {
        // A specular map counts only together with a normal map; alone it is dropped and the plain
        // lit shader is chosen. Units 2 and 1 are set first so that unit 0 is active for the
        // colour texture.
        bd_unit_texture(2, normal_map && specular_map ? specular_map : 0);
        bd_unit_texture(1, normal_map);
        shader_use(normal_map && specular_map ? SHADER_NORM_SPEC_LIT : normal_map ? SHADER_NORM_LIT : SHADER_LIT);
        bd_active_unit(0);
    }
    glBindTexture(GL_TEXTURE_2D, colour);
    render_texture_binds++;
}

// Touches only unit 1 and the shader, so the environment texture that bike_draw bound on unit 0
// stays in place from one part group to the next. Without shaders that texture alone does the
// work.
void bike_bind_reflection_map(unsigned int normal_map)
{
    if (!render_use_shaders)
        return;
    bd_unit_texture(1, normal_map);
    shader_use(normal_map ? SHADER_NORM_ENV : SHADER_ENV);
    bd_active_unit(0);
}

// Needs an open glBegin(GL_QUADS). The smaller coloured squares lie h above and below a larger
// black one, so the marker shows its colour with a black rim from either side.
void bike_draw_path_marker(const float p[3], const float colour[3], float h)
{
    // A square in both windings at height y, half side s.
    auto square = [](float x, float y, float z, float s) {
        glVertex3f(x - s, y, z - s);
        glVertex3f(x - s, y, z + s);
        glVertex3f(x + s, y, z + s);
        glVertex3f(x + s, y, z - s);
        glVertex3f(x + s, y, z - s);
        glVertex3f(x + s, y, z + s);
        glVertex3f(x - s, y, z + s);
        glVertex3f(x - s, y, z - s);
    };
    glColor3f(0, 0, 0);
    square(p[0], p[1], p[2], 1.5f);
    glColor3f(colour[0], colour[1], colour[2]);
    square(p[0], p[1] + h, p[2], 1.0f);
    square(p[0], p[1] - h, p[2], 1.0f);
}

// ---------------------------------------------------------------------------
// Drawing

void bike_push_body_transform(dBodyID body, float rotation[9], float position[3])
{
    // Reads the physics pose, not the leaned copy. The caller gets the transform back for the
    // model calls and owes a glPopMatrix.
    const dReal *p = dBodyGetPosition(body);
    const dReal *r = dBodyGetRotation(body);
    for (int i = 0; i < 3; i++) {
        position[i] = (float)p[i];
        for (int j = 0; j < 3; j++)
            rotation[i * 3 + j] = (float)r[i * 4 + j];
    }
    // OpenGL wants the matrix column by column, so the rows of the rotation are transposed here
    // and the position goes last.
    const float m[16] = {rotation[0], rotation[3], rotation[6], 0, rotation[1], rotation[4], rotation[7], 0,
                         rotation[2], rotation[5], rotation[8], 0, position[0], position[1], position[2], 1};
    glPushMatrix();
    glMultMatrixf(m);
}

// One rigid part on its body, lit or reflective.
static void bd_draw_rigid(model_part *model, dBodyID body, const float camera[3], int reflective)
{
    // A bike may lack a part or a body; it is skipped before the matrix is pushed, so push and pop
    // stay paired.
    if (!model || !body)
        return;
    float rotation[9], position[3];
    bike_push_body_transform(body, rotation, position);
    if (reflective)
        model_draw_reflective_static(model, camera, position, rotation);
    else
        model_draw_static(model, camera, position, rotation);
    glPopMatrix();
}

// A model skinned with the rider's bones (world coordinates, no push).
static void bd_draw_skinned(const bike *b, model_part *model, const rider_pose *pose, const float camera[3],
                            int reflective)
{
    if (!model)
        return;
    float rotation[9], position[3];
    dBodyID rider = b->bodies[BIKE_BODY_RIDER];
    const dReal *p, *r;
    // Uses the leaned transform, matching the bones, which were posed from the same copy.
    bd_body_transform(rider, &p, &r);
    for (int i = 0; i < 3; i++) {
        position[i] = (float)p[i];
        for (int j = 0; j < 3; j++)
            rotation[i * 3 + j] = (float)r[i * 4 + j];
    }
    // The bone centres come from the bike's skeleton; without one the skinned model is not drawn.
    const float *centres = b->info.skeleton ? &b->info.skeleton[0][0] : nullptr;
    if (!centres)
        return;
    if (reflective)
        model_draw_reflective(model, camera, position, rotation, centres, &pose->translation[0][0],
                              &pose->rotation[0][0], RIDER_BONES);
    else
        model_draw(model, camera, position, rotation, centres, &pose->translation[0][0], &pose->rotation[0][0],
                   RIDER_BONES);
}

// The head has no body of its own, so its matrix is built from rider_head_pose instead of
// bike_push_body_transform.
static void bd_draw_head(const bike *b, model_part *model, const float camera[3], int reflective)
{
    float position[3], r[9];
    rider_head_pose(b, position, r);
    const float m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, position[0], position[1],
                         position[2], 1};
    glPushMatrix();
    glMultMatrixf(m);
    if (reflective)
        model_draw_reflective_static(model, camera, position, r);
    else
        model_draw_static(model, camera, position, r);
    glPopMatrix();
}

// The reflection pass of one texture set: its normal map is bound before
// the first reflective part only.
struct bd_reflection_group {
    unsigned int normal_map;
    int bound;
};

// Tells whether a part has anything to reflect and binds the group's map the first time it does,
// so a group without reflective parts costs no bind. Call it last in a condition, right before
// drawing.
static int bd_reflective(bd_reflection_group *group, model_part *model)
{
    if (!model_has_reflective(model))
        return 0;
    if (!group->bound) {
        bike_bind_reflection_map(group->normal_map);
        group->bound = 1;
    }
    return 1;
}

// The farthest any vertex of a model (every part and detail variant) lies
// from the model's origin; skinned parts by their bind pose. Bikes share
// their models, so a few are kept.
static float bd_model_radius(const model_part *model)
{
    struct entry {
        const model_part *model;
        const float *positions;
        int generation;
        float radius;
    };
    // A ring of 32 results in which a new one replaces the oldest. The position pointer and
    // generation are compared as well as the model, so a model whose data was replaced is measured
    // again.
    static entry kept[32];
    static int next;
    if (!model)
        return 0;
    for (const entry &e : kept)
        if (e.model == model && e.positions == model->positions && e.generation == model->generation)
            return e.radius;
    float r2 = 0;
    for (const model_part *variant = model; variant; variant = variant->lod_next)
        for (const model_part *part = variant; part; part = part->next) {
            if (!part->positions)
                continue;
            // A weighted part keeps its bind pose behind a first block of vertex_count positions,
            // so with 100 vertices the scan starts at float 300.
            const float *p = part->positions + (part->weights ? 3 * part->vertex_count : 0);
            for (int v = 0; v < part->vertex_count; v++, p += 3) {
                float d2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
                if (d2 > r2)
                    r2 = d2;
            }
        }
    entry &e = kept[next];
    next = (next + 1) % 32;
    e = {model, model->positions, model->generation, sqrtf(r2)};
    return e.radius;
}

float bike_draw_bound(const bike *b, float centre[3])
{
    // The box of the bodies' centres (a crashed rider may lie apart from
    // his bike); every part lies within its model's reach of its body, and
    // the rider's limbs run between his body and the bike's.
    float lo[3], hi[3];
    // Starting from an inverted infinite box lets the first body set both limits.
    for (int k = 0; k < 3; k++) {
        lo[k] = INFINITY;
        hi[k] = -INFINITY;
    }
    for (dBodyID body : b->bodies) {
        if (!body)
            continue;
        const dReal *p = dBodyGetPosition(body);
        for (int k = 0; k < 3; k++) {
            lo[k] = fminf(lo[k], (float)p[k]);
            hi[k] = fmaxf(hi[k], (float)p[k]);
        }
    }
    // A part is drawn at its body or, for the head, at a point of the
    // rider body: within the farthest such point plus the largest model.
    float model_reach = 0, anchor_reach = 0;
    // The list holds both rider bodies and the plates whatever the drawing mode, so the bound does
    // not depend on what is shown.
    static const int models[] = {BIKE_PART_FRAME_MODEL,        BIKE_PART_FORK_UPPER_MODEL,
                                 BIKE_PART_FORK_LOWER_MODEL,   BIKE_PART_SWINGARM_MODEL,
                                 BIKE_PART_FRONT_WHEEL_MODEL,  BIKE_PART_REAR_WHEEL_MODEL,
                                 BIKE_PART_HEAD_MODEL,         BIKE_PART_RIDER_BODY_MODEL,
                                 BIKE_PART_RIDER_BODY_FP_MODEL, BIKE_PART_SIDE_PLATES_MODEL,
                                 BIKE_PART_FRONT_PLATE_MODEL,  BIKE_PART_RIDER_PLATE_MODEL};
    for (int k : models)
        model_reach = fmaxf(model_reach, bd_model_radius(b->parts[k].model));
    const bike_info &m = b->info;
    const float *anchors[] = {m.head, m.shoulders[0], m.shoulders[1], m.hips[0], m.hips[1],
                              m.grips[0], m.grips[1], m.foot_pegs[0], m.foot_pegs[1]};
    for (const float *a : anchors)
        anchor_reach = fmaxf(anchor_reach, sqrtf(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]));
    // Adding the two worst cases overestimates the reach but covers any pairing of anchor and
    // model.
    float reach = model_reach + anchor_reach;
    float half2 = 0;
    for (int k = 0; k < 3; k++) {
        centre[k] = 0.5f * (lo[k] + hi[k]);
        // Sums the squared half sides, giving half the diagonal: a box of 4 by 2 by 4 gives 4 + 1
        // + 4 = 9, so 3.
        half2 += 0.25f * (hi[k] - lo[k]) * (hi[k] - lo[k]);
    }
    // 2 ft more for the posed limbs and the lean back.
    float radius = sqrtf(half2) + reach + 2;
    // Turns a NaN into INFINITY, so that a comparison with the radius still has a defined result.
    return std::isfinite(radius) ? radius : INFINITY;
}

void bike_draw(bike *b, int mode, const float camera[3])
{
    if (!b || !glcaps_context_current() || !b->bodies[BIKE_BODY_FRAME] || !b->bodies[BIKE_BODY_RIDER])
        return;
    // 0. A bike wholly outside the scene's view gives no pixel.
    float centre[3];
    float radius = bike_draw_bound(b, centre);
    // Comes before the lean and the first OpenGL state change, so a skipped bike leaves nothing to
    // restore.
    if (!render_sphere_in_view(&render_view, centre, radius))
        return;
    bike_part *parts = b->parts;
    dBodyID *bodies = b->bodies;

    // 1. Material and the hide flag.
    const float material[4] = {1, 1, 1, render_draw_alpha};
    // The alpha of this material, with the blending set below, fades the whole bike by
    // render_draw_alpha.
    glMaterialfv(GL_FRONT, GL_AMBIENT, material);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, material);
    // Outside normal drawing the swingarm and rear wheel are left out, and some reflections with
    // them, but only while the rider has not crashed; a non-zero crash counter brings them back.
    int hide = mode != BIKE_DRAW_NORMAL && b->crash_counter == 0;

    // 2. Lean-back, for this drawing only.
    bd_lean_back(b);

    // 3. Bike parts.
    glEnable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    bike_bind_textures(parts[BIKE_PART_BIKE_TEXTURE].texture, parts[BIKE_PART_BIKE_NORMAL_MAP].texture,
                       parts[BIKE_PART_BIKE_SPECULAR_MAP].texture);
    bd_draw_rigid(parts[BIKE_PART_FRAME_MODEL].model, bodies[BIKE_BODY_FRAME], camera, 0);
    bd_draw_rigid(parts[BIKE_PART_FORK_UPPER_MODEL].model, bodies[BIKE_BODY_FORK_UPPER], camera, 0);
    bd_draw_rigid(parts[BIKE_PART_FORK_LOWER_MODEL].model, bodies[BIKE_BODY_FORK_LOWER], camera, 0);
    if (!hide)
        bd_draw_rigid(parts[BIKE_PART_SWINGARM_MODEL].model, bodies[BIKE_BODY_SWINGARM], camera, 0);
    bike_bind_textures(parts[BIKE_PART_WHEEL_TEXTURE].texture, parts[BIKE_PART_WHEEL_NORMAL_MAP].texture,
                       parts[BIKE_PART_WHEEL_SPECULAR_MAP].texture);
    bd_draw_rigid(parts[BIKE_PART_FRONT_WHEEL_MODEL].model, bodies[BIKE_BODY_FRONT_WHEEL], camera, 0);
    if (!hide)
        bd_draw_rigid(parts[BIKE_PART_REAR_WHEEL_MODEL].model, bodies[BIKE_BODY_REAR_WHEEL], camera, 0);

    // 4. Rider body, skinned with the posed bones.
    rider_pose pose;
    memset(&pose, 0, sizeof pose);
    model_part *body_model = parts[BIKE_PART_RIDER_BODY_MODEL].model;
    // The first-person body replaces the normal one if the bike has it. The test below still asks
    // for the normal body model, so that one must exist for either to be drawn.
    if (mode == BIKE_DRAW_FIRST_PERSON && parts[BIKE_PART_RIDER_BODY_FP_MODEL].model)
        body_model = parts[BIKE_PART_RIDER_BODY_FP_MODEL].model;
    // Records that the bones are filled in, so the plate and the reflections reuse one pose.
    int posed = 0;
    if (mode != BIKE_DRAW_HIDE_RIDER && parts[BIKE_PART_RIDER_BODY_MODEL].model) {
        rider_pose_arms(b, &pose);
        rider_pose_legs(b, &pose);
        rider_pose_torso(b, &pose);
        posed = 1;
        bike_bind_textures(parts[BIKE_PART_RIDER_TEXTURE].texture, parts[BIKE_PART_RIDER_NORMAL_MAP].texture,
                           parts[BIKE_PART_RIDER_SPECULAR_MAP].texture);
        bd_draw_skinned(b, body_model, &pose, camera, 0);
    }

    // 5. Head.
    model_part *head = parts[BIKE_PART_HEAD_MODEL].model;
    if (mode == BIKE_DRAW_NORMAL && head) {
        bike_bind_textures(parts[BIKE_PART_HEAD_TEXTURE].texture, parts[BIKE_PART_HEAD_NORMAL_MAP].texture,
                           parts[BIKE_PART_HEAD_SPECULAR_MAP].texture);
        bd_draw_head(b, head, camera, 0);
    }

    // 6. Number plates.
    bike_bind_textures(parts[BIKE_PART_NUMBER_TEXTURE].texture, 0, 0);
    bd_draw_rigid(parts[BIKE_PART_FRONT_PLATE_MODEL].model, bodies[BIKE_BODY_FORK_UPPER], camera, 0);
    bd_draw_rigid(parts[BIKE_PART_SIDE_PLATES_MODEL].model, bodies[BIKE_BODY_FRAME], camera, 0);
    model_part *rider_plate = parts[BIKE_PART_RIDER_PLATE_MODEL].model;
    if (mode == BIKE_DRAW_NORMAL && rider_plate) {
        // Reached when the bike has a rider plate but no rider body model, as the bones were not
        // posed above.
        if (!posed) {
            rider_pose_arms(b, &pose);
            rider_pose_legs(b, &pose);
            rider_pose_torso(b, &pose);
            posed = 1;
        }
        bd_draw_skinned(b, rider_plate, &pose, camera, 0);
    }

    // 7. Reflections, added on top.
    glDisable(GL_LIGHTING);
    // Source and target are simply added, so black areas of a reflection leave the parts beneath
    // unchanged.
    glBlendFunc(GL_ONE, GL_ONE);
    if (render_use_shaders) {
        // Removes the last specular map and returns to unit 0, where the environment texture is
        // bound next.
        bd_unit_texture(2, 0);
        bd_active_unit(0);
    }
    glBindTexture(GL_TEXTURE_2D, sky_env_texture);
    render_texture_binds++;
    bd_reflection_group group = {parts[BIKE_PART_BIKE_NORMAL_MAP].texture, 0};
    if (bd_reflective(&group, parts[BIKE_PART_FRAME_MODEL].model))
        bd_draw_rigid(parts[BIKE_PART_FRAME_MODEL].model, bodies[BIKE_BODY_FRAME], camera, 1);
    if (bd_reflective(&group, parts[BIKE_PART_FORK_UPPER_MODEL].model))
        bd_draw_rigid(parts[BIKE_PART_FORK_UPPER_MODEL].model, bodies[BIKE_BODY_FORK_UPPER], camera, 1);
    if (!hide) {
        if (bd_reflective(&group, parts[BIKE_PART_FORK_LOWER_MODEL].model))
            bd_draw_rigid(parts[BIKE_PART_FORK_LOWER_MODEL].model, bodies[BIKE_BODY_FORK_LOWER], camera, 1);
        if (bd_reflective(&group, parts[BIKE_PART_SWINGARM_MODEL].model))
            bd_draw_rigid(parts[BIKE_PART_SWINGARM_MODEL].model, bodies[BIKE_BODY_SWINGARM], camera, 1);
    }
    // A fresh group clears the bound flag, so the wheels' own normal map replaces the bike's
    // before the first reflective wheel.
    group = {parts[BIKE_PART_WHEEL_NORMAL_MAP].texture, 0};
    if (!hide) {
        if (bd_reflective(&group, parts[BIKE_PART_FRONT_WHEEL_MODEL].model))
            bd_draw_rigid(parts[BIKE_PART_FRONT_WHEEL_MODEL].model, bodies[BIKE_BODY_FRONT_WHEEL], camera, 1);
        if (bd_reflective(&group, parts[BIKE_PART_REAR_WHEEL_MODEL].model))
            bd_draw_rigid(parts[BIKE_PART_REAR_WHEEL_MODEL].model, bodies[BIKE_BODY_REAR_WHEEL], camera, 1);
    }
    group = {parts[BIKE_PART_RIDER_NORMAL_MAP].texture, 0};
    // posed is tested first, so no map is bound for a rider who was not drawn.
    if (posed && bd_reflective(&group, body_model))
        bd_draw_skinned(b, body_model, &pose, camera, 1);
    group = {parts[BIKE_PART_HEAD_NORMAL_MAP].texture, 0};
    if (mode == BIKE_DRAW_NORMAL && head && bd_reflective(&group, head))
        bd_draw_head(b, head, camera, 1);
    // The plates have no normal map, so this group selects the plain environment shader.
    group = {0, 0};
    if (bd_reflective(&group, parts[BIKE_PART_FRONT_PLATE_MODEL].model))
        bd_draw_rigid(parts[BIKE_PART_FRONT_PLATE_MODEL].model, bodies[BIKE_BODY_FORK_UPPER], camera, 1);
    if (bd_reflective(&group, parts[BIKE_PART_SIDE_PLATES_MODEL].model))
        bd_draw_rigid(parts[BIKE_PART_SIDE_PLATES_MODEL].model, bodies[BIKE_BODY_FRAME], camera, 1);
    if (mode == BIKE_DRAW_NORMAL && posed && bd_reflective(&group, rider_plate))
        bd_draw_skinned(b, rider_plate, &pose, camera, 1);

    // 8. Back to unit 0 and the fixed pipeline; the physics pose returns.
    if (render_use_shaders) {
        bd_unit_texture(1, 0);
        bd_active_unit(0);
        shader_use(SHADER_FIXED);
    }
    // From here the helpers read the physics pose again. Lighting is left off and the additive
    // blend function set; the next bike_draw sets both anew.
    bd_leaned_body = nullptr;

    // 9. The computer rider's path, with --super-debug.
    if (app_debug_level == 2 && b->autopilot.path.count > 0 && b->autopilot.path.element_size == 20) {
        // An element size of 20 means five floats per point, which the cast and the step of 5
        // below depend on. The first three are the position, and a negative fourth selects blue.
        const float *points = (const float *)b->autopilot.path.data;
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glDisable(GL_LIGHTING); // plain colours
        glBegin(GL_QUADS);
        for (int i = 0; i < b->autopilot.path.count; i++) {
            const float *p = points + 5 * i;
            static const float white[3] = {1, 1, 1}, grey[3] = {0.5f, 0.5f, 0.5f}, blue[3] = {0.5f, 0.5f, 1};
            // The point at the autopilot's current progress is white and twice as thick as the
            // others.
            if (i == b->autopilot.progress)
                bike_draw_path_marker(p, white, 0.25f);
            else
                bike_draw_path_marker(p, p[3] < 0 ? blue : grey, 0.125f);
        }
        glEnd();
    }
}
