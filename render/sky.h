// sky.h: the track's "lighting" file (sun, ambient light, sky pictures,
// environment picture, fog, clipping planes, per-pixel ground lighting and
// lens flares), the sky box and the lens flares drawn at the end of the
// scene. The lighting record itself lives in render/lighting.h. Parsing and
// the flare and sky maths need no GL context; drawing calls are skipped
// without one.
#pragma once

#include "platform/array.h"
#include "render/lighting.h"

struct file_stream;

enum { FLARE_MAX_ELEMENTS = 8, LIGHTING_LINE_MAX = 1024 };

// One lens flare: 64 four-byte words (256 bytes).
struct lens_flare {
    float point[3];        // world position, or direction when vector_flag is 1
    float screen[2];       // position at distance 1 in front of the eye (each frame)
    float element_position[FLARE_MAX_ELEMENTS][2]; // g (across), h (along the centre line)
    float element_colour[FLARE_MAX_ELEMENTS][3];
    float element_size[FLARE_MAX_ELEMENTS];        // half size at distance 1
    unsigned int element_texture[FLARE_MAX_ELEMENTS];
    int element_count;     // 0..8
    int vector_flag;       // 1 direction (the sun), 0 point
    float visibility;      // 0..1, this frame
};
static_assert(sizeof(lens_flare) == 256, "a lens flare is 64 words");

extern unsigned int sky_textures[5]; // north, east, south, west, up
extern unsigned int sky_env_texture; // environment picture of the reflections
extern float lighting_fog_color[4];
extern float lighting_fog_density;   // 0 = no fog
extern growable_array flare_list;    // lens_flare records

// Resets the record and the sky, fog and flare state, then reads the file
// (a data name). Never fails: a missing file keeps the defaults and loads no
// sky picture.
void lighting_read(const char *path);
// The reading itself from an open stream (steps after the reset): keywords,
// clamping, sun normalisation, default sky pictures, GL fog. The caller
// resets first (lighting_reset) and closes the stream.
void lighting_read_stream(file_stream *stream);
// Defaults into the record, sky and environment ids 0, fog density 0, the
// flare list emptied.
void lighting_reset();
// Near plane into [1/1024, 0.875], then far plane into [near, 1048576]; a
// value that is not a number takes its default first.
void lighting_clamp_planes(lighting *l);
// Normalises the sun vector; a zero or non-finite vector becomes the
// default sun direction.
void lighting_normalise_sun(lighting *l);
// Frees and empties the flare list (track unload).
void flare_list_free();

// Sky box: the scale of the unit cube for a far plane (2886 by default,
// less when the cube's corners would lie beyond the far plane) and the
// drawing (five faces, inside the scene's camera rotation).
float sky_box_scale(float far_plane);
void sky_draw(float far_plane);

// Fog of the scene: on when the density is above 0 (set up by the read).
void lighting_fog_begin();
void lighting_fog_end();

// Flare maths. Eye coordinates of a flare for camera c and rotation r
// (row-major, columns = camera axes); 1 when it lies inside the view of half
// extents hw, hh, with its screen position at distance 1 in screen[2].
int flare_project(const lens_flare *flare, const float c[3], const float r[9], float hw, float hh, float eye[3],
                  float screen[2]);
// The window pixel of a screen position; 1 when it lies inside the window.
int flare_pixel(float x, float y, float hw, float hh, int width, int height, int *px, int *py);
// Depth-buffer value z to the linear depth 0 (near) .. 1 (far).
float flare_linear_depth(float z, float near_plane, float far_plane);
// 1 when a flare at eye depth e2 (negative in front) is not hidden by linear
// depth d.
int flare_depth_visible(const lens_flare *flare, float d, float e2);
// The fade near the view's edges: 1 well inside, 0 on the edge.
float flare_edge_fade(float x, float y, float hw, float hh);
// Draws the flares (called last by the scene renderer, modelview identity,
// depth function ALWAYS); nothing unless the lens-flare setting is on and a
// flare exists.
void render_lens_flares(const float camera[3], const float rotation[9]);
