// gradient.cpp: gradients, their profiles and their editing.
//
// Profile at distance x over the points (d_k, h_k): h_0 before the first
// point, h_(n-1) at or beyond the last, and in between the segment that
// holds x, a line or a cubic Hermite curve whose tangents are the slopes at
// its two points (slope at k: the incoming chord when that segment is a
// line, else the outgoing chord when that is a line, else their mean).
// Two points at the same distance make a step: that chord has slope 0, and
// the profile takes the later point's height from that distance on.
#include "editor/gradient.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "editor/brush.h"
#include "editor/editor.h"
#include "world/terrain.h"

// Evaluates height profiles laid along ground lines and lets the user place, shape and draw them.
// The editor state holds the list of gradients plus the indices of the selected gradient and
// point, and the index lookups return null when out of range, so callers test the pointer rather
// than the index. Evaluation turns a ground position into a distance, finds the segment holding it
// and interpolates. Editing works through a drag code set on press, read while the button is held
// and again on release. Points and types are parallel arrays that must keep equal counts, and a
// gradient pointer goes stale once the gradient list grows.
editor_gradient *editor_gradient_at(int index)
{
    if (index < 0 || index >= editor.gradients.count)
        return nullptr;
    return (editor_gradient *)editor.gradients.data + index;
}

editor_gradient *editor_gradient_selected()
{
    return editor_gradient_at(editor.selected_gradient);
}

int editor_gradient_point_count(const editor_gradient *g)
{
    return g ? g->points.count : 0;
}

editor_profile_point *editor_gradient_point(const editor_gradient *g, int k)
{
    if (!g || k < 0 || k >= g->points.count)
        return nullptr;
    return (editor_profile_point *)g->points.data + k;
}

unsigned char *editor_gradient_type(const editor_gradient *g, int k)
{
    if (!g || k < 0 || k >= g->types.count)
        return nullptr;
    return (unsigned char *)g->types.data + k;
}

// An index without a type counts as a line, because the lookup gives null and the test fails
// before the byte is read.
static int gradient_is_curve(const editor_gradient *g, int k)
{
    const unsigned char *type = editor_gradient_type(g, k);
    return type && *type == 1;
}

// The chord slope of segment j; 0 when its two points share a distance.
static float gradient_chord(const editor_gradient *g, int j)
{
    const editor_profile_point *a = editor_gradient_point(g, j), *b = editor_gradient_point(g, j + 1);
    if (!a || !b)
        return 0;
    float d = b->distance - a->distance;
    // Two points at one distance would otherwise divide by zero, and the result would spread into
    // the tangents of neighbouring curves.
    if (!(d != 0))
        return 0;
    return (b->height - a->height) / d;
}

// Picks the tangent at point k from the chords beside it. With an incoming chord of 1 and an
// outgoing chord of 3, two curves give 2, a line before the point gives 1, and a line after it
// gives 3 when the incoming segment is a curve. Following the line's own slope lets a curve join
// it without a kink.
static float gradient_slope(const editor_gradient *g, int k)
{
    int n = editor_gradient_point_count(g);
    if (n < 2)
        return 0;
    // The end points have a chord on one side, so that chord is the tangent. These returns also
    // keep k - 1 and k valid segment indices below.
    if (k <= 0)
        return gradient_chord(g, 0);
    if (k >= n - 1)
        return gradient_chord(g, n - 2);
    if (!gradient_is_curve(g, k - 1))
        return gradient_chord(g, k - 1);
    if (!gradient_is_curve(g, k))
        return gradient_chord(g, k);
    return (gradient_chord(g, k - 1) + gradient_chord(g, k)) / 2;
}

float editor_gradient_slope_at_point(int k)
{
    return gradient_slope(editor_gradient_selected(), k);
}

// Evaluates the cubic of segment k at t, which runs from 0 at point k to 1 at point k + 1. An
// index at or past the last point gives the last height, and a negative one is treated as segment
// 0.
static float gradient_hermite(const editor_gradient *g, int k, float t)
{
    int n = editor_gradient_point_count(g);
    if (n == 0)
        return 0;
    if (k >= n - 1)
        return editor_gradient_point(g, k < 0 ? 0 : n - 1)->height;
    if (k < 0)
        k = 0;
    const editor_profile_point *a = editor_gradient_point(g, k), *b = editor_gradient_point(g, k + 1);
    float h0 = a->height, h1 = b->height, D = b->distance - a->distance;
    // Slopes are height per unit of distance, but t covers the whole segment in one unit, so they
    // are scaled by its length D.
    float m0 = gradient_slope(g, k) * D, m1 = gradient_slope(g, k + 1) * D;
    // The coefficients make the cubic meet h0 and h1 with tangents m0 and m1. With h0 = 0, h1 = 10
    // and both tangents 0, t = 0.5 gives 30 * 0.25 - 20 * 0.125 = 5.
    return h0 + m0 * t + (3 * (h1 - h0) - 2 * m0 - m1) * t * t + (m0 + m1 + 2 * (h0 - h1)) * t * t * t;
}

float editor_gradient_hermite_eval(int k, float t)
{
    return gradient_hermite(editor_gradient_selected(), k, t);
}

// Scans the segments in order, so it relies on the points being sorted by distance.
static float gradient_profile(const editor_gradient *g, float x)
{
    int n = editor_gradient_point_count(g);
    if (n == 0)
        return 0;
    const editor_profile_point *p = (const editor_profile_point *)g->points.data;
    if (x < p[0].distance)
        return p[0].height;
    for (int k = 0; k < n - 1; k++) {
        // The half-open test skips segments of no length, so d below is positive. With points (0,
        // 0), (10, 0), (10, 5), (20, 5), x = 10 fails for the first two segments and matches the
        // third, which gives 5.
        if (p[k].distance <= x && x < p[k + 1].distance) {
            float d = p[k + 1].distance - p[k].distance;
            float u = (x - p[k].distance) / d;
            if (gradient_is_curve(g, k))
                return gradient_hermite(g, k, u);
            return p[k].height + u * (p[k + 1].height - p[k].height);
        }
    }
    return p[n - 1].height;
}

float editor_gradient_profile_eval(float distance)
{
    return gradient_profile(editor_gradient_selected(), distance);
}

// Projects the position on the line from start to end and looks up the signed distance, so ground
// on a common perpendicular gets the same height. From (0, 0) to (30, 40), the position (30, 0)
// gives 900 / 50 = 18.
float editor_gradient_eval_linear(float x, float z)
{
    const editor_gradient *g = editor_gradient_selected();
    if (!editor_gradient_point_count(g))
        return 0;
    float dx = g->end_x - g->start_x, dz = g->end_z - g->start_z;
    float length = sqrtf(dx * dx + dz * dz);
    // A line without length has no direction to project on, so the profile at distance 0 applies
    // everywhere.
    if (!(length > 0))
        return gradient_profile(g, 0);
    float along = ((x - g->start_x) * dx + (z - g->start_z) * dz) / length;
    return gradient_profile(g, along);
}

// Uses the distance from the start ahead of it, and the distance from the gradient's axis behind
// it. From (0, 0) to (10, 0), the position (3, 4) gives 5, while (-3, 4) gives 4.
float editor_gradient_eval_radial(float x, float z)
{
    const editor_gradient *g = editor_gradient_selected();
    if (!editor_gradient_point_count(g))
        return 0;
    float vx = x - g->start_x, vz = z - g->start_z;
    float dx = g->end_x - g->start_x, dz = g->end_z - g->start_z;
    float r;
    float length = sqrtf(dx * dx + dz * dz);
    // On the perpendicular through the start both formulas give the same distance, so the height
    // has no seam there. A line without length takes this branch as well, which avoids dividing by
    // zero below.
    if (vx * dx + vz * dz >= 0 || !(length > 0)) {
        r = sqrtf(vx * vx + vz * vz);
    } else {
        float ux = dx / length, uz = dz / length;
        float along = vx * ux + vz * uz;
        // Removing the part along the axis leaves the sideways offset, whose length is the
        // distance to the axis.
        float px = vx - along * ux, pz = vz - along * uz;
        r = sqrtf(px * px + pz * pz);
    }
    return gradient_profile(g, r);
}

// ---------------------------------------------------------------------------
// Editing

int editor_gradient_append_point(editor_gradient *g, float distance, float height, int type)
{
    editor_profile_point p = {distance, height};
    // Anything but 1 is stored as 0, so the array holds just the two known types.
    unsigned char t = type == 1 ? 1 : 0;
    int before = g->points.count;
    if (!vren_vec_append(&g->points, &p))
        return 0;
    if (!vren_vec_append(&g->types, &t)) {
        // Dropping the point again keeps the two arrays the same length when the type could not be
        // stored.
        g->points.count = before;
        return 0;
    }
    return 1;
}

// Closes the gap in both arrays. The type of point k goes with it, so the segment before it now
// reaches the following point and keeps its own type.
static void gradient_remove_point(editor_gradient *g, int k)
{
    int n = g->points.count;
    if (k < 0 || k >= n)
        return;
    editor_profile_point *p = (editor_profile_point *)g->points.data;
    unsigned char *t = (unsigned char *)g->types.data;
    memmove(p + k, p + k + 1, (size_t)(n - k - 1) * sizeof *p);
    memmove(t + k, t + k + 1, (size_t)(n - k - 1));
    g->points.count--;
    g->types.count--;
}

static float gradient_length(const editor_gradient *g)
{
    float dx = g->end_x - g->start_x, dz = g->end_z - g->start_z;
    return sqrtf(dx * dx + dz * dz);
}

// Rebuilds the profile as one line at height 0, from distance 0 to the current length. The
// selected point is cleared because its index may no longer match a point.
void editor_gradient_flatten()
{
    editor_gradient *g = editor_gradient_selected();
    if (!g)
        return;
    g->points.count = 0;
    g->types.count = 0;
    editor_gradient_append_point(g, 0, 0, 0);
    editor_gradient_append_point(g, gradient_length(g), 0, 0);
    editor.selected_point = -1;
}

// A null gradient or one without points also counts as flat. Placement uses this to decide whether
// moving an end may change the length.
int editor_gradient_is_flat(const editor_gradient *g)
{
    int n = editor_gradient_point_count(g);
    if (n > 2)
        return 0;
    for (int k = 0; k < n; k++)
        if (editor_gradient_point(g, k)->height != 0)
            return 0;
    return 1;
}

// Adds a gradient with empty lists and selects it, returning its index. On failure it returns -1
// and leaves the selection as it was.
static int gradient_append(float x0, float z0, float x1, float z1)
{
    editor_gradient g;
    memset(&g, 0, sizeof g);
    g.start_x = x0, g.start_z = z0, g.end_x = x1, g.end_z = z1;
    array_init(&g.points, sizeof(editor_profile_point));
    array_init(&g.types, 1);
    int index = editor.gradients.count;
    if (!vren_vec_append(&editor.gradients, &g))
        return -1;
    editor.selected_gradient = index;
    return index;
}

int editor_gradient_new()
{
    float x, z;
    editor_screen_to_world(editor_window_width / 2, editor_window_height / 2, &x, &z);
    if (gradient_append(x, z, x + 50, z) < 0)
        return 0;
    // Flattening acts on the selected gradient, so it has to follow the append, which selects the
    // new one. It gives the points (0, 0) and (50, 0).
    editor_gradient_flatten();
    return 1;
}

// Creates a gradient, which becomes the selected one, and fills it with the source's line and
// profile, shifted sideways so the two can be told apart.
void editor_gradient_copy()
{
    editor_gradient *source = editor_gradient_selected();
    if (!source) {
        editor_set_status("No gradient selected");
        return;
    }
    // The index stays valid when the gradient list grows, which a pointer might not, and it must
    // be saved before the selection moves to the new gradient.
    int from = editor.selected_gradient;
    if (!editor_gradient_new())
        return;
    source = editor_gradient_at(from); // the array may have moved
    editor_gradient *g = editor_gradient_selected();
    float dx = source->end_x - source->start_x, dz = source->end_z - source->start_z;
    float length = sqrtf(dx * dx + dz * dz);
    float ox = 0, oz = 0;
    // The shift is 10 units at right angles to the line. For a direction of (30, 40) with length
    // 50 it is (8, -6). A source without length gets no shift.
    if (length > 0)
        ox = dz * 10 / length, oz = -dx * 10 / length;
    g->start_x = source->start_x + ox, g->start_z = source->start_z + oz;
    g->end_x = source->end_x + ox, g->end_z = source->end_z + oz;
    // The new gradient starts with two flat points, which must go before the source's points are
    // appended.
    g->points.count = 0;
    g->types.count = 0;
    for (int k = 0; k < source->points.count; k++) {
        const editor_profile_point *p = editor_gradient_point(source, k);
        const unsigned char *t = editor_gradient_type(source, k);
        editor_gradient_append_point(g, p->distance, p->height, t ? *t : 0);
    }
}

// The distance of point k from the straight line through its neighbours.
static float gradient_deviation(const editor_gradient *g, int k)
{
    const editor_profile_point *a = editor_gradient_point(g, k - 1), *p = editor_gradient_point(g, k),
                               *b = editor_gradient_point(g, k + 1);
    float d = b->distance - a->distance;
    float line = d != 0 ? a->height + (p->distance - a->distance) * (b->height - a->height) / d : a->height;
    return fabsf(p->height - line);
}

// Samples the ground along the line at the terrain's spacing, then drops points the profile can do
// without. The old profile is discarded, and the selected point is cleared because the indices
// change.
void editor_gradient_set_from_terrain()
{
    editor_gradient *g = editor_gradient_selected();
    if (!g)
        return;
    terrain *t = editor.ground;
    float L = gradient_length(g);
    g->points.count = 0;
    g->types.count = 0;
    if (L > 0) {
        float ux = (g->end_x - g->start_x) / L, uz = (g->end_z - g->start_z) / L;
        for (int step = 0;; step++) {
            // Multiplying the step number avoids the rounding error that repeated addition would
            // build up. With a length of 10 and a spacing of 4 the samples lie at 0, 4 and 8, and
            // the end adds one at 10.
            float d = (float)step * t->spacing;
            if (!(d < L))
                break;
            float h = editor_height_at_level_world(t, t->level, g->start_x + d * ux, g->start_z + d * uz);
            editor_gradient_append_point(g, d, h, 1);
        }
    }
    // The end is sampled apart from the loop, so the last point lies exactly at the line's length.
    // For a line without length it is the single point.
    editor_gradient_append_point(g, L, editor_height_at_level_world(t, t->level, g->end_x, g->end_z), 1);
    // Merges straight runs, going backwards so that removals don't disturb the indices still to be
    // visited. Heights 0, 1, 2, 3 at distances 0, 4, 8, 12 lose both inner points and leave one
    // line from 0 to 12.
    for (int k = g->points.count - 2; k >= 1; k--) {
        if (gradient_deviation(g, k) < 1.0f / 1024) {
            gradient_remove_point(g, k);
            *editor_gradient_type(g, k - 1) = 0;
        }
    }
    // Thins the remaining curves with a looser tolerance. A point touching a line segment stays,
    // since removing it would move the end of a straight run.
    for (int k = g->points.count - 2; k >= 1; k--) {
        if (k >= g->points.count - 1)
            continue;
        if (gradient_is_curve(g, k - 1) && gradient_is_curve(g, k) && gradient_deviation(g, k) < 1.0f / 16)
            gradient_remove_point(g, k);
    }
    editor.selected_point = -1;
}

// The lists inside the gradients are freed first, because the array being freed last holds the
// pointers to them.
void editor_gradients_free()
{
    for (int i = 0; i < editor.gradients.count; i++) {
        editor_gradient *g = editor_gradient_at(i);
        array_free(&g->points);
        array_free(&g->types);
    }
    array_free(&editor.gradients);
}

// Tests whether two positions lie within half a marker size, which is the ring radius used for
// drawing. Comparing squares avoids the root: a marker size of 2 accepts a squared distance up to
// 1.
static int gradient_near(float ax, float az, float bx, float bz)
{
    float m = editor_marker_size();
    return (ax - bx) * (ax - bx) + (az - bz) * (az - bz) <= 0.25f * m * m;
}

// Starts a drag when the cursor is on an end of the selected gradient: 1 for the start, 2 for the
// end. The start is tested first and wins where the two overlap.
void editor_gradient_placement_press()
{
    editor_gradient *g = editor_gradient_selected();
    if (!g)
        return;
    float x, z;
    editor_cursor_world(&x, &z);
    if (gradient_near(x, z, g->start_x, g->start_z)) {
        editor.drag = 1;
        return;
    }
    if (gradient_near(x, z, g->end_x, g->end_z)) {
        editor.drag = 2;
        return;
    }
    // A press on another gradient selects it without dragging, so moving it takes a second press.
    // The loop does not stop at a match, so the last gradient under the cursor wins.
    editor.drag = 0;
    for (int i = 0; i < editor.gradients.count; i++) {
        const editor_gradient *other = editor_gradient_at(i);
        if (gradient_near(x, z, other->start_x, other->start_z) || gradient_near(x, z, other->end_x, other->end_z)) {
            editor.selected_gradient = i;
            editor.selected_point = -1;
        }
    }
}

// A flat gradient can be stretched freely by either end. One with a shaped profile keeps its
// length, so the profile still fits the line.
void editor_gradient_placement_held()
{
    editor_gradient *g = editor_gradient_selected();
    if (!g || !editor.drag)
        return;
    float x, z;
    editor_cursor_world(&x, &z);
    int flat = editor_gradient_is_flat(g);
    if (editor.drag == 1) {
        // The end takes the same shift as the start, and must do so before the start is
        // overwritten, as the shift is measured from the old start.
        if (!flat) {
            g->end_x += x - g->start_x;
            g->end_z += z - g->start_z;
        }
        g->start_x = x, g->start_z = z;
    } else if (flat) {
        g->end_x = x, g->end_z = z;
    } else {
        float dx = x - g->start_x, dz = z - g->start_z;
        float d = sqrtf(dx * dx + dz * dz);
        // The last point's distance serves as the length, so the cursor sets just the direction.
        // With the start at (0, 0), a length of 50 and the cursor at (6, 8), the end goes to (30,
        // 40). A cursor exactly on the start leaves the end alone.
        float length = editor_gradient_point(g, g->points.count - 1)->distance;
        if (d > 0) {
            g->end_x = g->start_x + dx / d * length;
            g->end_z = g->start_z + dz / d * length;
        }
    }
}

// Dragging may have changed the length of a flat gradient while its second point kept the old
// distance. Flattening again puts that point at the new length.
void editor_gradient_placement_release()
{
    editor_gradient *g = editor_gradient_selected();
    if (g && editor.drag && editor_gradient_is_flat(g))
        editor_gradient_flatten();
}

// Selects the point under the cursor, or inserts one into the segment whose distance range holds
// the cursor, and starts a drag in both cases.
void editor_gradient_edit_click()
{
    editor_gradient *g = editor_gradient_selected();
    if (!g)
        return;
    float x, z;
    editor_cursor_world(&x, &z);
    int n = g->points.count;
    for (int k = 0; k < n; k++) {
        const editor_profile_point *p = editor_gradient_point(g, k);
        // The profile lies on the map with distance along +x and height along -z from the start,
        // the same mapping that the drawing uses.
        if (gradient_near(x, z, g->start_x + p->distance, g->start_z - p->height)) {
            editor.selected_point = k;
            editor.drag = 1;
            // The option shows the type of the segment that begins at the clicked point, so a
            // later change starts from the right value.
            editor_segment_type.value = *editor_gradient_type(g, k) == 1 ? 1 : 0;
            return;
        }
    }
    editor.drag = 0;
    for (int k = 1; k < n; k++) {
        float a = g->start_x + editor_gradient_point(g, k - 1)->distance;
        float b = g->start_x + editor_gradient_point(g, k)->distance;
        // Strict bounds keep the new distance between its neighbours, so the order holds and a
        // step between two equal distances is not split.
        if (a < x && x < b) {
            int type = *editor_gradient_type(g, k - 1);
            // Appending a spare entry grows both arrays or neither. The data pointers are read
            // afterwards because growing may move the storage.
            if (!editor_gradient_append_point(g, 0, 0, type))
                return;
            editor_profile_point *p = (editor_profile_point *)g->points.data;
            unsigned char *t = (unsigned char *)g->types.data;
            // n is the count before the append, so n - k entries move up and cover the spare one.
            // With n = 3 and k = 1, entries 1 and 2 move to 2 and 3.
            memmove(p + k + 1, p + k, (size_t)(n - k) * sizeof *p);
            memmove(t + k + 1, t + k, (size_t)(n - k));
            p[k].distance = x - g->start_x;
            p[k].height = g->start_z - z;
            // Both halves of the split segment keep its type: the first through the unchanged
            // entry k - 1, the second through this one.
            t[k] = (unsigned char)type;
            editor.selected_point = k;
            editor.drag = 1;
            return;
        }
    }
}

// Moves the selected point with the cursor while the drag lasts. Without a valid gradient or point
// the lookup gives null and nothing happens.
void editor_gradient_edit_held()
{
    editor_gradient *g = editor_gradient_selected();
    editor_profile_point *p = editor_gradient_point(g, editor.selected_point);
    if (!p || editor.drag != 1)
        return;
    float x, z;
    editor_cursor_world(&x, &z);
    float d = x - g->start_x, h = g->start_z - z;
    float step = (float)editor_granularity.value;
    if (step != 0) {
        // Rounds to the nearest multiple of the granularity: with a step of 5, 12.6 becomes
        // floor(3.02) * 5 = 15. A step of 0 turns rounding off.
        d = floorf(d / step + 0.5f) * step;
        h = floorf(h / step + 0.5f) * step;
    }
    int k = editor.selected_point, n = g->points.count;
    // The first and last points change height alone, so the profile keeps its extent.
    if (k == 0 || k == n - 1) {
        p->height = h;
        return;
    }
    // An inner point must stay strictly between its neighbours, which preserves the order. The
    // rounded distance is tested, so with a step of 5 and a neighbour at 10, a cursor at 11 counts
    // as having reached it.
    if (editor_gradient_point(g, k - 1)->distance < d && d < editor_gradient_point(g, k + 1)->distance) {
        p->distance = d;
        p->height = h;
        return;
    }
    // Dragging an inner point to or past a neighbour deletes it. Ending the drag and clearing the
    // selection keeps the next tick from moving the point that took over its index.
    gradient_remove_point(g, k);
    editor.drag = 0;
    editor.selected_point = -1;
}

void editor_gradient_segment_type_changed()
{
    unsigned char *t = editor_gradient_type(editor_gradient_selected(), editor.selected_point);
    if (t)
        *t = (unsigned char)(editor_segment_type.value == 1);
}

// ---------------------------------------------------------------------------
// Drawing

static void gradient_circle(float x, float z, float radius)
{
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 64; i++) {
        // 64 steps of pi / 32 make one full turn, and the line loop joins the last vertex to the
        // first.
        float a = (float)i * (float)M_PI / 32;
        glVertex3f(x + sinf(a) * radius, 0, z + cosf(a) * radius);
    }
    glEnd();
}

void editor_draw_ring(float x, float z, float radius, float width);

void editor_draw_gradient_line(int index)
{
    const editor_gradient *g = editor_gradient_at(index);
    if (!g)
        return;
    float m = editor_marker_size();
    // Full opacity marks the gradient that a placement press can drag; the others are drawn faint.
    float a = index == editor.selected_gradient && editor.mode == EDITOR_MODE_GRADIENT_PLACEMENT ? 1.0f : 0.25f;
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, a);
    glBegin(GL_LINES);
    glVertex3f(g->start_x, 0, g->start_z);
    glVertex3f(g->end_x, 0, g->end_z);
    // These two lines form a cross through the start, which tells it from the end.
    glVertex3f(g->start_x - 2 * m, 0, g->start_z);
    glVertex3f(g->start_x + 2 * m, 0, g->start_z);
    glVertex3f(g->start_x, 0, g->start_z - 2 * m);
    glVertex3f(g->start_x, 0, g->start_z + 2 * m);
    glEnd();
    for (int end = 0; end < 2; end++) {
        float x = end ? g->end_x : g->start_x, z = end ? g->end_z : g->start_z;
        // The wider black ring is drawn first so that the narrower white one lies on top of it.
        glColor4f(0, 0, 0, a);
        editor_draw_ring(x, z, 0.5f * m, 0.375f * m);
        glColor4f(1, 1, 1, a);
        editor_draw_ring(x, z, 0.5f * m, 0.25f * m);
    }
    if (index == editor.selected_gradient) {
        // The circle shows how far the profile reaches around the start, or in edit mode the
        // distance of the selected point.
        float radius = gradient_length(g);
        const editor_profile_point *p = editor_gradient_point(g, editor.selected_point);
        if (editor.mode == EDITOR_MODE_GRADIENT_EDIT && p)
            radius = p->distance;
        glColor4f(1, 1, 1, 0.25f);
        gradient_circle(g->start_x, g->start_z, radius);
    }
    glDisable(GL_BLEND);
}

void editor_draw_gradient_profile()
{
    const editor_gradient *g = editor_gradient_selected();
    int n = editor_gradient_point_count(g);
    if (!n)
        return;
    float m = editor_marker_size();
    const editor_profile_point *p = (const editor_profile_point *)g->points.data;
    float d0 = p[0].distance, d1 = p[n - 1].distance;
    glPushMatrix();
    // With the origin at the gradient's start, a profile point is drawn at x = distance and z =
    // -height.
    glTranslatef(g->start_x, 0, g->start_z);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, 0.25f);
    glBegin(GL_QUADS);
    glVertex3f(d0, 0, 0);
    glVertex3f(d1, 0, 0);
    glVertex3f(d1, 0, -100);
    glVertex3f(d0, 0, -100);
    glEnd();
    const float steps[2] = {10, 2.5f}, alphas[2] = {0.25f, 0.0625f};
    for (int pass = 0; pass < 2; pass++) {
        glColor4f(0, 0, 0, alphas[pass]);
        glBegin(GL_LINES);
        for (float h = 0; h <= 100; h += steps[pass]) {
            glVertex3f(d0, 0, -h);
            glVertex3f(d1, 0, -h);
        }
        // The second condition bounds the number of grid lines on a very long profile.
        for (float d = d0; d <= d1 && (d - d0) / steps[pass] < 100000; d += steps[pass]) {
            glVertex3f(d, 0, 0);
            glVertex3f(d, 0, -100);
        }
        glEnd();
    }
    glDisable(GL_BLEND);
    glColor3f(0, 0, 0);
    glBegin(GL_LINE_LOOP);
    // The outline begins and ends on the base line, so the loop closes along height 0.
    glVertex3f(d0, 0, 0);
    for (int k = 0; k < n; k++) {
        glVertex3f(p[k].distance, 0, -p[k].height);
        // A line needs just its end points, while a curve is sampled every 0.25 units between
        // them. A span of 1 adds samples at 0.25, 0.5 and 0.75. The last point is excluded because
        // no segment begins there.
        if (k < n - 1 && gradient_is_curve(g, k)) {
            float span = p[k + 1].distance - p[k].distance;
            for (float d = 0.25f; d < span && d / 0.25f < 100000; d += 0.25f)
                glVertex3f(p[k].distance + d, 0, -gradient_hermite(g, k, d / span));
        }
    }
    glVertex3f(d1, 0, 0);
    glEnd();
    for (int k = 0; k < n; k++) {
        int selected = k == editor.selected_point;
        // The selected point gets a black ring with white over it, the others a grey ring with
        // black over it.
        glColor3f(selected ? 0.0f : 0.5f, selected ? 0.0f : 0.5f, selected ? 0.0f : 0.5f);
        editor_draw_ring(p[k].distance, -p[k].height, 0.5f * m, 0.375f * m);
        glColor3f(selected ? 1.0f : 0.0f, selected ? 1.0f : 0.0f, selected ? 1.0f : 0.0f);
        editor_draw_ring(p[k].distance, -p[k].height, 0.5f * m, 0.25f * m);
    }
    glPopMatrix();
}
