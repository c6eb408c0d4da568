// ground.cpp: the level-of-detail ground mesh: a restricted quadtree over
// the terrain's height grid, drawn back to front as triangle fans.
//
// Sections: the activation metric; marking; texture choice; walking the tree;
// GL drawing; terrain hooks.
//
// Each node carries an activation value (a squared distance): the node is
// refined while the camera is closer than that. The values come from a
// resumable pass over the heights (ground_update_metric) that the main loop
// advances with a fixed budget every frame; the drawing reads the last
// completed array while the pass writes the other one. Every frame
// ground_draw marks the active nodes (always-active top depths, camera
// windows matching the ground-texture rings, then the activation test from
// the root), culls nodes behind the camera and draws the fans. A fan emits
// the midpoint of an edge only when the neighbour across it is active (or
// the edge lies on the border), so neighbours never leave a crack.
//
// Owns: ground_data with the activation arrays, active bits and metric
// progress, the per-frame camera cell, octant, vertex and frame counters,
// the static fan batch of the vertex-array path, and the hooks through
// which the terrain load, free and deformation build, free and relight the
// ground.
#include "render/ground.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "assets/mem.h"
#include "assets/model.h"
#include "assets/present.h"
#include "assets/texture.h"
#include "platform/log.h"
#include "render/glcaps.h"
#include "render/shader.h"
#include "world/terrain.h"

ground_state ground_data;

float ground_lod_detail = 0.125f;
int ground_finest_level = 0;
int ground_texture_size = 64;
int ground_use_shaders = 0;
int ground_use_mipmaps = 1;

// Ring positions around a node's centre in half-size units; even indices are
// edge midpoints, odd ones corners.
static const int ground_fan_dir[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}};
// Children, added to (2x, 2z).
static const int ground_child[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
// Children nearest first, by the camera's quadrant of the node.
static const int ground_child_order[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
// First fan direction of the nearest child's quadrant, by quadrant.
static const int ground_first_dir[4] = {0, 6, 2, 4};

int ground_node_count(const terrain *t)
{
    return ground_node_offset(t->level + 1);
}

static inline int ground_bit(const terrain *, int index)
{
    return (ground_data.refinement_bits[index >> 3] >> (index & 7)) & 1;
}

static inline void ground_set_bit(terrain *, int index)
{
    ground_data.refinement_bits[index >> 3] |= (unsigned char)(1 << (index & 7));
}

int ground_node_active(const terrain *t, int depth, int x, int z)
{
    if (!ground_data.refinement_bits || depth < 0 || depth > t->level)
        return 0;
    int count = 1 << depth;
    if (x < 0 || z < 0 || x >= count || z >= count)
        return 0;
    return ground_bit(t, ground_node_index(depth, x, z));
}

// ---------------------------------------------------------------------------
// Activation metric

// One triangle of a node's square as a corner height and two edge slopes:
// plane(u, v) = base + u / n x ea + v / n x eb, with u and v the sample
// distances from the corner along its two edges.
struct ground_triangle {
    int flip_x, flip_z; // u runs from x1 down (flip_x), v from z1 up (flip_z)
    float base, ea, eb; // the triangle holds the samples with u + v <= n
};

// The two triangles of node (x, z) at half size h: cut along (x1,z0)-(x0,z1)
// when x and z have the same parity, else along (x0,z0)-(x1,z1).
static ground_triangle ground_node_triangle(const terrain *t, int depth, int x, int z, int phase)
{
    int n = 2 << (t->level - depth);
    int x0 = x * n, z0 = z * n, x1 = x0 + n, z1 = z0 + n;
    float h00 = terrain_sample(t, x0, z0), h10 = terrain_sample(t, x1, z0);
    float h01 = terrain_sample(t, x0, z1), h11 = terrain_sample(t, x1, z1);
    ground_triangle tri;
    if (((x ^ z) & 1) == 0) {
        if (phase == 0) // corners (x0,z0), (x1,z0), (x0,z1)
            tri = {0, 0, h00, h10 - h00, h01 - h00};
        else // corners (x1,z1), (x0,z1), (x1,z0)
            tri = {1, 1, h11, h01 - h11, h10 - h11};
    } else {
        if (phase == 0) // corners (x1,z0), (x0,z0), (x1,z1)
            tri = {1, 0, h10, h00 - h10, h11 - h10};
        else // corners (x0,z1), (x1,z1), (x0,z0)
            tri = {0, 1, h01, h11 - h01, h00 - h01};
    }
    return tri;
}

// The largest difference between the plane and the samples of one row
// (v = row samples from the triangle's corner edge); returns the row's
// sample count through *samples.
static float ground_triangle_row(const terrain *t, int depth, int x, int z, const ground_triangle &tri, int v,
                                 int *samples)
{
    int n = 2 << (t->level - depth);
    int x0 = x * n, z0 = z * n;
    float inv = 1.0f / (float)n;
    int row = tri.flip_z ? z0 + n - v : z0 + v;
    int count = n - v + 1; // u = 0 .. n - v
    *samples = count;
    const float *heights = t->heights + (size_t)row * t->side;
    float worst = 0;
    for (int u = 0; u < count; u++) {
        int column = tri.flip_x ? x0 + n - u : x0 + u;
        float plane = tri.base + (float)u * inv * tri.ea + (float)v * inv * tri.eb;
        float error = fabsf(plane - heights[column]);
        if (error > worst)
            worst = error;
    }
    return worst;
}

static float ground_square(float v)
{
    return v * v;
}

// The node's value once both triangles are measured.
static float ground_node_value(const terrain *t, const float *out, int depth, int x, int z, float error)
{
    float detail = ground_data.lod_detail > 1e-20f ? ground_data.lod_detail : 1e-20f;
    float size = t->extent * (1.0f / (float)(1 << depth));
    float a = ground_square(error / detail + size * 0.70710678f);
    if (depth == t->level)
        return a;
    static const int border[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 1}, {-1, 0}};
    int count = 2 << depth;
    float n = 0;
    for (const int *b : border) {
        int cx = 2 * x + b[0], cz = 2 * z + b[1];
        if (cx < 0 || cz < 0 || cx >= count || cz >= count)
            continue;
        float v = out[ground_node_index(depth + 1, cx, cz)];
        if (v > n)
            n = v;
    }
    float p = ground_square(sqrtf(n) + size * 3.1622777f * 0.50048828125f);
    float value = a > p ? a : p;
    for (const int *c : ground_child) {
        float v = out[ground_node_index(depth + 1, 2 * x + c[0], 2 * z + c[1])];
        if (v > value)
            value = v;
    }
    return value;
}

int ground_update_metric(terrain *t, int budget)
{
    if (!t->heights || !ground_data.activation[0] || !ground_data.activation[1])
        return 1;
    ground_metric_state *m = &ground_data.metric;
    int level = t->level;
    if (m->pass_marker >= 0) {
        if (m->pass_marker == t->change_counter)
            return 1;
        m->pass_marker = -t->change_counter;
        m->depth = level;
        m->column = m->row = m->row_progress = m->phase = 0;
        m->running_max = 0;
    }
    float *out = ground_data.activation[1];
    // A row longer than the whole budget is still walked when it is the
    // first work of the call, so that every call makes progress.
    long long remaining = budget;
    int fresh = 1;
    while (m->depth >= 0) {
        int depth = m->depth;
        int count = 1 << depth;
        int n = 2 << (level - depth);
        while (m->row < count) {
            while (m->column < count) {
                while (m->phase < 2) {
                    ground_triangle tri = ground_node_triangle(t, depth, m->column, m->row, m->phase);
                    // row_progress: 0 before the triangle, then 1 + rows walked.
                    if (m->row_progress == 0) {
                        if (remaining < 10 && !fresh) {
                            m->budget = (int)remaining;
                            return 0;
                        }
                        remaining -= 10;
                        fresh = 0;
                        m->row_progress = 1;
                    }
                    while (m->row_progress <= n + 1) {
                        int v = m->row_progress - 1;
                        int cost = n - v + 1;
                        if (remaining < cost && !fresh) {
                            m->budget = (int)remaining;
                            return 0;
                        }
                        int samples = 0;
                        float worst = ground_triangle_row(t, depth, m->column, m->row, tri, v, &samples);
                        if (worst > m->running_max)
                            m->running_max = worst;
                        remaining -= samples;
                        fresh = 0;
                        m->row_progress++;
                    }
                    m->row_progress = 0;
                    m->phase++;
                }
                out[ground_node_index(depth, m->column, m->row)] =
                    ground_node_value(t, out, depth, m->column, m->row, m->running_max);
                m->running_max = 0;
                m->phase = 0;
                m->column++;
            }
            m->column = 0;
            m->row++;
        }
        m->row = 0;
        m->depth--;
    }
    float *swap = ground_data.activation[0];
    ground_data.activation[0] = ground_data.activation[1];
    ground_data.activation[1] = swap;
    m->depth = level;
    m->column = m->row = m->row_progress = m->phase = 0;
    m->running_max = 0;
    m->budget = (int)(remaining > INT_MAX ? INT_MAX : remaining);
    m->pass_marker = -m->pass_marker;
    return 1;
}

void ground_update_step(terrain *t)
{
    ground_update_metric(t, GROUND_STEP_BUDGET);
    groundtex_upload_lowdetail(t, 1);
}

void ground_update_full(terrain *t)
{
    // A pass that was under way finishes with partly old heights; a second
    // pass then brings the values up to the current ground.
    for (int i = 0; i < 3 && !ground_update_metric(t, GROUND_FULL_BUDGET); i++) {
    }
    if (ground_data.metric.pass_marker != t->change_counter)
        for (int i = 0; i < 3 && !ground_update_metric(t, GROUND_FULL_BUDGET); i++) {
        }
    groundtex_upload_lowdetail(t, 1);
    ground_data.texture_centre[0] = GROUND_CENTRE_NONE;
}

// ---------------------------------------------------------------------------
// Marking

// A world coordinate as a sample cell, kept in a range where every shift
// below stays defined.
static int ground_cell(float position, float spacing)
{
    float cell = floorf(position / spacing);
    if (!(cell > -1e8f))
        return -100000000;
    if (cell > 1e8f)
        return 100000000;
    return (int)cell;
}

// Window origin at depth i (k = L - i) for one axis: the 4 x 4 nodes around
// the camera. Depths with fewer than 4 nodes per side start at 0.
static int ground_window_origin(int level, int depth, int cell)
{
    int k = level - depth;
    int origin = ((cell - (1 << k)) >> (k + 1)) - 1;
    int high = (1 << depth) - 4;
    if (high < 0)
        high = 0;
    return origin < 0 ? 0 : origin > high ? high : origin;
}

static void ground_mark_node(terrain *t, int depth, int x, int z)
{
    int index = ground_node_index(depth, x, z);
    float s = t->spacing;
    int h = 1 << (t->level - depth);
    float dx = (float)((2 * x + 1) * h) * s - ground_data.camera_pos[0];
    float dz = (float)((2 * z + 1) * h) * s - ground_data.camera_pos[2];
    if (!(ground_data.activation[0][index] > dx * dx + dz * dz))
        return;
    ground_set_bit(t, index);
    if (depth < t->level)
        for (const int *c : ground_child)
            ground_mark_node(t, depth + 1, 2 * x + c[0], 2 * z + c[1]);
}

void ground_mark(terrain *t)
{
    if (!t->heights || !ground_data.refinement_bits)
        return;
    int level = t->level;
    int cell[2] = {ground_cell(ground_data.camera_pos[0], t->spacing),
                   ground_cell(ground_data.camera_pos[2], t->spacing)};
    ground_data.ground_camera_cell[0] = cell[0];
    ground_data.ground_camera_cell[1] = cell[1];
    const float *view = ground_data.view_dir;
    ground_data.view_octant = (view[0] >= 0 ? 1 : 0) | (view[1] >= 0 ? 2 : 0) | (view[2] >= 0 ? 4 : 0);
    ground_data.vertices_drawn = 0;

    int nodes = ground_node_count(t);
    memset(ground_data.refinement_bits, 0, (size_t)(nodes + 7) / 8);
    int always = ground_node_offset(level - 5);
    for (int i = 0; i <= always; i++)
        ground_set_bit(t, i);

    // Camera windows, finest first; each one holds its finer neighbour with
    // a margin of one node.
    int previous_start[2] = {0, 0}, previous_end[2] = {0, 0};
    for (int depth = level; depth >= 1; depth--) {
        int start[2], end[2];
        int count = 1 << depth;
        for (int axis = 0; axis < 2; axis++) {
            start[axis] = ground_window_origin(level, depth, cell[axis]);
            end[axis] = start[axis] + 4;
            if (depth < level) {
                if (2 * start[axis] == previous_start[axis])
                    start[axis]--;
                if (2 * end[axis] == previous_end[axis])
                    end[axis]++;
            }
            start[axis] = start[axis] < 0 ? 0 : start[axis] > count ? count : start[axis];
            end[axis] = end[axis] < 0 ? 0 : end[axis] > count ? count : end[axis];
            previous_start[axis] = start[axis];
            previous_end[axis] = end[axis];
        }
        for (int z = start[1]; z < end[1]; z++)
            for (int x = start[0]; x < end[0]; x++)
                ground_set_bit(t, ground_node_index(depth, x, z));
    }

    ground_mark_node(t, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// Texture choice

void ground_texture_choice(const terrain *t, int depth, int x, int z, int *level, int *slot)
{
    int finest = t->level - depth;
    int sx = x << finest, sz = z << finest; // finest-node units (tile cells)
    int k = finest > ground_finest_level ? finest : ground_finest_level;
    if (k < 0)
        k = 0;
    if (ground_data.texture_centre[0] > GROUND_CENTRE_NONE + 1) {
        for (; k < 6; k++) {
            int ox = groundtex_ring_origin(t, k, ground_data.texture_centre[0]);
            int oz = groundtex_ring_origin(t, k, ground_data.texture_centre[1]);
            if (sx < ox << k || sx >= (ox + 4) << k || sz < oz << k || sz >= (oz + 4) << k)
                continue;
            int tx = sx >> k, tz = sz >> k;
            int s = ((tz - oz) & 3) * 4 + ((tx - ox) & 3);
            if (ground_data.ring_ready[k][s]) {
                *level = k;
                *slot = s;
                return;
            }
        }
    }
    *level = 6;
    *slot = (sz >> 6) * (1 << (t->level - 6)) + (sx >> 6);
}

static int ground_colour_texture(const terrain *, int level, int slot)
{
    if (level < 6)
        return ground_data.ring_colour[level][slot >> 2][slot & 3];
    return ground_data.level6_colour ? ground_data.level6_colour[slot] : 0;
}

// ---------------------------------------------------------------------------
// Walking the tree

struct ground_walker {
    terrain *t;
    ground_fan_sink sink;
    void *user;
    int vertices;
    float corner_y[2]; // minimum, maximum height
};

static void ground_emit_fan(ground_walker *w, int depth, int x, int z, int start, int count)
{
    terrain *t = w->t;
    int level = t->level;
    int h = 1 << (level - depth);
    int cx = (2 * x + 1) * h, cz = (2 * z + 1) * h;
    int nodes = 1 << depth;
    ground_fan fan;
    fan.depth = depth;
    fan.x = x;
    fan.z = z;
    int slot = 0;
    ground_texture_choice(t, depth, x, z, &fan.level, &slot);
    fan.texture = ground_colour_texture(t, fan.level, slot);
    int tile = 2 << fan.level; // samples per level-k tile
    int origin_x = cx / tile * tile, origin_z = cz / tile * tile;
    float scale = 1.0f / (float)tile;
    float s = t->spacing;
    fan.count = 0;
    auto add = [&](int sx, int sz) {
        int i = fan.count++;
        fan.sample[i][0] = sx;
        fan.sample[i][1] = sz;
        fan.vertex[i][0] = (float)sx * s;
        fan.vertex[i][1] = t->heights[sx + (size_t)sz * t->side];
        fan.vertex[i][2] = (float)sz * s;
        fan.texcoord[i][0] = (float)(sx - origin_x) * scale;
        fan.texcoord[i][1] = (float)(sz - origin_z) * scale;
    };
    add(cx, cz);
    for (int i = 0; i < count; i++) {
        int dir = (start + i) & 7;
        int dx = ground_fan_dir[dir][0], dz = ground_fan_dir[dir][1];
        if ((dir & 1) == 0) {
            int nx = x + dx, nz = z + dz;
            int inside = nx >= 0 && nz >= 0 && nx < nodes && nz < nodes;
            if (inside && !ground_bit(t, ground_node_index(depth, nx, nz)))
                continue;
        }
        add(cx + dx * h, cz + dz * h);
        w->vertices++;
    }
    if (w->sink)
        w->sink(&fan, w->user);
}

static void ground_walk_node(ground_walker *w, int depth, int x, int z)
{
    terrain *t = w->t;
    int level = t->level;
    int h = 1 << (level - depth);
    float s = t->spacing;
    int octant = ground_data.view_octant;
    float corner[3] = {(float)((octant & 1 ? 2 * x + 2 : 2 * x) * h) * s, octant & 2 ? w->corner_y[1] : w->corner_y[0],
                       (float)((octant & 4 ? 2 * z + 2 : 2 * z) * h) * s};
    const float *camera = ground_data.camera_pos, *view = ground_data.view_dir;
    float dot = (corner[0] - camera[0]) * view[0] + (corner[1] - camera[1]) * view[1] +
                (corner[2] - camera[2]) * view[2];
    if (dot < 0)
        return;

    int child[4][2];
    int quadrant = 0, active = 0;
    if (depth < level) {
        quadrant = (ground_data.ground_camera_cell[0] >= (2 * x + 1) * h ? 1 : 0) |
                   (ground_data.ground_camera_cell[1] >= (2 * z + 1) * h ? 2 : 0);
        for (int i = 0; i < 4; i++) {
            const int *c = ground_child[ground_child_order[quadrant][i]];
            child[i][0] = 2 * x + c[0];
            child[i][1] = 2 * z + c[1];
            if (ground_bit(t, ground_node_index(depth + 1, child[i][0], child[i][1])))
                active |= 1 << i;
        }
    }
    if (active == 0) {
        ground_emit_fan(w, depth, x, z, 1, 9);
        return;
    }
    int b = ground_first_dir[quadrant];
    auto draw_child = [&](int i) { ground_walk_node(w, depth + 1, child[i][0], child[i][1]); };
    auto fan = [&](int start, int count) { ground_emit_fan(w, depth, x, z, (start + 8) & 7, count); };
    switch (active) {
    case 15:
        draw_child(3), draw_child(2), draw_child(1), draw_child(0);
        return;
    case 2:
        fan(b + 3, 4), draw_child(1), fan(b, 4);
        return;
    case 4:
        fan(b + 4, 4), draw_child(2), fan(b - 1, 4);
        return;
    case 6:
        fan(b + 4, 3), draw_child(1), draw_child(2), fan(b, 3);
        return;
    case 9:
        draw_child(3), fan(b - 2, 3), fan(b + 2, 3), draw_child(0);
        return;
    default:
        break;
    }
    // The remaining sets: one fan over the inactive quadrants.
    static const int fan_start[16] = {0, 2, 0, 2, 0, 4, 0, 4, 6, 0, 0, 2, 6, 6, 0, 0};
    static const int fan_count[16] = {0, 7, 0, 5, 0, 5, 0, 3, 7, 0, 5, 3, 5, 3, 3, 0};
    if (active & 8) {
        draw_child(3);
        if (active & 4)
            draw_child(2);
        if (active & 2)
            draw_child(1);
        fan(b + fan_start[active], fan_count[active]);
    } else {
        fan(b + fan_start[active], fan_count[active]);
        if (active & 4)
            draw_child(2);
        if (active & 2)
            draw_child(1);
    }
    if (active & 1)
        draw_child(0);
}

int ground_walk(terrain *t, ground_fan_sink sink, void *user)
{
    if (!t->heights || !ground_data.refinement_bits)
        return 0;
    ground_walker w = {t, sink, user, 0, {t->min_height, t->max_height}};
    ground_walk_node(&w, 0, 0, 0);
    return w.vertices;
}

// ---------------------------------------------------------------------------
// GL drawing

// The vertex-array path gathers the fans that share one texture into one
// batch and hands it to the driver in one call: each fan (c0, c1, ..., cn)
// goes in as the triangles (c0, ci, ci+1) in fan order, the triangles a fan
// is made of, with the same vertices in the same order. A texture change or
// a full batch sends the batch first.
enum { GROUND_BATCH_FANS = 2048 };
static float ground_batch_vertex[GROUND_BATCH_FANS * 10][3];
static float ground_batch_texcoord[GROUND_BATCH_FANS * 10][2];
static GLuint ground_batch_index[GROUND_BATCH_FANS * 8 * 3];
static int ground_batch_fans, ground_batch_vertices, ground_batch_indices;
static int ground_bound_texture, ground_bound_level;

static void ground_batch_flush()
{
    if (ground_batch_indices > 0)
        glDrawElements(GL_TRIANGLES, ground_batch_indices, GL_UNSIGNED_INT, ground_batch_index);
    ground_batch_fans = 0;
    ground_batch_vertices = 0;
    ground_batch_indices = 0;
}

static void ground_gl_fan(const ground_fan *fan, void *user)
{
    terrain *t = (terrain *)user;
    if (fan->texture != ground_bound_texture || fan->level != ground_bound_level) {
        ground_batch_flush();
        ground_bound_texture = fan->texture;
        ground_bound_level = fan->level;
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, (GLuint)fan->texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        if (ground_data.shaders && glcaps_glActiveTextureARB) {
            int level = 0, slot = 0;
            ground_texture_choice(t, fan->depth, fan->x, fan->z, &level, &slot);
            int normal = level < 6 ? ground_data.ring_normal[level][slot >> 2][slot & 3]
                                   : (ground_data.level6_normal ? ground_data.level6_normal[slot] : 0);
            int specular = level < 6 ? ground_data.ring_specular[level][slot >> 2][slot & 3]
                                     : (ground_data.level6_specular ? ground_data.level6_specular[slot] : 0);
            glcaps_glActiveTextureARB(GL_TEXTURE1_ARB);
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, (GLuint)normal);
            glcaps_glActiveTextureARB(GL_TEXTURE2_ARB);
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, (GLuint)specular);
            glcaps_glActiveTextureARB(GL_TEXTURE0_ARB);
        }
    }
    if (render_no_vertex_arrays) {
        glBegin(GL_TRIANGLE_FAN);
        for (int i = 0; i < fan->count; i++) {
            glTexCoord2fv(fan->texcoord[i]);
            glVertex3fv(fan->vertex[i]);
        }
        glEnd();
        return;
    }
    if (ground_batch_fans == GROUND_BATCH_FANS)
        ground_batch_flush();
    int first = ground_batch_vertices;
    memcpy(ground_batch_vertex[first], fan->vertex, sizeof(float) * 3 * fan->count);
    memcpy(ground_batch_texcoord[first], fan->texcoord, sizeof(float) * 2 * fan->count);
    GLuint *index = ground_batch_index + ground_batch_indices;
    for (int i = 1; i + 1 < fan->count; i++) {
        *index++ = (GLuint)first;
        *index++ = (GLuint)(first + i);
        *index++ = (GLuint)(first + i + 1);
    }
    ground_batch_indices = (int)(index - ground_batch_index);
    ground_batch_fans++;
    ground_batch_vertices += fan->count;
}

// The normal and specular units that the terrain shader drew with go back
// to plain texturing off: everything drawn after the ground (statues
// without maps, the editor's markers and panel, the next ground texture
// composed) would otherwise be modulated by whatever they still hold.
static void ground_release_map_units()
{
    if (!ground_data.shaders || !glcaps_glActiveTextureARB)
        return;
    for (int unit = 2; unit >= 1; unit--) {
        glcaps_glActiveTextureARB(GL_TEXTURE0_ARB + unit);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
    glcaps_glActiveTextureARB(GL_TEXTURE0_ARB);
}

void ground_draw(terrain *t)
{
    if (!t->heights || !ground_data.refinement_bits)
        return;
    ground_mark(t);
    int gl = glcaps_context_current();
    if (gl) {
        ground_bound_texture = -1;
        ground_bound_level = -1;
        ground_batch_fans = 0;
        ground_batch_vertices = 0;
        ground_batch_indices = 0;
        if (!render_no_vertex_arrays) {
            glVertexPointer(3, GL_FLOAT, 0, ground_batch_vertex);
            glTexCoordPointer(2, GL_FLOAT, 0, ground_batch_texcoord);
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisableClientState(GL_COLOR_ARRAY);
        }
        if (ground_data.shaders)
            shader_use(SHADER_TERRAIN);
        glColor4f(1, 1, 1, 1);
    }
    ground_data.vertices_drawn = ground_walk(t, gl ? ground_gl_fan : nullptr, t);
    if (gl) {
        ground_batch_flush();
        if (ground_data.shaders)
            shader_use(SHADER_FIXED);
        ground_release_map_units();
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    ground_data.frame_counter = ground_data.frame_counter >= INT_MAX ? 1 : ground_data.frame_counter + 1;
}

// ---------------------------------------------------------------------------
// Terrain hooks

// The empty state: every array pointer null, the texture centre unset.
static void ground_hook_reset(terrain *)
{
    memset((void *)&ground_data, 0, offsetof(ground_state, staging));
    ground_data.texture_centre[0] = ground_data.texture_centre[1] = GROUND_CENTRE_NONE;
    ground_data.ground_texture_res = 128;
    ground_data.frame_counter = 1;
    ground_data.groundtex_workaround = -1;
}

// Level-of-detail activation values, computed to completion.
static void ground_hook_heights_loaded(terrain *t)
{
    int w = 1 << t->level;
    ground_data.lod_detail = ground_lod_detail;
    memset(&ground_data.metric, 0, sizeof ground_data.metric);
    int nodes = (int)((4LL * w * w) / 3);
    ground_data.refinement_bits = (unsigned char *)mem_xcalloc((size_t)(nodes + 7) / 8, 1);
    ground_data.activation[0] = (float *)mem_xcalloc((size_t)nodes, sizeof(float));
    ground_data.activation[1] = (float *)mem_xcalloc((size_t)nodes, sizeof(float));
    while (!ground_update_metric(t, GROUND_FULL_BUDGET)) {
    }
}

// The framebuffer-object method needs the extension and a framebuffer id
// from the GL; without them it falls back to TexSubImage. Terrain shaders
// need the shader build, dynamic lighting and method 2 or 3.
static void ground_hook_choose_method(terrain *t, int method)
{
    groundtex_choose_method(t, method);
}

// The smallest power of two >= n (n >= 1).
static int ground_power_of_two(int n)
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

static int ground_hook_tiles_loaded(terrain *t)
{
    // Low-detail shading textures: n per side, each covering 512 x 512
    // samples from column 384 j - 64 and row 384 i - 64.
    int w = 1 << t->level;
    int n = ((2 * w) / 128 + 2) / 3;
    ground_data.lowdetail_count = n;
    ground_data.lowdetail_dirty = (unsigned char *)mem_xcalloc((size_t)(n * n + 7) / 8, 1);
    int m = ground_power_of_two(2 * w - 384 * n + 512);
    ground_data.lowdetail_scale = 1.0f / (float)(m < 512 ? m : 512);
    if (ground_data.ground_method != GROUND_METHOD_TEXSUBIMAGE) {
        ground_data.lowdetail_textures = (int *)mem_xcalloc((size_t)(n > 0 ? n * n : 1), sizeof(int));
        if (app_debug_level >= 1)
            vren_log("%dx%d low detail textures needed for %dx%d field\n", n, n, t->side, t->side);
        if (!groundtex_create_lowdetail(t))
            return 0;
        if (app_debug_level >= 1)
            vren_log("%lu bytes texture memory used after low detail ground textures\n",
                     (unsigned long)texture_memory_used);
    }
    ground_data.upload_cursor[1] = 0;

    // Ground-texture cache: placeholder ring textures for levels 0..5 and
    // the level-6 cells.
    int cells6 = 1 << (t->level - 6);
    size_t level6 = (size_t)cells6 * cells6;
    ground_data.level6_colour = (int *)mem_xcalloc(level6, sizeof(int));
    if (ground_data.shaders) {
        ground_data.level6_normal = (int *)mem_xcalloc(level6, sizeof(int));
        ground_data.level6_specular = (int *)mem_xcalloc(level6, sizeof(int));
    }
    ground_data.level6_state = (int *)mem_xmalloc(level6 * sizeof(int));
    for (size_t i = 0; i < level6; i++)
        ground_data.level6_state[i] = -1;
    groundtex_create_cache(t);
    return 1;
}

// With terrain shaders a decal also takes the normal and specular maps
// named after its texture.
static void ground_hook_decal_graphics(terrain *, decal *d, const char *name)
{
    groundtex_load_graphics(ground_data.ground_method, name, &d->texture, &d->image, &d->image_width,
                            &d->image_height);
    if (ground_data.shaders) {
        d->normal_texture = (int)texture_get_variant(name, "_tnorm.png");
        if (!d->normal_texture)
            d->normal_texture = (int)texture_get_variant(name, "_tnorm.ppm");
        d->specular_texture = (int)texture_get_variant(name, "_tspec.png");
        if (!d->specular_texture)
            d->specular_texture = (int)texture_get_variant(name, "_tspec.ppm");
    }
}

static void ground_hook_decals_loaded(terrain *t)
{
    array_init(&ground_data.decal_scratch[0], sizeof(int));
    array_init(&ground_data.decal_scratch[1], sizeof(int));
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            array_init(&ground_data.decal_bins[i][j], sizeof(int));
    decal_bins_rebuild(t);
}

static void ground_free_array(growable_array *array)
{
    free(array->data);
    array->data = nullptr;
    array->capacity = 0;
    array->count = 0;
}

static void ground_hook_free(terrain *t)
{
    // GL objects first: the framebuffer object, the ring-cache and level-6
    // textures and the low-detail shading textures.
    groundtex_free_cache(t);
    groundtex_free_lowdetail(t);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            ground_free_array(&ground_data.decal_bins[i][j]);
    ground_free_array(&ground_data.decal_scratch[0]);
    ground_free_array(&ground_data.decal_scratch[1]);
    free(ground_data.level6_colour);
    free(ground_data.level6_normal);
    free(ground_data.level6_specular);
    free(ground_data.lowdetail_textures);
    free(ground_data.lowdetail_dirty);
    free(ground_data.level6_state);
    free(ground_data.refinement_bits);
    free(ground_data.activation[0]);
    free(ground_data.activation[1]);
    ground_hook_reset(t);
}

// Relights the deformed samples and lets the ground textures catch up.
static void ground_hook_relight(terrain *t)
{
    int rect[4];
    if (terrain_take_dirty(t, rect))
        groundtex_relight_rect(t, rect[0], rect[1], rect[2], rect[3]);
}

void ground_attach_terrain_hooks()
{
    present.ground.reset = ground_hook_reset;
    present.ground.heights_loaded = ground_hook_heights_loaded;
    present.ground.choose_method = ground_hook_choose_method;
    present.ground.tiles_loaded = ground_hook_tiles_loaded;
    present.ground.decal_graphics = ground_hook_decal_graphics;
    present.ground.decals_loaded = ground_hook_decals_loaded;
    present.ground.free = ground_hook_free;
    present.ground.relight = ground_hook_relight;
    ground_hook_reset(nullptr);
}
