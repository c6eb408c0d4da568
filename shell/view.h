// view.h: the five views of the main loop and their cameras.
//
// View 0 is first person from the camera rider's body, 2 the editor, 3 the
// chase camera (the orbit camera when spectating another rider), 4 the free
// camera (the keyframe camera when keyframes are switched on) and 5 the
// title picture. This module owns the chase target point, the orbit and
// free camera state, the camera keyframes and the terrain-height average
// that keeps the cameras above the ground. The camera maths is separate from
// the drawing so it runs headless; the scene itself is drawn by the scene
// renderer (render_scene, render_first_person_view).
//
// A camera is a position and a row-major 3x3 rotation whose columns are its
// right, up and backward axes; it looks along minus the third column.
#pragma once

#include <ode/ode.h>

#include "platform/array.h"

struct terrain;

// One camera keyframe: position, rotation quaternion, field of view in
// degrees and the race tick it belongs to (36 bytes).
struct keycam_frame {
    float x, y, z;
    float qx, qy, qz, qw;
    float fov;
    int tick;
};
static_assert(sizeof(keycam_frame) == 36, "keycam_frame is 36 bytes");

// The keyframes (keycam_frame elements), sorted by tick; the console adds,
// deletes, clears and lists them.
extern growable_array app_keyframes;
extern int keycam_enabled; // view 4 follows the keyframes (togglekeycam)

// The chase target point in bike-body coordinates, (0, 2.52, 0.52) unless
// --chase-center sets it.
extern float view_chase_centre[3];
// The orbit camera: heading (radians), distance and height (feet).
extern float view_orbit_heading, view_orbit_distance, view_orbit_height;
// The free camera; its position is race_freecam_pos (race/race.h), which
// the race start puts above the camera bike.
extern float app_freecam_yaw, app_freecam_pitch;           // radians
extern float app_freecam_yaw_rate, app_freecam_pitch_rate; // rad/s
extern float app_freecam_speed;                            // ft/s

// The terrain height averaged over a disc of the radius around (x, z):
// grid points within the radius weigh 1, those up to one grid spacing
// further fade out linearly. 0 without a terrain.
float app_ground_height_average(const terrain *t, float x, float z, float radius);

// ---------------------------------------------------------------------------
// Views

// The values of app_view.
enum view_kind {
    VIEW_FIRST_PERSON = 0,
    VIEW_EDITOR = 2,
    VIEW_CHASE = 3,
    VIEW_FREE = 4,
    VIEW_TITLE = 5,
};

// The view after Tab from view (no change from 5, or from an unknown view).
int view_after_tab(int view, int editor_enabled);
// The view a frame shows: on the local rider only 0, 2 and 3; a camera slot
// without a bike shows 4; no track shows 5; a loaded track leaves 5 for 0.
int view_apply_rules(int view, int camera_local, int camera_has_bike, int track_loaded);
// Tab pressed: app_view moves on; leaving the editor view lifts bikes out of
// the edited ground (view_leave_editor).
void view_tab(int editor_enabled);
// A full ground update, then every bike raised until it no longer touches
// the terrain (bikes buried by terrain edits come out on top).
void view_leave_editor();

// Draws views 0, 3, 4 and 5 for the camera slot after the projection is
// set, and writes the listener velocity of render_camera_state. 0 when
// nothing was drawn (view 2, whose screen the editor draws, or a view whose
// camera bike is missing).
int view_draw(int view, int camera_slot);

// One tick's camera steering by the nine channel sums while the camera is
// not on the local rider: the orbit camera in view 3, the free camera in
// view 4 (unless the keyframes are in use). paused stops the aim's
// feed-forward.
void view_steer_camera(int view, const float channels[], int camera_slot, int paused);

// ---------------------------------------------------------------------------
// Camera maths (headless)

// An angle wrapped into (-pi, pi].
float view_wrap_angle(float angle);
// The rotation of a camera at eye looking at target with the world's up
// axis (no roll).
void view_look_at(const float eye[3], const float target[3], float rotation[9]);
// The horizontal unit direction from the chase target to the camera: back is
// the bike's backward axis (third column of its rotation), velocity its
// linear velocity; rigid follows the bike's axis only.
void view_chase_direction(const float back[3], const float velocity[3], int rigid, float d[3]);
// The orbit's direction for its heading: (sin h, 0, cos h).
void view_orbit_direction(float heading, float d[3]);
// The camera distance away from target along d, at height above target but
// at least 5 ft above the averaged ground (none when t is null), looking at
// target.
void view_chase_place(const terrain *t, const float target[3], const float d[3], float distance, float height,
                      float position[3], float rotation[9]);
// The chase camera (orbit 0: the 3rd person settings and the Rigid setting)
// or the orbit camera (orbit 1: the orbit's heading, distance and height)
// of a bike's frame body.
void view_chase_camera(dBodyID frame, int orbit, const terrain *t, float position[3], float rotation[9]);

// The orbit camera steered by one tick of channels: steer turns it, Throttle
// brings it closer (not below 0.25 ft), Front Brake moves it away, Shift
// raises and lowers it.
void view_orbit_steer(const float channels[]);
// One tick of the free camera. target_position and target_velocity are the
// camera bike's frame body (null when there is none): with Sit/Dab held the
// camera turns to follow it; otherwise Steer and Shift turn it. Throttle and
// Front Brake speed it up forward and backward; it stays 2 ft above the
// averaged ground of t (when not null).
void view_freecam_step(const float channels[], const float *target_position, const float *target_velocity,
                       int paused, const terrain *t);

// ---------------------------------------------------------------------------
// Keyframes

// A keyframe of a camera at position with yaw and pitch (the free camera's
// angles), the field of view and the tick.
keycam_frame keycam_make_frame(const float position[3], float yaw, float pitch, float fov, int tick);
// Inserts a keyframe after every keyframe of the same or an earlier tick.
// 1 on success.
int keycam_insert(growable_array *frames, const keycam_frame *frame);
// Adds the free camera as it is now, with the Field Of View setting, at
// race_tick. 1 on success.
int keycam_add_keyframe();
// Removes every keyframe and frees the array.
void keycam_clear_keyframes();
// Removes the keyframe nearest race_tick among the two around it (see
// keycam_delete_keyframe_at).
void keycam_delete_keyframe();
void keycam_delete_keyframe_at(growable_array *frames, int tick);
// 1 when view 4 follows the keyframes (switched on and at least one).
int keycam_in_use();
// The camera at tick from count keyframes sorted by tick: the first or last
// keyframe outside their span, else the two around tick interpolated. 0
// when there is none.
int keycam_camera_at(const keycam_frame *frames, int count, int tick, keycam_frame *out);
// The camera rotation of a keyframe.
void keycam_rotation(const keycam_frame *frame, float rotation[9]);

// The title picture over black with an optional message line (logged too)
// and the version text in the corner; the title view and the loading steps
// draw it.
void view_loading_screen(const char *message);
