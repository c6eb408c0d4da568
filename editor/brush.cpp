// brush.cpp: the terrain brushes, Snap, tile painting and the undo levels.
//
// Cadence and targets: a brush application reads the sliders every time
// (outer radius Radius x pixel size, inner radius x Focus, amount
// 2^Strength) and moves each sample of its disc towards a target computed
// from the reference heights, weighted 1 inside the inner radius and by
// 1 - 3u^2 + 2u^3 between the radii. A sample only moves further from its
// reference, never back, so holding the button converges.
//
// Undo: a commit closes the level that the edits since the previous commit
// made. Before any height or shading of the ground changes, the rectangle
// it lies in joins the pending rectangle, whose shading is kept as it was at
// the last commit (the heights as they were then are the reference). The
// commit turns the pending rectangle, the reference heights in it and that
// shading into an undo step; an undo puts the newest step back.
#include "editor/brush.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "assets/msg.h"
#include "assets/rng.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "render/ground.h"
#include "world/terrain.h"

// Changes the heights, shading and tiles of editor.ground around the cursor and lets height and
// shading edits be taken back. A height edit runs in a fixed order: find the sample range,
// announce it to undo_touch, write through brush_write, then relight and mark the reference stale.
// editor_commit turns what undo_touch gathered into a step, and editor_undo takes the newest step
// off again. All of them share the global editor, whose undo_levels is 0 while undo is unavailable
// and otherwise one more than the number of stored steps.
struct editor_undo_step {
    int rect[4];            // samples x0, z0, x1, z1 inclusive; x1 < x0 when empty
    float *heights;         // the rectangle's heights before the commit, row by row
    unsigned char *shading; // and their shading, 3 bytes a sample
};

// The buffers are released with free, so a replacement has to return memory that free accepts, or
// null to report failure.
void *(*editor_undo_alloc)(size_t bytes) = malloc;

static int brush_clampi(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

float editor_reference_height(int column, int row)
{
    // Clamping repeats the edge samples outside the grid, so a smoothing disc that asks for column
    // -3 gets column 0. While there is no reference copy, the ground's live heights stand in for
    // it.
    const terrain *t = editor.ground;
    int last = t->side - 1;
    size_t index = (size_t)brush_clampi(column, 0, last) + (size_t)brush_clampi(row, 0, last) * t->side;
    return editor.reference ? editor.reference[index] : t->heights[index];
}

// ---------------------------------------------------------------------------
// Undo levels

static void undo_step_free(editor_undo_step *step)
{
    // A half-built step is accepted too: editor_commit zeroes a step before filling it, and free
    // ignores null.
    if (!step)
        return;
    free(step->heights);
    free(step->shading);
    free(step);
}

static void undo_drop_pending()
{
    // pending_rect keeps its old numbers; pending_set alone tells whether they count.
    free(editor.pending_shading);
    editor.pending_shading = nullptr;
    editor.pending_set = 0;
}

static void undo_drop_steps()
{
    for (int i = 0; i < editor.undo_step_count; i++)
        undo_step_free(editor.undo_steps[i]);
    editor.undo_step_count = 0;
}

// Out of memory for undo: every stored level goes; editing goes on.
static void undo_unavailable()
{
    // With undo_levels at 0, undo_touch stops gathering until editor_commit sets it to 1 again.
    // The reference copy stays, because the brushes compute their targets from it with or without
    // undo.
    undo_drop_steps();
    undo_drop_pending();
    if (editor.undo_levels != 0)
        msg_print("Not enough memory for undo; undo is unavailable until the next commit\n");
    editor.undo_levels = 0;
}

void editor_undo_free()
{
    undo_drop_steps();
    undo_drop_pending();
    free(editor.reference);
    editor.reference = nullptr;
}

// The reference copy, made at the first edit.
static void undo_ensure_reference()
{
    terrain *t = editor.ground;
    // An existing copy is left alone: the ground may already differ from it, and it is the
    // difference that the brushes and the next commit need.
    if (editor.reference)
        return;
    size_t count = (size_t)t->side * t->side;
    editor.reference = (float *)editor_undo_alloc(count * sizeof(float));
    if (!editor.reference) {
        msg_print("Not enough memory for the brushes' reference heights\n");
        // Undo goes as well, since a step takes its old heights from the reference.
        undo_unavailable();
        return;
    }
    memcpy(editor.reference, t->heights, count * sizeof(float));
}

static size_t rect_samples(const int r[4])
{
    // Both ends are inclusive, so columns 10 to 20 make 11. An empty rectangle such as 0, 0, -1,
    // -1 counts as 0 instead of giving a wrapped product.
    if (r[2] < r[0] || r[3] < r[1])
        return 0;
    return (size_t)(r[2] - r[0] + 1) * (size_t)(r[3] - r[1] + 1);
}

// The samples of (x0, z0)-(x1, z1) (clamped, inclusive) are about to change.
static void undo_touch(int x0, int z0, int x1, int z1)
{
    terrain *t = editor.ground;
    int last = t->side - 1;
    x0 = brush_clampi(x0, 0, last), x1 = brush_clampi(x1, 0, last);
    z0 = brush_clampi(z0, 0, last), z1 = brush_clampi(z1, 0, last);
    if (x1 < x0 || z1 < z0)
        return;
    // This comes before the undo_levels test because the brushes need the reference even while
    // undo is off. If the copy fails, undo_levels becomes 0 and nothing turns pending, so a
    // pending rectangle implies a reference, which editor_commit relies on.
    undo_ensure_reference();
    if (editor.undo_levels == 0)
        return;
    int grown[4] = {x0, z0, x1, z1};
    const int *old = editor.pending_rect;
    if (editor.pending_set) {
        // The committed shading of these samples is already kept; copying again would pick up
        // shading relit since then.
        if (x0 >= old[0] && z0 >= old[1] && x1 <= old[2] && z1 <= old[3])
            return;
        // The union of both: 10,10 to 20,20 pending and 15,5 to 25,12 touched give 10,5 to 25,20,
        // which is 16 by 16 samples and 768 bytes of shading. Samples in neither rectangle are
        // kept as well.
        grown[0] = x0 < old[0] ? x0 : old[0];
        grown[1] = z0 < old[1] ? z0 : old[1];
        grown[2] = x1 > old[2] ? x1 : old[2];
        grown[3] = z1 > old[3] ? z1 : old[3];
    }
    int width = grown[2] - grown[0] + 1;
    unsigned char *shading = (unsigned char *)editor_undo_alloc(rect_samples(grown) * 3);
    if (!shading) {
        undo_unavailable();
        return;
    }
    int old_width = old[2] - old[0] + 1;
    for (int z = grown[1]; z <= grown[3]; z++) {
        for (int x = grown[0]; x <= grown[2]; x++) {
            unsigned char *to = shading + 3 * ((size_t)(x - grown[0]) + (size_t)(z - grown[1]) * width);
            const unsigned char *from = t->shading + 3 * ((size_t)x + (size_t)z * t->side);
            // Inside the old rectangle the ground may have been relit, so the bytes kept earlier
            // win. Outside it the ground still has its committed shading, because edits announce
            // their rectangle before they change it. The old buffer is read here and must not be
            // freed before the loop ends.
            if (editor.pending_set && x >= old[0] && x <= old[2] && z >= old[1] && z <= old[3])
                from = editor.pending_shading + 3 * ((size_t)(x - old[0]) + (size_t)(z - old[1]) * old_width);
            memcpy(to, from, 3);
        }
    }
    free(editor.pending_shading);
    editor.pending_shading = shading;
    memcpy(editor.pending_rect, grown, sizeof grown);
    editor.pending_set = 1;
}

void editor_commit()
{
    terrain *t = editor.ground;
    editor.reference_stale = 0;
    if (editor.undo_levels == 0) {
        // Undo starts again from this level.
        if (editor.reference)
            memcpy(editor.reference, t->heights, (size_t)t->side * t->side * sizeof(float));
        undo_drop_pending();
        editor.undo_levels = 1;
        return;
    }
    editor_undo_step *step = (editor_undo_step *)editor_undo_alloc(sizeof *step);
    if (!step) {
        undo_unavailable();
        editor.undo_levels = 1;
        return;
    }
    memset(step, 0, sizeof *step);
    // A commit with nothing pending still stores a step, with this empty rectangle, so it counts
    // as a level; editor_undo then has nothing to copy back for it.
    step->rect[0] = 0, step->rect[1] = 0, step->rect[2] = -1, step->rect[3] = -1;
    if (editor.pending_set) {
        memcpy(step->rect, editor.pending_rect, sizeof step->rect);
        size_t count = rect_samples(step->rect);
        step->heights = (float *)editor_undo_alloc(count * sizeof(float));
        if (!step->heights) {
            undo_step_free(step);
            undo_unavailable();
            editor.undo_levels = 1;
            return;
        }
        // The step takes over the buffer. Clearing the pointer keeps the next undo_touch from
        // freeing memory that the step now owns.
        step->shading = editor.pending_shading;
        editor.pending_shading = nullptr;
        int width = step->rect[2] - step->rect[0] + 1;
        for (int z = step->rect[1]; z <= step->rect[3]; z++) {
            size_t row = (size_t)z * t->side;
            float *old = step->heights + (size_t)(z - step->rect[1]) * width;
            // The order of the two copies matters: the step must take the old heights out of the
            // reference before the ground's heights overwrite them. The rectangle is enough, since
            // the edits write no height outside what they passed to undo_touch.
            memcpy(old, editor.reference + row + step->rect[0], width * sizeof(float));
            memcpy(editor.reference + row + step->rect[0], t->heights + row + step->rect[0], width * sizeof(float));
        }
        editor.pending_set = 0;
    }
    // The steps are one fewer than the levels, as the current state needs none. With eight levels
    // and seven steps stored, the oldest step is freed, the other six move down and the new one
    // becomes the seventh.
    if (editor.undo_step_count == EDITOR_UNDO_LEVELS - 1) {
        undo_step_free(editor.undo_steps[0]);
        memmove(editor.undo_steps, editor.undo_steps + 1, (EDITOR_UNDO_LEVELS - 2) * sizeof editor.undo_steps[0]);
        editor.undo_step_count--;
    }
    editor.undo_steps[editor.undo_step_count++] = step;
    editor.undo_levels = editor.undo_step_count + 1;
}

void editor_commit_if_stale()
{
    editor_set_status("OK");
    if (editor.reference_stale)
        editor_commit();
}

// Puts the rectangle's heights and shading back into the ground and the
// reference.
static void undo_restore(const int rect[4], const float *heights, const unsigned char *shading)
{
    terrain *t = editor.ground;
    int width = rect[2] - rect[0] + 1;
    for (int z = rect[1]; z <= rect[3]; z++) {
        size_t row = (size_t)z * t->side + rect[0];
        size_t local = (size_t)(z - rect[1]) * width;
        // heights is null when only shading goes back. Otherwise the reference is restored along
        // with the ground, or the next brush would aim at targets computed from heights that are
        // gone.
        if (heights) {
            memcpy(t->heights + row, heights + local, width * sizeof(float));
            if (editor.reference)
                memcpy(editor.reference + row, heights + local, width * sizeof(float));
        }
        memcpy(t->shading + 3 * row, shading + 3 * local, (size_t)width * 3);
    }
}

void editor_undo()
{
    terrain *t = editor.ground;
    editor_set_status("OK");
    // Height edits not yet committed become a step of their own first, so this undo takes back
    // those and not the level before them.
    if (editor.reference_stale)
        editor_commit();
    if (editor.undo_levels <= 1) {
        editor_set_status("No more undo levels!");
        return;
    }
    // Shading relit since the commit (tile painting) goes back first.
    if (editor.pending_set) {
        // The step may cover some of the same samples, and its shading is older, so it has to be
        // written last.
        undo_restore(editor.pending_rect, nullptr, editor.pending_shading);
        undo_drop_pending();
    }
    editor_undo_step *step = editor.undo_steps[--editor.undo_step_count];
    if (rect_samples(step->rect))
        undo_restore(step->rect, step->heights, step->shading);
    undo_step_free(step);
    editor.undo_levels = editor.undo_step_count + 1;
    t->change_counter++;
    groundtex_invalidate_rect(t, 0, 0, t->side, t->side);
    editor_set_status("Undo!");
}

// ---------------------------------------------------------------------------
// Brushes

float editor_brush_radius()
{
    return (float)editor_radius.value * editor_pixel_size();
}

float editor_brush_inner_radius()
{
    return (float)(editor_radius.value * editor_focus_slider.value) * editor_pixel_size();
}

float editor_brush_amount()
{
    // Strength 3 gives 8, 0 gives 1 and -1 gives 0.5, so the amount is never negative and Lower
    // has to subtract it.
    return exp2f((float)editor_strength.value);
}

// Writes one sample unless it lies outside the grid or the ground is locked.
static void brush_write(terrain *t, int i, int j, float v)
{
    if (i < 0 || j < 0 || i >= t->side || j >= t->side || t->locked)
        return;
    t->modified = 1;
    // The bounds only widen here: lowering the highest sample leaves max_height where it was.
    if (v > t->max_height)
        t->max_height = v;
    if (v < t->min_height)
        t->min_height = v;
    t->heights[(size_t)i + (size_t)j * t->side] = v;
}

// The sample range of a disc of radius R around (qx, qz), clamped to
// 0..limit: x0, z0, x1, z1.
static void brush_range(const terrain *t, float qx, float qz, float radius, int limit, int out[4])
{
    float s = t->spacing;
    // Rounding outwards keeps the whole disc in the range: radius 10 around 25 with spacing 4
    // gives samples 3 to 9. The corners of the rectangle lie outside the disc, so callers still
    // test the distance.
    float v[4] = {floorf((qx - radius) / s), floorf((qz - radius) / s), ceilf((qx + radius) / s),
                  ceilf((qz + radius) / s)};
    for (int k = 0; k < 4; k++) {
        // Clamped while still a float, because converting a float too large for an int is
        // undefined.
        float c = v[k] < 0 ? 0 : v[k] > (float)limit ? (float)limit : v[k];
        out[k] = (int)c;
    }
}

float editor_height_at_level(const terrain *t, int level, float column, float row)
{
    int shift = t->level - level;
    if (shift < 0)
        shift = 0;
    if (shift > 30)
        shift = 30;
    // With level two below the ground's, n is 4: column 10 becomes 2.5, and a corner at coarse
    // column 3 reads sample 12. A level finer than the ground's counts as the ground's own, with n
    // 1.
    int n = 1 << shift;
    float u = column / (float)n, v = row / (float)n;
    float limit = (float)((t->side + n) / n + 1);
    // Written as a negated test so that NaN also becomes -2. What reaches the triangle lookup is
    // then finite and close to the grid, and editor_reference_height clamps the rest.
    if (!(u >= -2.0f))
        u = -2.0f;
    if (!(v >= -2.0f))
        v = -2.0f;
    if (u > limit)
        u = limit;
    if (v > limit)
        v = limit;
    // The coarser level's triangles split as the ground's own do.
    return terrain_grid_triangle_height(terrain_grid_triangle_at(u, v), [n](int c, int r) {
        return editor_reference_height(c * n, r * n);
    });
}

float editor_height_at_level_world(const terrain *t, int level, float x, float z)
{
    return editor_height_at_level(t, level, x / t->spacing, z / t->spacing);
}

void editor_brush_apply()
{
    terrain *t = editor.ground;
    float qx, qz;
    editor_cursor_world(&qx, &qz);
    int mode = editor.mode;
    float ux = 0, uz = 0;
    if (mode == EDITOR_MODE_SMUDGE) {
        // Smudge needs a direction, so it waits until the cursor is at least 1 from the trail
        // point, then pulls that point to a distance of 1. Trail 0,0 and cursor 3,4 give the
        // direction -0.6,-0.8, back the way the cursor came, and the new trail 2.4,3.2.
        float dx = editor.trail_x - qx, dz = editor.trail_z - qz;
        float d2 = dx * dx + dz * dz;
        if (d2 < 1.0f)
            return;
        float d = sqrtf(d2);
        ux = dx / d, uz = dz / d;
        editor.trail_x = qx + ux;
        editor.trail_z = qz + uz;
    }
    float R = editor_brush_radius(), Rf = editor_brush_inner_radius(), s = editor_brush_amount();
    float sp = t->spacing;
    int range[4];
    brush_range(t, qx, qz, R, t->side - 1, range);
    undo_touch(range[0], range[1], range[2], range[3]);
    int gradient = mode >= EDITOR_MODE_LINEAR_PAINT && mode <= EDITOR_MODE_RADIAL_ADD;
    int submode = editor_submode.value;

    // Smooth: the disc's half widths, once per application.
    int n = (int)s;
    // The limit of 1024 gives 2047 rows, which half_width can hold, offset by n - 1 to start at
    // index 0. For n 2 the half widths are 1, 2, 1 and count is 3 + 5 + 3 = 11.
    n = n < 1 ? 1 : n > 1024 ? 1024 : n;
    int half_width[2 * 1024];
    long count = 0;
    for (int dz = -(n - 1); dz <= n - 1; dz++) {
        int w = (int)sqrtf((float)(n * n - dz * dz));
        half_width[dz + n - 1] = w;
        count += 2 * w + 1;
    }
    if (count < 1)
        count = 1;

    for (int j = range[1]; j <= range[3]; j++) {
        double disc_sum = 0;
        for (int i = range[0]; i <= range[2]; i++) {
            // This has to run for every column of the range, ahead of the distance test that skips
            // some of them, or the running sum would lose a step.
            if (mode == EDITOR_MODE_SMOOTH) {
                // A running sum along the row: the first sample sums the whole
                // disc, each next one swaps the columns that left and entered.
                for (int dz = -(n - 1); dz <= n - 1; dz++) {
                    int w = half_width[dz + n - 1];
                    if (i == range[0]) {
                        for (int c = i - w; c <= i + w; c++)
                            disc_sum += editor_reference_height(c, j + dz);
                    } else {
                        // With half width 2 the span at column 7 is 5 to 9, so column 4 leaves and
                        // column 9 enters.
                        disc_sum -= editor_reference_height(i - w - 1, j + dz);
                        disc_sum += editor_reference_height(i + w, j + dz);
                    }
                }
            }
            float px = (float)i * sp, pz = (float)j * sp;
            float dist = sqrtf((px - qx) * (px - qx) + (pz - qz) * (pz - qz));
            if (!(dist < R))
                continue;
            float f = 1.0f;
            if (!(dist < Rf)) {
                // Halfway between the radii u is 0.5 and the weight 1 - 0.75 + 0.25 = 0.5. When
                // both radii are equal no sample gets here, so the division never meets zero.
                float u = (dist - Rf) / (R - Rf);
                f = 1.0f - 3.0f * u * u + 2.0f * u * u * u;
            }
            float r = editor_reference_height(i, j);
            float target = r;
            switch (mode) {
            case EDITOR_MODE_RAISE: target = r + s; break;
            case EDITOR_MODE_LOWER: target = r - s; break;
            case EDITOR_MODE_SMOOTH: target = (float)(disc_sum / (double)count); break;
            case EDITOR_MODE_SMUDGE: {
                double sum = 0;
                int points = 0;
                // Averages the reference heights back along the cursor's path, in half sample
                // steps over a length of s samples: an amount of 2 takes 4 points, at 0, 0.5, 1
                // and 1.5 spacings.
                for (float k = 0; k < s * sp; k += 0.5f * sp, points++)
                    sum += editor_height_at_level_world(t, t->level, px + k * ux, pz + k * uz);
                target = points ? (float)(sum / points) : r;
                break;
            }
            case EDITOR_MODE_LINEAR_PAINT: target = editor_gradient_eval_linear(px, pz); break;
            case EDITOR_MODE_LINEAR_ADD: target = r + editor_gradient_eval_linear(px, pz); break;
            case EDITOR_MODE_RADIAL_PAINT: target = editor_gradient_eval_radial(px, pz); break;
            case EDITOR_MODE_RADIAL_ADD: target = r + editor_gradient_eval_radial(px, pz); break;
            default: break;
            }
            float tf = r + (target - r) * f;
            float h = t->heights[(size_t)i + (size_t)j * t->side];
            // Only the distances from the reference are compared. With reference 10 and a weighted
            // target of 12, a sample at 11 is written and one at 13 is left alone; without this
            // test the soft rim would pull back what an earlier pass raised.
            if (!(fabsf(tf - r) > fabsf(h - r)))
                continue;
            float v = tf;
            if (gradient) {
                // An amount below 1 makes the gradients approach their target in equal steps: from
                // 0 towards 8 with 0.25, the applications give 2, 4, 6 and 8. fminf and fmaxf stop
                // the last step from overshooting. From amount 1 on, one application is enough.
                float b = s < 1 ? s : 1;
                v = tf - r >= 0 ? fminf(tf, h + b * (tf - r)) : fmaxf(tf, h + b * (tf - r));
            }
            // The limit is the reference height, not the current one, so it stays the same while
            // the button is held.
            if (submode == EDITOR_SUBMODE_RAISE_ONLY)
                v = fmaxf(v, r);
            else if (submode == EDITOR_SUBMODE_LOWER_ONLY)
                v = fminf(v, r);
            brush_write(t, i, j, v);
        }
    }
    editor.reference_stale = 1;
    editor_set_status("Update needed!");
    // The same range that went to undo_touch, so the shading replaced here has already been kept.
    groundtex_relight_rect(t, range[0], range[1], range[2], range[3]);
    t->change_counter++;
}

void editor_snap_apply()
{
    terrain *t = editor.ground;
    float qx, qz;
    editor_cursor_world(&qx, &qz);
    float s = editor_brush_amount();
    int k = 0;
    // Finds the first power of two whose cell is at least as wide as the amount: spacing 1 and
    // amount 5 give k 3 and cells 8 samples wide. The level bound ends the search for larger
    // amounts.
    while (k < t->level + 1 && t->spacing * (float)(1 << k) < s)
        k++;
    int n = 1 << k, last = t->side - 1;
    float cx = floorf(qx / t->spacing), cz = floorf(qz / t->spacing);
    cx = cx < 0 ? 0 : cx > (float)last ? (float)last : cx;
    cz = cz < 0 ? 0 : cz > (float)last ? (float)last : cz;
    // Clearing the low bits rounds down to the start of the cell: with n 8, column 13 gives 8, and
    // the cell runs to 16. At the edge of the ground the far end is clamped.
    int x0 = brush_clampi((int)cx & ~(n - 1), 0, last), z0 = brush_clampi((int)cz & ~(n - 1), 0, last);
    int x1 = brush_clampi(x0 + n, 0, last), z1 = brush_clampi(z0 + n, 0, last);
    // One sample more on each side, matching the relight below, which also covers the cell's
    // neighbours.
    undo_touch(x0 - 1, z0 - 1, x1 + 1, z1 + 1);
    // Both end rows and columns are included, so the cell's whole border is set. The heights are
    // read from the reference copy, so samples already written do not affect later ones.
    for (int j = z0; j <= z1; j++)
        for (int i = x0; i <= x1; i++)
            brush_write(t, i, j, editor_height_at_level(t, t->level - k, (float)i, (float)j));
    editor.reference_stale = 1;
    editor_set_status("Update needed!");
    groundtex_relight_rect(t, x0 - 1, z0 - 1, x1 + 1, z1 + 1);
    t->change_counter++;
}

// ---------------------------------------------------------------------------
// Tiles

// The corner materials of a tile (8, 4, 2, 1 order: index 0 is bit 8).
static void tile_corners(const terrain *t, int tile, int out[4])
{
    int code = tile >= 0 && tile < TILE_MAX ? t->tile_transition[tile] : 0;
    // The code packs two materials and a mask choosing between them: 0x030506 has materials 3 and
    // 5 and mask 6, so the corners are 3, 5, 5, 3.
    int a = (code >> 16) & 0xff, b = (code >> 8) & 0xff, m = code & 0xff;
    const int bits[4] = {8, 4, 2, 1};
    for (int k = 0; k < 4; k++)
        out[k] = (m & bits[k]) ? b : a;
}

static int tile_map_side(const terrain *t)
{
    return 1 << t->level;
}

void editor_tilemap_set_corners(terrain *t, int column, int row, int tile, int mask)
{
    int w = tile_map_side(t);
    // A cell outside the map is read as the nearest edge cell, but the range test before the write
    // keeps it from being stored.
    int c = brush_clampi(column, 0, w - 1), r = brush_clampi(row, 0, w - 1);
    int current[4];
    tile_corners(t, t->tilemap[c + (size_t)r * w], current);
    const int bits[4] = {8, 4, 2, 1};
    int desired[4], already = 1;
    for (int k = 0; k < 4; k++) {
        int named = (mask & bits[k]) != 0;
        if (named && current[k] != tile)
            already = 0;
        // Corners not named keep their material: current 1, 1, 2, 2 with tile 7 and mask 3 asks
        // for 1, 1, 7, 7.
        desired[k] = named ? tile : current[k];
    }
    // A cell that already fits keeps its tile, even if a lower numbered one has the same corners,
    // so a variant chosen by painting survives.
    if (already)
        return;
    int found = -1;
    for (int candidate = 0; candidate < t->tile_count && found < 0; candidate++) {
        int corners[4];
        tile_corners(t, candidate, corners);
        if (memcmp(corners, desired, sizeof corners) == 0)
            found = candidate;
    }
    if (found < 0)
        return;
    if (column >= 0 && row >= 0 && column < w && row < w && !t->locked) {
        t->modified = 1;
        t->tilemap[column + (size_t)row * w] = (unsigned char)found;
    }
}

void editor_tile_paint()
{
    terrain *t = editor.ground;
    float qx, qz;
    editor_cursor_world(&qx, &qz);
    int tile = brush_clampi((int)floor(editor_tile.value), 0, TILE_MAX - 1);
    int variants[TILE_MAX], variant_count = 0;
    // Tiles with the same transition code have the same corners and can replace each other.
    for (int k = 0; k < t->tile_count && k < TILE_MAX; k++)
        if (t->tile_transition[k] == t->tile_transition[tile])
            variants[variant_count++] = k;
    float R = editor_brush_radius();
    int range[4];
    brush_range(t, qx, qz, R, t->side - 2, range);
    // reference_stale is not set by tile painting, so this rectangle stays pending until a commit
    // or an undo takes it.
    undo_touch(range[0], range[1], range[2], range[3]);
    groundtex_relight_rect(t, range[0], range[1], range[2], range[3]);
    int w = tile_map_side(t);
    // Column offset, row offset and the mask of the corners that touch the painted cell. The cell
    // at -1,-1 meets it only with its high column and high row corner, mask 1; the one at 0,-1
    // with both high row corners, 2 + 1 = 3.
    static const int neighbours[8][3] = {{-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5},
                                         {1, 0, 10},  {-1, 1, 4}, {0, 1, 12}, {1, 1, 8}};
    // A tile cell is two samples wide and its centre is the odd one: cell 2 spans samples 4 to 6
    // with centre 5, and 5 / 2 gives 2 again. Setting the low bit moves an even start to the next
    // centre.
    for (int j = range[1] | 1; j < range[3]; j += 2) {
        for (int i = range[0] | 1; i < range[2]; i += 2) {
            float px = (float)i * t->spacing, pz = (float)j * t->spacing;
            if (!((px - qx) * (px - qx) + (pz - qz) * (pz - qz) <= R * R))
                continue;
            int c = i / 2, r = j / 2;
            int chosen = variant_count >= 2 ? variants[rng_next() % (unsigned)variant_count] : tile;
            if (c < w && r < w && !t->locked) {
                t->tilemap[c + (size_t)r * w] = (unsigned char)chosen;
                t->modified = 1;
            }
            // The neighbours' facing corners are matched to the painted tile. A neighbour that is
            // inside the disc as well gets a full tile on its own turn.
            for (const auto &nb : neighbours)
                editor_tilemap_set_corners(t, c + nb[0], r + nb[1], tile, nb[2]);
        }
    }
}
