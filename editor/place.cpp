// place.cpp: timing gates, billboards, statues and decals in the editor.
//
// Edits of gates and statues set the terrain's modified flag and are
// refused while the terrain is locked; billboards and decals are not locked.
// Names given to new objects go through the create functions, which take
// every name through the data-name check of the track's object files.
#include "editor/place.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/rng.h"
#include "editor/editor.h"
#include "render/ground.h"
#include "shell/font.h"
#include "world/billboard.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

void editor_draw_ring(float x, float z, float radius, float width);

// True when b lies within half a marker size of a, the edge included. Squares are compared, so no
// root is needed: with m = 8 the limit is 16, a distance of 4.
static int place_near(float ax, float az, float bx, float bz)
{
    float m = editor_marker_size();
    return (ax - bx) * (ax - bx) + (az - bz) * (az - bz) <= 0.25f * m * m;
}

// The drag handle of an object with this heading, 4 m from its position. marker_turned draws its
// far ring at the same point, and editor_statue_held and editor_decal_held invert this formula to
// get a heading from the cursor, so the signs must change together.
static void place_handle(float x, float z, float angle, float *hx, float *hz)
{
    float m = editor_marker_size();
    *hx = x - 4 * m * sinf(angle);
    *hz = z - 4 * m * cosf(angle);
}

// ---------------------------------------------------------------------------
// Timing gates

static void gate_handle(const timing_gate *g, float *hx, float *hz)
{
    float dx = g->direction[0], dz = g->direction[2];
    float d = sqrtf(dx * dx + dz * dz);
    *hx = g->centre[0], *hz = g->centre[2];
    // The direction's length need not be 1, so it is divided out: direction (3, 0, 4) with radius
    // 10 puts the handle at centre + (6, 8). A zero direction leaves the handle on the centre
    // instead of dividing by zero.
    if (d > 0) {
        *hx += g->radius * dx / d;
        *hz += g->radius * dz / d;
    }
}

// Chooses the gate and what the following held ticks do with it: drag 1 moves the centre, drag 2
// the handle, 0 nothing. Where several gates overlap, the lowest index wins.
void editor_gate_press()
{
    float x, z;
    editor_cursor_world(&x, &z);
    for (int i = 0; i < gate_checkpoint_count; i++) {
        const timing_gate *g = &gate_checkpoints[i];
        float hx, hz;
        gate_handle(g, &hx, &hz);
        if (place_near(x, z, g->centre[0], g->centre[2])) {
            editor.selected_gate = i, editor.drag = 1;
            return;
        }
        if (place_near(x, z, hx, hz)) {
            editor.selected_gate = i, editor.drag = 2;
            return;
        }
    }
    // No ring was hit, so a press inside a gate's half disc selects it without starting a drag.
    // The positive dot product keeps only the half on the side the direction points to, the same
    // shape markers_gates outlines.
    editor.drag = 0;
    for (int i = 0; i < gate_checkpoint_count; i++) {
        const timing_gate *g = &gate_checkpoints[i];
        float dx = x - g->centre[0], dz = z - g->centre[2];
        if (dx * dx + dz * dz < g->radius * g->radius && dx * g->direction[0] + dz * g->direction[2] > 0) {
            editor.selected_gate = i;
            return;
        }
    }
    editor.selected_gate = -1;
}

void editor_gate_held()
{
    terrain *t = editor.ground;
    int i = editor.selected_gate;
    if (t->locked || i < 0 || i >= gate_checkpoint_count || !editor.drag)
        return;
    timing_gate *g = &gate_checkpoints[i];
    float x, z;
    editor_cursor_world(&x, &z);
    if (editor.drag == 1) {
        g->centre[0] = x, g->centre[1] = 0, g->centre[2] = z;
    } else {
        // The handle sets both heading and radius: the direction is stored unnormalised as centre
        // to cursor, and the radius is its length, so the handle stays under the cursor. A cursor
        // at centre + (6, 8) gives radius 10.
        g->direction[0] = x - g->centre[0];
        g->direction[1] = 0;
        g->direction[2] = z - g->centre[2];
        g->radius = sqrtf(g->direction[0] * g->direction[0] + g->direction[2] * g->direction[2]);
    }
    t->modified = 1;
}

// A gate's number stands in gate_order as i when it is a switch point and as i + GATE_NOT_SWITCH
// when it is not. Each reference to the selected gate, in the first lap and in the later lap that
// follows it in the array, is rewritten; entries already in the wanted form stay as they are.
void editor_gate_set_switch(int on)
{
    int i = editor.selected_gate;
    if (i < 0 || i >= gate_checkpoint_count || !gate_order)
        return;
    for (int k = 0; k < gate_first_lap_count + gate_lap_count; k++) {
        if (on && gate_order[k] == i + GATE_NOT_SWITCH)
            gate_order[k] = i;
        else if (!on && gate_order[k] == i)
            gate_order[k] = i + GATE_NOT_SWITCH;
    }
}

const char *editor_gate_switch_text()
{
    // Counts both forms of the gate's number over the whole order. A gate passed twice, once as i
    // and once as i + GATE_NOT_SWITCH, reads as Mixed; with no selection or no order both counts
    // stay 0 and the last text is returned.
    int i = editor.selected_gate, switches = 0, others = 0;
    if (i >= 0 && gate_order)
        for (int k = 0; k < gate_first_lap_count + gate_lap_count; k++) {
            switches += gate_order[k] == i;
            others += gate_order[k] == i + GATE_NOT_SWITCH;
        }
    if (switches && others)
        return "Switch Point: Mixed";
    if (others)
        return "Switch Point: No";
    if (switches)
        return "Switch Point: Yes";
    return "Gate not referenced";
}

// ---------------------------------------------------------------------------
// Billboards

// The first billboard within reach of (x, z) (closer than reach when
// strict), searched cyclically after the selected one; -1 when none.
static int billboard_find_near(float x, float z, float reach, int strict = 0)
{
    int count = billboards.count;
    if (count <= 0)
        return -1;
    // The selection may be -1 or past the end, so it is clamped to a valid index before the cyclic
    // walk.
    int sel = editor.selected_billboard < 0 ? 0 : editor.selected_billboard >= count ? count - 1
                                                                                     : editor.selected_billboard;
    // Starting one past the selection and reaching it last lets repeated presses on overlapping
    // billboards step through them. With 3 billboards and 1 selected the order is 2, 0, 1.
    for (int n = 0, i = (sel + 1) % count; n < count; n++, i = (i + 1) % count) {
        const billboard *b = billboard_at(i);
        float dx = b->x - x, dz = b->z - z;
        float d2 = dx * dx + dz * dz;
        if (d2 < reach * reach || (!strict && d2 == reach * reach))
            return i;
    }
    return -1;
}

// Adds a copy of the selected billboard at (x, z), with its colour, size and height offset, and
// remembers it as the last one, from which editor_billboard_held measures the next gap. The
// selection stays on the original.
static void billboard_stamp(float x, float z)
{
    const billboard *sel = billboard_at(editor.selected_billboard);
    // The copy's name is checked as every name of the track's files is.
    if (!sel || !sel->name || !track_data_name(sel->name, 1))
        return;
    // sel points into the array that the create call adds to, so the name and the numbers are
    // copied out first and sel is not used afterwards.
    char tinted[1100];
    snprintf(tinted, sizeof tinted, "%s", sel->name);
    uint8_t r = sel->r, g = sel->g, b = sel->b;
    float y_offset = sel->y_offset, size = sel->size, aspect = sel->aspect;
    int before = billboards.count;
    int index = billboard_create(x, y_offset, z, size, aspect, tinted);
    // An unchanged count means nothing was added; the index is then not used and last_billboard
    // keeps its value.
    if (billboards.count == before)
        return;
    billboard *made = billboard_at(index);
    made->r = r, made->g = g, made->b = b;
    editor.last_billboard = index;
}

// A press on a billboard selects it and loads its height into the height box. A press on free
// ground stamps a copy of the selected one, if there is one.
void editor_billboard_press()
{
    float x, z;
    editor_cursor_world(&x, &z);
    int found = billboard_find_near(x, z, 0.5f * editor_marker_size());
    if (found >= 0) {
        editor.selected_billboard = found;
        // Without a last billboard editor_billboard_held returns at once, so holding the button
        // after a selecting press stamps nothing.
        editor.last_billboard = -1;
        editor_height.value = billboard_at(found)->y_offset;
        return;
    }
    if (billboard_at(editor.selected_billboard))
        billboard_stamp(x, z);
}

// Continues a row while the button is held: a new copy goes down once the cursor is far enough
// from the last one and no other billboard is closer than that.
void editor_billboard_held()
{
    const billboard *last = billboard_at(editor.last_billboard);
    if (!billboard_at(editor.selected_billboard) || !last)
        return;
    float x, z;
    editor_cursor_world(&x, &z);
    // The gap is measured in billboard widths, aspect x size: spacing 1.5 with aspect 2 and size
    // 10 gives 30.
    float reach = (float)editor_billboard_spacing.value * last->aspect * last->size;
    float dx = x - last->x, dz = z - last->z;
    // The search is strict because the last billboard takes part in it too: at exactly reach the
    // first test passes, and an inclusive search would find that same billboard and block the
    // stamp.
    if (dx * dx + dz * dz >= reach * reach && billboard_find_near(x, z, reach, 1) < 0)
        billboard_stamp(x, z);
}

// A removed object at index: later ones move down, and so do the
// selections that name them; the removed one is no longer selected.
static void place_renumber(int *selection, int removed)
{
    // With object 3 removed, a selection of 5 becomes 4, 3 becomes -1 and 2 stays.
    if (*selection == removed)
        *selection = -1;
    else if (*selection > removed)
        (*selection)--;
}

void editor_billboard_delete_at_cursor()
{
    float x, z;
    editor_cursor_world(&x, &z);
    int i = billboard_find_near(x, z, 0.5f * editor_marker_size());
    // Billboards below billboard_first_file cannot be deleted here; a search that found nothing,
    // -1, leaves by the same test.
    if (i < billboard_first_file)
        return;
    billboard *all = (billboard *)billboards.data;
    memmove(all + i, all + i + 1, (size_t)(billboards.count - i - 1) * sizeof *all);
    billboards.count--;
    billboard_order.count -= 2;
    place_renumber(&editor.selected_billboard, i);
    place_renumber(&editor.last_billboard, i);
}

void editor_billboard_height_changed()
{
    billboard *b = billboard_at(editor.selected_billboard);
    if (!b)
        return;
    b->y_offset = (float)editor_height.value;
    // y is the absolute height derived from the offset, so it has to be worked out again whenever
    // the offset changes.
    b->y = editor_terrain_height_at(editor.ground, b->x, b->z) + b->y_offset;
}

// ---------------------------------------------------------------------------
// Statues

void editor_statue_press()
{
    float x, z;
    editor_cursor_world(&x, &z);
    // All centres are tested before any handle, so a statue standing where another one's handle
    // lies can still be picked. A press that hits neither clears the selection.
    for (int i = 0; i < statues.count; i++) {
        const statue *s = statue_at(i);
        if (place_near(x, z, s->x, s->z)) {
            editor.selected_statue = i, editor.drag = 1;
            return;
        }
    }
    for (int i = 0; i < statues.count; i++) {
        const statue *s = statue_at(i);
        float hx, hz;
        place_handle(s->x, s->z, s->angle, &hx, &hz);
        if (place_near(x, z, hx, hz)) {
            editor.selected_statue = i, editor.drag = 2;
            return;
        }
    }
    editor.drag = 0;
    editor.selected_statue = -1;
}

void editor_statue_held()
{
    terrain *t = editor.ground;
    statue *s = statue_at(editor.selected_statue);
    if (t->locked || !s || !editor.drag)
        return;
    float x, z;
    editor_cursor_world(&x, &z);
    if (editor.drag == 1) {
        s->x = x, s->y = 0, s->z = z;
        statue_reseat(s);
        t->modified = 1;
        // The grid is rebuilt after a move, but not after the turn below, which leaves the
        // position alone.
        statue_grid_rebuild();
        return;
    }
    // The inverse of place_handle: a cursor straight towards -z of the statue gives atan2(0,
    // positive) = 0, the heading whose handle lies on that side.
    float a = atan2f(s->x - x, s->z - z);
    if (s->angle >= 3.25f)
        return;
    // An angle at or below -2 pi keeps its range: a lies in -pi to pi, so a - 4 pi lies in -5 pi
    // to -3 pi. That is the same heading to sine and cosine, and the next tick takes the same
    // branch again.
    s->angle = s->angle > -2 * (float)M_PI ? a : a - 4 * (float)M_PI;
    statue_reseat(s);
    t->modified = 1;
}

// Removes the first statue under the cursor, at most one per call. Those below statue_first_file
// are passed over.
void editor_statue_delete_at_cursor()
{
    terrain *t = editor.ground;
    if (t->locked)
        return;
    float x, z;
    editor_cursor_world(&x, &z);
    for (int i = statue_first_file; i < statues.count; i++) {
        statue *s = statue_at(i);
        if (!place_near(x, z, s->x, s->z))
            continue;
        // The shape is released before the memmove overwrites the record that holds its pointer.
        free(s->shape);
        statue *all = (statue *)statues.data;
        memmove(all + i, all + i + 1, (size_t)(statues.count - i - 1) * sizeof *all);
        statues.count--;
        place_renumber(&editor.selected_statue, i);
        statue_grid_rebuild();
        t->modified = 1;
        return;
    }
}

void editor_statue_duplicate_at_cursor()
{
    terrain *t = editor.ground;
    const statue *s = statue_at(editor.selected_statue);
    if (t->locked || !s)
        return;
    float x, z;
    editor_cursor_world(&x, &z);
    // s points into the statue array, so its fields are read out before statue_create adds to that
    // array.
    const char *model = s->model_name, *texture = s->texture_name, *shape = s->shape_name;
    float y_offset = s->y_offset, angle = s->angle;
    statue_create(x, y_offset, z, angle, model, texture, shape);
    statue_grid_rebuild();
    t->modified = 1;
}

// Spaces the statues between the selected one and the last in the list evenly on the straight line
// joining those two, which stay put. At least one statue must lie between them, hence the limit of
// count - 3.
void editor_statue_interpolate()
{
    terrain *t = editor.ground;
    int s = editor.selected_statue, count = statues.count;
    if (t->locked || s < 0 || s > count - 3)
        return;
    const statue *first = statue_at(s);
    for (int i = s + 1; i < count; i++) {
        const statue *o = statue_at(i);
        // The names are compared as pointers, not as text. The whole run is checked before
        // anything moves, so a mismatch leaves all statues where they were.
        if (o->model_name != first->model_name || o->texture_name != first->texture_name) {
            editor_set_status("Bad match for interpolate!");
            return;
        }
    }
    const statue *last = statue_at(count - 1);
    float x0 = first->x, z0 = first->z, dx = last->x - x0, dz = last->z - z0;
    for (int i = s + 1; i <= count - 2; i++) {
        statue *o = statue_at(i);
        // With 10 statues and 6 selected, statues 7 and 8 get f = 1/3 and 2/3; if the ends are at
        // x = 0 and x = 30 they land at 10 and 20.
        float f = (float)(i - s) / (float)(count - 1 - s);
        o->x = x0 + dx * f;
        o->z = z0 + dz * f;
        statue_reseat(o);
        t->modified = 1;
    }
    statue_grid_rebuild();
}

// ---------------------------------------------------------------------------
// Decals

static decal *decal_at(int index)
{
    terrain *t = editor.ground;
    if (!t->decals.data || index < 0 || index >= t->decals.count)
        return nullptr;
    return (decal *)t->decals.data + index;
}

// "Hide different": only decals like the selected one take part.
static int decal_shown(const decal *d)
{
    if (editor_hide_different.value != 1)
        return 1;
    // With the box on and no valid selection there is nothing to compare with, and no decal counts
    // as shown.
    const decal *sel = decal_at(editor.selected_decal);
    return sel && d->texture == sel->texture && d->image == sel->image;
}

float editor_random_angle()
{
    // The draw is scaled by 2^32 to a turn and shifted by half of one: 0 gives -pi and 2^31 gives
    // 0.
    return (float)((double)rng_next() / 4294967296.0 * 2 * M_PI - M_PI);
}

// Angle, sine and cosine are stored together and must change together: the handle is computed from
// the angle, the FLOW2 joint from the sine and cosine.
static void decal_set_angle(decal *d, float angle)
{
    d->angle = angle;
    d->sine = sinf(angle);
    d->cosine = cosf(angle);
}

// Adds a copy of the selected decal, one step from it towards the cursor when along is set,
// otherwise at the cursor. The new decal becomes the selection, so the next call continues from
// it.
void editor_decal_place(int along)
{
    terrain *t = editor.ground;
    const decal *p = decal_at(editor.selected_decal);
    if (!p)
        return;
    decal d = *p;
    float x, z;
    editor_cursor_world(&x, &z);
    float step = (float)editor_decal_spacing.value * p->size_a;
    if (along) {
        float dx = x - p->x, dz = z - p->z, length = sqrtf(dx * dx + dz * dz);
        d.x = p->x, d.z = p->z;
        // With the cursor exactly on the selected decal there is no direction, and the copy stays
        // at the same spot.
        if (length > 0)
            d.x += dx / length * step, d.z += dz / length * step;
    } else {
        d.x = x, d.z = z;
    }
    switch (editor_orientation.value) {
    case EDITOR_ORIENT_COPY: break;
    case EDITOR_ORIENT_RANDOM: decal_set_angle(&d, editor_random_angle()); break;
    // The handle side of the new decal points from the selected one towards the cursor, so a
    // painted trail faces the way it is drawn.
    case EDITOR_ORIENT_FLOW: decal_set_angle(&d, atan2f(p->x - x, p->z - z)); break;
    case EDITOR_ORIENT_FLOW2: {
        // Chains decals end to end. q is the front end of the selected decal, half a step towards
        // its handle, and the new one is turned about q to face the cursor. With the decal at the
        // origin, angle 0, step 4 and the cursor at z = -10, q is at z = -2; along centres the
        // copy at z = -4, otherwise its front end is at the cursor and its centre at z = -8.
        float qx = p->x - step / 2 * p->sine, qz = p->z - step / 2 * p->cosine;
        float theta = atan2f(qx - x, qz - z);
        decal_set_angle(&d, theta);
        if (along)
            d.x = qx - step / 2 * sinf(theta), d.z = qz - step / 2 * cosf(theta);
        else
            d.x = x + step / 2 * sinf(theta), d.z = z + step / 2 * cosf(theta);
        break;
    }
    case EDITOR_ORIENT_UPHILL: {
        float n[3];
        // The normal is taken at the copy's own position, which is already set above and differs
        // from the cursor's when along is set.
        terrain_triangle_normal(t, d.x, d.z, n);
        float length = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0)
            n[0] /= length, n[2] /= length;
        // The horizontal part of a unit normal is the sine of the slope, so below 1/32, about 1.8
        // degrees, the ground counts as level and has no uphill direction. A zero normal ends up
        // here as well.
        if (n[0] * n[0] + n[2] * n[2] < 1.0f / 1024)
            decal_set_angle(&d, editor_random_angle());
        else
            decal_set_angle(&d, atan2f(n[0], n[2]));
        break;
    }
    default: break;
    }
    // Appending may move the array, so p is not used from here on. If it fails, the selection and
    // the bins are left unchanged.
    if (!vren_vec_append(&t->decals, &d))
        return;
    editor.selected_decal = t->decals.count - 1;
    decal_bin_insert(t, editor.selected_decal);
}

void editor_decal_click()
{
    terrain *t = editor.ground;
    if (!t->decals.data)
        return;
    float x, z;
    editor_cursor_world(&x, &z);
    // As with statues, centres come before handles. Hidden decals cannot be picked, so a press on
    // one places a new decal over it.
    for (int i = 0; i < t->decals.count; i++) {
        const decal *d = decal_at(i);
        if (decal_shown(d) && place_near(x, z, d->x, d->z)) {
            editor.selected_decal = i, editor.drag = 1;
            return;
        }
    }
    for (int i = 0; i < t->decals.count; i++) {
        const decal *d = decal_at(i);
        float hx, hz;
        place_handle(d->x, d->z, d->angle, &hx, &hz);
        if (decal_shown(d) && place_near(x, z, hx, hz)) {
            editor.selected_decal = i, editor.drag = 2;
            return;
        }
    }
    // With drag at 0 editor_decal_held goes on painting from the decal just placed.
    editor.drag = 0;
    editor_decal_place(0);
}

void editor_decal_held()
{
    terrain *t = editor.ground;
    decal *d = decal_at(editor.selected_decal);
    if (!d)
        return;
    float x, z;
    editor_cursor_world(&x, &z);
    int i = editor.selected_decal;
    if (editor.drag == 1) {
        // A still mouse changes nothing, which saves taking the decal out of its bins and back in
        // on every tick.
        if (fabsf(x - d->x) >= 0.001f || fabsf(z - d->z) >= 0.001f) {
            // The decal leaves its bins while it still has its old position and enters them again
            // with the new one; the same order holds for turning below.
            decal_bin_remove(t, i);
            d->x = x, d->z = z;
            decal_bin_insert(t, i);
        }
    } else if (editor.drag == 2) {
        float theta = atan2f(d->x - x, d->z - z);
        if (fabsf(d->angle - theta) >= 0.001f) {
            decal_bin_remove(t, i);
            decal_set_angle(d, theta);
            decal_bin_insert(t, i);
        }
    } else {
        float step = (float)editor_decal_spacing.value * d->size_a;
        float dx = x - d->x, dz = z - d->z;
        int far_enough = dx * dx + dz * dz > step * step;
        if (editor_orientation.value == EDITOR_ORIENT_FLOW2) {
            float qx = d->x - step / 2 * d->sine, qz = d->z - step / 2 * d->cosine;
            float ex = x - qx, ez = z - qz;
            // In this mode the cursor must also be more than a step from the joint q, since the
            // new decal has to fit between q and the cursor.
            far_enough = far_enough && ex * ex + ez * ez > step * step;
        }
        if (far_enough)
            editor_decal_place(0);
    }
}

// Removes every shown decal closer than radius to the cursor; a radius of 0 stands for the picking
// distance.
void editor_decal_erase(float radius)
{
    terrain *t = editor.ground;
    if (!t->decals.data)
        return;
    if (radius == 0)
        radius = 0.5f * editor_marker_size();
    float x, z;
    editor_cursor_world(&x, &z);
    const decal *sel = decal_at(editor.selected_decal);
    int had_selection = sel != nullptr;
    // The selected decal may itself be erased during the loop, so its look is saved here;
    // decal_shown would then have no selection and hide all the rest.
    int sel_texture = sel ? sel->texture : 0;
    const unsigned char *sel_image = sel ? sel->image : nullptr;
    int hide = editor_hide_different.value == 1;
    for (int i = 0; i < t->decals.count;) {
        decal *d = decal_at(i);
        int shown = !hide || (had_selection && d->texture == sel_texture && d->image == sel_image);
        float dx = d->x - x, dz = d->z - z;
        if (!shown || !(dx * dx + dz * dz < radius * radius)) {
            i++;
            continue;
        }
        decal_bin_remove(t, i);
        decal *all = (decal *)t->decals.data;
        // The next decal slides into slot i, so i is not advanced after a removal.
        memmove(all + i, all + i + 1, (size_t)(t->decals.count - i - 1) * sizeof *all);
        t->decals.count--;
        place_renumber(&editor.selected_decal, i);
    }
    // When the selected decal was erased, the last remaining one of the same look takes over, else
    // the last of all, so that painting can go on. With no decals left the index is 0, which
    // decal_at answers with null.
    if (editor.selected_decal < 0) {
        int pick = -1;
        if (had_selection)
            for (int i = t->decals.count - 1; i >= 0 && pick < 0; i--)
                if (decal_at(i)->texture == sel_texture && decal_at(i)->image == sel_image)
                    pick = i;
        editor.selected_decal = pick >= 0 ? pick : t->decals.count > 0 ? t->decals.count - 1 : 0;
    }
    // Removals shift the index of each later decal, so the bins are built anew from the final
    // numbering.
    decal_bins_rebuild(t);
}

// ---------------------------------------------------------------------------
// Markers

static void marker_arrow(float radius, float length, float width)
{
    editor_draw_ring(0, 0, radius, width);
    editor_draw_ring(0, -length, radius, width);
    auto bar = [&](float x0, float z0, float x1, float z1) {
        float dx = x1 - x0, dz = z1 - z0, d = sqrtf(dx * dx + dz * dz);
        if (!(d > 0))
            return;
        // (nx, nz) is half the width at right angles to the line; the quad's corners lie that far
        // to either side of both ends.
        float nx = -dz / d * width / 2, nz = dx / d * width / 2;
        glBegin(GL_QUADS);
        glVertex3f(x0 + nx, 0, z0 + nz);
        glVertex3f(x1 + nx, 0, z1 + nz);
        glVertex3f(x1 - nx, 0, z1 - nz);
        glVertex3f(x0 - nx, 0, z0 - nz);
        glEnd();
    };
    bar(0, -radius, 0, radius - length);
    bar(0, radius - length, length / 4, radius - 0.75f * length);
    bar(0, radius - length, -length / 4, radius - 0.75f * length);
}

void editor_draw_marker_arrow(float radius, float length, float width)
{
    marker_arrow(radius, length, width);
}

static void marker_turned(float x, float z, float angle, int selected)
{
    float m = editor_marker_size();
    glPushMatrix();
    glTranslatef(x, 0, z);
    // Turning about y takes the arrow's -z to (-sin a, -cos a), and the scale makes its length 4
    // m, so the far ring lands on the point place_handle returns.
    glRotatef(angle * 180.0f / (float)M_PI, 0, 1, 0);
    glScalef(m, m, m);
    float c = selected ? 0.0f : 0.5f;
    glColor3f(c, c, c);
    // The wider arrow goes first and the narrower one over it, leaving a rim in a contrasting
    // colour: white on black when selected, black on grey otherwise.
    marker_arrow(0.5f, 4, 0.375f);
    c = selected ? 1.0f : 0.0f;
    glColor3f(c, c, c);
    marker_arrow(0.5f, 4, 0.25f);
    glPopMatrix();
}

static void marker_circle(float x, float z, float radius)
{
    glBegin(GL_LINE_LOOP);
    for (int i = 0; i < 64; i++) {
        float a = (float)i * (float)M_PI / 32;
        glVertex3f(x + sinf(a) * radius, 0, z + cosf(a) * radius);
    }
    glEnd();
}

static void markers_gates()
{
    float m = editor_marker_size();
    for (int i = 0; i < gate_checkpoint_count; i++) {
        const timing_gate *g = &gate_checkpoints[i];
        int selected = i == editor.selected_gate;
        float a0 = atan2f(g->direction[0], g->direction[2]);
        float c = selected ? 1.0f : 0.0f;
        glColor3f(c, c, c);
        glBegin(GL_LINE_LOOP);
        // Half a circle centred on the gate's direction, in 32 steps; the centre point added after
        // it closes the half disc. The 1e-4 keeps rounding in the summed angle from dropping the
        // last point.
        for (float a = a0 - (float)M_PI / 2; a <= a0 + (float)M_PI / 2 + 1e-4f; a += (float)M_PI / 32)
            glVertex3f(g->centre[0] + sinf(a) * g->radius, 0, g->centre[2] + cosf(a) * g->radius);
        glVertex3f(g->centre[0], 0, g->centre[2]);
        glEnd();
        float hx, hz;
        gate_handle(g, &hx, &hz);
        for (int k = 0; k < 2; k++) {
            float px = k ? hx : g->centre[0], pz = k ? hz : g->centre[2];
            c = selected ? 0.0f : 0.5f;
            glColor3f(c, c, c);
            editor_draw_ring(px, pz, 0.5f * m, 0.375f * m);
            c = selected ? 1.0f : 0.0f;
            glColor3f(c, c, c);
            editor_draw_ring(px, pz, 0.5f * m, 0.25f * m);
        }
    }
    for (int i = 0; i < gate_checkpoint_count; i++) {
        char text[16];
        snprintf(text, sizeof text, "%d", i);
        glPushMatrix();
        glTranslatef(gate_checkpoints[i].centre[0], 0, gate_checkpoints[i].centre[2]);
        // Lays the text flat on the ground: its upward direction becomes -z.
        glRotatef(-90, 1, 0, 0);
        glScalef(25, 25, 25);
        text_draw(1, 1, 1, 1, text);
        glPopMatrix();
        glDisable(GL_TEXTURE_2D);
    }
}

static void markers_billboard(const billboard *b, int selected)
{
    float m = editor_marker_size();
    glColor3f(selected ? 1.0f : 0.0f, selected ? 1.0f : 0.0f, selected ? 1.0f : 0.0f);
    // The circle's diameter is the billboard's width: aspect 2 and size 10 give a radius of 10.
    marker_circle(b->x, b->z, b->aspect * b->size / 2);
    float c = selected ? 0.0f : 0.5f;
    glColor3f(c, c, c);
    editor_draw_ring(b->x, b->z, 0.5f * m, 0.375f * m);
    c = selected ? 1.0f : 0.0f;
    glColor3f(c, c, c);
    editor_draw_ring(b->x, b->z, 0.5f * m, 0.25f * m);
}

void editor_draw_place_markers()
{
    terrain *t = editor.ground;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    switch (editor.mode) {
    case EDITOR_MODE_TIMING_GATE: markers_gates(); break;
    case EDITOR_MODE_BILLBOARDS:
        for (int i = billboard_first_file; i < billboards.count; i++)
            markers_billboard(billboard_at(i), 0);
        // The selected billboard is drawn again after the others, in its own colours; this also
        // shows one below billboard_first_file, which the loop leaves out.
        if (const billboard *b = billboard_at(editor.selected_billboard))
            markers_billboard(b, 1);
        break;
    case EDITOR_MODE_STATUES:
        for (int i = 0; i < statues.count; i++)
            marker_turned(statue_at(i)->x, statue_at(i)->z, statue_at(i)->angle, i == editor.selected_statue);
        break;
    case EDITOR_MODE_DECALS: {
        float x, z;
        editor_cursor_world(&x, &z);
        int count = 0;
        // The query covers a square of side 200 around the cursor; the distance test below cuts it
        // to a circle of radius 100, so markers appear only near the mouse.
        const int *list = decal_query_rect(t, x - 100, z - 100, x + 100, z + 100, &count);
        for (int k = 0; k < count; k++) {
            const decal *d = decal_at(list[k]);
            if (!d || !decal_shown(d))
                continue;
            float dx = d->x - x, dz = d->z - z;
            if (dx * dx + dz * dz <= 100 * 100)
                marker_turned(d->x, d->z, d->angle, list[k] == editor.selected_decal);
        }
        break;
    }
    default: break;
    }
}
