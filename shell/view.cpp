// view.cpp: the views of the main loop and their cameras.
//
// Owns the chase target point, the orbit camera (heading, distance,
// height), the free camera's angles, rates and speed (its position is the
// race's race_freecam_pos), the camera keyframes and the keycam switch. The
// frame calls view_draw after setting the projection; a tick whose camera is
// not on the local rider calls view_steer_camera with the channel sums.
#include "shell/view.h"

#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "platform/array.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "race/race.h"
#include "render/glcaps.h"
#include "render/ground.h"
#include "render/scene.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/controls.h"
#include "shell/font.h"
#include "shell/mainloop.h"
#include "shell/widget.h"
#include "world/bike.h"
#include "world/bike_frame.h"
#include "world/collide.h"
#include "world/terrain.h"
#include "world/track.h"

// Chooses where the camera stands for a frame and draws the scene through it. view_steer_camera
// turns input channels into changes of the orbit or free-camera state, and view_draw later reads
// that state, builds a position and a 3x3 rotation from it and hands both to the renderer.
// Keyframes, when in use, replace the free camera's pose and stop its steering. Their list must
// stay sorted by tick: insertion keeps that order, and lookup and deletion rely on it. Angles are
// in radians, with heading and yaw 0 along +z.
growable_array app_keyframes = {nullptr, 0, 0, (int)sizeof(keycam_frame)};
int keycam_enabled;

// Offset in the bike frame's own axes. It is turned into world space on each draw, so the target
// leans and pitches with the bike.
float view_chase_centre[3] = {0.0f, 2.52f, 0.52f};
float view_orbit_heading = 0.0f;
float view_orbit_distance = 10.0f;
float view_orbit_height = 5.0f;

// The yaw is kept in (-pi, pi] and the pitch in [-pi/2, pi/2]; a positive pitch looks up.
float app_freecam_yaw, app_freecam_pitch;
float app_freecam_yaw_rate, app_freecam_pitch_rate;
// Signed: negative moves the camera backward. Thrust is capped at 100 either way.
float app_freecam_speed;

static const float view_pi = 3.14159265358979f;

// Brings an angle into (-pi, pi] by shifting it by pi, taking the remainder of a full turn and
// shifting back. For 3pi/2: 5pi/2 leaves pi/2, which gives -pi/2.
float view_wrap_angle(float angle)
{
    // fmodf of an infinity is NaN, which would then stick in every angle that is accumulated
    // through this function.
    if (!std::isfinite(angle))
        return 0;
    const float turn = 2 * view_pi;
    float r = fmodf(angle + view_pi, turn);
    // fmodf keeps the sign of its input: -3pi/2 leaves -pi/2 here, and only the added turn brings
    // it to 3pi/2 and so to pi/2.
    if (r < 0)
        r += turn;
    r -= view_pi;
    return r <= -view_pi ? view_pi : r;
}

// ---------------------------------------------------------------------------
// Ground under the cameras

float app_ground_height_average(const terrain *t, float x, float z, float radius)
{
    // Written as !(spacing > 0) so that a NaN spacing is turned away too, before anything is
    // divided by it.
    if (!t || !t->heights || t->side <= 0 || !(t->spacing > 0))
        return 0;
    // A camera far outside any grid (or a broken position) is treated as
    // standing at a far but finite point: the border heights hold there.
    const double far = 1e7;
    double cx = std::isfinite(x) ? std::fmax(-far, std::fmin(far, (double)x)) : 0;
    double cz = std::isfinite(z) ? std::fmax(-far, std::fmin(far, (double)z)) : 0;
    double r = std::isfinite(radius) ? std::fmax(0.0, std::fmin(far, (double)radius)) : 0;
    double s = t->spacing;
    int n = t->side;
    // Posts outside the grid take the height of the nearest border post. The index is widened to
    // long long so that row times side cannot overflow an int.
    auto height_at = [&](long long column, long long row) {
        column = column < 0 ? 0 : column > n - 1 ? n - 1 : column;
        row = row < 0 ? 0 : row > n - 1 ? n - 1 : row;
        return (double)t->heights[column + row * (long long)n];
    };
    // Rounding outward takes in the ring of posts just past the radius, which still carry weight.
    // With the centre at 0, radius 10 and spacing 4, columns run from -3 to 3.
    long long row0 = (long long)floor((cz - r) / s), row1 = (long long)ceil((cz + r) / s);
    long long col0 = (long long)floor((cx - r) / s), col1 = (long long)ceil((cx + r) / s);
    double sum = 0, weights = 0;
    for (long long i = row0; i <= row1; i++) {
        for (long long j = col0; j <= col1; j++) {
            double di = (double)i * s - cz, dj = (double)j * s - cx;
            double d = di * di + dj * dj;
            double w;
            // Full weight inside the radius, then a linear fall to zero one spacing further out,
            // so posts fade in and out as the camera moves instead of making the height jump. With
            // radius 10 and spacing 4, a post 12 away weighs (14 - 12) / 4 = 0.5.
            if (d < r * r)
                w = 1;
            else if (d < (r + s) * (r + s))
                w = (r + s - sqrt(d)) / s;
            else
                continue;
            sum += w * height_at(j, i);
            weights += w;
        }
    }
    if (weights > 0)
        return (float)(sum / weights);
    return (float)height_at(col0, row0);
}

// ---------------------------------------------------------------------------
// Views and Tab

int view_after_tab(int view, int editor_enabled)
{
    // The cycle is first person, editor (only when enabled), chase, free and back to first person.
    // Other views come back unchanged, so Tab does nothing there.
    switch (view) {
    case VIEW_FIRST_PERSON: return editor_enabled ? VIEW_EDITOR : VIEW_CHASE;
    case VIEW_EDITOR: return VIEW_CHASE;
    case VIEW_CHASE: return VIEW_FREE;
    case VIEW_FREE: return VIEW_FIRST_PERSON;
    default: return view;
    }
}

// The rules run in order and a later one overrides an earlier one. With neither bike nor track,
// the view becomes free and then title.
int view_apply_rules(int view, int camera_local, int camera_has_bike, int track_loaded)
{
    if (track_loaded && view == VIEW_TITLE)
        view = VIEW_FIRST_PERSON;
    // A camera on the local rider may not fly free, so a Tab from chase to free turns into first
    // person once these rules are applied.
    if (camera_local && view != VIEW_EDITOR && view != VIEW_FIRST_PERSON && view != VIEW_CHASE)
        view = VIEW_FIRST_PERSON;
    // The other views of a loaded track need a bike; view_draw, for one, draws nothing for a rider
    // or chase view without it.
    if (!camera_has_bike)
        view = VIEW_FREE;
    if (!track_loaded)
        view = VIEW_TITLE;
    return view;
}

// Rebuilds the ground, then lifts each bike out of it in quarter steps. The small lift before the
// test is taken back afterwards, so a bike that needs no step ends at its old height, while one
// 0.3 deep takes one step and ends 0.25 higher.
void view_leave_editor()
{
    if (track_terrain)
        ground_update_full(track_terrain);
    // Far more steps than any ground is high: a bike that somehow keeps
    // touching stops rising instead of hanging the game.
    const int max_steps = 1 << 16;
    for (int slot = 0; slot < RACE_SLOTS; slot++) {
        bike *b = race_slot_bike[slot];
        if (!b)
            continue;
        bike_translate(b, 0, 0.125f, 0);
        for (int step = 0; step < max_steps && bike_collide_terrain(b); step++) {
            bike_translate(b, 0, 0.25f, 0);
            // The contacts of a failed try belong to the old height. They are dropped before the
            // next try so that they do not pile up over the loop.
            dJointGroupEmpty(bike_contacts);
        }
        bike_translate(b, 0, -0.125f, 0);
    }
    // Leaves no contact joints from these tests behind for the next physics step.
    if (bike_contacts)
        dJointGroupEmpty(bike_contacts);
}

void view_tab(int editor_enabled)
{
    int next = view_after_tab(app_view, editor_enabled);
    // The bikes are set back on the ground before app_view changes, and only on the way out of the
    // editor.
    if (app_view == VIEW_EDITOR && next != VIEW_EDITOR)
        view_leave_editor();
    app_view = next;
}

// ---------------------------------------------------------------------------
// Chase and orbit cameras

void view_look_at(const float eye[3], const float target[3], float rotation[9])
{
    // Backward axis from the target to the eye, right = up x backward, and
    // the camera's up completes the frame. Straight down (or up) the right
    // axis stays east.
    float back[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    float length = sqrtf(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
    // Eye and target in the same place give no direction, so the camera looks level along -z. The
    // negated test catches a NaN length as well.
    if (!(length > 1e-6f)) {
        back[0] = 0, back[1] = 0, back[2] = 1;
    } else {
        for (float &c : back)
            c /= length;
    }
    // The cross product of (0, 1, 0) and back. Its y is always 0, so the camera never rolls; its
    // length falls to 0 when looking straight up or down.
    float right[3] = {back[2], 0, -back[0]};
    float right_length = sqrtf(right[0] * right[0] + right[2] * right[2]);
    if (right_length > 1e-6f) {
        right[0] /= right_length;
        right[2] /= right_length;
    } else {
        right[0] = 1, right[2] = 0;
    }
    // back x right. Both are unit length and at right angles, so the result needs no normalising.
    float up[3] = {back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2],
                   back[0] * right[1] - back[1] * right[0]};
    // The axes become the columns of a row-major matrix. An eye at (0, 0, 10) looking at the
    // origin gives the identity.
    for (int i = 0; i < 3; i++) {
        rotation[i * 3 + 0] = right[i];
        rotation[i * 3 + 1] = up[i];
        rotation[i * 3 + 2] = back[i];
    }
}

// Gives the level unit direction from the target to the camera. A rigid camera follows the bike's
// axis at any speed; otherwise speed decides between axis and motion.
void view_chase_direction(const float back[3], const float velocity[3], int rigid, float d[3])
{
    float bx = back[0], bz = back[2];
    float vx = velocity[0], vz = velocity[2];
    float speed_squared = vx * vx + vz * vz;
    if (rigid) {
        d[0] = bx, d[2] = bz;
    } else if (speed_squared >= 900) {
        // From 30 ft/s the blend below would have k = 1 and give this same direction, so there is
        // no jump at the limit.
        d[0] = -vx, d[2] = -vz;
    } else {
        // Behind the bike's axis when slow, behind its motion from 30 ft/s.
        float k = maths_clamp((sqrtf(speed_squared) - 10) * 0.05f, 0, 1);
        // At 20 ft/s k is 0.5. The velocity is not normalised, so it adds a vector of length 10
        // against 0.5 from the axis, and the motion soon dominates. At 10 ft/s or less k is 0 and
        // only the axis counts.
        d[0] = (1 - k) * bx - k * vx;
        d[2] = (1 - k) * bz - k * vz;
    }
    d[1] = 0;
    float length = sqrtf(d[0] * d[0] + d[2] * d[2]);
    if (length > 1e-6f && std::isfinite(length)) {
        d[0] /= length;
        d[2] /= length;
    } else {
        // A bike standing on its tail (or not moving against its axis):
        // the camera looks north.
        d[0] = 0, d[2] = 1;
    }
}

// Heading 0 puts the camera on the +z side of the target, pi/2 on the +x side.
void view_orbit_direction(float heading, float d[3])
{
    d[0] = sinf(heading);
    d[1] = 0;
    d[2] = cosf(heading);
}

void view_chase_place(const terrain *t, const float target[3], const float d[3], float distance, float height,
                      float position[3], float rotation[9])
{
    position[0] = target[0] + d[0] * distance;
    position[2] = target[2] + d[2] * distance;
    position[1] = target[1] + height;
    if (t) {
        float ground = app_ground_height_average(t, position[0], position[2], 10);
        // Keeps the eye 5 above the averaged ground. With the target at 2, a height of 5 and
        // ground at 4, the eye goes up from 7 to 9.
        if (position[1] < ground + 5)
            position[1] = ground + 5;
    }
    // Aimed after the lift, so a raised camera tilts down and the target stays in the centre.
    view_look_at(position, target, rotation);
}

void view_chase_camera(dBodyID frame, int orbit, const terrain *t, float position[3], float rotation[9])
{
    dVector3 p;
    dBodyGetRelPointPos(frame, view_chase_centre[0], view_chase_centre[1], view_chase_centre[2], p);
    const float target[3] = {(float)p[0], (float)p[1], (float)p[2]};
    float d[3];
    float distance, height;
    if (orbit) {
        // The orbit ignores how the bike points and moves; only its position matters.
        view_orbit_direction(view_orbit_heading, d);
        distance = view_orbit_distance;
        height = view_orbit_height;
    } else {
        const dReal *r = dBodyGetRotation(frame);
        const dReal *v = dBodyGetLinearVel(frame);
        // ODE stores a rotation as three rows of four, so entries 2, 6 and 10 form the third
        // column: the body's z axis in world space, which points behind the bike.
        const float back[3] = {(float)r[2], (float)r[6], (float)r[10]};
        const float velocity[3] = {(float)v[0], (float)v[1], (float)v[2]};
        view_chase_direction(back, velocity, config_rigid_camera.value == 1, d);
        distance = (float)config_third_person_distance.value;
        height = (float)config_third_person_height.value;
    }
    view_chase_place(t, target, d, distance, height, position, rotation);
}

// Meant for one call per tick, as the steps are fixed. Full steer turns 1/1024 of a circle per
// call.
void view_orbit_steer(const float channels[])
{
    view_orbit_heading = view_wrap_angle(view_orbit_heading + channels[INPUT_CHANNEL_STEER] * 2 * view_pi / 1024);
    if (channels[INPUT_CHANNEL_THROTTLE] > 0.5f) {
        // Throttle closes in by 1/64 per call and stops at 0.25, so the eye never reaches the axis
        // through the target. From 10 that takes 624 calls.
        view_orbit_distance -= 1.0f / 64;
        if (view_orbit_distance < 0.25f)
            view_orbit_distance = 0.25f;
    }
    if (channels[INPUT_CHANNEL_FRONT_BRAKE] > 0.5f)
        view_orbit_distance += 1.0f / 64;
    // The height has no limit here; view_chase_place keeps the eye above the ground.
    view_orbit_height += maths_tick_seconds_f * channels[INPUT_CHANNEL_SHIFT];
}

// ---------------------------------------------------------------------------
// Free camera

// Bearing and elevation from the camera to a point.
static void view_aim_angles(const float from[3], const float to[3], float *bearing, float *elevation)
{
    // The bearing is 0 along +z and grows toward +x, the same convention by which the free camera
    // moves, so it can be compared with the yaw directly.
    float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
    *bearing = atan2f(dx, dz);
    *elevation = atan2f(dy, sqrtf(dx * dx + dz * dz));
}

// Steps toward the target without overshooting. max_change must not be negative.
static float view_move_toward(float value, float target, float max_change)
{
    return value + maths_clamp(target - value, -max_change, max_change);
}

// Advances the free camera by one tick: turn rates, angles, speed, then position, so input already
// moves the camera in the tick it arrives. Without a target position and velocity, Sit/Dab has no
// effect and steering stays active.
void view_freecam_step(const float channels[], const float *target_position, const float *target_velocity,
                       int paused, const terrain *t)
{
    float *pos = race_freecam_pos;
    // 1. Target rates: aim at the camera bike while Sit/Dab is held, else
    //    steer and shift turn the camera.
    float yaw_target, pitch_target;
    if (channels[INPUT_CHANNEL_DAB] > 0.125f && target_position && target_velocity) {
        // The bike one tick from now. The change in bearing and elevation from here to there,
        // divided by the tick, is how fast the camera must turn to keep up.
        const float ahead[3] = {target_position[0] + target_velocity[0] * maths_tick_seconds_f,
                                target_position[1] + target_velocity[1] * maths_tick_seconds_f,
                                target_position[2] + target_velocity[2] * maths_tick_seconds_f};
        float a, e, a_next, e_next;
        view_aim_angles(pos, target_position, &a, &e);
        view_aim_angles(pos, ahead, &a_next, &e_next);
        float yaw_forward = 0, pitch_forward = 0;
        // A paused bike keeps its velocity but does not move, so leading it would turn the camera
        // off it.
        if (!paused) {
            // Wrapping matters at the seam: from 3.1 to -3.1 is a turn of about 0.08, not -6.2.
            // The clamp to one turn per second tames a bike that passes very close.
            yaw_forward = maths_clamp(view_wrap_angle(a_next - a) / maths_tick_seconds_f, -2 * view_pi, 2 * view_pi);
            pitch_forward = maths_clamp(view_wrap_angle(e_next - e) / maths_tick_seconds_f, -2 * view_pi, 2 * view_pi);
        }
        float yaw_error = view_wrap_angle(a - app_freecam_yaw);
        // The error itself serves as a rate, up to a quarter turn per second. The bike's own
        // motion is added only when it widens the error: 0.2 with 0.5 gives 0.7, while 0.2 with
        // -0.5 stays 0.2.
        yaw_target = maths_clamp(yaw_error, -view_pi / 2, view_pi / 2) + (yaw_forward * yaw_error > 0 ? yaw_forward : 0);
        // No wrap is needed, as both angles lie between -pi/2 and pi/2.
        float pitch_error = e - app_freecam_pitch;
        pitch_target = pitch_error * view_pi / 4 + (pitch_forward * pitch_error > 0 ? pitch_forward : 0);
    } else {
        // Full steer asks for 67.5 degrees per second and full shift for 45.
        yaw_target = channels[INPUT_CHANNEL_STEER] * 3 * view_pi / 8;
        pitch_target = channels[INPUT_CHANNEL_SHIFT] * view_pi / 4;
    }
    // 2. Angular acceleration of at most pi rad/s^2, then the angles.
    app_freecam_yaw_rate = view_move_toward(app_freecam_yaw_rate, yaw_target, view_pi * maths_tick_seconds_f);
    app_freecam_pitch_rate = view_move_toward(app_freecam_pitch_rate, pitch_target, view_pi * maths_tick_seconds_f);
    app_freecam_yaw = view_wrap_angle(app_freecam_yaw + app_freecam_yaw_rate * maths_tick_seconds_f);
    // Stops at straight up and straight down, so the view never tips over backward.
    app_freecam_pitch = maths_clamp(app_freecam_pitch + app_freecam_pitch_rate * maths_tick_seconds_f, -view_pi / 2, view_pi / 2);
    // 3. Speed: Throttle forward, Front Brake backward, drag toward rest.
    if (channels[INPUT_CHANNEL_THROTTLE] > 0.5f)
        app_freecam_speed = fminf(app_freecam_speed + 80 * maths_tick_seconds_f, 100);
    if (channels[INPUT_CHANNEL_FRONT_BRAKE] > 0.5f)
        app_freecam_speed = fmaxf(app_freecam_speed - 80 * maths_tick_seconds_f, -100);
    // Drag acts in the same tick as thrust, so a held throttle gains only 80 - 60 = 20 per second,
    // and coasting from 100 takes about 1.7 seconds. Stopping at 0 keeps drag from pushing the
    // camera the other way.
    if (app_freecam_speed > 0)
        app_freecam_speed = fmaxf(app_freecam_speed - 60 * maths_tick_seconds_f, 0);
    else if (app_freecam_speed < 0)
        app_freecam_speed = fminf(app_freecam_speed + 60 * maths_tick_seconds_f, 0);
    // 4. Move along the view direction, staying above the ground.
    if (fabsf(app_freecam_speed) > 0.0001f) {
        float step = app_freecam_speed * maths_tick_seconds_f;
        // The cosine of the pitch shortens the level part, so a climbing camera covers the same
        // distance per tick as a level one.
        pos[0] += step * sinf(app_freecam_yaw) * cosf(app_freecam_pitch);
        pos[1] += step * sinf(app_freecam_pitch);
        pos[2] += step * cosf(app_freecam_yaw) * cosf(app_freecam_pitch);
        if (t) {
            float ground = app_ground_height_average(t, pos[0], pos[2], 10);
            if (pos[1] < ground + 2)
                pos[1] = ground + 2;
        }
    }
}

// ---------------------------------------------------------------------------
// Keyframes

keycam_frame keycam_make_frame(const float position[3], float yaw, float pitch, float fov, int tick)
{
    // The product of a yaw turn about y and a pitch turn about x, from half angles, hence the
    // minus in qz. The result has unit length: yaw pi/2 with pitch 0 gives qy and qw of about
    // 0.707.
    float cy = cosf(yaw / 2), sy = sinf(yaw / 2), cp = cosf(pitch / 2), sp = sinf(pitch / 2);
    keycam_frame f;
    f.x = position[0];
    f.y = position[1];
    f.z = position[2];
    f.qx = cy * sp;
    f.qy = sy * cp;
    f.qz = -sy * sp;
    f.qw = cy * cp;
    f.fov = fov;
    f.tick = tick;
    return f;
}

// Appends to make room, then shifts later frames up to open the right place. Returns 0 before
// shifting anything when the append fails. The frame must not lie inside the same array, since it
// is still read during the shifts.
int keycam_insert(growable_array *frames, const keycam_frame *frame)
{
    if (!vren_vec_append(frames, frame))
        return 0;
    // Read after the append, because growing may move the storage.
    keycam_frame *list = (keycam_frame *)frames->data;
    int i = frames->count - 1;
    // The strict comparison puts a new frame after existing ones of the same tick.
    while (i > 0 && list[i - 1].tick > frame->tick) {
        list[i] = list[i - 1];
        i--;
    }
    list[i] = *frame;
    return 1;
}

int keycam_add_keyframe()
{
    keycam_frame f = keycam_make_frame(race_freecam_pos, app_freecam_yaw, app_freecam_pitch,
                                       (float)config_fov.value, race_tick);
    return keycam_insert(&app_keyframes, &f);
}

void keycam_clear_keyframes()
{
    array_free(&app_keyframes);
}

// With fewer than two keyframes all go. Otherwise of the first keyframe later
// than tick and the one before it, the nearer goes (the later one only when
// strictly nearer); with none later the last goes, and when the first is
// later the first goes.
void keycam_delete_keyframe_at(growable_array *frames, int tick)
{
    int count = frames->count;
    if (count < 2) {
        array_free(frames);
        return;
    }
    keycam_frame *f = (keycam_frame *)frames->data;
    int later = 0;
    while (later < count && f[later].tick <= tick)
        later++;
    // With frames at 100 and 200, tick 150 is a tie and removes 100, while 151 removes 200. The
    // differences are taken in long long so that far-apart ticks cannot overflow.
    int remove;
    if (later == count)
        remove = count - 1;
    else if (later == 0)
        remove = 0;
    else
        remove = (long long)f[later].tick - tick < (long long)tick - f[later - 1].tick ? later : later - 1;
    // The ranges overlap, so memcpy would not do. Removing the last frame moves nothing.
    memmove(&f[remove], &f[remove + 1], (size_t)(count - remove - 1) * sizeof *f);
    frames->count = count - 1;
}

void keycam_delete_keyframe()
{
    keycam_delete_keyframe_at(&app_keyframes, race_tick);
}

// Switched on but without keyframes counts as not in use, so the free camera can still be steered
// and drawn.
int keycam_in_use()
{
    return keycam_enabled && app_keyframes.count > 0;
}

int keycam_camera_at(const keycam_frame *frames, int count, int tick, keycam_frame *out)
{
    if (!frames || count <= 0)
        return 0;
    int later = 0;
    while (later < count && frames[later].tick <= tick)
        later++;
    // Outside the recorded span the nearest end frame holds, copied whole with its own tick. This
    // also covers a single keyframe.
    if (later == count || later == 0) {
        *out = frames[later == count ? count - 1 : 0];
        return 1;
    }
    const keycam_frame &a = frames[later - 1], &b = frames[later];
    // Here a.tick <= tick < b.tick. Frames at 100 and 180 give 0.25 at tick 120.
    float u = a.tick == b.tick ? 0 : maths_clamp((float)(tick - a.tick) / (float)(b.tick - a.tick), 0, 1);
    auto mix = [u](float p, float q) { return p + (q - p) * u; };
    out->x = mix(a.x, b.x);
    out->y = mix(a.y, b.y);
    out->z = mix(a.z, b.z);
    out->fov = mix(a.fov, b.fov);
    out->tick = tick;
    // Component-wise blend along the shorter way round, then normalised.
    float sign = a.qx * b.qx + a.qy * b.qy + a.qz * b.qz + a.qw * b.qw < 0 ? -1.0f : 1.0f;
    // A quaternion and its negative are the same rotation. Negating a when the dot product is
    // below zero keeps the blend from turning the long way round.
    float q[4] = {mix(sign * a.qx, b.qx), mix(sign * a.qy, b.qy), mix(sign * a.qz, b.qz), mix(sign * a.qw, b.qw)};
    float length = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A blend of two unit quaternions is shorter than 1 and must be scaled back to describe a pure
    // rotation. If almost nothing is left, the later frame's rotation is used.
    if (length > 1e-6f) {
        for (float &c : q)
            c /= length;
    } else {
        q[0] = b.qx, q[1] = b.qy, q[2] = b.qz, q[3] = b.qw;
    }
    out->qx = q[0];
    out->qy = q[1];
    out->qz = q[2];
    out->qw = q[3];
    return 1;
}

void keycam_rotation(const keycam_frame *frame, float rotation[9])
{
    // The quaternion is the free camera's turn by yaw after pitch; a half
    // turn about the vertical (first and third rows negated) makes it the
    // free camera's own matrix, which looks along minus its third column.
    maths_quat_to_matrix(rotation, frame->qw, frame->qx, frame->qy, frame->qz);
    // For yaw and pitch 0 the identity becomes diag(-1, 1, -1); minus its third column is +z, just
    // where the free camera looks at yaw 0.
    for (int j = 0; j < 3; j++) {
        rotation[j] = -rotation[j];
        rotation[6 + j] = -rotation[6 + j];
    }
}

// ---------------------------------------------------------------------------
// Drawing and steering

static bike *view_slot_bike(int camera_slot)
{
    // A slot number out of range counts as an empty slot, so callers have one null case to handle.
    return camera_slot >= 0 && camera_slot < RACE_SLOTS ? race_slot_bike[camera_slot] : nullptr;
}

static void view_set_listener_velocity(const dReal *v)
{
    for (int i = 0; i < 3; i++)
        render_camera_state.velocity[i] = v ? (float)v[i] : 0.0f;
}

// Returns 1 when something was drawn, and 0 for a view number it does not handle or one that needs
// a bike when the slot has none.
int view_draw(int view, int camera_slot)
{
    bike *b = view_slot_bike(camera_slot);
    float position[3], rotation[9];
    switch (view) {
    case 0:
        if (!b)
            return 0;
        render_first_person_view(bike_get_rider_body(b), camera_slot);
        return 1;
    case 3: {
        if (!b)
            return 0;
        dBodyID frame = bike_get_frame_body(b);
        // A bike not ridden locally gets the orbit camera, which view_steer_camera turns; the
        // local rider's bike gets the chase camera.
        int orbit = race_slot_controller[camera_slot] != CONTROLLER_LOCAL;
        view_chase_camera(frame, orbit, track_terrain, position, rotation);
        // The velocity is zero while the scene is drawn; the bike's own is stored afterwards and
        // remains in the camera state on return.
        view_set_listener_velocity(nullptr);
        render_scene(position, rotation, (float)config_fov.value, -1);
        view_set_listener_velocity(dBodyGetLinearVel(frame));
        return 1;
    }
    case 4: {
        keycam_frame key;
        float fov = (float)config_fov.value;
        // key is filled only when both calls succeed. The pose follows race_tick, and the
        // keyframe's field of view then replaces the configured one.
        if (keycam_in_use() &&
            keycam_camera_at((const keycam_frame *)app_keyframes.data, app_keyframes.count, race_tick, &key)) {
            position[0] = key.x, position[1] = key.y, position[2] = key.z;
            keycam_rotation(&key, rotation);
            fov = key.fov;
        } else {
            memcpy(position, race_freecam_pos, sizeof position);
            render_rotation_from_angles(rotation, app_freecam_pitch, app_freecam_yaw);
        }
        view_set_listener_velocity(nullptr);
        render_scene(position, rotation, fov, -1);
        return 1;
    }
    case 5:
        // An empty message logs nothing and leaves just the picture and the version line.
        view_loading_screen("");
        return 1;
    default:
        return 0;
    }
}

void view_steer_camera(int view, const float channels[], int camera_slot, int paused)
{
    if (view == VIEW_CHASE) {
        // Changes only the orbit values, which view_draw uses for bikes not ridden locally.
        view_orbit_steer(channels);
    } else if (view == VIEW_FREE && !keycam_in_use()) {
        // ODE may be built with double precision, so the values are copied into float arrays. The
        // pointers stay null without a bike, which turns tracking off in view_freecam_step.
        float p[3], v[3];
        const float *position = nullptr, *velocity = nullptr;
        if (bike *b = view_slot_bike(camera_slot)) {
            dBodyID frame = bike_get_frame_body(b);
            const dReal *bp = dBodyGetPosition(frame), *bv = dBodyGetLinearVel(frame);
            for (int i = 0; i < 3; i++) {
                p[i] = (float)bp[i];
                v[i] = (float)bv[i];
            }
            position = p;
            velocity = v;
        }
        view_freecam_step(channels, position, velocity, paused, track_terrain);
    }
}

// ---------------------------------------------------------------------------
// Loading screen

void view_loading_screen(const char *message)
{
    // Logged before the context check, so a message from before the window exists still reaches
    // the log.
    if (message && message[0])
        vren_log("%s\n", message);
    // OpenGL calls need a current context.
    if (!glcaps_context_current())
        return;
    float hw = render_half_width, hh = render_half_height;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The flat layers all lie at the same depth, so drawing order alone must decide what covers
    // what.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glPushMatrix();
    glTranslatef(0, 0, -1);
    widget_draw_rect(0, 0, 0, 1, -hw, hh, hw, -hh);

    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    // Replace mode shows the picture's own colours, whatever the current colour is.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBindTexture(GL_TEXTURE_2D, render_title_texture);
    render_texture_binds++;
    glColor4f(1, 1, 1, 1);
    // The picture is a square as wide as half the screen height, so it keeps its shape at any
    // aspect ratio.
    float q = hh / 2;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-q, q);
    glTexCoord2f(0, 1);
    glVertex2f(-q, -q);
    glTexCoord2f(1, 1);
    glVertex2f(q, -q);
    glTexCoord2f(1, 0);
    glVertex2f(q, q);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();

    if (message && message[0]) {
        widget_begin_screen(25);
        text_draw(1, 1, 1, 1, message);
        widget_end();
    }

    // Moves the origin to the lower right corner. One text unit is then hh / 16, or 1/32 of the
    // screen height, at any resolution.
    glLoadIdentity();
    glTranslatef(hw, -hh, -1);
    glScalef(hh * 0.0625f, hh * 0.0625f, hh * 0.0625f);
    text_draw_right_shadowed(0.75f, 0.75f, 0.75f, 1, 0, "2012-11-16 snapshot");
    glLoadIdentity();
}
