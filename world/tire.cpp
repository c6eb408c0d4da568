// tire.cpp: torus versus triangle tests, the tyre's search of the terrain
// triangles and the per-tick tyre contact.
//
// All geometry is single precision, every intermediate rounded to float
// (the build keeps -ffp-contract=off), so a contact does not change from one
// machine to another. The contact's softness grows with the compression of
// the tyre's section: k = 24000 d^3 + 1000 lbf/ft and c = 2300 d^3 + 200
// lbf s/ft with d = min(depth / r, 1), handed to ODE as ERP = h k / (h k + c)
// and CFM = 1 / (h k + c).
#include "world/tire.h"

#include <cmath>
#include <cstring>

#include "platform/maths.h"
#include "world/terrain.h"

static constexpr float tire_edge_epsilon = 0.00000095367431640625f;  // 2^-20
static constexpr float tire_newton_min_slope = 9.313226e-10f;         // 2^-30
static constexpr float tire_direction_min = 0.0009765625f;            // 2^-10
// Slack on the bound that lets the terrain search leave out edge tests that
// cannot win, far above the rounding of the distances it bounds.
static constexpr float tire_bound_margin = 1e-4f;

// ---------------------------------------------------------------------------
// Vector helper (float[3])

// v minus its component along a (a of any non-zero length).
static void tv_remove_along(float v[3], const float a[3])
{
    float aa = maths_dot(a, a);
    if (!(aa > 0))
        return;
    float s = maths_dot(v, a) / aa;
    v[0] -= a[0] * s;
    v[1] -= a[1] * s;
    v[2] -= a[2] * s;
}

// ---------------------------------------------------------------------------
// Geometry routines

// A direction in the ring's plane: the first of the counter's vectors (bit 0
// x = R, bit 1 y = R, bit 2 z = R) whose part across the axle is long enough.
static void ring_plane_direction(float v[3], const float A[3], float R)
{
    float limit = R * 1e-6f;
    for (int counter = 0; counter < 8; counter++) {
        maths_set(v, (counter & 1) ? R : 0, (counter & 2) ? R : 0, (counter & 4) ? R : 0);
        tv_remove_along(v, A);
        if (!(maths_dot(v, v) < limit))
            return;
    }
    maths_set(v, R, 0, 0);
}

void ring_closest_point(float out[3], const float O[3], const float A[3], float R, const float P[3])
{
    float v[3];
    maths_sub(v, P, O);
    tv_remove_along(v, A);
    if (maths_dot(v, v) < R * 1e-6f)
        ring_plane_direction(v, A, R);  // P on the axle: every ring point is as near
    static const float x_axis[3] = {1, 0, 0};
    maths_normalise_recip_or(v, x_axis);
    maths_add_scaled(out, O, v, R);
}

int line_plane_intersect(float out[3], const float P0[3], const float D[3], const float Q0[3],
                         const float N[3])
{
    float dn = maths_dot(D, N);
    if (dn == 0) {
        maths_copy(out, P0);
        return 0;
    }
    float q[3];
    maths_sub(q, Q0, P0);
    maths_add_scaled(out, P0, D, maths_dot(q, N) / dn);
    return 1;
}

static float tire_plane_distance(const float P[3], const float Q0[3], const float N[3])
{
    float q[3];
    maths_sub(q, P, Q0);
    return fabsf(maths_dot(q, N)) / maths_length(N);
}

// ---------------------------------------------------------------------------
// Edge and vertex distances

// The quartic whose root is the point of the edge line nearest to the ring,
// and its slope: G(t) = R^2 (d . rho)^2 - (d . l)^2 |rho|^2 with
// l(t) = t d - p and rho(t) = l(t) - A k (l(t) . A).
struct tire_edge_line {
    float d[3], p[3], A[3], k, R2;
    float drho[3];  // d rho / dt
};

static float tire_edge_quartic(const tire_edge_line &e, float t, float *slope)
{
    float l[3] = {t * e.d[0] - e.p[0], t * e.d[1] - e.p[1], t * e.d[2] - e.p[2]};
    float la = maths_dot(l, e.A) * e.k;
    float rho[3] = {l[0] - e.A[0] * la, l[1] - e.A[1] * la, l[2] - e.A[2] * la};
    float a = maths_dot(e.d, rho), da = maths_dot(e.d, e.drho);
    float b = maths_dot(e.d, l), db = maths_dot(e.d, e.d);
    float c = maths_dot(rho, rho), dc = 2 * maths_dot(rho, e.drho);
    if (slope)
        *slope = 2 * e.R2 * a * da - 2 * b * db * c - b * b * dc;
    return e.R2 * a * a - b * b * c;
}

// At most four Newton steps from t, each taken only when it does not make
// |G| larger; stops on a flat slope.
static float tire_edge_newton(const tire_edge_line &e, float t)
{
    for (int step = 0; step < 4; step++) {
        float slope;
        float g = tire_edge_quartic(e, t, &slope);
        if (fabsf(slope) < tire_newton_min_slope)
            break;
        float next = t - g / slope;
        if (!(fabsf(tire_edge_quartic(e, next, nullptr)) <= fabsf(g)))
            break;
        t = next;
    }
    return t;
}

float torus_edge_test(float point[3], float normal[3], const float O[3], const float A[3], float R,
                      float r, const float triangle[3][3], const float N[3])
{
    float best = INFINITY;
    int best_kind = -1;  // 0..2 an edge, 3..5 a vertex
    float best_point[3] = {0, 0, 0};
    float aa = maths_dot(A, A);
    if (!(aa > 0)) {  // no axle direction: no ring to measure
        maths_copy(point, O);
        maths_set(normal, 0, 1, 0);
        return INFINITY;
    }
    float k = 1.0f / aa;

    // 1. Edges.
    for (int i = 0; i < 3; i++) {
        const float *v0 = triangle[i], *v1 = triangle[(i + 1) % 3];
        tire_edge_line e;
        maths_sub(e.d, v1, v0);
        maths_sub(e.p, O, v0);
        maths_copy(e.A, A);
        e.k = k;
        e.R2 = R * R;
        float dA = maths_dot(e.d, A) * k;
        maths_set(e.drho, e.d[0] - A[0] * dA, e.d[1] - A[1] * dA, e.d[2] - A[2] * dA);
        float dd = maths_dot(e.d, e.d);
        if (!(dd > 0))
            continue;  // a degenerate edge: its vertices stand for it
        float t0 = maths_dot(e.d, e.p) / dd;
        float q[3], dxa[3];
        maths_cross(dxa, e.d, A);
        maths_cross(q, dxa, A);
        float qq = maths_dot(q, q), h;
        if (qq >= R * 1e-6f) {
            float s = R / sqrtf(qq);
            float rq[3] = {q[0] * s, q[1] * s, q[2] * s};
            h = fabsf(maths_dot(rq, e.d)) / dd;
        } else {
            h = R * 0.001f;
        }
        float starts[2] = {t0 - h, t0 + h};
        float edge_best = INFINITY, edge_point[3] = {0, 0, 0};
        for (float start : starts) {
            float t = tire_edge_newton(e, start);
            t = t < 0 ? 0 : (t > 1 ? 1 : t);
            if (!(t >= 0))
                t = 0;  // a not-a-number root: take the edge's start
            float E[3], Q[3], gap[3];
            maths_add_scaled(E, v0, e.d, t);
            ring_closest_point(Q, O, A, R, E);
            maths_sub(gap, Q, E);
            float distance = maths_length(gap);
            if (distance < edge_best) {
                edge_best = distance;
                maths_copy(edge_point, E);
            }
        }
        if (edge_best < best) {
            best = edge_best;
            best_kind = i;
            maths_copy(best_point, edge_point);
        }
    }

    // 2. Vertices against the ring's disc.
    for (int v = 0; v < 3; v++) {
        float w[3];
        maths_sub(w, triangle[v], O);
        tv_remove_along(w, A);
        float ww = maths_dot(w, w);
        if (ww > R * R) {
            float s = R / sqrtf(ww);
            w[0] *= s;
            w[1] *= s;
            w[2] *= s;
        }
        float gap[3] = {O[0] + w[0] - triangle[v][0], O[1] + w[1] - triangle[v][1],
                        O[2] + w[2] - triangle[v][2]};
        float distance = maths_length(gap);
        if (distance < best) {
            best = distance;
            best_kind = 3 + v;
        }
    }

    if (best_kind < 0) {  // nothing measurable: no contact
        maths_copy(point, O);
        maths_set(normal, 0, 1, 0);
        return INFINITY;
    }

    if (best_kind < 3) {
        // 4. An edge: along the gap to the ring, or across the edge when the
        // edge touches the ring line itself.
        float Q[3];
        ring_closest_point(Q, O, A, R, best_point);
        if (best > tire_edge_epsilon) {
            maths_copy(point, best_point);
            maths_sub(normal, Q, best_point);
            return best;
        }
        const float *v0 = triangle[best_kind], *v1 = triangle[(best_kind + 1) % 3];
        float U[3], qo[3], d[3];
        maths_sub(qo, Q, O);
        maths_cross(U, qo, A);
        if (maths_dot(U, N) < 0)
            maths_set(U, -U[0], -U[1], -U[2]);
        maths_sub(d, v1, v0);
        maths_cross(normal, d, U);
        if (maths_dot(normal, normal) < tire_edge_epsilon)
            maths_copy(normal, N);
        static const float up[3] = {0, 1, 0};
        maths_normalise_recip_or(normal, up);
        maths_add_scaled(point, Q, normal, -r);
        return best;
    }

    // 5. A vertex: pushed along the axle, away from the vertex's side.
    const float *vertex = triangle[best_kind - 3];
    float vo[3];
    maths_sub(vo, vertex, O);
    maths_copy(point, vertex);
    if (maths_dot(vo, A) > 0)
        maths_set(normal, -A[0], -A[1], -A[2]);
    else
        maths_copy(normal, A);
    return best;
}

// ---------------------------------------------------------------------------
// Torus against one triangle

// Squared distance from P to the nearest point of the triangle (corners,
// edges and face), by the triangle's Voronoi regions.
static float tire_triangle_distance2(const float P[3], const float tri[3][3])
{
    const float *a = tri[0], *b = tri[1], *c = tri[2];
    float ab[3], ac[3], ap[3], q[3];
    maths_sub(ab, b, a);
    maths_sub(ac, c, a);
    maths_sub(ap, P, a);
    float d1 = maths_dot(ab, ap), d2 = maths_dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) {
        maths_copy(q, a);
    } else {
        float bp[3];
        maths_sub(bp, P, b);
        float d3 = maths_dot(ab, bp), d4 = maths_dot(ac, bp);
        float cp[3];
        maths_sub(cp, P, c);
        float d5 = maths_dot(ab, cp), d6 = maths_dot(ac, cp);
        float vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0 && d4 <= d3) {
            maths_copy(q, b);
        } else if (d6 >= 0 && d5 <= d6) {
            maths_copy(q, c);
        } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
            maths_add_scaled(q, a, ab, d1 / (d1 - d3));
        } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
            maths_add_scaled(q, a, ac, d2 / (d2 - d6));
        } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            float bc[3];
            maths_sub(bc, c, b);
            maths_add_scaled(q, b, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
        } else {
            float denom = 1 / (va + vb + vc);
            float v = vb * denom, w = vc * denom;
            maths_add_scaled(q, a, ab, v);
            maths_add_scaled(q, q, ac, w);
        }
    }
    float g[3];
    maths_sub(g, P, q);
    return maths_dot(g, g);
}

// full 0 is the quick test. With full 1 the edge and vertex test of step 5
// is left out (result -infinity) when its depth could not reach edge_floor:
// every ring and disc point lies within R of O, so the ring is at least
// (distance of O from the triangle - R) from any point of the triangle and
// the depth at most R + r - that distance.
static float torus_triangle_common(float point[3], float normal[3], const float O[3],
                                   const float A[3], float R, float r, const float tri[3][3],
                                   int full, float edge_floor)
{
    static const float up[3] = {0, 1, 0};
    if (!(maths_dot(A, A) > 0))
        return 0;  // no axle direction: no ring to test

    // 1. Face and edge normals.
    float e1[3], e2[3], N[3], E[3][3];
    maths_sub(e1, tri[1], tri[0]);
    maths_sub(e2, tri[2], tri[0]);
    maths_cross(N, e1, e2);
    for (int i = 0; i < 3; i++) {
        float d[3];
        maths_sub(d, tri[(i + 1) % 3], tri[i]);
        maths_cross(E[i], d, N);
    }
    auto outside = [&](const float X[3], int i) {
        float q[3];
        maths_sub(q, X, tri[i]);
        return maths_dot(q, E[i]) > 0;
    };
    auto inside_all = [&](const float X[3]) {
        return !outside(X, 0) && !outside(X, 1) && !outside(X, 2);
    };
    float face_normal[3];
    maths_copy(face_normal, N);
    maths_normalise_recip_or(face_normal, up);

    // 2. The in-ring direction against the face normal. A wheel lying flat
    // on the face has none: every ring point is as low, and any direction in
    // the ring's plane stands for them all.
    float na[3], omega[3];
    maths_cross(na, N, A);
    maths_cross(omega, na, A);
    if (maths_dot(omega, N) > 0)
        maths_set(omega, -omega[0], -omega[1], -omega[2]);
    float ol = maths_length(omega);
    if (ol > 0 && std::isfinite(ol)) {
        float inv = 1.0f / ol;
        omega[0] *= inv;
        omega[1] *= inv;
        omega[2] *= inv;
    } else {
        ring_plane_direction(omega, A, R);
        static const float x_axis[3] = {1, 0, 0};
        maths_normalise_recip_or(omega, x_axis);
    }
    float L[3], H[3];
    maths_add_scaled(L, O, omega, R);
    maths_add_scaled(H, O, omega, -R);

    float lv[3], hv[3];
    maths_sub(lv, L, tri[0]);
    maths_sub(hv, H, tri[0]);
    if (maths_dot(lv, N) <= 0) {
        // 3. The lowest ring point is on or below the plane.
        if (maths_dot(hv, N) > 0) {
            // a. The ring crosses the plane.
            float X[3];
            line_plane_intersect(X, O, omega, tri[0], N);
            if (inside_all(X)) {
                maths_copy(normal, face_normal);
                float depth = r + tire_plane_distance(L, tri[0], N);
                float Q[3];
                ring_closest_point(Q, O, A, R, L);
                maths_add_scaled(point, Q, normal, -r);
                return depth;
            }
            int below[3];
            for (int k = 0; k < 3; k++) {
                float q[3];
                maths_sub(q, tri[k], O);
                below[k] = maths_dot(q, A) <= 0;
            }
            for (int i = 0; i < 3; i++) {
                int j = (i + 1) % 3;
                if (!outside(X, i) || below[i] == below[j])
                    continue;
                float d[3], Y[3];
                maths_sub(d, tri[j], tri[i]);
                line_plane_intersect(Y, tri[i], d, O, A);
                float yo[3];
                maths_sub(yo, Y, O);
                if (!(maths_dot(yo, yo) < R * R))
                    continue;
                float U[3];
                maths_cross(U, yo, A);
                if (maths_dot(U, N) < 0)
                    maths_set(U, -U[0], -U[1], -U[2]);
                maths_cross(normal, d, U);
                maths_normalise_recip_or(normal, face_normal);
                float Q[3];
                ring_closest_point(Q, O, A, R, Y);
                maths_add_scaled(point, Q, normal, -r);
                return r - tire_edge_epsilon;
            }
        } else {
            // b. The whole ring is at or below the plane: sunk, when the
            // centre lies over the triangle seen from above.
            int over = 1;
            for (int i = 0; i < 3 && over; i++) {
                float d[3], side[3], q[3];
                maths_sub(d, tri[(i + 1) % 3], tri[i]);
                maths_cross(side, d, up);
                maths_sub(q, O, tri[i]);
                if (maths_dot(q, side) > 0)
                    over = 0;
            }
            if (over) {
                maths_copy(point, L);
                maths_copy(normal, up);
                return 2 * R;
            }
        }
    } else if (inside_all(L)) {
        // 4. The lowest ring point is above the face: the tube may touch it.
        float Q[3];
        maths_add_scaled(Q, L, N, -maths_dot(lv, N) / maths_dot(N, N));
        maths_copy(normal, face_normal);
        float gap[3];
        maths_sub(gap, Q, L);
        float depth = r - maths_length(gap);
        float C[3];
        ring_closest_point(C, O, A, R, Q);
        maths_add_scaled(point, C, normal, -r);
        return depth;
    }

    // 5. Edges and vertices.
    if (!full) {
        maths_copy(point, O);
        maths_copy(normal, face_normal);
        return 0;
    }
    if (edge_floor > -INFINITY) {
        float reach = R + r - sqrtf(tire_triangle_distance2(O, tri)) + tire_bound_margin;
        if (reach < edge_floor)
            return -INFINITY;
    }
    return r - torus_edge_test(point, normal, O, A, R, r, tri, N);
}

float torus_triangle_test(float point[3], float normal[3], const float O[3], const float A[3],
                          float R, float r, const float triangle[3][3])
{
    return torus_triangle_common(point, normal, O, A, R, r, triangle, 1, -INFINITY);
}

float torus_triangle_test_quick(float point[3], float normal[3], const float O[3],
                                const float A[3], float R, float r, const float triangle[3][3])
{
    return torus_triangle_common(point, normal, O, A, R, r, triangle, 0, -INFINITY);
}

// ---------------------------------------------------------------------------
// The terrain search

// Grid coordinates this far out still convert to int safely; a wheel beyond
// them (or at a non-finite position) meets no ground.
static constexpr float tire_coordinate_limit = 1.0e7f;
// Cell indices this far from the origin (far beyond the largest grid, and
// with room to add the search's width) still fit an int; a wheel whose cells
// lie beyond them meets no ground.
static constexpr float tire_cell_limit = 1.0e8f;
// The widest search, in cells per axis. A tyre of 1.3 ft on the finest
// spacing a track file may give (0.1 ft) covers 26; wider bounding squares
// are narrowed to this many cells around the wheel's centre, so the work of
// one tick stays bounded whatever the terrain record holds.
static constexpr int tire_search_max_cells = 64;

// The first and last cell index of the search along one axis, from the
// wheel's coordinate c and reach Rt on spacing s; 0 when they fall beyond
// tire_cell_limit.
static int tire_search_range(float c, float Rt, float s, int *first, int *last)
{
    float lo = floorf((c - Rt) / s), hi = ceilf((c + Rt) / s);
    float mid = floorf(c / s);
    if (!(fabsf(lo) < tire_cell_limit && fabsf(hi) < tire_cell_limit && fabsf(mid) < tire_cell_limit))
        return 0;
    *first = (int)lo;
    *last = (int)hi - 1;
    if (*last - *first >= tire_search_max_cells) {
        *first = (int)mid - tire_search_max_cells / 2;
        *last = *first + tire_search_max_cells - 1;
    }
    return 1;
}

static int tire_terrain_search(const terrain *t, const wheel *w, float point[3], float normal[3],
                               float *depth, int full)
{
    const dReal *p = dBodyGetPosition(w->body);
    float O[3];
    maths_from_ode(O, p);
    dVector3 axle;
    dBodyGetRelPointPos(w->body, w->axle[0], w->axle[1], w->axle[2], axle);
    float A[3] = {(float)axle[0] - O[0], (float)axle[1] - O[1], (float)axle[2] - O[2]};
    float R = w->ring_radius, r = w->section_radius, Rt = R + r;
    float s = t->spacing;
    *depth = 0;
    if (!(s > 0) || !(fabsf(O[0]) < tire_coordinate_limit) || !(fabsf(O[2]) < tire_coordinate_limit) ||
        !std::isfinite(O[1]) || !(Rt > 0) || !(Rt < tire_coordinate_limit))
        return 0;

    int row0, row1, col0, col1;
    if (!tire_search_range(O[2], Rt, s, &row0, &row1) || !tire_search_range(O[0], Rt, s, &col0, &col1))
        return 0;
    // The deepest triangle, the first on equal depth. A first pass takes
    // the deepest face contact, which the result can only match or beat;
    // the full pass then leaves out the edge tests that cannot reach it.
    // Both passes visit the same cells, so the result is that of testing
    // every triangle in order.
    float best = 0, best_point[3] = {0, 0, 0}, best_normal[3] = {0, 1, 0};
    float face_best = 0;
    if (full)
        for (int j = row0; j <= row1; j++)
            for (int i = col0; i <= col1; i++) {
                float tris[2][3][3];
                terrain_cell_triangles(t, i, j, tris);
                for (int k = 0; k < 2; k++) {
                    float cp[3], cn[3];
                    face_best = fmaxf(face_best, torus_triangle_test_quick(cp, cn, O, A, R, r, tris[k]));
                }
            }
    for (int j = row0; j <= row1; j++)
        for (int i = col0; i <= col1; i++) {
            float tris[2][3][3];
            terrain_cell_triangles(t, i, j, tris);
            for (int k = 0; k < 2; k++) {
                float cp[3], cn[3];
                float d = full ? torus_triangle_common(cp, cn, O, A, R, r, tris[k], 1, fmaxf(best, face_best))
                               : torus_triangle_test_quick(cp, cn, O, A, R, r, tris[k]);
                if (d > best) {
                    best = d;
                    maths_copy(best_point, cp);
                    maths_copy(best_normal, cn);
                }
            }
        }
    if (!(best > 0))
        return 0;

    // A normal pointing down is laid flat, or made straight up when it is
    // nearly vertical.
    static const float up[3] = {0, 1, 0};
    if (best_normal[1] < 0) {
        if (best_normal[0] * best_normal[0] + best_normal[2] * best_normal[2] >= tire_direction_min)
            best_normal[1] = 0;
        else
            maths_copy(best_normal, up);
    }
    maths_normalise_recip_or(best_normal, up);
    maths_copy(point, best_point);
    maths_copy(normal, best_normal);
    *depth = best;
    return 1;
}

int tire_terrain_test(const terrain *t, const wheel *w, float point[3], float normal[3],
                      float *depth)
{
    return tire_terrain_search(t, w, point, normal, depth, 1);
}

int tire_terrain_test_quick(const terrain *t, const wheel *w, float point[3], float normal[3],
                            float *depth)
{
    return tire_terrain_search(t, w, point, normal, depth, 0);
}

// ---------------------------------------------------------------------------
// Tile curves

float tire_tile_friction(const terrain *t, int tile, float q)
{
    const float *key = t->tile_friction_keys[tile], *value = t->tile_friction[tile];
    int i = 0;
    while (i < TILE_POINTS && !(key[i] == 0 || key[i] * key[i] > q))
        i++;
    if (i == 0)
        return value[0];
    if (i == TILE_POINTS || key[i] == 0)
        return value[i - 1];
    float k0 = key[i - 1] * key[i - 1], k1 = key[i] * key[i];
    float f = (q - k0) / (k1 - k0);
    f = f > 0 ? (f < 1 ? f : 1) : 0;
    return value[i - 1] + f * (value[i] - value[i - 1]);
}

void tire_tile_roll_resist(const terrain *t, int tile, float w, float out[2])
{
    const float *key = t->tile_roll_resist_keys[tile];
    const float(*pair)[2] = t->tile_roll_resist[tile];
    int j = 0;
    while (j < TILE_POINTS && !(key[j] == 0 || key[j] > w))
        j++;
    if (j == 0 || j == TILE_POINTS || key[j] == 0) {
        int k = j == 0 ? 0 : j - 1;
        out[0] = pair[k][0];
        out[1] = pair[k][1];
        return;
    }
    float f = (w - key[j - 1]) / (key[j] - key[j - 1]);
    f = f > 0 ? (f < 1 ? f : 1) : 0;
    out[0] = pair[j - 1][0] + f * (pair[j][0] - pair[j - 1][0]);
    out[1] = pair[j - 1][1] + f * (pair[j][1] - pair[j - 1][1]);
}

// The tile-map index under a ground point.
int tire_tile_at(const terrain *t, const float point[3])
{
    if (!t->tilemap || t->level < 0 || t->level > TERRAIN_LEVEL_MAX)
        return 0;
    int W = 1 << t->level;
    float inv = 1.0f / t->spacing;
    float cx = point[0] * inv * 0.5f, cz = point[2] * inv * 0.5f;
    float last = (float)(W - 1);
    cx = cx > 0 ? (cx < last ? cx : last) : 0;  // not a number counts as 0
    cz = cz > 0 ? (cz < last ? cz : last) : 0;
    return t->tilemap[(int)cz * W + (int)cx];
}

// ---------------------------------------------------------------------------
// The contact

int wheel_terrain_contact(const terrain *t, wheel *w, float friction_scale)
{
    wheel_contact &c = w->contact;
    float point[3], n[3], depth;

    // 1. The deepest triangle.
    if (!tire_terrain_test(t, w, point, n, &depth)) {
        c.depth = 0;
        return 0;
    }

    // 2. The contact state.
    dVector3 pv;
    dBodyGetPointVel(w->body, point[0], point[1], point[2], pv);
    float v[3];
    maths_from_ode(v, pv);
    maths_copy(c.point, point);
    maths_copy(c.velocity, v);
    maths_copy(c.normal, n);
    c.depth = depth;

    // 3-4. Friction of the tile, by squared speed.
    int tile = tire_tile_at(t, point);
    float mu = tire_tile_friction(t, tile, maths_dot(v, v)) * friction_scale;

    // 5. Spring and damper from the compression.
    float delta = depth / w->section_radius;
    delta = delta < 1 ? delta : 1;
    float d3 = delta * delta * delta;
    float k = 24000 * d3 + 1000, damping = 2300 * d3 + 200;
    float cfm = 1.0f / (damping + maths_tick_seconds_f * k);
    float erp = maths_tick_seconds_f * k * cfm;

    // 6. First friction direction: across the contact's motion, else along
    // the tyre's rolling direction.
    float f[3];
    maths_cross(f, n, v);
    if (maths_dot(f, f) < tire_direction_min) {
        dVector3 axle;
        dBodyVectorToWorld(w->body, w->axle[0], w->axle[1], w->axle[2], axle);
        float a[3];
        maths_from_ode(a, axle);
        maths_cross(f, n, a);
    }
    float ff = maths_dot(f, f);

    // 7. The joint.
    dContact contact;
    memset(&contact, 0, sizeof contact);
    contact.surface.mode = dContactSoftERP | dContactSoftCFM | dContactApprox1_1 | dContactApprox1_2;
    contact.surface.mu = mu;
    contact.surface.soft_erp = erp;
    contact.surface.soft_cfm = cfm;
    if (ff > 0 && std::isfinite(ff)) {
        float inv = 1.0f / sqrtf(ff);
        contact.surface.mode |= dContactFDir1;
        for (int i = 0; i < 3; i++)
            contact.fdir1[i] = f[i] * inv;
    }
    maths_to_ode(contact.geom.pos, point);
    maths_to_ode(contact.geom.normal, n);
    contact.geom.depth = depth;
    dJointID j = dJointCreateContact(bike_world, bike_contacts, &contact);
    dJointAttach(j, w->body, nullptr);
    dJointSetFeedback(j, &c.feedback);

    // 8. Rolling resistance against the motion along the ground.
    const dReal *lv = dBodyGetLinearVel(w->body);
    float u[3];
    maths_from_ode(u, lv);
    float un = maths_dot(u, n);
    maths_add_scaled(u, u, n, -un);
    float speed = maths_length(u);
    float pair[2];
    tire_tile_roll_resist(t, tile, speed, pair);
    float coefficient = pair[0] + (pair[1] - pair[0]) * delta;
    if (speed > 1) {
        u[0] /= speed;
        u[1] /= speed;
        u[2] /= speed;
    }
    dBodyAddForce(w->body, -coefficient * u[0], -coefficient * u[1], -coefficient * u[2]);
    return 1;
}
