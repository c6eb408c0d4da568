// scene.h: the scene renderer (the 3-D view of the track for one camera),
// the projection with its 4:3 rule, the first-person camera, the camera
// matrices of the key-frame camera, the loading screen, and statue drawing
// (render/statue_draw.cpp). The maths (projection extents, ghost fading,
// flagger pictures, billboard keys, radix sort and texture grouping) is
// separate from the GL calls so it runs headless. A frame reads the race's
// own state (race/race.h, race/progress.h); nothing is copied for it.
#pragma once

#include <ode/ode.h>

#include "race/race.h"

struct bike;
struct billboard;
struct statue;

enum { RENDER_SLOTS = RACE_SLOTS, RENDER_NO_SLOT = RACE_NO_SLOT };

// The camera of the last rendered frame, also the sound listener.
struct render_camera {
    float position[3];
    float rotation[9]; // row-major; columns = right, up, backward
    float velocity[3]; // written by the views
};
extern render_camera render_camera_state;

extern float render_half_width, render_half_height; // view at distance 1
extern int render_view_width, render_view_height;   // of the last projection
extern float render_draw_alpha;                     // material alpha of bikes and statues
extern int render_billboards_drawn, render_texture_binds;

// Flags the shell sets at start-up: --fugly (clear in place of the sky),
// --print-orientation, and the title picture of the loading screen.
extern int render_fugly;
extern int render_print_orientation;
extern unsigned int render_title_texture;

// The remote riders as the network client sees them; the shell fills it
// every frame (offline by default). The arrays may be null when not online.
struct render_remote_view {
    int online;                  // the client is online
    int client_slot;             // the client's own slot, RENDER_NO_SLOT = none
    const int *rider_tick;       // race tick of each remote rider's newest state
    const int *rider_off_course; // each rider is off course
};
extern render_remote_view render_remote;

// Per-phase time of render_scene (steady clock, nanoseconds), summed over the
// frames since the last clear; for the benchmark. With timing on, each phase
// ends with glFinish so that its time includes the drawing it queued.
enum {
    RENDER_PHASE_FLAGGERS,   // flaggers and texture animation
    RENDER_PHASE_GROUNDTEX,  // the camera and the ground texture update
    RENDER_PHASE_SKY,        // projection, sky box, fog and the sun
    RENDER_PHASE_GROUND,     // the ground mesh
    RENDER_PHASE_BIKES,      // ghost alphas and the opaque bikes
    RENDER_PHASE_STATUES,    // statues
    RENDER_PHASE_BILLBOARDS, // billboards, back to front
    RENDER_PHASE_GHOSTS,     // faded bikes
    RENDER_PHASE_FLARES,     // back to the plain state and the lens flares
    RENDER_PHASES
};
extern int render_scene_timing; // 0: no timing (the default)
extern long long render_phase_ns[RENDER_PHASES];

// The settings the renderer reads, as plain values. The shell fills them
// from its setting records before every frame; the initial values are the
// settings' defaults.
struct render_settings {
    double fov;                  // degrees
    double first_person_height;  // 0 seat .. 1 raised eye point
    double first_person_angle;   // degrees the first-person camera looks down
    double ghost_fade_distance;  // feet
    double model_detail;         // 0..100
    int hide_rider;              // 1: the first-person rider is hidden
    int lens_flare;              // 1: lens flares drawn
    int billboard_optimize_lookahead;
};
extern render_settings render_config;

// Called with the projection's half extents and the window size whenever
// the projection is set (the widget toolkit lays out with them); null: none.
extern void (*render_projection_hook)(float half_width, float half_height, int width, int height);

// Fills the door's slots through which the track load reaches the drawing
// side (lighting file, lens flares) and the terrain load reaches the ground
// (assets/present.h).
void render_attach_world();

// The white racing lines of the first lap's line sections (--super-debug),
// each vertex faded with its squared distance d2 to the camera:
// clamp(1 - 0.001 d2, 0.0625, 1).
void render_racing_lines(const float camera[3]);
float render_line_alpha(float distance_squared);

// Interfaces.
void render_scene(const float position[3], const float rotation[9], float fov, int camera_slot);

// The volume a scene's camera sees: its eye, its rotation (row-major,
// columns right, up and back), the view's half extents at distance 1 and
// the near and far planes. render_scene sets render_view for the time it
// draws; outside it active is 0.
struct render_view_volume {
    int active;
    float eye[3];
    float rotation[9];
    float half_width, half_height;
    float near_plane, far_plane;
};
extern render_view_volume render_view;
// 0 when the sphere lies wholly outside one of the volume's six planes (it
// cannot give a pixel), else 1; always 1 for a volume that is not active.
int render_sphere_in_view(const render_view_volume *view, const float centre[3], float radius);
void render_set_projection(int width, int height, float fov);
void render_first_person_view(dBodyID body, int camera_slot);
void render_rotation_from_angles(float out[9], float pitch, float yaw);

// ---------------------------------------------------------------------------
// Maths (headless)

// Half extents at distance 1 for a window and a field of view in degrees.
void render_projection_extents(int width, int height, float fov, float *half_width, float *half_height);
// Ghost alpha at distance d for fade distance g: 0 within g/2, 1 beyond g.
float render_ghost_alpha(float distance, float fade);
// 1 when a remote rider whose newest state is from rider_tick is too old to
// show at race tick tick (one second or more).
int render_rider_stale(int tick, int rider_tick);
// The alpha of every slot this frame (1 = opaque pass) for the slots' bikes
// and controllers (race_slot_bike, race_slot_controller), the remote riders
// (null: offline), the race tick and the ghost fade distance.
void render_bike_alphas(bike *const slot_bike[RENDER_SLOTS], const int slot_controller[RENDER_SLOTS],
                        const render_remote_view *remote, int tick, float fade, float alpha[RENDER_SLOTS]);
// Start flagger at race time t (s) with delay s (whole seconds): picture
// 0..4 and movement fraction 0..1.
int render_start_flagger_picture(double t, double s, double duration);
float render_start_flagger_fraction(double t, double s, double duration);
// Finish flagger picture: 0 normal, 1 half-way, 2 last lap, 3 finished.
int render_finish_flagger_picture(int leader_gates_passed, int first_lap_count, int lap_count, int finish_lap,
                                  int half_lap);
// The sort key of a billboard at signed distance d along the camera's
// backward axis relative to the camera (negative in front): ascending keys
// go far to near, and the ordering holds at any track size.
int render_billboard_key(double relative_distance);
// Keys of the drawable billboards (texture and tint alpha non-zero) in
// front of the camera into their records; their indices into list. Returns
// the count.
int render_billboard_collect(billboard *records, int count, const float back[3], const float camera[3],
                             int *list);
// Least-significant-digit radix sort of count indices by their records'
// keys, using other as the second buffer; the result is in list (stable).
void render_billboard_radix_sort(const billboard *records, int *list, int *other, int count);
// Keys, sort and grouping for a camera: the draw list in the first half of
// billboard_order (ended by -1); returns its length, 0 when the camera looks
// straight up or down (nothing is drawn then).
int render_billboard_prepare(const float camera[3], const float rotation[9]);
// Moves billboards of the same texture together within the lookahead where
// no footprint overlap forbids it; list ends at -1.
void render_billboard_group(const billboard *records, int *list, int lookahead, const float right[3],
                            const float camera[3]);

// ---------------------------------------------------------------------------
// Statue drawing (render/statue_draw.cpp)

void statue_draw_all(const float camera[3]);
void statue_draw(statue *s, const float camera[3], int reflective);
// 1 when model detail v lets a statue at this squared distance be drawn.
int statue_within_detail(float distance_squared, float model_detail);
// Turns a statue with a face-camera distance toward the camera when far
// enough (rotation written back); 1 when it turned.
int statue_face_camera(statue *s, const float camera[3]);
