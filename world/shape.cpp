// shape.cpp: collision shapes (".shp"), the shape cache and the sphere
// contacts built on them.
//
// A ".shp" file is text, tokens separated by any white space:
//   <sphere count n>
//   n times: <centre x> <centre y> <centre z> <radius> <friction> <stiffness> <damping>
// Stiffness is in lbf/ft and damping in lbf s/ft. A short or malformed file
// (a count that is negative or above SHAPE_MAX_SPHERES, a missing or
// non-finite number, a sphere value outside the bounds below) yields no
// shape. The spheres are read before the shape
// is allocated, so a count larger than the file holds never sizes a block.
//
// The cache holds pointers to the loaded shapes, looked up by exact
// (case-sensitive) name, and is never emptied. Bikes and statues collide
// through private copies whose sphere arrays are rewritten in world
// coordinates by every collision call.
//
// A contact of stiffness kp and damping kd becomes a soft contact joint with
// ERP = h kp / (h kp + kd) and CFM = 1 / (h kp + kd), h being the tick.
#include "world/shape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/file.h"
#include "assets/mem.h"
#include "assets/msg.h"
#include "platform/array.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "world/terrain.h"


// Terrain contacts use fixed springs whatever the sphere's own.
static constexpr float shape_terrain_stiffness = 2500;
static constexpr float shape_terrain_damping = 250;

// Each sphere pair's penalty force is limited to this many lbf.
static constexpr float shape_penalty_limit = 1000;

// The largest bounding square, in cells per axis, that the terrain test visits.
static constexpr int shape_terrain_max_cells = 256;

static growable_array shape_cache;

static const float shape_up[3] = {0, 1, 0};

// ---------------------------------------------------------------------------
// Loading and the cache

static size_t shape_block_size(int count, const char *name)
{
    return sizeof(shape) + (size_t)count * sizeof(shape_sphere) + strlen(name) + 1;
}

static float shape_bound_of(const shape_sphere *spheres, int count)
{
    float bound = 0;
    for (int i = 0; i < count; i++) {
        float r = maths_length(spheres[i].centre) + spheres[i].radius;
        if (r > bound)
            bound = r;
    }
    return bound;
}

// Lays out one block: header, spheres, name.
static shape *shape_build(const shape_sphere *spheres, int count, const char *name, shape *base)
{
    shape *s = (shape *)mem_xmalloc(shape_block_size(count, name));
    s->spheres = (shape_sphere *)(s + 1);
    if (count > 0)
        memcpy(s->spheres, spheres, (size_t)count * sizeof(shape_sphere));
    char *name_copy = (char *)(s->spheres + count);
    strcpy(name_copy, name);
    s->name = name_copy;
    s->count = count;
    s->base = base;
    s->bound_radius = base ? base->bound_radius : shape_bound_of(s->spheres, count);
    s->posed = 0;
    memset(s->pose, 0, sizeof s->pose);
    return s;
}

// The sphere values a shape can mean. Beyond them a contact's depth, force
// or softness would no longer be a number the physics can step.
// Centres within ten thousand feet of the shape's origin: larger than any
// track object, and every world position computed from them stays finite.
static constexpr float shape_centre_limit = 1e4f;
// Radii up to a thousand feet, and never negative.
static constexpr float shape_radius_max = 1000;
// Friction coefficients 0..100 (fifty times the grip of rubber on rock).
static constexpr float shape_friction_max = 100;
// Stiffness (lbf/ft) and damping (lbf s/ft) 0..1e9: ten thousand times the
// stiffest tyre, and the contact's ERP and CFM stay finite.
static constexpr float shape_spring_max = 1e9f;

// 1 when the sphere lies within the bounds above; otherwise 0 after a
// message naming the file.
static int shape_sphere_in_bounds(const shape_sphere &sp, const char *name, int index)
{
    const char *what = nullptr;
    if (!(fabsf(sp.centre[0]) <= shape_centre_limit && fabsf(sp.centre[1]) <= shape_centre_limit &&
          fabsf(sp.centre[2]) <= shape_centre_limit))
        what = "centre";
    else if (!(sp.radius >= 0 && sp.radius <= shape_radius_max))
        what = "radius";
    else if (!(sp.friction >= 0 && sp.friction <= shape_friction_max))
        what = "friction";
    else if (!(sp.stiffness >= 0 && sp.stiffness <= shape_spring_max))
        what = "stiffness";
    else if (!(sp.damping >= 0 && sp.damping <= shape_spring_max))
        what = "damping";
    if (!what)
        return 1;
    char line[1100];
    snprintf(line, sizeof line, "shape %.900s: bad %s of sphere %d", name, what, index + 1);
    msg_print(line);
    return 0;
}

static int shape_read_float(file_stream *stream, float *out)
{
    return file_scanf(stream, "%f", out) == 1 && std::isfinite(*out);
}

shape *shape_read(file_stream *stream, const char *name)
{
    int count = 0;
    if (file_scanf(stream, "%d", &count) != 1)
        return nullptr;
    if (count < 0 || count > SHAPE_MAX_SPHERES) {
        vren_log("shape %.900s: bad sphere count %d\n", name, count);
        return nullptr;
    }

    // Spheres are gathered first: the array grows only with what the file
    // really holds.
    growable_array spheres;
    array_init(&spheres, sizeof(shape_sphere));
    shape *result = nullptr;
    int ok = 1;
    for (int i = 0; i < count && ok; i++) {
        shape_sphere sp;
        ok = shape_read_float(stream, &sp.centre[0]) && shape_read_float(stream, &sp.centre[1]) &&
             shape_read_float(stream, &sp.centre[2]);
        if (ok)
            ok = file_scanf(stream, "%f %f %f %f", &sp.radius, &sp.friction, &sp.stiffness,
                            &sp.damping) == 4 &&
                 std::isfinite(sp.radius) && std::isfinite(sp.friction) &&
                 std::isfinite(sp.stiffness) && std::isfinite(sp.damping);
        if (ok && !shape_sphere_in_bounds(sp, name, i)) {
            array_free(&spheres);
            return nullptr;
        }
        if (ok)
            ok = vren_vec_append(&spheres, &sp);
    }
    if (ok)
        result = shape_build((const shape_sphere *)spheres.data, count, name, nullptr);
    else
        vren_log("shape %.900s: expected %d spheres\n", name, count);
    array_free(&spheres);
    return result;
}

shape *shape_load(const char *name)
{
    if (!name)
        return nullptr;
    if (shape_cache.element_size == 0)
        array_init(&shape_cache, sizeof(shape *));
    shape **cached = (shape **)shape_cache.data;
    for (int i = 0; i < shape_cache.count; i++)
        if (strcmp(cached[i]->name, name) == 0)
            return cached[i];

    file_stream *stream = file_open_data_name(name);
    if (!stream)
        return nullptr;
    shape *s = shape_read(stream, name);
    file_close(stream);
    if (s)
        vren_vec_append(&shape_cache, &s);  // when the cache cannot grow the shape stays uncached
    return s;
}

shape *shape_instance(const char *name)
{
    shape *base = shape_load(name);
    if (!base)
        return nullptr;
    return shape_copy(base);
}

shape *shape_copy(shape *base)
{
    return shape_build(base->spheres, base->count, base->name, base);
}

const char *shape_name(const shape *s)
{
    return s->name;
}

float shape_bound_radius(const shape *s)
{
    return s->bound_radius;
}

// Rewrites a copy's centres as world positions of its base's centres.
// A cached shape has no base and is never rewritten: 0.
static int shape_to_world(shape *s, const float p[3], const float r[9])
{
    if (!s->base || s->base->count != s->count)
        return 0;
    if (s->posed && memcmp(s->pose, p, 3 * sizeof(float)) == 0 &&
        memcmp(s->pose + 3, r, 9 * sizeof(float)) == 0)
        return 1;
    memcpy(s->pose, p, 3 * sizeof(float));
    memcpy(s->pose + 3, r, 9 * sizeof(float));
    s->posed = 1;
    const shape_sphere *from = s->base->spheres;
    for (int i = 0; i < s->count; i++) {
        const float *c = from[i].centre;
        for (int k = 0; k < 3; k++)
            s->spheres[i].centre[k] = r[3 * k] * c[0] + r[3 * k + 1] * c[1] + r[3 * k + 2] * c[2] + p[k];
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Contact joints

static void shape_contact_joint(dBodyID body1, dBodyID body2, const float point[3],
                                const float normal[3], float depth, float mu, float kp, float kd,
                                int mode, const float *fdir1, float mu2)
{
    if (!body1 && !body2)
        return;
    float denominator = maths_tick_seconds_f * kp + kd;
    if (!(denominator > 0))
        return;  // neither spring nor damper: no contact force to hand over
    dContact c;
    memset(&c, 0, sizeof c);
    c.surface.mode = mode;
    c.surface.mu = mu;
    c.surface.mu2 = mu2;
    c.surface.soft_erp = maths_tick_seconds_f * kp / denominator;
    c.surface.soft_cfm = 1 / denominator;
    maths_to_ode(c.geom.pos, point);
    maths_to_ode(c.geom.normal, normal);
    if (fdir1)
        maths_to_ode(c.fdir1, fdir1);
    c.geom.depth = depth;
    dJointID j = dJointCreateContact(bike_world, bike_contacts, &c);
    dJointAttach(j, body1, body2);
}

// ---------------------------------------------------------------------------
// Sphere against a triangle

float sphere_triangle_test(float point[3], float normal[3], const float c[3], float r,
                           const float k[3][3])
{
    float e[3][3], n_raw[3];
    for (int i = 0; i < 3; i++)
        maths_sub(e[i], k[(i + 1) % 3], k[i]);
    float e2[3];
    maths_sub(e2, k[2], k[0]);
    maths_cross(n_raw, e[0], e2);
    float face[3] = {n_raw[0], n_raw[1], n_raw[2]};
    if (maths_normalise_or(face, shape_up) == 0)
        return 0;  // a degenerate triangle has no face to touch

    int outside = 0;
    for (int i = 0; i < 3 && !outside; i++) {
        float rel[3], out[3];
        maths_sub(rel, c, k[i]);
        maths_cross(out, e[i], n_raw);
        outside = maths_dot(rel, out) > 0;
    }

    if (outside) {
        // Nearest point of the outline: the nearest corner (the lower index
        // wins ties), unless an edge the centre projects onto lies nearer.
        // A centre lying on the outline gets the face normal.
        float d[3], best2 = 0;
        for (int i = 0; i < 3; i++) {
            float rel[3];
            maths_sub(rel, c, k[i]);
            float dist2 = maths_dot(rel, rel);
            if (i == 0 || dist2 < best2) {
                memcpy(d, rel, sizeof rel);
                best2 = dist2;
            }
        }
        for (int i = 0; i < 3; i++) {
            float rel[3];
            maths_sub(rel, c, k[i]);
            float len2 = maths_dot(e[i], e[i]);
            if (!(len2 > 0))
                continue;
            float t = maths_dot(rel, e[i]) / len2;
            if (!(t >= 0 && t <= 1))
                continue;
            float q[3];
            for (int m = 0; m < 3; m++)
                q[m] = c[m] - (k[i][m] + t * e[i][m]);
            float dist2 = maths_dot(q, q);
            if (dist2 < best2) {
                memcpy(d, q, sizeof q);
                best2 = dist2;
            }
        }
        float distance = maths_normalise_or(d, face);
        for (int m = 0; m < 3; m++) {
            normal[m] = d[m];
            point[m] = c[m] - r * d[m];
        }
        return r - distance;
    }

    float rel0[3];
    maths_sub(rel0, c, k[0]);
    float depth = r - maths_dot(rel0, face);
    if (depth > 2 * r) {
        // More than r below the face: only when the centre lies over the
        // triangle seen from above.
        for (int i = 0; i < 3; i++) {
            float rel[3], out[3];
            maths_sub(rel, c, k[i]);
            maths_cross(out, e[i], shape_up);
            if (maths_dot(rel, out) > 0)
                return 0;
        }
    }
    for (int m = 0; m < 3; m++) {
        normal[m] = face[m];
        point[m] = c[m] - r * face[m];
    }
    return depth;
}

// ---------------------------------------------------------------------------
// Sphere against the terrain

static const float shape_terrain_clear_margin = 1.0f / 64;

int sphere_terrain_test(const terrain *t, const float c[3], float r, float point[3],
                        float normal[3], float *depth)
{
    if (!t || !t->heights || !(t->spacing > 0) || !std::isfinite(c[0]) || !std::isfinite(c[2]) ||
        !std::isfinite(c[1]) || !(r >= 0) || !std::isfinite(r))
        return 0;
    float s = t->spacing;
    double i0 = floor((c[0] - r) / s), i1 = ceil((c[0] + r) / s) - 1;
    double j0 = floor((c[2] - r) / s), j1 = ceil((c[2] + r) / s) - 1;
    // Bound the work and keep the indices within int range.
    if (i1 - i0 >= shape_terrain_max_cells || j1 - j0 >= shape_terrain_max_cells ||
        fabs(i0) > 1e8 || fabs(j0) > 1e8 || fabs(i1) > 1e8 || fabs(j1) > 1e8)
        return 0;

    // A sphere whose lowest point lies above every corner of the cells it
    // covers touches none of their triangles (the margin is far above the
    // rounding of the triangle test): skip the tests.
    float top = -INFINITY;
    for (int j = (int)j0; j <= (int)j1 + 1; j++)
        for (int i = (int)i0; i <= (int)i1 + 1; i++)
            top = std::max(top, terrain_sample(t, i, j));
    if (c[1] - r > top + shape_terrain_clear_margin)
        return 0;

    float best = 0, best_point[3] = {0, 0, 0}, best_normal[3] = {0, 1, 0};
    for (int j = (int)j0; j <= (int)j1; j++) {
        for (int i = (int)i0; i <= (int)i1; i++) {
            float triangles[2][3][3];
            terrain_cell_triangles(t, i, j, triangles);
            for (int k = 0; k < 2; k++) {
                float p[3], n[3];
                float d = sphere_triangle_test(p, n, c, r, triangles[k]);
                if (d > best) {
                    best = d;
                    memcpy(best_point, p, sizeof p);
                    memcpy(best_normal, n, sizeof n);
                }
            }
        }
    }
    if (!(best > 0))
        return 0;
    if (best_normal[1] < 0) {
        // A contact from below the ground pushes sideways, or straight up
        // when it has almost no sideways part.
        if (best_normal[0] * best_normal[0] + best_normal[2] * best_normal[2] >= 1.0f / 1024)
            best_normal[1] = 0;
        else
            best_normal[0] = 0, best_normal[1] = 1, best_normal[2] = 0;
    }
    maths_normalise_or(best_normal, shape_up);
    memcpy(point, best_point, sizeof best_point);
    memcpy(normal, best_normal, sizeof best_normal);
    *depth = best;
    return 1;
}

int sphere_terrain_contact(const terrain *t, const float c[3], float r, float friction,
                           dBodyID body)
{
    float p[3], n[3], depth;
    if (!sphere_terrain_test(t, c, r, p, n, &depth))
        return 0;
    if (body)
        shape_contact_joint(body, nullptr, p, n, depth, friction, shape_terrain_stiffness,
                            shape_terrain_damping, shape_contact_mode, nullptr, 0);
    return 1;
}

int sphere_terrain_contact_dir(const terrain *t, const float c[3], float r, float friction,
                               float friction2, const float direction[3], dBodyID body)
{
    float p[3], n[3], depth;
    if (!sphere_terrain_test(t, c, r, p, n, &depth))
        return 0;
    if (!body)
        return 1;
    float fdir[3];
    maths_cross(fdir, n, direction);
    if (maths_dot(fdir, fdir) > 0 && std::isfinite(maths_dot(fdir, fdir))) {
        maths_normalise_or(fdir, shape_up);
        shape_contact_joint(body, nullptr, p, n, depth, friction, shape_terrain_stiffness,
                            shape_terrain_damping, shape_contact_mode_dir, fdir, friction2);
    } else {
        shape_contact_joint(body, nullptr, p, n, depth, friction, shape_terrain_stiffness,
                            shape_terrain_damping, shape_contact_mode, nullptr, 0);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Sphere against sphere

static void shape_point_velocity(dBodyID body, const float p[3], float out[3])
{
    if (!body) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    maths_from_ode(out, v);
}

int sphere_sphere_contact(const shape_sphere *s1, dBodyID b1, const shape_sphere *s2, dBodyID b2,
                          int mode, wheel_contact *out)
{
    float d[3];
    maths_sub(d, s2->centre, s1->centre);
    float reach = s1->radius + s2->radius;
    float distance2 = maths_dot(d, d);
    if (!(distance2 < reach * reach))
        return 0;
    if (!b1 && !b2)
        return 1;

    // Coincident centres have no direction between them: push along +y.
    float n[3] = {d[0], d[1], d[2]};
    float distance = maths_normalise_or(n, shape_up);
    float depth = reach - distance;
    float p[3];
    for (int k = 0; k < 3; k++)
        p[k] = s1->centre[k] + n[k] * (s1->radius - depth / 2);

    if (out) {
        memcpy(out->point, p, sizeof p);
        shape_point_velocity(b1, p, out->velocity);
        memcpy(out->normal, n, sizeof n);
        out->depth = depth;
        memset(&out->feedback, 0, sizeof out->feedback);
    }
    if (mode == SHAPE_TEST_ONLY)
        return 1;

    float mu = fminf(s1->friction, s2->friction);
    float kp = fminf(s1->stiffness, s2->stiffness);
    float kd = fminf(s1->damping, s2->damping);
    if (mode == SHAPE_CONTACT_JOINT) {
        shape_contact_joint(b2, b1, p, n, depth, mu, kp, kd, shape_contact_mode, nullptr, 0);
        return 1;
    }

    float u1[3], u2[3];
    shape_point_velocity(b1, p, u1);
    shape_point_velocity(b2, p, u2);
    float f = (maths_dot(u1, n) - maths_dot(u2, n)) * kd + depth * kp;
    if (!(f >= -shape_penalty_limit))
        f = -shape_penalty_limit;
    if (f > shape_penalty_limit)
        f = shape_penalty_limit;
    if (b2 && dBodyIsEnabled(b2))
        dBodyAddForceAtPos(b2, f * n[0], f * n[1], f * n[2], p[0], p[1], p[2]);
    if (b1 && dBodyIsEnabled(b1))
        dBodyAddForceAtPos(b1, -f * n[0], -f * n[1], -f * n[2], p[0], p[1], p[2]);
    return 1;
}

// ---------------------------------------------------------------------------
// Shapes against shapes, tyres and the terrain

static const float shape_pair_margin = 1.0f / 64;

int shape_shape_collide(shape *s1, dBodyID b1, const float p1[3], const float r1[9], shape *s2,
                        dBodyID b2, const float p2[3], const float r2[9], int mode)
{
    float gap[3];
    maths_sub(gap, p2, p1);
    float reach = s1->bound_radius + s2->bound_radius;
    if (!(maths_dot(gap, gap) < reach * reach))
        return 0;
    if (!shape_to_world(s1, p1, r1) || !shape_to_world(s2, p2, r2))
        return 0;
    int touched = 0;
    for (int i = 0; i < s1->count; i++) {
        // A sphere farther from the other shape's origin than its own radius
        // and that shape's bound (with a margin far above the rounding of
        // the positions) touches none of its spheres.
        const shape_sphere &a = s1->spheres[i];
        float q[3];
        maths_sub(q, a.centre, p2);
        float limit = a.radius + s2->bound_radius + shape_pair_margin;
        if (!(maths_dot(q, q) < limit * limit))
            continue;
        for (int j = 0; j < s2->count; j++)
            touched |= sphere_sphere_contact(&a, b1, &s2->spheres[j], b2, mode, nullptr);
    }
    return touched;
}

int shape_wheel_collide(shape *s, dBodyID body, const float position[3], const float rotation[9],
                        wheel *w, int mode)
{
    const dReal *wp = dBodyGetPosition(w->body);
    float P[3];
    maths_from_ode(P, wp);
    float gap[3];
    maths_sub(gap, P, position);
    float reach = w->ring_radius + w->section_radius + s->bound_radius;
    if (!(maths_dot(gap, gap) < reach * reach))
        return 0;

    dVector3 axle_world;
    dBodyGetRelPointPos(w->body, w->axle[0], w->axle[1], w->axle[2], axle_world);
    float a[3] = {(float)axle_world[0] - P[0], (float)axle_world[1] - P[1],
                  (float)axle_world[2] - P[2]};
    static const float axle_fallback[3] = {1, 0, 0};
    maths_normalise_or(a, axle_fallback);
    if (!shape_to_world(s, position, rotation))
        return 0;

    wheel_contact deepest;
    memset(&deepest, 0, sizeof deepest);
    int touched = 0;
    float small = w->ring_radius * 1e-6f;
    for (int i = 0; i < s->count; i++) {
        float q[3];
        maths_sub(q, s->spheres[i].centre, P);
        float along = maths_dot(q, a);
        for (int k = 0; k < 3; k++)
            q[k] -= along * a[k];
        if (maths_dot(q, q) < small) {
            // On the axle: any direction in the wheel's plane will do.
            static const float candidates[7][3] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1},
                                                   {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
            for (int c = 0; c < 7; c++) {
                float v[3];
                for (int k = 0; k < 3; k++)
                    v[k] = candidates[c][k] * w->ring_radius;
                float va = maths_dot(v, a);
                for (int k = 0; k < 3; k++)
                    v[k] -= va * a[k];
                if (maths_dot(v, v) >= small) {
                    memcpy(q, v, sizeof v);
                    break;
                }
            }
        }
        float qlen = maths_length(q);
        if (!(qlen > 0))
            continue;
        shape_sphere tyre;
        for (int k = 0; k < 3; k++)
            tyre.centre[k] = P[k] + q[k] * w->ring_radius / qlen;
        tyre.radius = w->section_radius;
        tyre.friction = 1;
        tyre.stiffness = 25000;
        tyre.damping = 2500;
        wheel_contact contact;
        if (sphere_sphere_contact(&tyre, w->body, &s->spheres[i], body, mode, &contact)) {
            touched = 1;
            if (contact.depth > deepest.depth)
                deepest = contact;
        }
    }
    if (deepest.depth > 0 && !(w->contact.depth > 0))
        w->contact = deepest;
    return touched;
}

int shape_terrain_collide(shape *s, dBodyID body, const float position[3],
                          const float rotation[9], const terrain *t)
{
    if (!shape_to_world(s, position, rotation))
        return 0;
    int touched = 0;
    for (int i = 0; i < s->count; i++) {
        const shape_sphere &sp = s->spheres[i];
        float p[3], n[3], depth;
        if (!sphere_terrain_test(t, sp.centre, sp.radius, p, n, &depth))
            continue;
        touched = 1;
        if (body)
            shape_contact_joint(body, nullptr, p, n, depth, sp.friction, shape_terrain_stiffness,
                                shape_terrain_damping, shape_contact_mode, nullptr, 0);
    }
    return touched;
}
