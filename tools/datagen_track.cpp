// datagen_track.cpp: the sample track "tracks/ashgrove".
//
// Sections: the track's numbers and state; the centre line and the hills; the
// ground and its shading; tiles; timing gates and starting gate; racing
// lines; lighting, objects and the map.
//
// The ground is a 257 x 257 height field (level 7, 3 ft spacing) of gentle
// hills with a motocross loop cut into it. The loop is a closed spline of
// control points; along its arc length it carries a wide start pad with the
// starting gate, a tabletop, a double, a whoop section and gentle rollers,
// and every corner is bermed in proportion to its curvature. The same loop
// gives the tile map, the timing gates and the computer riders' lines, so
// all files agree with the ground.
//
// Files written into the track folder: desc, terrain.hf (inline ':'
// samples), shadingx2.ppm (baked with the ground relighting formula from the
// quantised heights), shadows.pgm, tilemap, tileinfo with its four tile
// images, timing_gates, lighting, lines_novice, lines_amateur, lines_expert,
// statues, billboards, flaggers and map.png.
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/datagen.h"

// ---------------------------------------------------------------------------
// The track's numbers and state.

static const char *const track_folder = "tracks/ashgrove";
static const char *const track_long_name = "Ashgrove Hollow";

enum { TRACK_LEVEL = 7, TRACK_SIDE = (2 << TRACK_LEVEL) + 1, TRACK_TILES = 1 << TRACK_LEVEL };
static const double track_spacing = 3.0;
static const double track_extent = 3.0 * (2 << TRACK_LEVEL);

// The sun of the lighting file (normalised as the reader does, in float).
static const float track_sun_raw[3] = {0.55f, 0.75f, 0.35f};
static const float track_sun_color[3] = {0.85f, 0.82f, 0.74f};
static const float track_ambient[3] = {0.42f, 0.45f, 0.52f};

// Centre line control points (feet), ridden in this order. The start pad
// runs east along z = 620 from the first point.
static const double track_points[][2] = {
    {170, 620}, {300, 621}, {430, 619}, {540, 610}, {620, 568}, {650, 490},
    {652, 400}, {645, 300}, {622, 212}, {562, 152}, {470, 136}, {380, 140},
    {290, 150}, {218, 180}, {186, 250}, {215, 318}, {300, 350}, {398, 370},
    {468, 408}, {488, 478}, {440, 530}, {330, 540}, {222, 532}, {132, 548},
    {108, 596},
};
enum { TRACK_POINT_COUNT = sizeof track_points / sizeof track_points[0] };

// One sample of the centre line per foot of arc length.
struct track_station {
    double x, z;      // position
    double tx, tz;    // unit tangent (direction of travel)
    double curvature; // signed: > 0 turns left (toward minus the right side)
    double half_width;
    double height;    // ground height of the track's centre
    double berm;      // height of the berm at the outer edge
};
static std::vector<track_station> track_line;
static double track_length;

// Arc positions (feet) of the features, found from the control points.
static double track_s_gate, track_s_tabletop, track_s_double, track_s_whoops;

// The ground, quantised exactly as the loader will see it.
static float track_heights[TRACK_SIDE * TRACK_SIDE];
static float track_min_height, track_max_height;
static uint16_t track_samples[TRACK_SIDE * TRACK_SIDE];
static uint8_t track_shadow[TRACK_SIDE * TRACK_SIDE]; // 0 lit .. 255 shadowed
static uint8_t track_tilemap[TRACK_TILES * TRACK_TILES];

// Nearest centre-line station of each height sample, and the signed
// distance to its right (for the tile map).
static int track_near_index[TRACK_SIDE * TRACK_SIDE];
static double track_near_side[TRACK_SIDE * TRACK_SIDE];

enum { TILE_GRASS, TILE_DIRT, TILE_BERM, TILE_START, TILE_COUNT };

// ---------------------------------------------------------------------------
// The centre line and the hills.

static double track_smoothstep(double a, double b, double x)
{
    double t = (x - a) / (b - a);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * (3 - 2 * t);
}

static double track_wrap(double s)
{
    s = fmod(s, track_length);
    return s < 0 ? s + track_length : s;
}

static const track_station &track_at(double s)
{
    int i = (int)floor(track_wrap(s));
    if (i >= (int)track_line.size()) i = (int)track_line.size() - 1;
    return track_line[i];
}

// The hills around the track (feet): a few long waves, rising toward the
// edges of the ground so the riders see a bowl.
static double track_base_height(double x, double z)
{
    double h = 20.0;
    h += 5.0 * sin(x / 97.0 + 0.3) * cos(z / 83.0 - 0.7);
    h += 3.5 * sin((x + z) / 61.0 + 1.1);
    h += 2.5 * cos((x - 2.0 * z) / 131.0);
    double cx = fabs(x - track_extent / 2) / (track_extent / 2);
    double cz = fabs(z - track_extent / 2) / (track_extent / 2);
    double r = cx > cz ? cx : cz;
    h += 30.0 * track_smoothstep(0.78, 1.0, r) + 6.0 * track_smoothstep(0.5, 0.9, r);
    return h;
}

// Closed uniform Catmull-Rom spline through the control points.
static void track_spline(double u, double *x, double *z)
{
    int n = TRACK_POINT_COUNT;
    int i = (int)floor(u);
    double t = u - i;
    const double *p0 = track_points[((i - 1) % n + n) % n], *p1 = track_points[(i % n + n) % n];
    const double *p2 = track_points[((i + 1) % n + n) % n], *p3 = track_points[((i + 2) % n + n) % n];
    double t2 = t * t, t3 = t2 * t;
    for (int k = 0; k < 2; k++) {
        double v = 0.5 * (2 * p1[k] + (-p0[k] + p2[k]) * t + (2 * p0[k] - 5 * p1[k] + 4 * p2[k] - p3[k]) * t2 +
                          (-p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]) * t3);
        if (k == 0) *x = v;
        else *z = v;
    }
}

// Height of the feature profile at arc position s (feet above the track's
// smoothed base line).
static double track_feature(double s)
{
    double u = s - track_s_tabletop; // tabletop: 22 ft face, 40 ft top, 36 ft landing
    if (u >= 0 && u < 98) {
        if (u < 22) return 8.0 * u / 22.0;
        if (u < 62) return 8.0;
        return 8.0 * (98.0 - u) / 36.0;
    }
    u = s - track_s_double; // second table: 18 ft face, 44 ft top, 34 ft landing
    if (u >= 0 && u < 96) {
        // A table rather than a gap: a rider who comes up short lands on
        // its top instead of against the landing.
        if (u < 18) return 6.5 * u / 18.0;
        if (u < 62) return 6.5;
        return 6.5 * (96.0 - u) / 34.0;
    }
    // Eight whoops of 1 ft, 12 ft apart. They lie on the climb out of the
    // hollow and lead into a downhill right turn; at 2 ft they threw the
    // bike from whoop to whoop, and a rider who came in off its line or off
    // its pace (in traffic, always) landed leaned over into the turn.
    u = s - track_s_whoops;
    if (u >= 0 && u < 96) return 0.5 * (1.0 - cos(2.0 * M_PI * u / 12.0));
    return 0.0;
}

static double track_half_width(double s)
{
    // Wide start pad from the finish line to 120 ft past it, tapering back.
    double pad = 36.0, lane = 15.0;
    if (s < 120) return pad;
    if (s < 200) return pad + (lane - pad) * track_smoothstep(120, 200, s);
    if (s > track_length - 45) return lane + (pad - lane) * track_smoothstep(track_length - 45, track_length, s);
    return lane;
}

// Samples the spline, resamples it at one foot of arc, and derives the
// per-station values. Asserts that no two parts of the loop come close.
static void track_build_line()
{
    std::vector<double> xs, zs;
    const int steps = 400;
    for (int i = 0; i < TRACK_POINT_COUNT * steps; i++) {
        double x, z;
        track_spline((double)i / steps, &x, &z);
        xs.push_back(x);
        zs.push_back(z);
    }
    std::vector<double> arc(xs.size() + 1, 0.0);
    for (size_t i = 0; i < xs.size(); i++) {
        size_t j = (i + 1) % xs.size();
        arc[i + 1] = arc[i] + hypot(xs[j] - xs[i], zs[j] - zs[i]);
    }
    track_length = floor(arc.back());
    int count = (int)track_length;
    track_line.assign(count, track_station{});
    size_t k = 0;
    for (int i = 0; i < count; i++) {
        while (k + 1 < arc.size() - 1 && arc[k + 1] <= i) k++;
        size_t j = (k + 1) % xs.size();
        double t = (i - arc[k]) / (arc[k + 1] - arc[k]);
        track_line[i].x = xs[k] + t * (xs[j] - xs[k]);
        track_line[i].z = zs[k] + t * (zs[j] - zs[k]);
    }
    // Arc position of each control point, for placing the features.
    std::vector<double> point_s(TRACK_POINT_COUNT);
    for (int p = 0; p < TRACK_POINT_COUNT; p++) point_s[p] = arc[(size_t)p * steps];

    for (int i = 0; i < count; i++) {
        const track_station &a = track_line[(i + count - 2) % count], &b = track_line[(i + 2) % count];
        double dx = b.x - a.x, dz = b.z - a.z, len = hypot(dx, dz);
        track_line[i].tx = dx / len;
        track_line[i].tz = dz / len;
    }
    // Curvature from the turn of the tangent over +-6 ft, then smoothed.
    std::vector<double> raw(count);
    for (int i = 0; i < count; i++) {
        const track_station &a = track_line[(i + count - 6) % count], &b = track_line[(i + 6) % count];
        // Turning left (toward minus the right side (-tz, tx)) is positive.
        double cross = a.tx * b.tz - a.tz * b.tx;
        raw[i] = -asin(cross < -1 ? -1 : cross > 1 ? 1 : cross) / 12.0;
    }
    for (int i = 0; i < count; i++) {
        double sum = 0;
        for (int j = -15; j <= 15; j++) sum += raw[(i + j + count) % count];
        track_line[i].curvature = sum / 31.0;
    }
    track_s_gate = 45.0;
    track_s_tabletop = point_s[6] - 20.0;
    track_s_double = point_s[11] - 40.0;
    track_s_whoops = point_s[16] + 10.0;

    // Centre height: the hills under the line, smoothed along the loop over
    // +-70 ft, flattened over the start pad, plus the features.
    std::vector<double> base(count), smooth(count);
    for (int i = 0; i < count; i++) base[i] = track_base_height(track_line[i].x, track_line[i].z);
    for (int i = 0; i < count; i++) {
        double sum = 0;
        for (int j = -70; j <= 70; j++) sum += base[(i + j + count) % count];
        smooth[i] = sum / 141.0;
    }
    double pad_height = smooth[(int)track_s_gate];
    for (int i = 0; i < count; i++) {
        double s = i, flat = 0;
        if (s < 150) flat = 1 - track_smoothstep(110, 150, s);
        if (s > track_length - 60) flat = track_smoothstep(track_length - 60, track_length - 20, s);
        track_line[i].half_width = track_half_width(s);
        track_line[i].height = smooth[i] + (pad_height - smooth[i]) * flat + track_feature(s);
        double k = fabs(track_line[i].curvature);
        track_line[i].berm = 5.5 * track_smoothstep(0.004, 0.022, k);
    }

    // Parts of the loop more than 150 ft apart along it keep their edges
    // (with the blend into the hills) apart.
    for (int i = 0; i < count; i += 3)
        for (int j = i + 150; j < count && j < i + count - 150; j += 3) {
            const track_station &a = track_line[i], &b = track_line[j];
            double need = a.half_width + b.half_width + 24.0;
            if (hypot(a.x - b.x, a.z - b.z) < need) {
                fprintf(stderr, "kv_datagen: track loop too close at %d and %d\n", i, j);
                abort();
            }
        }
}

// ---------------------------------------------------------------------------
// The ground and its shading.

// Height of the ground at one sample, from the nearest station.
static double track_ground_height(int c, int r)
{
    double x = c * track_spacing, z = r * track_spacing;
    double base = track_base_height(x, z);
    int near = track_near_index[c + r * TRACK_SIDE];
    if (near < 0) return base;
    const track_station &st = track_line[near];
    double along = (x - st.x) * st.tx + (z - st.z) * st.tz;
    const track_station &sa = track_at(near + along);
    double side = (x - sa.x) * (-sa.tz) + (z - sa.z) * sa.tx; // > 0 right
    track_near_side[c + r * TRACK_SIDE] = side;
    double hw = sa.half_width;
    // Berm on the outside of the turn: outside is the right for left turns.
    double outside = sa.curvature > 0 ? side : -side;
    double lift = outside > 0 ? sa.berm * pow(outside / (hw + 4.0) > 1 ? 1 : outside / (hw + 4.0), 2.0) : 0.0;
    double edge = fabs(side);
    double keep = 1.0 - track_smoothstep(hw + 4.0, hw + 18.0, edge);
    double track = sa.height + lift;
    return base + (track - base) * keep;
}

static void track_build_ground()
{
    for (int i = 0; i < TRACK_SIDE * TRACK_SIDE; i++) {
        track_near_index[i] = -1;
        track_near_side[i] = 1e9;
    }
    std::vector<double> best(TRACK_SIDE * TRACK_SIDE, 1e30);
    const double reach = 60.0;
    int cells = (int)ceil(reach / track_spacing);
    for (int i = 0; i < (int)track_line.size(); i++) {
        const track_station &st = track_line[i];
        int c0 = (int)floor(st.x / track_spacing), r0 = (int)floor(st.z / track_spacing);
        for (int r = r0 - cells; r <= r0 + cells + 1; r++)
            for (int c = c0 - cells; c <= c0 + cells + 1; c++) {
                if (r < 0 || c < 0 || r >= TRACK_SIDE || c >= TRACK_SIDE) continue;
                double dx = c * track_spacing - st.x, dz = r * track_spacing - st.z;
                double d2 = dx * dx + dz * dz;
                if (d2 < best[c + r * TRACK_SIDE] && d2 < reach * reach) {
                    best[c + r * TRACK_SIDE] = d2;
                    track_near_index[c + r * TRACK_SIDE] = i;
                }
            }
    }
    std::vector<double> h(TRACK_SIDE * TRACK_SIDE);
    for (int r = 0; r < TRACK_SIDE; r++)
        for (int c = 0; c < TRACK_SIDE; c++) h[c + r * TRACK_SIDE] = track_ground_height(c, r);
    // One light smoothing pass softens the corners of the ramps.
    std::vector<double> soft(h.size());
    for (int r = 0; r < TRACK_SIDE; r++)
        for (int c = 0; c < TRACK_SIDE; c++) {
            double sum = 0, weight = 0;
            for (int dr = -1; dr <= 1; dr++)
                for (int dc = -1; dc <= 1; dc++) {
                    int cc = c + dc, rr = r + dr;
                    if (cc < 0 || rr < 0 || cc >= TRACK_SIDE || rr >= TRACK_SIDE) continue;
                    double w = (dr == 0 ? 2 : 1) * (dc == 0 ? 2 : 1);
                    sum += w * h[cc + rr * TRACK_SIDE];
                    weight += w;
                }
            soft[c + r * TRACK_SIDE] = sum / weight;
        }
    double lo = 1e30, hi = -1e30;
    for (double v : soft) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    // The header is text: quantise against the values the loader will parse.
    track_min_height = strtof(datagen_format("%f", floor(lo * 16) / 16).c_str(), nullptr);
    track_max_height = strtof(datagen_format("%f", ceil(hi * 16) / 16).c_str(), nullptr);
    float range = track_max_height - track_min_height;
    for (int i = 0; i < TRACK_SIDE * TRACK_SIDE; i++) {
        double v = (soft[i] - track_min_height) / range * 65535.0 + 0.5;
        int q = v < 0 ? 0 : v > 65535 ? 65535 : (int)v;
        track_samples[i] = (uint16_t)q;
        track_heights[i] = track_min_height + (float)q * range * (1.0f / 65535.0f);
    }
}

// The ground height query of the program: the grid triangles, indices
// clamped to the border.
static float track_H(int c, int r)
{
    c = c < 0 ? 0 : c >= TRACK_SIDE ? TRACK_SIDE - 1 : c;
    r = r < 0 ? 0 : r >= TRACK_SIDE ? TRACK_SIDE - 1 : r;
    return track_heights[c + r * TRACK_SIDE];
}

static float track_height_at(float x, float z)
{
    float u = x * (1.0f / (float)track_spacing), v = z * (1.0f / (float)track_spacing);
    int i = (int)floorf(u), j = (int)floorf(v);
    float fu = u - i, fv = v - j;
    int i0, i1;
    float a;
    if ((i + j) & 1) {
        i0 = i, i1 = i + 1, a = fu;
    } else {
        i0 = i + 1, i1 = i, a = 1 - fu;
    }
    if (a + fv <= 1)
        return track_H(i0, j) + a * (track_H(i1, j) - track_H(i0, j)) + fv * (track_H(i0, j + 1) - track_H(i0, j));
    return track_H(i1, j + 1) + (1 - a) * (track_H(i0, j + 1) - track_H(i1, j + 1)) +
           (1 - fv) * (track_H(i1, j) - track_H(i1, j + 1));
}

static void track_sun(float out[3])
{
    float len = sqrtf(track_sun_raw[0] * track_sun_raw[0] + track_sun_raw[1] * track_sun_raw[1] +
                      track_sun_raw[2] * track_sun_raw[2]);
    for (int k = 0; k < 3; k++) out[k] = track_sun_raw[k] / len;
}

// Shadows: march from each sample toward the sun; the amount by which the
// ground rises above the ray gives a soft edge over 1.5 ft.
static void track_build_shadows()
{
    float sun[3];
    track_sun(sun);
    float horizontal = sqrtf(sun[0] * sun[0] + sun[2] * sun[2]);
    for (int r = 0; r < TRACK_SIDE; r++)
        for (int c = 0; c < TRACK_SIDE; c++) {
            float x = c * (float)track_spacing, z = r * (float)track_spacing;
            float y = track_heights[c + r * TRACK_SIDE] + 0.25f;
            float worst = 0;
            for (int step = 1; step <= 300; step++) {
                float d = step * 1.5f;
                float px = x + sun[0] / horizontal * d, pz = z + sun[2] / horizontal * d;
                if (px < 0 || pz < 0 || px > track_extent || pz > track_extent) break;
                float ray = y + sun[1] / horizontal * d;
                float excess = track_height_at(px, pz) - ray;
                if (excess > worst) worst = excess;
                if (ray > track_max_height) break;
            }
            float amount = worst / 1.5f;
            amount = amount > 1 ? 1 : amount;
            track_shadow[c + r * TRACK_SIDE] = (uint8_t)(amount * 255.0f);
        }
}

// The vertex normal and relighting of the ground code, in float.
static void track_vertex_normal(int x, int z, float out[3])
{
    static const int offsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    float s = (float)track_spacing;
    float c[3] = {x * s, track_H(x, z), z * s};
    float p[8][3];
    for (int j = 0; j < 8; j++) {
        p[j][0] = (x + offsets[j][0]) * s;
        p[j][1] = track_H(x + offsets[j][0], z + offsets[j][1]);
        p[j][2] = (z + offsets[j][1]) * s;
    }
    float sum[3] = {0, 0, 0};
    for (int j = 0; j < 8; j++) {
        const float *a = p[(j + 1) % 8], *b = p[j];
        float e1[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
        float e2[3] = {b[0] - c[0], b[1] - c[1], b[2] - c[2]};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 0)
            for (int k = 0; k < 3; k++) sum[k] += n[k] / len;
    }
    float len = sqrtf(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int k = 0; k < 3; k++) out[k] = len > 0 ? sum[k] / len : (k == 1 ? 1.0f : 0.0f);
}

static datagen_bytes track_shading_file()
{
    float sun[3];
    track_sun(sun);
    datagen_image image = datagen_image_make(TRACK_SIDE, TRACK_SIDE, 3);
    for (int z = 0; z < TRACK_SIDE; z++)
        for (int x = 0; x < TRACK_SIDE; x++) {
            float n[3];
            track_vertex_normal(x, z, n);
            float d = sun[0] * n[0] + sun[1] * n[1] + sun[2] * n[2];
            d = d < 0 ? 0 : d > 1 ? 1 : d;
            float t = d * (1.0f - track_shadow[x + z * TRACK_SIDE] / 255.0f);
            for (int k = 0; k < 3; k++) {
                float value = (track_sun_color[k] * t + track_ambient[k]) * 0.5f * 255.0f;
                int v = (int)value;
                image.pixels[(x + z * TRACK_SIDE) * 3 + k] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return datagen_ppm(image);
}

static datagen_bytes track_heightfield_file()
{
    std::string header = datagen_format("%d %f %f %f :", TRACK_LEVEL, track_spacing, (double)track_min_height,
                                        (double)track_max_height);
    datagen_bytes out(header.begin(), header.end());
    for (int i = 0; i < TRACK_SIDE * TRACK_SIDE; i++) {
        out.push_back((uint8_t)(track_samples[i] & 0xff));
        out.push_back((uint8_t)(track_samples[i] >> 8));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Tiles.

// Tile of each tile cell, from the station nearest the cell's centre sample.
static void track_build_tilemap()
{
    for (int j = 0; j < TRACK_TILES; j++)
        for (int i = 0; i < TRACK_TILES; i++) {
            int c = 2 * i + 1, r = 2 * j + 1;
            int near = track_near_index[c + r * TRACK_SIDE];
            uint8_t tile = TILE_GRASS;
            if (near >= 0) {
                double side = track_near_side[c + r * TRACK_SIDE];
                const track_station &st = track_line[near];
                double outside = st.curvature > 0 ? side : -side;
                if (fabs(side) <= st.half_width + 2.0) {
                    tile = TILE_DIRT;
                    if (st.berm > 1.0 && outside > 0.35 * st.half_width) tile = TILE_BERM;
                    if (near >= (int)track_s_gate - 12 && near <= (int)track_s_gate + 2) tile = TILE_START;
                }
            }
            track_tilemap[i + j * TRACK_TILES] = tile;
        }
}

// A tile picture: a base colour with grain from the generator's numbers,
// wrapped so it tiles without seams.
static datagen_bytes track_tile_image(uint64_t seed, const int base[3], int grain, int stripes)
{
    datagen_rng rng;
    datagen_rng_seed(&rng, seed);
    const int n = 128;
    std::vector<double> noise(n * n);
    for (double &v : noise) v = datagen_rng_unit(&rng) * 2 - 1;
    datagen_image image = datagen_image_make(n, n, 3);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            double v = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) v += noise[((x + dx + n) % n) + ((y + dy + n) % n) * n];
            v = v / 9.0 * 0.6 + noise[x + y * n] * 0.4;
            if (stripes) v += 0.25 * sin(2 * M_PI * y * stripes / n);
            for (int k = 0; k < 3; k++) {
                int c = base[k] + (int)(v * grain);
                image.pixels[(x + y * n) * 3 + k] = (uint8_t)(c < 0 ? 0 : c > 255 ? 255 : c);
            }
        }
    return datagen_png(image);
}

static std::string track_file(const char *name)
{
    return std::string(track_folder) + "/" + name;
}

static void track_write_tiles()
{
    static const int grass[3] = {86, 122, 58}, dirt[3] = {132, 100, 70}, berm[3] = {116, 86, 60},
                     start[3] = {150, 140, 120};
    datagen_add(track_file("grass.png"), track_tile_image(11, grass, 40, 0));
    datagen_add(track_file("dirt.png"), track_tile_image(12, dirt, 34, 0));
    datagen_add(track_file("berm.png"), track_tile_image(13, berm, 30, 3));
    datagen_add(track_file("start.png"), track_tile_image(14, start, 18, 8));

    struct tile_text {
        const char *texture;
        const char *friction;
        const char *roll;
        const char *roost;
        double erode_depth;
    } tiles[TILE_COUNT] = {
        {"grass.png", "friction 1.05 4\nfriction 0.85 20\nfriction 0.7 60\n",
         "roll_resist 8 24 10\nroll_resist 10 30 60\n",
         "roost texture=@roost.png count=5 dig=0.6 size=0.2 r=92 g=120 b=60 fade_a=-160\n", 0.4},
        {"dirt.png", "friction 1.2 4\nfriction 1.0 20\nfriction 0.85 60\n",
         "roll_resist 4 12 10\nroll_resist 5 15 60\n",
         "roost texture=@roost.png count=12 dig=1 size=0.25 r=128 g=98 b=70 fade_a=-200\n"
         "roost texture=@roost.png count=4 dig=0.5 size=0.6 grow=8 vscale=0.6 r=150 g=130 b=110 a=120 fade_a=-60\n",
         1.0},
        {"berm.png", "friction 1.3 4\nfriction 1.1 20\nfriction 0.9 60\n",
         "roll_resist 5 14 10\nroll_resist 6 18 60\n",
         "roost texture=@roost.png count=14 dig=1.2 size=0.25 r=112 g=84 b=60 fade_a=-200\n", 1.2},
        {"start.png", "friction 1.15 4\nfriction 1.0 30\n", "roll_resist 3 10 10\n",
         "roost texture=@roost.png count=3 dig=0.2 size=0.15 r=170 g=160 b=140 fade_a=-255\n", 0.2},
    };
    std::string text;
    for (auto &t : tiles) {
        text += "texture @" + track_file(t.texture) + "\n";
        text += t.friction;
        text += t.roll;
        text += t.roost;
        text += datagen_format("erode_depth %g\nerode_lower 50\nerode_upper 150\nerode_displacement 2\n"
                               "erode_radius 4\nerode_max_slope 0.25\nerode_off_speed 10\nerode_on_speed 15\n",
                               t.erode_depth);
        text += "addtile\n";
    }
    datagen_add_text(track_file("tileinfo"), text);
    datagen_add(track_file("tilemap"), datagen_bytes(track_tilemap, track_tilemap + sizeof track_tilemap));
}

// ---------------------------------------------------------------------------
// Timing gates and starting gate.

enum { GATE_CHECKPOINTS = 8, GATE_SLOTS = 26 };
static double gate_s[GATE_CHECKPOINTS]; // arc position of each checkpoint
static const double gate_slot_spacing = 2.6;

static void track_place_gates()
{
    // Checkpoint 0 is the finish line, just before the starting gate; the
    // others are spread around the loop between the features.
    double fractions[GATE_CHECKPOINTS] = {0, 0.16, 0.29, 0.41, 0.53, 0.64, 0.76, 0.88};
    gate_s[0] = 8.0;
    const double features[3] = {track_s_tabletop, track_s_double, track_s_whoops};
    for (int k = 1; k < GATE_CHECKPOINTS; k++) {
        double s = floor(fractions[k] * track_length);
        // A checkpoint sits on flat ground, clear of the jumps and whoops.
        for (double f : features)
            if (s > f - 20 && s < f + 115) s = f + 115;
        gate_s[k] = s;
        assert(gate_s[k] > gate_s[k - 1] + 60 && gate_s[k] < track_length - 60);
    }
}

// Heading angle of the gate for riders travelling along the tangent: the
// bike's forward direction is (-sin a, -cos a).
static double track_heading(const track_station &st)
{
    return atan2(-st.tx, -st.tz);
}

static void track_write_gates()
{
    std::string text = "startinggate:\n";
    const track_station &g = track_at(track_s_gate);
    double a = track_heading(g);
    for (int i = 0; i < GATE_SLOTS; i++) {
        double offset = (i - (GATE_SLOTS - 1) / 2.0) * gate_slot_spacing;
        text += datagen_format("[%f %f %f] %f\n", g.x - g.tz * offset, 0.0, g.z + g.tx * offset, a);
    }
    text += "checkpoints:\n";
    for (int k = 0; k < GATE_CHECKPOINTS; k++) {
        const track_station &st = track_at(gate_s[k]);
        double y = track_height_at((float)st.x, (float)st.z);
        text += datagen_format("%f [%f %f %f] [%f %f %f]\n", st.half_width + 10.0, st.x, y, st.z, st.tx, 0.0, st.tz);
    }
    text += "firstlap:\n";
    for (int k = 1; k <= GATE_CHECKPOINTS; k++) text += datagen_format("%d ", k % GATE_CHECKPOINTS);
    text += "\nnormallap:\n";
    for (int k = 1; k <= GATE_CHECKPOINTS; k++) text += datagen_format("%d ", k % GATE_CHECKPOINTS);
    text += "\n";
    datagen_add_text(track_file("timing_gates"), text);
}

// ---------------------------------------------------------------------------
// Racing lines: a ride along the loop at a lateral offset, simulated tick by
// tick with a speed profile (corner speed from the curvature, fixed take-off
// speeds at the jumps, limited acceleration and braking) and ballistic
// flight where the ground falls away. One point every 32 ticks.

struct line_point {
    double x, y, z, speed, lean;
    int section;
    double ground_y, ground_lean; // as taken on the ground
};

static const double line_tick = 1.0 / 128.0;
static const double line_body_height = 2.25; // frame body above the ground

struct line_rider {
    double top_speed, corner_grip, accel, brake;
};

static std::vector<double> line_speed_profile(const line_rider &rider)
{
    int n = (int)track_line.size();
    // The smoothed curvature of the loop flattens the apex of a tight turn:
    // the profile takes the sharpest turn of the tangent over 12 ft within
    // 20 ft either side, on the inner lane (4.5 ft inside the centre line).
    std::vector<double> local(n), sharp(n);
    for (int i = 0; i < n; i++) {
        const track_station &a = track_line[(i + n - 6) % n], &b = track_line[(i + 6) % n];
        double cross = a.tx * b.tz - a.tz * b.tx;
        local[i] = fabs(asin(cross < -1 ? -1 : cross > 1 ? 1 : cross)) / 12.0;
    }
    for (int i = 0; i < n; i++) {
        double k = fabs(track_line[i].curvature);
        for (int j = -20; j <= 20; j++) k = std::max(k, local[(i + j + n) % n]);
        sharp[i] = 4.5 * k < 0.9 ? k / (1 - 4.5 * k) : k * 10;
    }
    std::vector<double> cap(n);
    for (int i = 0; i < n; i++) {
        double k = sharp[i];
        // Berms let the rider carry more speed.
        double grip = rider.corner_grip * (1.0 + 0.08 * track_line[i].berm);
        double v = k > 1e-6 ? sqrt(grip / k) : rider.top_speed;
        cap[i] = v < rider.top_speed ? v : rider.top_speed;
    }
    // The jumps want their own speeds, whatever the skill.
    for (int i = 0; i < n; i++) {
        double u = i - track_s_tabletop;
        if (u > -40 && u < 30) cap[i] = 45.0;
        u = i - track_s_double;
        if (u > -40 && u < 30) cap[i] = 48.0;
        // The double lands into a turn: settle the bike before leaning.
        if (u >= 30 && u < 140) cap[i] = cap[i] < 30.0 ? cap[i] : 30.0;
        u = i - track_s_whoops;
        if (u > -10 && u < 100) cap[i] = cap[i] < 26.0 ? cap[i] : 26.0;
    }
    // Braking limit, backwards twice around the loop.
    std::vector<double> v = cap;
    for (int pass = 0; pass < 2; pass++)
        for (int i = n - 1; i >= 0; i--) {
            double next = v[(i + 1) % n];
            double limit = sqrt(next * next + 2 * rider.brake);
            if (v[i] > limit) v[i] = limit;
        }
    return v;
}

// Offset (feet, to the right) of a ride at arc distance travelled d from the
// start; rides begin at a gate slot and settle onto their lane.
static double line_offset(double travelled, double start_offset, double lane)
{
    double t = track_smoothstep(0, 160, travelled);
    return start_offset + (lane - start_offset) * t;
}

// 1 when arc position s lies on the whoop section (with its run-in).
static int line_over_whoops(double s)
{
    double u = track_wrap(s) - track_s_whoops;
    return u > -30 && u < 100;
}

static std::vector<line_point> line_ride(const line_rider &rider, double start_offset, double lane, int laps)
{
    std::vector<double> profile = line_speed_profile(rider);
    std::vector<line_point> points;
    double travelled = 0, v = 0;
    double y = 0, vy = 0;
    int airborne = 0, section = 0, tick = 0;
    int flight_start = 0;             // tick of the last take-off
    size_t flight_first = 0;          // first point taken in the air since
    double flight_s = 0;              // arc position of the last take-off
    const int jump_ticks = 48;        // a flight shorter than this is a hop
    // Next switch point to cross: sequence entry 'section' is checkpoint
    // (section + 1) mod count, found at gate_s of it in lap order.
    auto next_gate_travel = [&](int crossed) {
        int cp = (crossed + 1) % GATE_CHECKPOINTS;
        int lap = (crossed + 1) / GATE_CHECKPOINTS;
        double s = gate_s[cp] + lap * track_length;
        if (cp == 0) s = gate_s[0] + lap * track_length;
        return s - track_s_gate;
    };
    double start_y = track_height_at((float)track_at(track_s_gate).x, (float)track_at(track_s_gate).z);
    y = start_y + line_body_height;
    while (section < laps * GATE_CHECKPOINTS) {
        double s = track_s_gate + travelled;
        const track_station &st = track_at(s);
        double offset = line_offset(travelled, start_offset, lane);
        double x = st.x - st.tz * offset, z = st.z + st.tx * offset;
        double ground = track_height_at((float)x, (float)z);
        if (tick % 32 == 0) {
            double k = st.curvature;
            double lean = atan(v * v * k / 32.0);
            lean = lean > 0.8 ? 0.8 : lean < -0.8 ? -0.8 : lean;
            double speed = sqrt(v * v + vy * vy);
            points.push_back({x, airborne ? y : ground + line_body_height, z, airborne ? -speed : speed,
                              airborne ? 0.0 : lean, section, ground + line_body_height, lean});
        }
        // Speed along the loop.
        double target = profile[(int)floor(track_wrap(s))];
        if (v < target) {
            v += rider.accel * line_tick;
            if (v > target) v = target;
        } else if (!airborne) {
            v = target;
        }
        double step = v * line_tick;
        travelled += step;
        tick++;
        // Height: follow the ground, or fly when it falls away faster than
        // gravity pulls the bike down.
        const track_station &st2 = track_at(track_s_gate + travelled);
        double offset2 = line_offset(travelled, start_offset, lane);
        double x2 = st2.x - st2.tz * offset2, z2 = st2.z + st2.tx * offset2;
        double ground2 = track_height_at((float)x2, (float)z2) + line_body_height;
        if (!airborne) {
            // The climb of one tick over a sharp edge of the ground would
            // launch the ride far higher than a bike's suspension lets it:
            // no steeper than the jump faces (about 24 degrees).
            double slope_vy = (ground2 - (ground + line_body_height)) / line_tick;
            if (slope_vy > 0.45 * v) slope_vy = 0.45 * v;
            double fly_y = ground + line_body_height + vy * line_tick - 16.0 * line_tick * line_tick;
            if (vy > 0 && fly_y > ground2 + 0.02 && v > 20) {
                airborne = 1;
                flight_start = tick;
                flight_first = points.size();
                flight_s = s;
                y = fly_y;
                vy -= 32.0 * line_tick;
            } else {
                y = ground2;
                vy = slope_vy;
            }
        } else {
            y += vy * line_tick - 16.0 * line_tick * line_tick;
            vy -= 32.0 * line_tick;
            if (y <= ground2) {
                airborne = 0;
                // A hop over a crest is no jump: the riders should stay on
                // the line through it, not line up a take-off. Nor is the
                // skip from whoop to whoop: a bike's suspension soaks them
                // up, and a rider who took them as a jump would stop
                // steering for the whole section.
                if (tick - flight_start < jump_ticks || line_over_whoops(flight_s))
                    for (size_t k = flight_first; k < points.size(); k++) {
                        points[k].speed = fabs(points[k].speed);
                        points[k].y = points[k].ground_y;
                        points[k].lean = points[k].ground_lean;
                    }
                y = ground2;
                vy = 0;
            }
        }
        // Gate crossing: the front wheel is about 2 ft ahead of the body.
        if (travelled + 2.0 >= next_gate_travel(section)) section++;
    }
    return points;
}

static std::string line_file(const line_rider &rider)
{
    // The normal lap has three lanes per section: left, middle and right of
    // the centre line. The first lap starts from every third gate slot, each
    // ride settling onto a lane of its own (2.25 ft apart), so a rider finds
    // a line at most one slot from where it stands and the field spreads
    // over the track.
    const double lanes[3] = {-4.5, 0.0, 4.5};
    const double starts[3] = {-9 * gate_slot_spacing - 1.3, -1.3, 1.3 + 9 * gate_slot_spacing};
    std::vector<line_point> rides[3];
    for (int l = 0; l < 3; l++) rides[l] = line_ride(rider, starts[l], lanes[l], 3);
    std::vector<std::vector<line_point>> starting;
    for (int i = 0, k = 0; i < GATE_SLOTS; i += 3, k++) {
        double offset = (i - (GATE_SLOTS - 1) / 2.0) * gate_slot_spacing;
        starting.push_back(line_ride(rider, offset, (k - 4) * 2.25, 2));
    }
    const int sections = 2 * GATE_CHECKPOINTS; // first lap, then the normal lap
    std::string text = datagen_format("ct03 %d\n", sections);
    for (int sec = 0; sec < sections; sec++) {
        // First-lap sections come from lap 1, normal-lap ones from lap 2.
        int ride_section = sec;
        std::vector<const std::vector<line_point> *> from;
        if (sec < GATE_CHECKPOINTS)
            for (const auto &r : starting) from.push_back(&r);
        else
            for (const auto &r : rides) from.push_back(&r);
        text += datagen_format("%d\n", (int)from.size());
        for (const std::vector<line_point> *ride : from) {
            std::vector<const line_point *> chosen, following;
            for (const line_point &p : *ride) {
                if (p.section == ride_section) chosen.push_back(&p);
                if (p.section == ride_section + 1) following.push_back(&p);
            }
            int time1 = (int)chosen.size() * 32, time2 = time1 + (int)following.size() * 32;
            if (chosen.empty()) chosen.push_back(&ride->back());
            // Five clean passes at the recorded pace, so the robots trust the
            // shipped lines from the first race.
            text += datagen_format("%d %d %d %d %d %d %d %d %d\n", (int)chosen.size(), time1, time2, 5, time1, time2,
                                   5 * time1, 5 * time2, 0);
            for (const line_point *p : chosen)
                text += datagen_format("[%f %f %f] %f %f\n", p->x, p->y, p->z, p->speed, p->lean);
        }
    }
    return text;
}

static void track_write_lines()
{
    const line_rider novice = {44, 16, 7, 12}, amateur = {52, 20, 9, 16}, expert = {60, 24, 11, 20};
    datagen_add_text(track_file("lines_novice"), line_file(novice));
    datagen_add_text(track_file("lines_amateur"), line_file(amateur));
    datagen_add_text(track_file("lines_expert"), line_file(expert));
}

// ---------------------------------------------------------------------------
// Lighting, objects and the map.

static void track_write_lighting()
{
    std::string text;
    text += datagen_format("sun_vector [ %g %g %g ]\n", track_sun_raw[0], track_sun_raw[1], track_sun_raw[2]);
    text += datagen_format("sun_color [ %g %g %g ]\n", track_sun_color[0], track_sun_color[1], track_sun_color[2]);
    text += datagen_format("ambient [ %g %g %g ]\n", track_ambient[0], track_ambient[1], track_ambient[2]);
    text += "global_ambient [ 0.2 0.2 0.22 ]\n";
    text += "sky_n @sky-n.ppm\nsky_e @sky-e.ppm\nsky_s @sky-s.ppm\nsky_w @sky-w.ppm\nsky_u @sky-u.ppm\n";
    text += "sky_env @sky-env.ppm\n";
    text += "fog [ 0.72 0.78 0.86 ] 0.00035\n";
    text += "near_plane 0.25\nfar_plane 6000\ndynamic_lighting 1\n";
    text += "flare_element [ 0 1 ] [ 1 0.95 0.85 ] 0.35 @flare-sun.png\n";
    text += "flare_element [ 0 0.5 ] [ 0.6 0.7 1 ] 0.08 @flare-ring.png\n";
    text += "flare_element [ 0 0.1 ] [ 0.5 1 0.6 ] 0.05 @flare-disc.png\n";
    text += "flare_element [ 0 -0.35 ] [ 1 0.6 0.4 ] 0.12 @flare-ring.png\n";
    text += "flare_element [ 0 -0.8 ] [ 0.5 0.6 1 ] 0.07 @flare-disc.png\n";
    text += datagen_format("flare_vector [ %g %g %g ]\n", track_sun_raw[0], track_sun_raw[1], track_sun_raw[2]);
    datagen_add_text(track_file("lighting"), text);
}

// Map: the tile colours shaded by the baked light, one pixel per sample
// pair, world x to the right and z down.
static void track_write_map(const datagen_bytes &shading_ppm)
{
    (void)shading_ppm;
    const int n = 256;
    datagen_image image = datagen_image_make(n, n, 4);
    static const uint8_t colours[TILE_COUNT][3] = {{70, 110, 50}, {150, 110, 70}, {120, 86, 60}, {220, 220, 220}};
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            int tile = track_tilemap[(x / 2) + (y / 2) * TRACK_TILES];
            uint8_t *p = &image.pixels[(x + y * n) * 4];
            for (int k = 0; k < 3; k++) p[k] = colours[tile][k];
            p[3] = tile == TILE_GRASS ? 110 : 235;
        }
    datagen_add(track_file("map.png"), datagen_png(image));
}

// Objects stand beside the track, never on it.
static void track_check_clear(double x, double z, double margin)
{
    for (const track_station &st : track_line)
        if (hypot(st.x - x, st.z - z) < st.half_width + margin) {
            fprintf(stderr, "kv_datagen: object at (%.1f, %.1f) stands on the track\n", x, z);
            abort();
        }
}

static void track_write_objects()
{
    // Statues beside the track: hay bales along the start straight, a tower
    // and a tree group; billboards: sponsor boards and one tinted sign.
    std::string statues;
    for (int i = 0; i < 6; i++) {
        const track_station &st = track_at(track_s_gate + 120 + i * 40);
        double side = st.half_width + 6.0;
        track_check_clear(st.x + st.tz * side, st.z - st.tx * side, 2.0);
        statues += datagen_format("[%f %f %f] %f @objects/haybale.tq @objects/haybale.png @objects/haybale.shp\n",
                                  st.x + st.tz * side, 0.0, st.z - st.tx * side, track_heading(st));
    }
    {
        const track_station &st = track_at(track_s_gate + 60);
        double side = st.half_width + 14.0;
        track_check_clear(st.x + st.tz * side, st.z - st.tx * side, 4.0);
        statues += datagen_format("[%f %f %f] %f @objects/tower.tq @objects/tower.png @objects/tower.shp\n",
                                  st.x + st.tz * side, 0.0, st.z - st.tx * side, 0.0);
    }
    for (int i = 0; i < 5; i++) {
        double x = 384 + 40 * cos(i * 1.3), z = 420 + 30 * sin(i * 1.9);
        track_check_clear(x, z, 6.0);
        statues += datagen_format("[%f %f %f] %f @objects/tree.tq @objects/tree.png @objects/tree.shp\n", x, 0.0, z,
                                  0.4 * i);
    }
    datagen_add_text(track_file("statues"), statues);

    std::string boards;
    for (int i = 0; i < 4; i++) {
        const track_station &st = track_at(gate_s[2] + 30 * i);
        double side = -(st.half_width + 8.0);
        boards += datagen_format("[%f %f %f] %f %f @objects/board-ashgrove.png\n", st.x - st.tz * side, 0.0,
                                 st.z + st.tx * side, 4.0, 2.0);
    }
    {
        const track_station &st = track_at(gate_s[5]);
        double side = st.half_width + 8.0;
        boards += datagen_format("[%f %f %f] %f %f #ff8020#@objects/board-plain.png\n", st.x - st.tz * side, 0.0,
                                 st.z + st.tx * side, 5.0, 1.5);
    }
    datagen_add_text(track_file("billboards"), boards);

    // Flaggers: the starter beside the gate walks from A to B; the finish
    // flagger at the line; section flaggers by the jumps.
    std::string flaggers;
    {
        const track_station &st = track_at(track_s_gate - 6);
        double side = -(st.half_width + 4.0);
        double ax = st.x - st.tz * side, az = st.z + st.tx * side;
        // The starter walks 6 ft away from the track once the gate drops.
        flaggers += datagen_format("[%f %f %f] [%f %f %f] %f %f %f", ax, 0.0, az, ax + st.tz * 6, 0.0, az - st.tx * 6,
                                   5.5, 0.5, 2.0);
        flaggers += " @flaggers/start-1.png @flaggers/start-2.png @flaggers/start-3.png @flaggers/start-4.png"
                    " @flaggers/start-5.png\n";
        const track_station &fin = track_at(gate_s[0]);
        double fside = fin.half_width + 4.0;
        flaggers += datagen_format("[%f %f %f] %f %f", fin.x - fin.tz * fside, 0.0, fin.z + fin.tx * fside, 5.5, 0.5);
        flaggers += " @flaggers/finish-1.png @flaggers/finish-2.png @flaggers/finish-3.png @flaggers/finish-4.png\n";
        const double spots[2] = {track_s_tabletop + 60, track_s_double + 60};
        for (int i = 0; i < 2; i++) {
            const track_station &sf = track_at(spots[i]);
            double sside = sf.half_width + 6.0;
            int cp = i == 0 ? 2 : 4;
            flaggers += datagen_format("[%f %f %f] %f %f %d %d %d %d", sf.x - sf.tz * sside, 0.0,
                                       sf.z + sf.tx * sside, 5.5, 0.5, cp - 1, cp, -1, -1);
            flaggers += " @flaggers/section-1.png @flaggers/section-2.png\n";
        }
    }
    datagen_add_text(track_file("flaggers"), flaggers);
}

void datagen_track_all()
{
    track_build_line();
    track_place_gates();
    track_build_ground();
    track_build_shadows();
    track_build_tilemap();

    datagen_add_text(track_file("desc"), std::string(track_long_name) + "\n");
    datagen_add(track_file("terrain.hf"), track_heightfield_file());
    datagen_bytes shading = track_shading_file();
    datagen_add(track_file("shadingx2.ppm"), shading);
    std::vector<uint8_t> lit(TRACK_SIDE * TRACK_SIDE);
    for (int i = 0; i < TRACK_SIDE * TRACK_SIDE; i++) lit[i] = (uint8_t)(255 - track_shadow[i]);
    datagen_add(track_file("shadows.pgm"), datagen_pgm(TRACK_SIDE, TRACK_SIDE, lit.data()));
    track_write_tiles();
    track_write_gates();
    track_write_lines();
    track_write_lighting();
    track_write_map(shading);
    track_write_objects();
}
