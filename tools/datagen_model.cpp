// datagen_model.cpp: models (.tq), collision shapes (.shp) and the bike,
// rider and object textures of the sample data set.
//
// Sections: mesh building; shapes; bikes; riders; textures and outfits;
// writing the bike and rider files; track objects.
//
// Model files are written as text:
//   "TQ1\n" or "TQ2 <bones> <name>\n", then per part
//   "<shininess> <brightness> <r> <g> <b> <vertices> <triangles>\n",
//   one vertex per line "x y z nx ny nz u v [weight per bone]", and one
//   triangle per line "a b c" (counter-clockwise seen from outside).
//   v is written as 1 - (image row / height): the reader flips it back.
// Reflective parts (shininess -1) come last: the lit pass stops at the first.
// Every model is built in its own body's frame, in feet (bike faces -z, y up,
// x to the side); the bike parts follow the positions of the stock bike
// table (frame body at (0, 1.98, 3.6) in the rest frame, and so on).
//
// Shape files: "<count>\n" then per sphere "x y z radius friction stiffness
// damping\n" in body coordinates. Only the tyres reach the ground at rest.
//
// Bike textures use a 4 x 4 grid of colour swatches (plastic, white, black,
// metal, ...); a part picks its swatch by index.
#include <cassert>
#include <cmath>

#include "tools/datagen.h"

// ---------------------------------------------------------------------------
// Mesh building.

enum { MODEL_MAX_BONES = 9 };

struct model_vertex {
    double p[3], n[3], u, v; // v as image row fraction (0 = top row)
    double w[MODEL_MAX_BONES];
};

struct model_part_data {
    double shininess = 24, brightness = 1, r = 0.3, g = 0.3, b = 0.3;
    std::vector<model_vertex> vertices;
    std::vector<int> triangles;
};

struct model_data {
    int bones = 0;
    std::vector<model_part_data> parts;
};

// A texture region: swatch index k of the 4 x 4 grid (inset from its edge),
// or the whole image for k < 0.
struct model_uv {
    double u0, v0, u1, v1;
};
static model_uv model_swatch(int k)
{
    if (k < 0) return {0, 0, 1, 1};
    double x = (k % 4) / 4.0, y = (k / 4) / 4.0;
    return {x + 0.03125, y + 0.03125, x + 0.21875, y + 0.21875};
}

static double model_dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

static void model_cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

static void model_normalise(double v[3])
{
    double l = sqrt(model_dot(v, v));
    if (l > 0)
        for (int k = 0; k < 3; k++) v[k] /= l;
}

static int model_vertex_add(model_part_data *part, const double p[3], const double n[3], double u, double v,
                            const double *weights)
{
    model_vertex vx = {};
    for (int k = 0; k < 3; k++) vx.p[k] = p[k], vx.n[k] = n[k];
    vx.u = u, vx.v = v;
    for (int k = 0; k < MODEL_MAX_BONES; k++) vx.w[k] = weights ? weights[k] : 0;
    part->vertices.push_back(vx);
    return (int)part->vertices.size() - 1;
}

// A quad with corners a, b, c, d counter-clockwise seen from the side its
// normal points to.
static void model_quad(model_part_data *part, const double a[3], const double b[3], const double c[3],
                       const double d[3], const model_uv &uv, const double *weights)
{
    double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]}, n[3];
    model_cross(e1, e2, n);
    model_normalise(n);
    int i0 = model_vertex_add(part, a, n, uv.u0, uv.v1, weights);
    int i1 = model_vertex_add(part, b, n, uv.u1, uv.v1, weights);
    int i2 = model_vertex_add(part, c, n, uv.u1, uv.v0, weights);
    int i3 = model_vertex_add(part, d, n, uv.u0, uv.v0, weights);
    part->triangles.insert(part->triangles.end(), {i0, i1, i2, i0, i2, i3});
}

// A box given by its centre and three half axes (each a vector), so that a
// box can lie along any direction.
static void model_box_axes(model_part_data *part, const double c[3], const double ax[3], const double ay[3],
                           const double az[3], const model_uv &uv, const double *weights)
{
    double corner[8][3];
    for (int i = 0; i < 8; i++) {
        double sx = i & 1 ? 1 : -1, sy = i & 2 ? 1 : -1, sz = i & 4 ? 1 : -1;
        for (int k = 0; k < 3; k++) corner[i][k] = c[k] + sx * ax[k] + sy * ay[k] + sz * az[k];
    }
    // Faces counter-clockwise from outside, for a right-handed (ax, ay, az).
    static const int faces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
    double handed[3];
    model_cross(ax, ay, handed);
    bool flip = model_dot(handed, az) < 0;
    for (auto &f : faces) {
        if (!flip) model_quad(part, corner[f[0]], corner[f[1]], corner[f[2]], corner[f[3]], uv, weights);
        else model_quad(part, corner[f[3]], corner[f[2]], corner[f[1]], corner[f[0]], uv, weights);
    }
}

static void model_box(model_part_data *part, double cx, double cy, double cz, double hx, double hy, double hz,
                      const model_uv &uv, const double *weights = nullptr)
{
    double c[3] = {cx, cy, cz}, ax[3] = {hx, 0, 0}, ay[3] = {0, hy, 0}, az[3] = {0, 0, hz};
    model_box_axes(part, c, ax, ay, az, uv, weights);
}

// A square beam of half thickness t from point a to point b.
static void model_beam(model_part_data *part, const double a[3], const double b[3], double t, const model_uv &uv,
                       const double *weights = nullptr)
{
    double d[3] = {(b[0] - a[0]) / 2, (b[1] - a[1]) / 2, (b[2] - a[2]) / 2};
    double c[3] = {a[0] + d[0], a[1] + d[1], a[2] + d[2]};
    double up[3] = {0, 1, 0};
    if (fabs(d[1]) > 0.9 * sqrt(model_dot(d, d))) up[0] = 1, up[1] = 0;
    double s[3], q[3];
    model_cross(d, up, s);
    model_normalise(s);
    model_cross(s, d, q);
    model_normalise(q);
    for (int k = 0; k < 3; k++) s[k] *= t, q[k] *= t;
    model_box_axes(part, c, s, q, d, uv, weights);
}

// A ring (tyre or rim) around the x axis: outer and inner radius, half width.
static void model_ring(model_part_data *part, double cx, double r_out, double r_in, double half_width, int segments,
                       const model_uv &uv)
{
    for (int i = 0; i < segments; i++) {
        double a0 = 2 * M_PI * i / segments, a1 = 2 * M_PI * (i + 1) / segments;
        double c0 = cos(a0), s0 = sin(a0), c1 = cos(a1), s1 = sin(a1);
        double o00[3] = {cx - half_width, r_out * s0, r_out * c0}, o01[3] = {cx + half_width, r_out * s0, r_out * c0};
        double o10[3] = {cx - half_width, r_out * s1, r_out * c1}, o11[3] = {cx + half_width, r_out * s1, r_out * c1};
        double i00[3] = {cx - half_width, r_in * s0, r_in * c0}, i01[3] = {cx + half_width, r_in * s0, r_in * c0};
        double i10[3] = {cx - half_width, r_in * s1, r_in * c1}, i11[3] = {cx + half_width, r_in * s1, r_in * c1};
        // Outer tread faces outward, inner face inward, side walls along +-x.
        model_quad(part, o00, o01, o11, o10, uv, nullptr);
        model_quad(part, i00, i10, i11, i01, uv, nullptr);
        model_quad(part, o01, i01, i11, o11, uv, nullptr);
        model_quad(part, o00, o10, i10, i00, uv, nullptr);
    }
}

// A latitude-longitude ball.
static void model_ball(model_part_data *part, double cx, double cy, double cz, double rx, double ry, double rz,
                       int rings, int segments, const model_uv &uv, const double *weights = nullptr)
{
    int base = (int)part->vertices.size();
    for (int i = 0; i <= rings; i++) {
        double t = M_PI * i / rings;
        for (int j = 0; j <= segments; j++) {
            double f = 2 * M_PI * j / segments;
            double n[3] = {sin(t) * cos(f), cos(t), sin(t) * sin(f)};
            double p[3] = {cx + rx * n[0], cy + ry * n[1], cz + rz * n[2]};
            double m[3] = {n[0] / rx, n[1] / ry, n[2] / rz};
            model_normalise(m);
            model_vertex_add(part, p, m, uv.u0 + (uv.u1 - uv.u0) * j / segments, uv.v0 + (uv.v1 - uv.v0) * i / rings,
                             weights);
        }
    }
    for (int i = 0; i < rings; i++)
        for (int j = 0; j < segments; j++) {
            int a = base + i * (segments + 1) + j, b = a + 1, c = a + segments + 1, d = c + 1;
            // Seen from outside: a (upper), c (lower), d, b. At the poles
            // one of the two triangles has no area and is left out.
            if (i > 0) part->triangles.insert(part->triangles.end(), {a, b, d});
            if (i < rings - 1) part->triangles.insert(part->triangles.end(), {a, d, c});
        }
}

static datagen_bytes model_file(const model_data &model, const char *name)
{
    std::string text;
    if (model.bones > 0) text = datagen_format("TQ2 %d %s\n", model.bones, name);
    else text = "TQ1\n";
    for (const model_part_data &part : model.parts) {
        text += datagen_format("%g %g %g %g %g %d %d\n", part.shininess, part.brightness, part.r, part.g, part.b,
                               (int)part.vertices.size(), (int)part.triangles.size() / 3);
        for (const model_vertex &v : part.vertices) {
            text += datagen_format("%.5f %.5f %.5f %.4f %.4f %.4f %.5f %.5f", v.p[0], v.p[1], v.p[2], v.n[0], v.n[1],
                                   v.n[2], v.u, 1.0 - v.v);
            for (int k = 0; k < model.bones; k++) text += datagen_format(" %g", v.w[k]);
            text += "\n";
        }
        for (size_t t = 0; t < part.triangles.size(); t += 3)
            text += datagen_format("%d %d %d\n", part.triangles[t], part.triangles[t + 1], part.triangles[t + 2]);
    }
    return datagen_bytes(text.begin(), text.end());
}

static model_part_data model_lit(double specular)
{
    model_part_data p;
    p.shininess = 24;
    p.r = p.g = p.b = specular;
    return p;
}

static model_part_data model_reflective(double brightness)
{
    model_part_data p;
    p.shininess = -1;
    p.brightness = brightness;
    p.r = p.g = p.b = 1;
    return p;
}

// ---------------------------------------------------------------------------
// Shapes.

struct shape_ball {
    double x, y, z, r;
};

static datagen_bytes shape_file(const std::vector<shape_ball> &balls, double friction, double stiffness,
                                double damping)
{
    std::string text = datagen_format("%d\n", (int)balls.size());
    for (const shape_ball &b : balls)
        text += datagen_format("%g %g %g %g %g %g %g\n", b.x, b.y, b.z, b.r, friction, stiffness, damping);
    return datagen_bytes(text.begin(), text.end());
}

// ---------------------------------------------------------------------------
// Bikes.

// Rest-frame positions of the bodies (the stock table's shared layout).
static const double body_frame[3] = {0, 1.98, 3.6}, body_fork_upper[3] = {0, 2.9, 2.16},
                    body_fork_lower[3] = {0, 1.77, 1.59}, body_swingarm[3] = {0, 1.34, 4.99},
                    body_rider[3] = {0, 4.5, 4.12};

enum { SW_PLASTIC, SW_WHITE, SW_BLACK, SW_METAL, SW_DARK, SW_SEAT, SW_ACCENT, SW_RUBBER };

// A point of the rest frame in the coordinates of a body.
static void model_local(const double body[3], double x, double y, double z, double out[3])
{
    out[0] = x - body[0], out[1] = y - body[1], out[2] = z - body[2];
}

static void bike_frame_model(model_data *m, int two_stroke)
{
    model_part_data lit = model_lit(0.4), chrome = model_reflective(0.7);
    const double *b = body_frame;
    auto box = [&](model_part_data *p, double x, double y, double z, double hx, double hy, double hz, int sw) {
        model_box(p, x - b[0], y - b[1], z - b[2], hx, hy, hz, model_swatch(sw));
    };
    box(&lit, 0, 1.55, 3.5, 0.26, 0.33, 0.42, SW_DARK);          // engine
    box(&lit, 0, 2.62, 2.95, 0.4, 0.2, 0.45, SW_PLASTIC);        // tank and shrouds
    box(&lit, 0.38, 2.3, 2.7, 0.05, 0.28, 0.3, SW_PLASTIC);      // radiator shrouds
    box(&lit, -0.38, 2.3, 2.7, 0.05, 0.28, 0.3, SW_PLASTIC);
    box(&lit, 0.3, 2.15, 2.7, 0.06, 0.22, 0.2, SW_DARK);         // radiators
    box(&lit, -0.3, 2.15, 2.7, 0.06, 0.22, 0.2, SW_DARK);
    box(&lit, 0, 2.93, 4.05, 0.21, 0.08, 0.75, SW_SEAT);         // seat
    box(&lit, 0, 2.82, 5.15, 0.2, 0.04, 0.5, SW_PLASTIC);        // rear fender
    double a[3], c[3];
    model_local(b, 0, 2.78, 2.3, a);
    model_local(b, 0, 2.45, 4.3, c);
    model_beam(&lit, a, c, 0.09, model_swatch(SW_METAL));        // backbone
    model_local(b, 0, 2.7, 2.35, a);
    model_local(b, 0, 1.3, 3.1, c);
    model_beam(&lit, a, c, 0.08, model_swatch(SW_METAL));        // down tube
    // Exhaust, last: the lit pass stops at the first reflective part.
    if (two_stroke) {
        model_local(b, 0.05, 1.7, 2.5, a);
        model_local(b, 0.25, 1.5, 3.6, c);
        model_beam(&chrome, a, c, 0.13, model_swatch(SW_METAL)); // expansion chamber
        model_local(b, 0.3, 2.3, 4.3, a);
        model_local(b, 0.32, 2.55, 5.1, c);
        model_beam(&chrome, a, c, 0.08, model_swatch(SW_METAL)); // silencer
    } else {
        model_local(b, 0.1, 1.9, 2.6, a);
        model_local(b, 0.3, 2.3, 4.2, c);
        model_beam(&chrome, a, c, 0.05, model_swatch(SW_METAL)); // header
        model_local(b, 0.3, 2.3, 4.2, a);
        model_local(b, 0.32, 2.6, 5.2, c);
        model_beam(&chrome, a, c, 0.1, model_swatch(SW_METAL));  // silencer
    }
    m->parts = {lit, chrome};
}

static void bike_fork_upper_model(model_data *m)
{
    model_part_data lit = model_lit(0.5);
    const double *b = body_fork_upper;
    model_box(&lit, 0, 1.145, 0.753, 1.1, 0.035, 0.035, model_swatch(SW_METAL));    // handlebar
    model_box(&lit, 1.0, 1.145, 0.753, 0.14, 0.055, 0.055, model_swatch(SW_RUBBER)); // grips
    model_box(&lit, -1.0, 1.145, 0.753, 0.14, 0.055, 0.055, model_swatch(SW_RUBBER));
    model_box(&lit, 0, 0.0, 0.0, 0.52, 0.06, 0.14, model_swatch(SW_METAL));          // top clamp
    double a[3], c[3];
    model_local(b, 0, 2.9, 2.16, a);
    model_local(b, 0, 4.0, 2.85, c);
    model_beam(&lit, a, c, 0.05, model_swatch(SW_METAL));                           // bar mounts
    for (int s = -1; s <= 1; s += 2) {
        model_local(b, s * 0.4167, 2.95, 2.2, a);
        model_local(b, s * 0.4167, 2.05, 1.75, c);
        model_beam(&lit, a, c, 0.075, model_swatch(SW_METAL));                      // fork tubes
    }
    m->parts = {lit};
}

static void bike_fork_lower_model(model_data *m)
{
    model_part_data lit = model_lit(0.6);
    const double *b = body_fork_lower;
    double a[3], c[3];
    for (int s = -1; s <= 1; s += 2) {
        model_local(b, s * 0.4167, 2.2, 1.8, a);
        model_local(b, s * 0.4167, 1.05, 1.12, c);
        model_beam(&lit, a, c, 0.095, model_swatch(SW_DARK));                       // sliders
    }
    model_local(b, 0, 2.36, 0.45, a);
    model_local(b, 0, 2.42, 1.55, c);
    model_beam(&lit, a, c, 0.03, model_swatch(SW_PLASTIC));                         // front fender
    model_box(&lit, 0, 2.4 - b[1], 1.0 - b[2], 0.2, 0.02, 0.5, model_swatch(SW_PLASTIC));
    m->parts = {lit};
}

static void bike_swingarm_model(model_data *m)
{
    model_part_data lit = model_lit(0.5);
    const double *b = body_swingarm;
    double a[3], c[3];
    for (int s = -1; s <= 1; s += 2) {
        model_local(b, s * 0.3, 1.58, 4.17, a);
        model_local(b, s * 0.3, 1.04, 6.0, c);
        model_beam(&lit, a, c, 0.08, model_swatch(SW_METAL));                       // arms
    }
    model_box(&lit, 0, 1.58 - b[1], 4.25 - b[2], 0.3, 0.08, 0.08, model_swatch(SW_METAL)); // pivot
    model_local(b, 0, 1.6, 4.4, a);
    model_local(b, 0, 2.45, 3.9, c);
    model_beam(&lit, a, c, 0.08, model_swatch(SW_ACCENT));                          // shock
    m->parts = {lit};
}

static void bike_side_plates_model(model_data *m)
{
    model_part_data lit = model_lit(0.3);
    const double *b = body_frame;
    for (int s = -1; s <= 1; s += 2) {
        double x = s * 0.27 - b[0], y0 = 2.35 - b[1], y1 = 2.85 - b[1], z0 = 4.15 - b[2], z1 = 4.85 - b[2];
        double p0[3] = {x, y0, z0}, p1[3] = {x, y0, z1}, p2[3] = {x, y1, z1}, p3[3] = {x, y1, z0};
        // The number reads from the outside of each plate.
        if (s > 0) model_quad(&lit, p1, p0, p3, p2, model_swatch(-1), nullptr);
        else model_quad(&lit, p0, p1, p2, p3, model_swatch(-1), nullptr);
    }
    m->parts = {lit};
}

static void bike_front_plate_model(model_data *m)
{
    model_part_data lit = model_lit(0.3);
    // Upright plate in front of the handlebar, facing forward (-z).
    double z = -0.38, y0 = 0.2, y1 = 0.85, x = 0.36;
    double p0[3] = {-x, y0, z}, p1[3] = {x, y0, z}, p2[3] = {x, y1, z - 0.1}, p3[3] = {-x, y1, z - 0.1};
    model_quad(&lit, p1, p0, p3, p2, model_swatch(-1), nullptr);
    m->parts = {lit};
}

// A wheel with the tyre and rim cut into the given number of segments and
// the given number of spokes (the full model: 24 and 8).
static void bike_wheel_model(model_data *m, double tyre_radius, int segments = 24, int spokes = 8)
{
    model_part_data lit = model_lit(0.2), chrome = model_reflective(0.8);
    model_ring(&lit, 0, tyre_radius, 0.68, 0.17, segments, model_swatch(SW_RUBBER)); // tyre
    model_ring(&chrome, 0, 0.68, 0.6, 0.1, segments, model_swatch(SW_METAL));       // rim
    for (int i = 0; i < spokes; i++) {                                               // spokes
        double a = 2 * M_PI * i / spokes, p0[3] = {0, 0.1 * sin(a), 0.1 * cos(a)}, p1[3] = {0, 0.6 * sin(a), 0.6 * cos(a)};
        model_beam(&chrome, p0, p1, 0.015, model_swatch(SW_METAL));
    }
    model_box(&chrome, 0, 0, 0, 0.18, 0.12, 0.12, model_swatch(SW_METAL));     // hub
    m->parts = {lit, chrome};
}

// ---------------------------------------------------------------------------
// Riders.

// The rider skeleton's rest centres (shared by every bike).
static const double rider_bones[9][3] = {
    {-1.456, 0.875, 0.01}, {1.456, 0.875, 0.01}, {-0.556, 0.875, 0.01}, {0.556, 0.875, 0.01}, {-0.269, -2.208, 0.01},
    {0.269, -2.208, 0.01}, {-0.269, -0.88, 0.01}, {0.269, -0.88, 0.01}, {0, -0.88, 0.01},
};

static const double *rider_weight(int bone)
{
    static double table[9][MODEL_MAX_BONES];
    for (int i = 0; i < 9; i++)
        for (int k = 0; k < MODEL_MAX_BONES; k++) table[i][k] = i == k ? 1.0 : 0.0;
    return table[bone];
}

// T-pose rider: arms along x, legs down along -y, each limb bound to its
// bone; torso and neck to the torso bone.
static void rider_body_model(model_data *m, int with_torso)
{
    m->bones = 9;
    model_part_data lit = model_lit(0.15);
    lit.shininess = 8;
    if (with_torso) {
        model_box(&lit, 0, 0.0, 0.01, 0.46, 0.9, 0.28, model_swatch(SW_PLASTIC), rider_weight(8));   // jersey
        model_box(&lit, 0, 1.0, 0.01, 0.12, 0.14, 0.12, model_swatch(SW_DARK), rider_weight(8));     // neck
        model_box(&lit, 0, -0.8, 0.01, 0.42, 0.2, 0.26, model_swatch(SW_BLACK), rider_weight(8));    // pants top
    }
    for (int s = -1; s <= 1; s += 2) {
        int left = s < 0;
        double sx = 0.556 * s, ex = 1.456 * s, hx = 2.606 * s;
        model_box(&lit, (sx + ex) / 2, 0.875, 0.01, 0.47, 0.15, 0.15, model_swatch(SW_PLASTIC),
                  rider_weight(left ? 2 : 3)); // upper arm
        model_box(&lit, (ex + hx) / 2 - 0.08 * s, 0.875, 0.01, 0.55, 0.13, 0.13, model_swatch(SW_WHITE),
                  rider_weight(left ? 0 : 1)); // forearm
        model_box(&lit, hx - 0.08 * s, 0.875, 0.01, 0.1, 0.11, 0.11, model_swatch(SW_BLACK),
                  rider_weight(left ? 0 : 1)); // glove
        double lx = 0.269 * s;
        model_box(&lit, lx, (-0.88 - 2.208) / 2, 0.01, 0.2, 0.69, 0.22, model_swatch(SW_BLACK),
                  rider_weight(left ? 6 : 7)); // thigh
        model_box(&lit, lx, (-2.208 - 3.909) / 2, 0.01, 0.17, 0.86, 0.19, model_swatch(SW_WHITE),
                  rider_weight(left ? 4 : 5)); // boot
        model_box(&lit, lx, -3.85, -0.15, 0.17, 0.07, 0.32, model_swatch(SW_DARK),
                  rider_weight(left ? 4 : 5)); // sole
    }
    m->parts = {lit};
}

static void rider_plate_model(model_data *m)
{
    m->bones = 9;
    model_part_data lit = model_lit(0.2);
    // On the back of the jersey (+z), facing backward.
    double z = 0.31, x = 0.34, y0 = -0.15, y1 = 0.55;
    double p0[3] = {-x, y0, z}, p1[3] = {x, y0, z}, p2[3] = {x, y1, z}, p3[3] = {-x, y1, z};
    model_quad(&lit, p0, p1, p2, p3, model_swatch(-1), rider_weight(8));
    m->parts = {lit};
}

// The helmet ball has the given rings and segments (the full model: 8, 12).
static void rider_head_model(model_data *m, int rings = 8, int segments = 12)
{
    model_part_data lit = model_lit(0.6), chrome = model_reflective(0.6);
    model_ball(&lit, 0, 0, 0, 0.42, 0.45, 0.48, rings, segments, model_swatch(SW_PLASTIC)); // helmet
    model_box(&lit, 0, 0.3, -0.5, 0.2, 0.03, 0.12, model_swatch(SW_PLASTIC));          // peak
    model_box(&lit, 0, -0.22, -0.42, 0.16, 0.12, 0.08, model_swatch(SW_DARK));         // chin guard
    model_box(&chrome, 0, 0.05, -0.43, 0.26, 0.08, 0.05, model_swatch(SW_METAL));      // goggles
    m->parts = {lit, chrome};
}

// ---------------------------------------------------------------------------
// Textures and outfits.

// Bike, rider and wheel textures: the swatch grid, with the colours of one
// outfit. A pattern (bands, stripes, checks or a centre band, period 8
// pixels) in the ink colour covers the swatches of the pattern mask, so that
// variants of the same colour still tell apart.
enum { PATTERN_NONE, PATTERN_BANDS, PATTERN_STRIPES, PATTERN_CHECKS, PATTERN_CENTRE };

struct outfit_look {
    uint8_t plastic[3], accent[3];
    uint8_t white[3] = {235, 235, 235}, black[3] = {25, 25, 28}, rubber[3] = {20, 20, 20};
    int pattern = PATTERN_NONE;
    uint8_t ink[3] = {0, 0, 0};
    unsigned pattern_mask = 1u << SW_PLASTIC | 1u << (SW_PLASTIC + 12);
};

static bool outfit_pattern_ink(int pattern, int lx, int ly)
{
    switch (pattern) {
    case PATTERN_BANDS: return (ly / 4) % 2 == 1;
    case PATTERN_STRIPES: return (lx / 4) % 2 == 1;
    case PATTERN_CHECKS: return (lx / 4 + ly / 4) % 2 == 1;
    case PATTERN_CENTRE: return lx >= 5 && lx <= 10;
    default: return false;
    }
}

static datagen_bytes outfit_texture(const outfit_look &look)
{
    const int n = 64, cell = 16;
    datagen_image image = datagen_image_make(n, n, 3);
    const uint8_t *p = look.plastic, *a = look.accent, *w = look.white, *k = look.black, *r = look.rubber;
    const uint8_t swatches[16][3] = {
        {p[0], p[1], p[2]}, {w[0], w[1], w[2]}, {k[0], k[1], k[2]}, {175, 178, 185},
        {60, 60, 64}, {30, 34, 48}, {a[0], a[1], a[2]}, {r[0], r[1], r[2]},
        {200, 200, 200}, {120, 120, 120}, {90, 70, 50}, {240, 200, 40},
        {p[0], p[1], p[2]}, {w[0], w[1], w[2]}, {k[0], k[1], k[2]}, {175, 178, 185},
    };
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            int s = (y / cell) * 4 + x / cell;
            const uint8_t *c = swatches[s];
            if (look.pattern_mask >> s & 1 && outfit_pattern_ink(look.pattern, x % cell, y % cell)) c = look.ink;
            for (int i = 0; i < 3; i++) image.pixels[(y * n + x) * 3 + i] = c[i];
        }
    return datagen_png(image);
}

// The plain look in the maker's colours.
static datagen_bytes bike_texture(const uint8_t plastic[3], const uint8_t accent[3])
{
    outfit_look look;
    for (int i = 0; i < 3; i++) look.plastic[i] = plastic[i], look.accent[i] = accent[i];
    return outfit_texture(look);
}

static outfit_look outfit_make(const uint8_t plastic[3], const uint8_t accent[3], int pattern, const uint8_t ink[3])
{
    outfit_look look;
    for (int i = 0; i < 3; i++) look.plastic[i] = plastic[i], look.accent[i] = accent[i], look.ink[i] = ink[i];
    look.pattern = pattern;
    return look;
}

struct bike_prefix {
    const char *name;
    int two_stroke;
    uint8_t colour[3];
};

static const bike_prefix bike_prefixes[20] = {
    {"crf450", 0, {210, 30, 30}},  {"kx450f", 0, {60, 170, 40}},  {"rmz450", 0, {235, 200, 20}},
    {"yz450f", 0, {30, 70, 190}},  {"450sxf", 0, {240, 110, 10}}, {"350sxf", 0, {240, 110, 10}},
    {"250sx", 1, {240, 110, 10}},  {"cr250", 1, {210, 30, 30}},   {"kx250", 1, {60, 170, 40}},
    {"rm250", 1, {235, 200, 20}},  {"yz250", 1, {30, 70, 190}},   {"crf250", 0, {210, 30, 30}},
    {"kx250f", 0, {60, 170, 40}},  {"rmz250", 0, {235, 200, 20}}, {"yz250f", 0, {30, 70, 190}},
    {"cr125", 1, {210, 30, 30}},   {"kx125", 1, {60, 170, 40}},   {"rm125", 1, {235, 200, 20}},
    {"yz125", 1, {30, 70, 190}},   {"125sx", 1, {240, 110, 10}},
};

// The outfits the computer riders' roster names: "-alt1" .. "-alt3" riding
// gear and helmets, "-alt1" and "-alt2" wheels, and "-alt1" and "-alt2"
// graphics of every bike model in the roster. Each one differs from the
// others of its kind where the models show it: the jersey, helmet and
// plastics by colour and pattern, the wheels by the band on the tyre.
static void rider_roster_graphics()
{
    const uint8_t white[3] = {240, 240, 240}, ink[3] = {25, 25, 28};
    const uint8_t orange[3] = {245, 125, 20}, purple[3] = {125, 45, 175}, teal[3] = {20, 160, 150},
                  yellow[3] = {245, 210, 30}, magenta[3] = {215, 50, 150}, red[3] = {210, 30, 30};

    outfit_look body1 = outfit_make(orange, white, PATTERN_BANDS, ink);
    outfit_look body2 = outfit_make(purple, white, PATTERN_STRIPES, white);
    const uint8_t grey[3] = {80, 80, 92}, navy[3] = {30, 40, 95};
    for (int i = 0; i < 3; i++) body2.black[i] = grey[i];
    outfit_look body3 = outfit_make(teal, white, PATTERN_CHECKS, yellow);
    for (int i = 0; i < 3; i++) body3.black[i] = navy[i];
    datagen_add("rider_body-alt1.png", outfit_texture(body1));
    datagen_add("rider_body-alt2.png", outfit_texture(body2));
    datagen_add("rider_body-alt3.png", outfit_texture(body3));

    datagen_add("rider_head-alt1.png", outfit_texture(outfit_make(yellow, ink, PATTERN_STRIPES, ink)));
    datagen_add("rider_head-alt2.png", outfit_texture(outfit_make(white, red, PATTERN_BANDS, red)));
    datagen_add("rider_head-alt3.png", outfit_texture(outfit_make(magenta, white, PATTERN_CHECKS, white)));

    const uint8_t tread[3] = {22, 22, 22}, blue[3] = {40, 110, 230};
    const uint8_t *bands[2] = {yellow, blue};
    for (int v = 0; v < 2; v++) {
        outfit_look wheels = outfit_make(tread, bands[v], PATTERN_CENTRE, bands[v]);
        wheels.pattern_mask = 1u << SW_RUBBER;
        datagen_add(datagen_format("wheels-alt%d.png", v + 1), outfit_texture(wheels));
    }
}

static void bike_roster_graphics()
{
    // "-alt1": dark plastics with stripes in the maker's colour; "-alt2": the
    // maker's colour with white bands.
    static const char *const roster_models[] = {"kx125", "yz125", "cr125", "rm125",
                                                "crf250", "kx250f", "rmz250", "yz250f"};
    const uint8_t dark[3] = {38, 38, 44}, white[3] = {240, 240, 240}, black[3] = {30, 30, 30};
    for (const char *name : roster_models) {
        const bike_prefix *p = nullptr;
        for (const bike_prefix &q : bike_prefixes)
            if (std::string(q.name) == name) p = &q;
        assert(p);
        datagen_add(std::string(name) + "-alt1.png",
                    outfit_texture(outfit_make(dark, p->colour, PATTERN_STRIPES, p->colour)));
        datagen_add(std::string(name) + "-alt2.png",
                    outfit_texture(outfit_make(p->colour, black, PATTERN_BANDS, white)));
    }
    // The special edition is named by its model (with the year).
    const uint8_t se[3] = {20, 30, 110}, se_accent[3] = {250, 250, 250};
    datagen_add("yz250f_se(2006)-alt1.png", outfit_texture(outfit_make(se, se_accent, PATTERN_CHECKS, se_accent)));
}

// ---------------------------------------------------------------------------
// Writing the bike and rider files.

// Level-of-detail variants of the heaviest models, used from the distance
// in their name ("_lod<n>": 2^n ft) on: the wheels with fewer segments and
// spokes, the helmet with a coarser ball.
static void datagen_model_lods()
{
    struct wheel_lod {
        const char *suffix;
        int segments, spokes;
    };
    static const wheel_lod wheel_lods[] = {{"_lod4.5", 12, 8}, {"_lod5.5", 8, 4}};
    for (const wheel_lod &l : wheel_lods) {
        model_data front, rear;
        bike_wheel_model(&front, 0.833333 + 0.333333, l.segments, l.spokes);
        bike_wheel_model(&rear, 0.75 + 0.333333, l.segments, l.spokes);
        datagen_add_gzip(std::string("front_wheel") + l.suffix + ".tq", model_file(front, "front_wheel"));
        datagen_add_gzip(std::string("rear_wheel") + l.suffix + ".tq", model_file(rear, "rear_wheel"));
    }
    model_data head;
    rider_head_model(&head, 5, 8);
    datagen_add("rider_head_lod5.tq", model_file(head, "head"));
}

static void bike_models_all()
{
    model_data frame4, frame2, fork_upper, fork_lower, swingarm, side_plates, front_plate;
    bike_frame_model(&frame4, 0);
    bike_frame_model(&frame2, 1);
    bike_fork_upper_model(&fork_upper);
    bike_fork_lower_model(&fork_lower);
    bike_swingarm_model(&swingarm);
    bike_side_plates_model(&side_plates);
    bike_front_plate_model(&front_plate);
    const uint8_t black[3] = {30, 30, 30}, white[3] = {240, 240, 240};
    for (const bike_prefix &p : bike_prefixes) {
        std::string n = p.name;
        // The part models of every prefix are stored compressed (they are
        // looked up by name, never listed).
        datagen_add_gzip(n + "_frame.tq", model_file(p.two_stroke ? frame2 : frame4, "frame"));
        datagen_add_gzip(n + "_fork_upper.tq", model_file(fork_upper, "fork_upper"));
        datagen_add_gzip(n + "_fork_lower.tq", model_file(fork_lower, "fork_lower"));
        datagen_add_gzip(n + "_swingarm.tq", model_file(swingarm, "swingarm"));
        datagen_add_gzip(n + "_side_plates.tq", model_file(side_plates, "side_plates"));
        datagen_add_gzip(n + "_front_plate.tq", model_file(front_plate, "front_plate"));
        datagen_add(n + ".png", bike_texture(p.colour, black));
        // One outfit variant per model (a name with exactly one '-').
        datagen_add(n + "-retro.png", bike_texture(white, p.colour));
    }
    const uint8_t se[3] = {20, 30, 110}, se_accent[3] = {250, 250, 250};
    datagen_add("yz250f_se.png", bike_texture(se, se_accent));
    datagen_add("yz250f_se-retro.png", bike_texture(se_accent, se));
    bike_roster_graphics();

    model_data front, rear, body, body_fp, plate, head;
    bike_wheel_model(&front, 0.833333 + 0.333333);
    bike_wheel_model(&rear, 0.75 + 0.333333);
    rider_body_model(&body, 1);
    rider_body_model(&body_fp, 0);
    rider_plate_model(&plate);
    rider_head_model(&head);
    datagen_add_gzip("front_wheel.tq", model_file(front, "front_wheel"));
    datagen_add_gzip("rear_wheel.tq", model_file(rear, "rear_wheel"));
    datagen_add("rider_body.tq", model_file(body, "rider"));
    datagen_add("rider_body_fp.tq", model_file(body_fp, "rider"));
    datagen_add("rider_plate.tq", model_file(plate, "rider"));
    datagen_add("rider_head.tq", model_file(head, "head"));
    datagen_model_lods();

    // Rider and wheel textures with their outfit variants.
    const uint8_t jersey[3] = {40, 90, 200}, jersey_red[3] = {200, 40, 40}, jersey_lime[3] = {150, 210, 40},
                  accent[3] = {250, 250, 250}, gold[3] = {220, 180, 60}, tread[3] = {22, 22, 22};
    datagen_add("rider_body.png", bike_texture(jersey, accent));
    datagen_add("rider_body-red.png", bike_texture(jersey_red, accent));
    datagen_add("rider_body-lime.png", bike_texture(jersey_lime, black));
    datagen_add("rider_head.png", bike_texture(jersey, accent));
    datagen_add("rider_head-red.png", bike_texture(jersey_red, black));
    datagen_add("wheels.png", bike_texture(tread, accent));
    // The wheels show only their tyre swatch (the rims are chrome): a
    // variant colours a band round the middle of the tyre.
    outfit_look gold_wheels = outfit_make(tread, gold, PATTERN_CENTRE, gold);
    gold_wheels.pattern_mask = 1u << SW_RUBBER;
    datagen_add("wheels-gold.png", outfit_texture(gold_wheels));
    rider_roster_graphics();
}

// Collision shapes of the bike parts, in each body's coordinates. The frame
// body sits 1.98 ft above the ground at rest; every sphere here clears it.
static void bike_shapes_all()
{
    const double friction = 0.6, stiffness = 5000, damping = 250;
    auto local = [](const double body[3], double x, double y, double z, double r) {
        return shape_ball{x - body[0], y - body[1], z - body[2], r};
    };
    datagen_add("generic_frame.shp",
                shape_file({local(body_frame, 0, 1.5, 3.5, 0.45), local(body_frame, 0, 2.6, 2.9, 0.42),
                            local(body_frame, 0, 2.8, 4.2, 0.35), local(body_frame, 0, 2.8, 5.2, 0.3),
                            local(body_frame, 0.3, 2.4, 5.0, 0.2)},
                           friction, stiffness, damping));
    datagen_add("generic_fork_upper.shp",
                shape_file({local(body_fork_upper, 0, 2.9, 2.16, 0.3), local(body_fork_upper, 1.0, 4.045, 2.913, 0.2),
                            local(body_fork_upper, -1.0, 4.045, 2.913, 0.2)},
                           friction, stiffness, damping));
    datagen_add("generic_fork_lower.shp",
                shape_file({local(body_fork_lower, 0.4167, 1.6, 1.45, 0.15), local(body_fork_lower, -0.4167, 1.6, 1.45, 0.15),
                            local(body_fork_lower, 0, 2.4, 1.0, 0.2)},
                           friction, stiffness, damping));
    datagen_add("generic_swingarm.shp",
                shape_file({local(body_swingarm, 0.3, 1.45, 4.6, 0.18), local(body_swingarm, -0.3, 1.45, 4.6, 0.18),
                            local(body_swingarm, 0.3, 1.2, 5.5, 0.18), local(body_swingarm, -0.3, 1.2, 5.5, 0.18)},
                           friction, stiffness, damping));
    // Tyres: a ring of spheres in the wheel plane (axle along x).
    for (int w = 0; w < 2; w++) {
        double ring = w == 0 ? 0.833333 : 0.75, section = 0.333333;
        std::vector<shape_ball> balls;
        for (int i = 0; i < 8; i++) {
            double a = M_PI * i / 4;
            balls.push_back({0, ring * sin(a), ring * cos(a), section});
        }
        datagen_add(w == 0 ? "front_wheel.shp" : "rear_wheel.shp", shape_file(balls, 1.0, 25000, 2500));
    }
    // Rider, in rider-body coordinates (head point, chest, torso, hips).
    datagen_add("generic_rider.shp",
                shape_file({{0, 0.808383, -0.943369, 0.45}, {0, 0.45, -0.55, 0.5}, {0, 0, 0, 0.5},
                            {0.269, -0.570887, 0.670607, 0.4}, {-0.269, -0.570887, 0.670607, 0.4}},
                           0.5, 5000, 250));
    (void)body_rider;
}

// ---------------------------------------------------------------------------
// Track objects: the start gate and the statues of the sample track.

// Start gate. The statue stands 3 ft ahead of its slot with +z toward the
// riders, and a bike waits with the front of its front tyre 3.57 ft behind
// the statue (the bike stands 0.625 ft behind the slot). The race tilts a standing gate by 3 pi / 16 about the statue's x
// axis (local y toward -z) and a fallen gate is the model as written, so the
// model is written as the standing gate turned back by that angle.
//
// Standing, the gate is an upright panel a hand's width ahead of the front
// tyre, on two arms hinged at the statue. It drops by swinging toward the
// riders about that hinge, which takes the panel down into the ground: low
// and 3 ft from the hinge, every point of it sinks once turned by the swing,
// and on the way down it stays clear of a tyre waiting at the slot. Its
// collision spheres follow the panel, so a standing gate holds a bike at its
// slot and a fallen one lies under the tyres.
static const double gate_tilt = 3 * M_PI / 16;
static const double gate_panel_z = 3.0;     // panel centre line, hinge to riders
static const double gate_panel_half = 1.25; // half width; slots are 2.6 ft apart

// A point of the standing gate in the model's (fallen) coordinates.
static void gate_point(double x, double y, double z, double out[3])
{
    double c = cos(gate_tilt), s = sin(gate_tilt);
    out[0] = x, out[1] = c * y - s * z, out[2] = s * y + c * z;
}

static void object_startgate()
{
    model_data m;
    model_part_data lit = model_lit(0.5), chrome = model_reflective(0.5);
    double c[3], ax[3] = {gate_panel_half, 0, 0}, ay[3], az[3];
    gate_point(0, 0.8, gate_panel_z + 0.18, c);
    gate_point(0, 0.65, 0, ay); // half height, upward when standing
    gate_point(0, 0, 0.04, az); // half thickness
    model_box_axes(&lit, c, ax, ay, az, model_uv{0, 0, 1, 0.62}, nullptr); // panel
    double p0[3], p1[3];
    for (int side = -1; side <= 1; side += 2) { // arms from the hinge to the panel's foot
        gate_point(side * (gate_panel_half - 0.05), 0.05, 0, p0);
        gate_point(side * (gate_panel_half - 0.05), 0.2, gate_panel_z + 0.18, p1);
        model_beam(&chrome, p0, p1, 0.05, model_uv{0, 0.7, 1, 1});
    }
    gate_point(-gate_panel_half, 0.05, 0, p0);
    gate_point(gate_panel_half, 0.05, 0, p1);
    model_beam(&chrome, p0, p1, 0.05, model_uv{0, 0.7, 1, 1}); // hinge bar
    m.parts = {lit, chrome};
    datagen_add("startgate.tq", model_file(m, "startgate"));

    // The panel as three rows of overlapping balls, from low down to just
    // above the front axle (it waits about 1.07 ft up), wide enough that a
    // tyre steered toward either edge still meets it. Their rider-side
    // surface is 0.3 ft ahead of a waiting tyre.
    std::vector<shape_ball> balls;
    for (int i = -3; i <= 3; i++)
        for (int j = 0; j < 3; j++) {
            double p[3];
            gate_point(i * 0.3, 0.4 + 0.35 * j, gate_panel_z, p);
            balls.push_back({p[0], p[1], p[2], 0.25});
        }
    datagen_add("startgate.shp", shape_file(balls, 0.5, 20000, 1000));

    // Texture: metal grey with yellow and black stripes.
    datagen_image image = datagen_image_make(64, 64, 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            bool stripe = ((x + y) / 8) % 2 == 0;
            uint8_t *p = &image.pixels[(y * 64 + x) * 3];
            if (y < 40) p[0] = 150, p[1] = 152, p[2] = 158;
            else if (stripe) p[0] = 235, p[1] = 200, p[2] = 30;
            else p[0] = p[1] = p[2] = 25;
        }
    datagen_add("startgate.ppm", datagen_ppm(image));
}

static datagen_bytes object_texture(uint64_t seed, const uint8_t base[3], int grain, int stripes)
{
    datagen_rng rng;
    datagen_rng_seed(&rng, seed);
    datagen_image image = datagen_image_make(64, 64, 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            double v = datagen_rng_unit(&rng) * 2 - 1;
            if (stripes) v += 0.6 * sin(2 * M_PI * y * stripes / 64.0);
            for (int k = 0; k < 3; k++) {
                int c = base[k] + (int)(v * grain);
                image.pixels[(y * 64 + x) * 3 + k] = (uint8_t)(c < 0 ? 0 : c > 255 ? 255 : c);
            }
        }
    return datagen_png(image);
}

static void object_statues()
{
    // Hay bale: a 4 x 2.5 x 2.5 ft block.
    {
        model_data m;
        model_part_data lit = model_lit(0.05);
        model_box(&lit, 0, 1.25, 0, 2.0, 1.25, 1.25, model_swatch(-1));
        m.parts = {lit};
        datagen_add("objects/haybale.tq", model_file(m, "haybale"));
        datagen_add("objects/haybale.shp", shape_file({{-1.2, 1.25, 0, 1.25}, {0, 1.25, 0, 1.25}, {1.2, 1.25, 0, 1.25}},
                                                      0.8, 8000, 800));
        const uint8_t straw[3] = {200, 170, 90};
        datagen_add("objects/haybale.png", object_texture(31, straw, 30, 6));
    }
    // Tower: four legs, a floor and a roof.
    {
        model_data m;
        model_part_data lit = model_lit(0.2);
        for (int i = 0; i < 4; i++) {
            double x = i & 1 ? 3 : -3, z = i & 2 ? 3 : -3;
            double a[3] = {x, 0, z}, b[3] = {x * 0.8, 12, z * 0.8};
            model_beam(&lit, a, b, 0.25, model_swatch(-1));
        }
        model_box(&lit, 0, 12.2, 0, 3.2, 0.2, 3.2, model_swatch(-1));
        model_box(&lit, 0, 13.5, 3.0, 3.2, 1.1, 0.1, model_swatch(-1));
        model_box(&lit, 0, 16.0, 0, 3.6, 0.2, 3.6, model_swatch(-1));
        m.parts = {lit};
        datagen_add("objects/tower.tq", model_file(m, "tower"));
        datagen_add("objects/tower.shp",
                    shape_file({{-3, 1, -3, 0.6}, {3, 1, -3, 0.6}, {-3, 1, 3, 0.6}, {3, 1, 3, 0.6}}, 0.6, 20000, 1000));
        const uint8_t wood[3] = {130, 95, 60};
        datagen_add("objects/tower.png", object_texture(32, wood, 24, 10));
    }
    // Tree: trunk and a crown of two balls.
    {
        model_data m;
        model_part_data lit = model_lit(0.05);
        double a[3] = {0, 0, 0}, b[3] = {0, 9, 0};
        model_beam(&lit, a, b, 0.5, model_uv{0, 0.75, 0.25, 1});
        model_ball(&lit, 0, 12, 0, 5, 5, 5, 6, 10, model_uv{0.5, 0, 1, 0.5});
        model_ball(&lit, 1.5, 16, 0.5, 3.5, 3.5, 3.5, 6, 10, model_uv{0.5, 0, 1, 0.5});
        m.parts = {lit};
        datagen_add("objects/tree.tq", model_file(m, "tree"));
        datagen_add("objects/tree.shp", shape_file({{0, 1.5, 0, 0.8}, {0, 4, 0, 0.7}}, 0.6, 20000, 1000));
        datagen_image image = datagen_image_make(64, 64, 3);
        datagen_rng rng;
        datagen_rng_seed(&rng, 33);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                uint8_t *p = &image.pixels[(y * 64 + x) * 3];
                int v = (int)(datagen_rng_unit(&rng) * 40);
                if (x >= 32 && y < 32) p[0] = (uint8_t)(40 + v), p[1] = (uint8_t)(100 + v), p[2] = (uint8_t)(35 + v / 2);
                else p[0] = (uint8_t)(90 + v), p[1] = (uint8_t)(65 + v), p[2] = (uint8_t)(40 + v / 2);
            }
        datagen_add("objects/tree.png", datagen_png(image));
    }
}

void datagen_models_all()
{
    bike_models_all();
    bike_shapes_all();
    object_startgate();
    object_statues();
}
