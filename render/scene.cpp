// scene.cpp: the scene renderer. render_scene draws one camera's view of the
// race in a fixed order: flaggers, texture animation, ground textures, the
// projection, sky box (or the --fugly clear), fog and the sun, ground,
// opaque bikes, statues, billboards back to front, faded bikes (ghosts) and
// lens flares. It also owns the projection with its 4:3 rule, the
// first-person camera, the key-frame camera matrices and the loading screen.
//
// Billboards are sorted by a key along the camera's backward axis, relative
// to the camera: key = floor(distance x 1024) + 2^30 with the distance
// negative in front of the camera, so ascending keys run from far to near at
// 1/1024 ft resolution over a million feet. The sort is a least-significant
// digit radix sort over the two halves of billboard_order.
//
// The race is read where it lives: the slots, the race tick, the flagger
// delay and the fixed laps from race/race.h, the leader and each rider's gate
// count from race/progress.h. Only the network client's view of the remote
// riders has no owner yet; it stays at an offline default here.
//
// Owns: the camera state, view extents, draw alpha, the frame statistics of
// billboards and texture binds, and the per-phase timing of a frame.

#include "render/scene.h"

#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/model.h"
#include "assets/present.h"
#include "assets/texture.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "race/lines.h"
#include "race/progress.h"
#include "race/race.h"
#include "render/bike_draw.h"
#include "render/glcaps.h"
#include "render/ground.h"
#include "render/lighting.h"
#include "render/shader.h"
#include "render/sky.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/billboard.h"
#include "world/flagger.h"
#include "world/gate.h"
#include "world/roost.h"
#include "world/terrain.h"
#include "world/track.h"

// Turns the state of the race into one frame: render_scene works out the flags, camera and bike
// alphas and issues the GL calls between, and render_first_person_view builds an eye and a
// rotation from a body and hands them to it. Reckoning such as extents, alphas, pictures and sort
// keys is kept apart from GL and also runs without a context. Globals carry results onward:
// render_set_projection leaves the half extents that fill render_view, which render_sphere_in_view
// tests against. Camera rotations are stored row by row, with the right, up and backward axes in
// the columns.
render_camera render_camera_state;
float render_half_width = 0.75f * 4.0f / 3.0f, render_half_height = 0.75f;
int render_view_width = 640, render_view_height = 480;
// Opacity of the bike being drawn; render_scene lowers it around each faded bike and puts it back
// to 1.
float render_draw_alpha = 1.0f;
int render_billboards_drawn, render_texture_binds;
int render_fugly;
int render_print_orientation;
unsigned int render_title_texture;
int render_scene_timing;
render_settings render_config = {110, 0, 0, 10, 50, 0, 1, 8};
// May be null. render_set_projection calls it once the new extents are stored and before it looks
// for a context, so it runs without GL too.
void (*render_projection_hook)(float half_width, float half_height, int width, int height);
long long render_phase_ns[RENDER_PHASES];

// No network client yet: the renderer sees every race offline.
static const render_remote_view render_remote_offline = {0, RENDER_NO_SLOT, nullptr, nullptr};
render_remote_view render_remote = {0, RENDER_NO_SLOT, nullptr, nullptr};

// The key of a point level with the camera. Smaller keys lie in front, and with the clamping in
// render_billboard_key the keys fill 0 to 2^31 - 1, so they are non-negative and can be sorted
// byte by byte as unsigned numbers.
enum { RENDER_KEY_ZERO = 1 << 30 };

// ---------------------------------------------------------------------------
// Projection and camera matrices

void render_projection_extents(int width, int height, float fov, float *half_width, float *half_height)
{
    // An empty window counts as 4:3, which keeps the divisions below away from zero.
    if (width <= 0 || height <= 0) {
        width = 4;
        height = 3;
    }
    // fov is the full horizontal angle in degrees at 4:3; half of it in radians is fov x pi / 360.
    double a = fov * M_PI / 360.0;
    double aspect = (double)width / height;
    // A view wider than 4:3 keeps the 4:3 height and gains width; a narrower one keeps the width
    // and gains height. With fov 90 the tangent is 1: 640 x 480 gives 1 by 0.75, 1920 x 1080 gives
    // about 1.333 by 0.75, and a square window gives 1 by 1.
    if (aspect > 4.0 / 3.0) {
        *half_height = (float)(0.75 * tan(a));
        *half_width = (float)(aspect * *half_height);
    } else {
        *half_width = (float)tan(a);
        *half_height = (float)(*half_width * (double)height / width);
    }
}

void render_set_projection(int width, int height, float fov)
{
    float hw, hh;
    render_projection_extents(width, height, fov, &hw, &hh);
    // The extents are half sizes at distance 1 from the eye, not at the near plane.
    render_half_width = hw;
    render_half_height = hh;
    render_view_width = width;
    render_view_height = height;
    if (render_projection_hook)
        render_projection_hook(hw, hh, width, height);
    if (!glcaps_context_current())
        return;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    double n = track_lighting.near_plane, f = track_lighting.far_plane;
    // glFrustum wants the edges on the near plane, so the extents are scaled by its distance: a
    // half width of 1 with a near plane of 0.25 gives -0.25 to 0.25.
    glFrustum(-hw * n, hw * n, -hh * n, hh * n, n, f);
    // Leaves the modelview matrix selected; render_scene loads the camera rotation straight
    // afterwards and relies on this.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void render_rotation_from_angles(float out[9], float pitch, float yaw)
{
    // Both angles are in radians. At pitch 0 and yaw 0 the backward column is (0, 0, -1), so the
    // camera looks along +z with its right toward -x. A positive pitch raises the view, as the
    // forward y is sin(pitch).
    float cp = cosf(pitch), sp = sinf(pitch), cy = cosf(yaw), sy = sinf(yaw);
    const float m[9] = {-cy, -sp * sy, -cp * sy, 0, cp, -sp, sy, -sp * cy, -cp * cy};
    memcpy(out, m, sizeof m);
}

// ---------------------------------------------------------------------------
// Ghosts and flaggers

void render_attach_world()
{
    // Fills the renderer's callbacks, so that code working through present reaches lighting_read
    // and flare_list_free without calling the renderer by name.
    ground_attach_terrain_hooks();
    present.track_lighting = lighting_read;
    present.track_unloaded = flare_list_free;
}

float render_ghost_alpha(float distance, float fade)
{
    // A fade distance of 0 (or less) means no fading at all.
    if (!(fade > 0))
        return 1;
    // Zero up to half the fade distance, then a straight rise to 1 at the full distance. With fade
    // 10, a ghost 5 ft away gets 0, at 7.5 ft 0.5 and from 10 ft on 1.
    return maths_clamp((distance - fade / 2) / (fade - fade / 2), 0, 1);
}

// With several local riders the lowest slot wins; a slot marked local but without a bike is passed
// over.
static int render_local_slot(bike *const slot_bike[], const int slot_controller[])
{
    for (int i = 0; i < RENDER_SLOTS; i++)
        if (slot_controller[i] == CONTROLLER_LOCAL && slot_bike[i])
            return i;
    return RENDER_NO_SLOT;
}

int render_rider_stale(int tick, int rider_tick)
{
    // A rider last heard of at tick 1000 is still shown at 1127 and is stale at 1128. A rider tick
    // ahead of ours gives a negative difference and is not stale.
    return tick - rider_tick >= 128;
}

// 1 when the remote view hides slot i for being stale (never the client's own).
static int render_remote_stale(const render_remote_view *remote, int i, int tick)
{
    // Without a table of rider ticks nobody counts as stale.
    return remote->online && i != remote->client_slot && remote->rider_tick &&
           render_rider_stale(tick, remote->rider_tick[i]);
}

static int render_remote_off_course(const render_remote_view *remote, int i)
{
    return remote->rider_off_course && remote->rider_off_course[i];
}

static void render_body_position(const bike *b, float out[3])
{
    // A missing bike or frame body gives the origin, so the caller has a defined position to work
    // with.
    out[0] = out[1] = out[2] = 0;
    if (!b || !b->bodies[BIKE_BODY_FRAME])
        return;
    maths_from_ode(out, dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]));
}

// Fills alpha for the whole set of slots. Just the bikes driven by CONTROLLER_FRAMES can differ
// from 1: offline they fade with the distance to the local rider, online they are either shown or
// hidden.
void render_bike_alphas(bike *const slot_bike[RENDER_SLOTS], const int slot_controller[RENDER_SLOTS],
                        const render_remote_view *remote, int tick, float fade, float alpha[RENDER_SLOTS])
{
    if (!remote)
        remote = &render_remote_offline;
    int local = render_local_slot(slot_bike, slot_controller);
    int client = remote->client_slot;
    // The range is tested first, so RENDER_NO_SLOT or another bad number cannot index slot_bike.
    int client_ok = client >= 0 && client < RENDER_SLOTS && slot_bike[client];
    float local_position[3] = {0, 0, 0};
    if (local != RENDER_NO_SLOT)
        render_body_position(slot_bike[local], local_position);
    for (int i = 0; i < RENDER_SLOTS; i++) {
        alpha[i] = 1;
        // Empty slots keep 1 as well; render_scene checks for a bike before it uses the value.
        if (!slot_bike[i] || slot_controller[i] != CONTROLLER_FRAMES)
            continue;
        // With no local rider offline there is nothing to measure from, and the ghosts stay
        // opaque.
        if (!remote->online && local != RENDER_NO_SLOT) {
            float p[3];
            render_body_position(slot_bike[i], p);
            float dx = p[0] - local_position[0], dy = p[1] - local_position[1], dz = p[2] - local_position[2];
            alpha[i] = render_ghost_alpha(sqrtf(dx * dx + dy * dy + dz * dz), fade);
        } else if (remote->online && client_ok) {
            // A rider off the course is hidden from a client who is on it; a client who is off the
            // course too sees that rider.
            if (render_remote_stale(remote, i, tick) ||
                (!render_remote_off_course(remote, client) && render_remote_off_course(remote, i)))
                alpha[i] = 0;
        }
    }
}

int render_start_flagger_picture(double t, double s, double duration)
{
    // The limits rise, so the first that holds decides. With s = 2 and duration 4: picture 0
    // before 2.1, 1 before 2.4, 2 before 3, 3 before 7 and 4 afterwards.
    if (t < s + 0.1)
        return 0;
    if (t < s + 0.4)
        return 1;
    if (t < s + 1)
        return 2;
    if (t < s + 1 + duration)
        return 3;
    return 4;
}

float render_start_flagger_fraction(double t, double s, double duration)
{
    // With no duration the flagger jumps from start to end at s + 1 instead of dividing by zero.
    if (!(duration > 0))
        return t >= s + 1 ? 1.0f : 0.0f;
    // The walk starts at s + 1, the moment picture 3 appears, and ends when picture 4 does. With s
    // = 2 and duration 4, t = 5 gives (5 - 3) / 4 = 0.5.
    return maths_clamp((float)((t - (s + 1)) / duration), 0, 1);
}

int render_finish_flagger_picture(int gates, int first_lap_count, int lap_count, int finish_lap, int half_lap)
{
    int lap;
    // One is added to the gate count, so the lap turns over one gate early. With 10 gates in the
    // first lap and 8 in later ones, 8 gates give lap 0, 9 give lap 1 and 17 give lap 2. Without
    // later laps the number stays at 1.
    if (gates + 1 < first_lap_count)
        lap = 0;
    else if (lap_count > 0)
        lap = (gates + 1 - first_lap_count) / lap_count + 1;
    else
        lap = 1;
    // The order settles ties: with finish lap 2 and half lap 1, lap 1 shows picture 2, not the
    // half-way picture 1. A leader past the finish lap keeps picture 3.
    if (lap >= finish_lap)
        return 3;
    if (lap == finish_lap - 1)
        return 2;
    if (lap == half_lap)
        return 1;
    return 0;
}

static void render_flagger_show(billboard *bb, unsigned int picture)
{
    // Called once a frame, so an unchanged picture must return here; otherwise its animation would
    // start afresh each time.
    if (bb->texture == picture)
        return;
    texture_anim_pause(bb->texture);
    texture_anim_start(picture, race_tick);
    bb->texture = picture;
}

static void render_flaggers(const render_remote_view *remote)
{
    // With no gates in either kind of lap there are no laps to work from, and the flaggers stay as
    // they are.
    int first = gate_first_lap_count, later = gate_lap_count;
    if (first + later == 0)
        return;

    // Start flagger.
    if (billboard *bb = billboard_at(flagger_start.billboard)) {
        double t = race_tick * maths_tick_seconds;
        // The delay is cut to whole seconds: 2.7 s becomes 2.
        double s = floor(race_flagger_delay * maths_tick_seconds);
        float m = render_start_flagger_fraction(t, s, flagger_start.duration);
        const float *a = flagger_start.point_a, *b = flagger_start.point_b;
        bb->x = a[0] + m * (b[0] - a[0]);
        bb->y = a[1] + m * (b[1] - a[1]);
        bb->z = a[2] + m * (b[2] - a[2]);
        // The flagger's points give a height above the ground, so the ground height is added, and
        // not before x and z are final.
        bb->y += track_ground_height(bb->x, bb->z);
        render_flagger_show(bb, flagger_start.pictures[render_start_flagger_picture(t, s, flagger_start.duration)]);
    }

    // Finish flagger, from the leader's laps.
    if (billboard *bb = billboard_at(flagger_finish.billboard)) {
        const bike *leader = race_leader();
        // Without a leader the count is 0, as for a race in which nobody has passed a gate.
        int gates = leader ? race_gate_count(leader) : 0;
        int picture = render_finish_flagger_picture(gates, first, later, race_finish_lap, race_half_lap);
        render_flagger_show(bb, flagger_finish.pictures[picture]);
    }

    // Section flaggers: the next checkpoint of every fallen rider. Every
    // rider in the race stands in the standings, so this walks the slots;
    // the order plays no part here.
    for (int i = 0; i < gate_checkpoint_count; i++)
        gate_checkpoints[i].rider_down = 0;
    // The marks were cleared just above, so an alert goes away in the frame after the last fallen
    // rider near it is up again.
    for (int slot = 0; slot < RENDER_SLOTS; slot++) {
        const bike *b = race_slot_bike[slot];
        if (!b || !bike_is_down(b))
            continue;
        // A rider hidden for being stale must not hold up a flag.
        if (race_slot_controller[slot] == CONTROLLER_FRAMES && render_remote_stale(remote, slot, race_tick))
            continue;
        int index = race_gate_count(b);
        // Past the first lap the count wraps into the later laps' part of gate_order. With 10
        // first gates and 8 later ones, count 20 becomes 10 + 10 % 8 = 12. With no later laps it
        // stays on the last gate of the first.
        if (index >= first)
            index = later > 0 ? first + (index - first) % later : first - 1;
        if (index < 0 || index >= first + later || !gate_order)
            continue;
        int checkpoint = gate_order[index];
        // An entry may have GATE_NOT_SWITCH added to it; taking that off leaves the checkpoint's
        // own number.
        if (checkpoint >= GATE_NOT_SWITCH)
            checkpoint -= GATE_NOT_SWITCH;
        if (checkpoint >= 0 && checkpoint < gate_checkpoint_count)
            gate_checkpoints[checkpoint].rider_down = 1;
    }
    section_flagger *sections = (section_flagger *)flagger_sections.data;
    for (int i = 0; i < flagger_sections.count; i++) {
        billboard *bb = billboard_at(sections[i].billboard);
        if (!bb)
            continue;
        int alert = 0;
        for (int k = 0; k < 4; k++) {
            int c = sections[i].checkpoints[k];
            // The range test lets a flagger leave some of its four places unused, for instance
            // with -1.
            if (c >= 0 && c < gate_checkpoint_count && gate_checkpoints[c].rider_down)
                alert = 1;
        }
        bb->texture = alert ? sections[i].alert_picture : sections[i].normal_picture;
    }
}

// ---------------------------------------------------------------------------
// Billboards

int render_billboard_key(double relative_distance)
{
    // Ten feet in front is -10, which gives -10240 and the key 2^30 - 10240; a point farther away
    // gets a smaller key.
    double k = floor(relative_distance * 1024.0);
    // Clamped while still a double, since converting a value outside int's range is undefined. The
    // upper limit is one less than 2^30 so that the sum below ends at 2^31 - 1 and does not
    // overflow.
    if (k < -(double)RENDER_KEY_ZERO)
        k = -(double)RENDER_KEY_ZERO;
    if (k > (double)RENDER_KEY_ZERO - 1)
        k = (double)RENDER_KEY_ZERO - 1;
    return (int)k + RENDER_KEY_ZERO;
}

int render_billboard_collect(billboard *records, int count, const float back[3], const float camera[3], int *list)
{
    // The camera's own place along the backward axis; subtracting it makes the keys relative to
    // the camera.
    double camera_along = (double)back[0] * camera[0] + (double)back[1] * camera[1] + (double)back[2] * camera[2];
    int kept = 0;
    for (int i = 0; i < count; i++) {
        billboard *bb = &records[i];
        // A billboard without a texture or with alpha 0 would add nothing to the picture and is
        // left out; its old sort_key stays.
        if (!bb->texture || !bb->a)
            continue;
        // Billboards in the first BILLBOARD_ROOST_POOL records are sorted one width nearer than
        // they stand, so they are drawn later. It also drops them sooner: one 2 ft wide and 1.5 ft
        // ahead comes to +0.5 and counts as behind the camera.
        double bias = i < BILLBOARD_ROOST_POOL ? (double)bb->aspect * bb->size : 0.0;
        double along = (double)back[0] * bb->x + (double)back[1] * bb->y + (double)back[2] * bb->z + bias;
        bb->sort_key = render_billboard_key(along - camera_along);
        // Strictly smaller: a billboard level with the camera has the key RENDER_KEY_ZERO and is
        // not kept.
        if (bb->sort_key < RENDER_KEY_ZERO)
            list[kept++] = i;
    }
    return kept;
}

void render_billboard_radix_sort(const billboard *records, int *list, int *other, int count)
{
    // Each pass sorts by one byte from one array into the other and keeps the order of equal
    // bytes, which the next pass depends on. Both arrays need room for count entries, and
    // billboards with equal keys stay in record order.
    int *from = list, *to = other;
    for (int pass = 0; pass < 4; pass++) {
        int shift = pass * 8;
        // A byte's count is stored one place higher, so that the running sum leaves in buckets[d]
        // the first position for byte d. For bytes 3, 1, 3 the byte 1 starts at 0 and byte 3 at 1.
        int buckets[257] = {0};
        for (int i = 0; i < count; i++)
            buckets[(((unsigned)records[from[i]].sort_key >> shift) & 255) + 1]++;
        for (int b = 1; b < 257; b++)
            buckets[b] += buckets[b - 1];
        for (int i = 0; i < count; i++)
            to[buckets[((unsigned)records[from[i]].sort_key >> shift) & 255]++] = from[i];
        int *swap = from;
        from = to;
        to = swap;
    }
    // Four passes end in list again.
}

static void render_billboard_corners(const billboard *bb, const float r[3], const float camera[3], float left[2],
                                     float right[2])
{
    // Half the width. The corners are taken in the ground plane, relative to the camera, so their
    // directions can be compared.
    float h = 0.5f * bb->aspect * bb->size;
    left[0] = bb->x - h * r[0] - camera[0];
    left[1] = bb->z - h * r[2] - camera[2];
    right[0] = bb->x + h * r[0] - camera[0];
    right[1] = bb->z + h * r[2] - camera[2];
}

static float render_cross(const float a[2], const float b[2])
{
    // The sign tells on which side of a the direction b lies as seen from the camera.
    return a[0] * b[1] - a[1] * b[0];
}

static int render_billboards_overlap(const billboard *y, const billboard *j, const float r[3], const float camera[3])
{
    float yl[2], yr[2], jl[2], jr[2];
    render_billboard_corners(y, r, camera, yl, yr);
    render_billboard_corners(j, r, camera, jl, jr);
    // They overlap when y's left edge lies left of j's right edge and j's left edge left of y's
    // right edge. Looking along -z, y from (-1, -10) to (1, -10) and j from (-1, -5) to (1, -5)
    // give -15 twice, an overlap. Heights are ignored, so one above the other counts too.
    return render_cross(jr, yl) < 0 && render_cross(yr, jl) < 0;
}

void render_billboard_group(const billboard *records, int *list, int lookahead, const float right[3],
                            const float camera[3])
{
    // A lookahead of 1 reaches no other billboard, so the list keeps its strict order.
    if (lookahead <= 1)
        return;
    for (int w = 0; list[w] != -1; w++) {
        unsigned int texture = records[list[w]].texture;
        // Searches for the next billboard with the same texture, to save a bind. Textures A, B, A
        // become A, A, B with a lookahead of 3 if the last does not overlap B. The -1 at the end
        // stops both loops.
        for (int x = 1; x < lookahead && list[w + x] != -1; x++) {
            if (records[list[w + x]].texture != texture)
                continue;
            // At x = 1 the two already stand together and nothing has to move.
            if (x > 1) {
                const billboard *y = &records[list[w + x]];
                int blocked = 0;
                // The candidate is to be drawn before the ones it passes, though it lies nearer or
                // level with them by key. Blending depends on the order wherever they cover each
                // other, so one overlap is enough to forbid the move.
                for (int j = w + 1; j < w + x && !blocked; j++)
                    blocked = render_billboards_overlap(y, &records[list[j]], right, camera);
                if (!blocked) {
                    int moved = list[w + x];
                    // Shifts the passed billboards back one place, which keeps their own order,
                    // and frees the place after w.
                    memmove(&list[w + 2], &list[w + 1], (size_t)(x - 1) * sizeof(int));
                    list[w + 1] = moved;
                }
            }
            // The search stops at the first match, even a blocked one.
            break;
        }
    }
}

// Set by render_billboard_prepare and read by render_billboards, so that the quads use the same
// right vector as the overlap test.
static float render_billboard_right[3];

int render_billboard_prepare(const float camera[3], const float rotation[9])
{
    int count = billboards.count;
    // billboard_order must hold two entries per billboard: the list itself and the sort's second
    // array.
    if (count == 0 || billboard_order.count < 2 * count)
        return 0;
    billboard *records = (billboard *)billboards.data;
    int *list = (int *)billboard_order.data;
    const float back[3] = {rotation[2], rotation[5], rotation[8]};
    int kept = render_billboard_collect(records, count, back, camera, list);
    render_billboard_radix_sort(records, list, list + count, kept);
    // Written after the sort, which uses that slot as working space when every billboard is kept.
    list[kept] = -1; // first slot of the second half when every billboard is kept

    // The backward axis turned a quarter in the ground plane: (0, 0, 1) gives (1, 0, 0). Having no
    // height, it keeps the billboards upright however the camera leans.
    float rx = back[2], rz = -back[0];
    float length = sqrtf(rx * rx + rz * rz);
    if (!(length > 1e-6f)) {
        list[0] = -1;
        return 0; // looking straight up or down: no horizontal right vector
    }
    render_billboard_right[0] = rx / length;
    render_billboard_right[1] = 0;
    render_billboard_right[2] = rz / length;
    render_billboard_group(records, list, render_config.billboard_optimize_lookahead, render_billboard_right, camera);
    return kept;
}

static void render_billboards(const float camera[3], const float rotation[9])
{
    render_billboards_drawn = 0;
    // Comes before the context check, so sorting and grouping are done without GL as well.
    if (render_billboard_prepare(camera, rotation) == 0)
        return;
    const billboard *records = (const billboard *)billboards.data;
    const int *list = (const int *)billboard_order.data;
    const float *right = render_billboard_right;
    if (!glcaps_context_current())
        return;
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Billboards are still hidden by solid things in front, but write no depth themselves, so
    // their see-through parts do not cut out what is drawn behind them later.
    glDepthMask(GL_FALSE);
    unsigned int bound = 0;
    int open = 0;
    for (int k = 0; list[k] != -1; k++) {
        const billboard *bb = &records[list[k]];
        if (!open || bb->texture != bound) {
            // A texture cannot be bound between glBegin and glEnd, so the running batch is closed
            // first.
            if (open)
                glEnd();
            bound = bb->texture;
            glBindTexture(GL_TEXTURE_2D, bound);
            render_texture_binds++;
            glBegin(GL_QUADS);
            open = 1;
        }
        // x and z mark the middle of the width and y the bottom edge: size 4 with aspect 0.5 gives
        // a quad 2 ft wide from y to y + 4.
        float h = 0.5f * bb->aspect * bb->size;
        float sx = right[0] * h, sz = right[2] * h;
        glColor4ub(bb->r, bb->g, bb->b, bb->a);
        glTexCoord2f(0, 1);
        glVertex3f(bb->x - sx, bb->y, bb->z - sz);
        glTexCoord2f(1, 1);
        glVertex3f(bb->x + sx, bb->y, bb->z + sz);
        glTexCoord2f(1, 0);
        glVertex3f(bb->x + sx, bb->y + bb->size, bb->z + sz);
        glTexCoord2f(0, 0);
        glVertex3f(bb->x - sx, bb->y + bb->size, bb->z - sz);
        render_billboards_drawn++;
    }
    if (open)
        glEnd();
    // Depth writes must come back on: the faded bikes need them, and the next frame's glClear
    // would otherwise leave the depth buffer untouched.
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
}

// ---------------------------------------------------------------------------
// The scene

namespace {

// Adds the time since the last mark to one phase of the frame's timing; the
// GL work queued so far is finished first so that it counts where it was
// asked for.
struct render_phase_clock {
    int gl;
    std::chrono::steady_clock::time_point last;
    // The first phase is measured from here; with timing off the clock is not read.
    explicit render_phase_clock(int gl_current) : gl(gl_current)
    {
        if (render_scene_timing)
            last = std::chrono::steady_clock::now();
    }
    void mark(int phase)
    {
        if (!render_scene_timing)
            return;
        if (gl)
            glFinish();
        auto now = std::chrono::steady_clock::now();
        // Added to the sum and not stored, as render_scene does not clear the phases between
        // frames.
        render_phase_ns[phase] += std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
        last = now;
    }
};

} // namespace

static int render_bike_mode(int slot, int camera_slot)
{
    // Modes 1 and 2 are for the bike the camera belongs to; a camera_slot that matches no slot
    // draws them all in mode 0.
    if (slot != camera_slot)
        return 0;
    return render_config.hide_rider == 1 ? 1 : 2;
}

float render_line_alpha(float distance_squared)
{
    // Falls with the square of the distance: 0.9 at 10 ft and 0.1 at 30 ft. From about 30.6 ft on
    // it stays at 1/16, so distant lines remain faintly visible.
    float a = 1 - 0.001f * distance_squared;
    return a < 0.0625f ? 0.0625f : a > 1 ? 1 : a;
}

void render_racing_lines(const float camera[3])
{
    if (!lines_library || !glcaps_context_current())
        return;
    // The smaller of the two counts, so that no section is read that the library does not have.
    int sections = gate_first_lap_sections < lines_section_count ? gate_first_lap_sections : lines_section_count;
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    for (int s = 0; s < sections; s++) {
        const lines_slot *slots = lines_section_slots(s);
        for (int k = 0; k < LINES_SLOTS; k++) {
            const lines_slot &line = slots[k];
            if (line.count <= 0 || !line.points)
                continue;
            glBegin(GL_LINE_STRIP);
            for (int i = 0; i < line.count; i++) {
                const lines_point &p = line.points[i];
                float d[3] = {p.x - camera[0], p.y - camera[1], p.z - camera[2]};
                // The alpha is set per point, so GL blends it along a segment between its two
                // ends.
                glColor4f(1, 1, 1, render_line_alpha(maths_dot(d, d)));
                glVertex3f(p.x, p.y, p.z);
            }
            glEnd();
        }
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

// The view of the frame in progress. While it is inactive render_sphere_in_view lets everything
// through.
render_view_volume render_view;

int render_sphere_in_view(const render_view_volume *view, const float centre[3], float radius)
{
    if (!view->active)
        return 1;
    const float *R = view->rotation;
    double d[3] = {(double)centre[0] - view->eye[0], (double)centre[1] - view->eye[1],
                   (double)centre[2] - view->eye[2]};
    double c[3];
    // Multiplies by the transpose, which gives the centre in camera axes: x to the right, y up and
    // z backward.
    for (int i = 0; i < 3; i++)
        c[i] = R[0 * 3 + i] * d[0] + R[1 * 3 + i] * d[1] + R[2 * 3 + i] * d[2];
    // A camera rotation that is not quite one (an interpolated camera) may
    // stretch distances: the radius grows by a bound of the stretch, 1 and
    // a little for a true rotation, else the matrix's Frobenius norm.
    double off = 0, frobenius2 = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            // The product of two columns, which is 1 for a column with itself and 0 for two
            // different ones in a true rotation; off keeps the largest departure from that.
            double g = R[0 * 3 + i] * R[0 * 3 + j] + R[1 * 3 + i] * R[1 * 3 + j] + R[2 * 3 + i] * R[2 * 3 + j];
            off = fmax(off, fabs(g - (i == j ? 1 : 0)));
            frobenius2 += (double)R[i * 3 + j] * R[i * 3 + j];
        }
    // A rotation shrunk to 0.9 has products of 0.81, so off is 0.19 and the stretch becomes sqrt(3
    // x 0.81), about 1.56.
    double stretch = off < 1e-3 ? 1.002 : sqrt(frobenius2);
    double depth = -c[2], r = radius * stretch;
    if (!(r >= 0) || !std::isfinite(r) || !std::isfinite(depth) || !std::isfinite(c[0]) || !std::isfinite(c[1]))
        return 1; // nothing to decide from: drawn
    // Depth counts forward from the eye. The sphere is out when it lies wholly nearer than the
    // near plane or beyond the far one.
    if (depth < view->near_plane - r || depth > view->far_plane + r)
        return 0;
    // The side planes through the eye: |x| = w depth, |y| = h depth.
    double w = view->half_width, h = view->half_height;
    // The left side is the distance from the plane times sqrt(1 + w x w), hence the factor on the
    // right. With w = 1, depth 10 and radius 1 the limit is about 1.42: x = 12 gives 2 and is out,
    // x = 11 gives 1 and stays. Near a corner a sphere outside may still pass, which costs a draw
    // but loses nothing.
    if (fabs(c[0]) - w * depth > r * sqrt(1 + w * w))
        return 0;
    if (fabs(c[1]) - h * depth > r * sqrt(1 + h * h))
        return 0;
    return 1;
}

void render_scene(const float position[3], const float rotation[9], float fov, int camera_slot)
{
    // Asked once for the frame. Without a context the flaggers, camera state, alphas and billboard
    // order are still brought up to date.
    int gl = glcaps_context_current();
    const render_remote_view *remote = &render_remote;
    render_phase_clock clock(gl);

    // 1. Frame statistics.
    model_triangles_drawn = 0;
    model_vertices_drawn = 0;
    render_billboards_drawn = 0;
    render_texture_binds = 0;
    shader_switches = 0;

    // 2, 3. Flaggers and texture animation.
    render_flaggers(remote);
    texture_anim_update(race_tick);
    clock.mark(RENDER_PHASE_FLAGGERS);

    // 4. The camera, for the listener, the model detail and the ground.
    memcpy(render_camera_state.position, position, sizeof render_camera_state.position);
    memcpy(render_camera_state.rotation, rotation, sizeof render_camera_state.rotation);
    terrain *t = track_terrain;
    if (t) {
        memcpy(ground_data.camera_pos, position, sizeof ground_data.camera_pos);
        // The rotation holds the backward axis, so the direction of view is its negative.
        ground_data.view_dir[0] = -rotation[2];
        ground_data.view_dir[1] = -rotation[5];
        ground_data.view_dir[2] = -rotation[8];
        groundtex_update(t);
    }
    clock.mark(RENDER_PHASE_GROUNDTEX);

    // 5. Projection; the view rotation is the transpose of the camera's.
    render_set_projection(render_view_width, render_view_height, fov);
    // Filled after the projection, which has just set the half extents for this fov.
    render_view.active = 1;
    memcpy(render_view.eye, position, sizeof render_view.eye);
    memcpy(render_view.rotation, rotation, sizeof render_view.rotation);
    render_view.half_width = render_half_width;
    render_view.half_height = render_half_height;
    render_view.near_plane = track_lighting.near_plane;
    render_view.far_plane = track_lighting.far_plane;
    if (gl) {
        // GL reads a matrix column by column, so the rows written in order arrive as columns and
        // form the transpose.
        const float m[16] = {rotation[0], rotation[1], rotation[2], 0, rotation[3], rotation[4], rotation[5], 0,
                             rotation[6], rotation[7], rotation[8], 0, 0,           0,           0,           1};
        // Rotation alone at first: the sky is drawn around the eye, and the move to the camera's
        // position follows after it.
        glLoadMatrixf(m);
        if (render_use_shaders)
            shader_set_envmat(rotation);

        // 6. Sky box, or the plain clear.
        glEnable(GL_DEPTH_TEST);
        // Stays in force through the sky and the ground, until step 10 turns real depth testing
        // on.
        glDepthFunc(GL_ALWAYS);
        if (render_fugly)
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        else {
            // The colours are not cleared here; the sky box is drawn over the old picture.
            glClear(GL_DEPTH_BUFFER_BIT);
            sky_draw(track_lighting.far_plane);
        }

        // 7, 8. Fog and the sun.
        lighting_fog_begin();
        glTranslatef(-position[0], -position[1], -position[2]);
        const lighting *l = &track_lighting;
        const float global_ambient[4] = {l->global_ambient[0], l->global_ambient[1], l->global_ambient[2], 1};
        // The last number, 0, makes it a direction and not a place. GL turns it by the modelview
        // matrix current at glLightfv, so the camera rotation must be loaded by then.
        const float sun[4] = {l->sun_vector[0], l->sun_vector[1], l->sun_vector[2], 0};
        const float ambient[4] = {l->ambient[0], l->ambient[1], l->ambient[2], 1};
        const float colour[4] = {l->sun_color[0], l->sun_color[1], l->sun_color[2], 1};
        glEnable(GL_LIGHT0);
        glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global_ambient);
        glLightfv(GL_LIGHT0, GL_POSITION, sun);
        glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
        glLightfv(GL_LIGHT0, GL_SPECULAR, colour);
    }
    clock.mark(RENDER_PHASE_SKY);

    // 9. Ground (it orders its own drawing).
    if (t)
        ground_draw(t);
    clock.mark(RENDER_PHASE_GROUND);

    // 10. Depth test from here on, cut-out alpha.
    if (gl) {
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GEQUAL, 0.75f);
    }

    // 11. Opaque bikes.
    float alpha[RENDER_SLOTS];
    // Step 11 takes the bikes with alpha 1 and step 14 those below it, so a bike is drawn in one
    // of the two.
    render_bike_alphas(race_slot_bike, race_slot_controller, remote, race_tick,
                       (float)render_config.ghost_fade_distance, alpha);
    if (gl)
        for (int i = 0; i < RENDER_SLOTS; i++)
            if (race_slot_bike[i] && alpha[i] >= 1)
                bike_draw(race_slot_bike[i], render_bike_mode(i, camera_slot), position);
    clock.mark(RENDER_PHASE_BIKES);

    // 12. Statues.
    if (gl) {
        statue_draw_all(position);
        // Off before the billboards, whose soft edges with alpha below 0.75 would be cut away.
        glDisable(GL_ALPHA_TEST);
    }
    clock.mark(RENDER_PHASE_STATUES);

    // 13. Billboards, back to front; the roost's first catch up with their
    //     particles.
    roost_show();
    render_billboards(position, rotation);
    clock.mark(RENDER_PHASE_BILLBOARDS);

    if (gl) {
        // 14. Faded bikes: alpha 0 still writes depth.
        for (int i = 0; i < RENDER_SLOTS; i++)
            if (race_slot_bike[i] && alpha[i] < 1) {
                // Put back to 1 straight after the bike, since anything else drawn with it would
                // fade too.
                render_draw_alpha = alpha[i];
                bike_draw(race_slot_bike[i], render_bike_mode(i, camera_slot), position);
                render_draw_alpha = 1.0f;
            }
        // Skipped without a context; that time then counts toward RENDER_PHASE_FLARES.
        clock.mark(RENDER_PHASE_GHOSTS);

        // The lines that follow set plain colours and need the fixed pipeline.
        if (render_use_shaders)
            shader_use(SHADER_FIXED);

        // 16. The racing lines, with --super-debug.
        if (app_debug_level == 2)
            render_racing_lines(position);

        // 17. Back to the plain state, then the lens flares over the picture.
        lighting_fog_end();
        // The flares get the camera as arguments and are drawn with no camera matrix and no depth
        // rejection.
        glLoadIdentity();
        glDepthFunc(GL_ALWAYS);
        render_lens_flares(position, rotation);
    }
    clock.mark(RENDER_PHASE_FLARES);
    render_view.active = 0;
}

// ---------------------------------------------------------------------------
// First-person view

void render_first_person_view(dBodyID body, int camera_slot)
{
    // Without a body no frame is drawn and the camera state keeps its last values.
    if (!body)
        return;
    // Slides the eye between two points fixed to the body: 0 gives p1, 1 gives p2, and 0.5 about
    // (0, 0.78, -0.80). The value is not clamped, so others go beyond the two points.
    float k = (float)render_config.first_person_height;
    const float p1[3] = {0, 0.5f, -0.4f}, p2[3] = {0, 1.0583830f, -1.1933695f};
    dVector3 eye_world;
    dBodyGetRelPointPos(body, p1[0] + (p2[0] - p1[0]) * k, p1[1] + (p2[1] - p1[1]) * k, p1[2] + (p2[2] - p1[2]) * k,
                        eye_world);
    float eye[3];
    maths_from_ode(eye, eye_world);
    const dReal *r = dBodyGetRotation(body);
    float rotation[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            rotation[i * 3 + j] = (float)r[i * 4 + j];
    // Prints the body's own right and backward axes, before the tilt below is applied.
    if (render_print_orientation)
        printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", race_tick * maths_tick_seconds,
               eye[0], eye[1], eye[2], rotation[0], rotation[3], rotation[6], rotation[2], rotation[5], rotation[8]);
    // Tilts the camera about its own right axis, so the first column stays as it is. A positive
    // angle lowers the view: at 90 degrees the backward axis becomes the old up axis and the
    // camera looks straight down the body.
    double angle = render_config.first_person_angle * M_PI / 180.0;
    float c = (float)cos(angle), s = (float)sin(angle);
    for (int i = 0; i < 3; i++) {
        // Both old values are copied first, because the second column is overwritten before the
        // third is worked out.
        float second = rotation[i * 3 + 1], third = rotation[i * 3 + 2];
        rotation[i * 3 + 1] = c * second - s * third;
        rotation[i * 3 + 2] = s * second + c * third;
    }
    // render_scene stores position and rotation but not the velocity, so it is set here.
    maths_from_ode(render_camera_state.velocity, dBodyGetLinearVel(body));
    render_scene(eye, rotation, (float)render_config.fov, camera_slot);
}
