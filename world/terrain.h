// terrain.h: the single terrain record of the loaded track (height grid, tile
// map, shading, shadows, tile physics and decals), its files, and the
// queries and deformation that everything standing on the ground uses. The
// drawing of the ground keeps its own state (render/ground.h) and takes part
// in the load, the free and the deformation through present.ground.
//
// Ground coordinates: the grid lies in the x/z plane, y up; sample column c
// is at x = c x spacing, row r at z = r x spacing. With level L the grid has
// side = 2^(L+1) + 1 samples per side and the tile map W x W = 2^L x 2^L
// cells of two by two grid cells.
//
// Triangulation: grid cell (i, j) is split along (i, j)-(i+1, j+1) when
// i + j is even and along (i+1, j)-(i, j+1) when it is odd. Height, normal
// and every contact use this split, with indices outside the grid clamped to
// the border.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/array.h"
#include "world/tileinfo.h"

struct file_stream;

enum {
    TERRAIN_LEVEL_MIN = 6,  // the ground textures' coarsest level covers a depth L-6 node
    TERRAIN_LEVEL_MAX = 12, // side 8193: every size and shift fits in an int
};

// Ground texture methods (the method terrain_load is asked for).
enum { GROUND_METHOD_NONE, GROUND_METHOD_TEXSUBIMAGE, GROUND_METHOD_COPY, GROUND_METHOD_FBO };

// The graphics fields are filled by the ground while the decals load (CPU
// image for the software method, GL textures otherwise) and stay 0 without it.
struct decal {
    unsigned char *image; // CPU image (software method only)
    int image_width, image_height;
    int texture, normal_texture, specular_texture; // 0 = none
    float x, z;                                    // world position of the centre
    float angle;                                   // radians
    float size_a, size_b;                          // feet
    float sine, cosine;                            // of the angle
    const char *name;                              // texture data name as read (interned)
};

struct terrain {
    // Grid data.
    float *heights;         // side x side, index = column + row x side
    unsigned char *shading; // side x side x 3, half the light value
    unsigned char *shadows; // side x side, 0 unshadowed .. 255 full shadow
    unsigned char *tilemap; // W x W tile indices

    // Decals (data pointer null when the track has no "decals").
    growable_array decals; // of decal

    float extent;    // spacing x 2^(L+1), feet
    float spacing;   // feet between samples
    float tile_size; // 2 x spacing

    float max_height, min_height;

    // Tile physics, TILE_MAX tiles.
    float tile_friction[TILE_MAX][TILE_POINTS];
    float tile_friction_keys[TILE_MAX][TILE_POINTS];
    float tile_roll_resist[TILE_MAX][TILE_POINTS][2];
    float tile_roll_resist_keys[TILE_MAX][TILE_POINTS];
    roost_type tile_roost[TILE_MAX][TILE_ROOST_TYPES];
    float erode_params[TILE_MAX][TILE_ERODE_PARAMS];

    int level; // L
    int side;  // samples per side

    // Tile names and transitions.
    const char *tile_texture_name[TILE_MAX]; // interned data names, null when none
    int tile_transition[TILE_MAX];
    int tile_count;

    int change_counter; // 1 after load, +1 for every deformation
    int modified;       // set by every height change
    int locked;         // while set no height changes

    // Samples whose shading is out of date after deformations (inclusive
    // column and row bounds x0, z0, x1, z1, the union of every change since
    // the last terrain_take_dirty); valid while dirty_rect_set.
    int dirty_rect[4];
    int dirty_rect_set;

    char dir[1024];                  // the folder the terrain was loaded from
    unsigned char height_digest[20]; // RIPEMD-160 of the samples as loaded
};

// The ground drawing's part in the terrain's life is present.ground
// (assets/present.h).

extern terrain track_terrain_data;
extern terrain *track_terrain; // points at track_terrain_data

// Fills the record from a track folder (a data name "@" + track folder, or a
// path). method: 1 TexSubImage (software), 2 CopyTexSubImage, 3 framebuffer
// object. 1 on success; on failure the record is freed and 0 returned.
int terrain_load(terrain *t, const char *dir, int method);

// Writes the terrain files back into the folder it was loaded from. 1 on
// success, 0 after a failure message.
int terrain_save(terrain *t);
// The files of a save, each written into folder (null: the terrain's own)
// as its name + suffix and left there for the caller to move into place: 1
// when every one was written, 0 after the failure message of the first
// that was not.
int terrain_save_staged(terrain *t, const char *folder, const char *suffix);
// How many files a save writes, and their names in order (null past them).
int terrain_save_files(terrain *t);
const char *terrain_save_file_name(int index);

// Frees everything and resets the record to the empty state.
void terrain_free(terrain *t);

// Opens dir + "/" + name; when that fails and required is set shows
// "Can't open '<path>'".
file_stream *track_open_file(const char *dir, const char *name, const char *mode, int required);

// The texture named like name with its extension (from the last '.')
// replaced by suffix (for example "_tnorm.png"); 0 when name has no '.' or
// that texture does not exist.
unsigned int texture_get_variant(const char *name, const char *suffix);

// The grid triangle under the point (u, v) in grid units (samples), split
// as the triangulation above says. (c0, r0) is its right-angle corner, (c1, r0)
// its neighbour along x and (c0, r1) its neighbour along z; the height is
// H(c0, r0) + wa (H(c1, r0) - H(c0, r0)) + wb (H(c0, r1) - H(c0, r0)).
// Every height query, whatever heights it reads, shares this split.
struct terrain_grid_triangle {
    int c0, c1, r0, r1;
    float wa, wb;
};

inline terrain_grid_triangle terrain_grid_triangle_at(float u, float v)
{
    float fi = floorf(u), fj = floorf(v);
    int i = (int)fi, j = (int)fj;
    float fu = u - fi, fv = v - fj;
    int i0, i1;
    float a;
    if ((i ^ j) & 1) {
        i0 = i;
        i1 = i + 1;
        a = fu;
    } else {
        i0 = i + 1;
        i1 = i;
        a = 1.0f - fu;
    }
    if (a + fv <= 1.0f)
        return {i0, i1, j, j + 1, a, fv};
    return {i1, i0, j + 1, j, 1.0f - a, 1.0f - fv};
}

// The height on the triangle, h(c, r) giving the heights of its corners.
template <class Heights>
inline float terrain_grid_triangle_height(const terrain_grid_triangle &tri, Heights h)
{
    float h0 = h(tri.c0, tri.r0);
    return h0 + tri.wa * (h(tri.c1, tri.r0) - h0) + tri.wb * (h(tri.c0, tri.r1) - h0);
}

// Queries. H(c, r) is the sample with each index clamped to the grid.
float terrain_sample(const terrain *t, int column, int row);
float terrain_height_at(const terrain *t, float x, float z);
float terrain_height_at_copy(const terrain *t, float x, float z);

// The upward normal of the grid triangle under (x, z), not normalised: its y
// component is spacing^2.
void terrain_triangle_normal(const terrain *t, float x, float z, float out[3]);

// The two triangles of grid cell (i, j) in world coordinates, with upward
// face normals: with e = 1 when i + j is even, else 0,
//   T1 = {(i, j), (i, j+1), (i+1, j+e)}, T2 = {(i+1, j+1), (i+1, j), (i, j+1-e)}.
// Cells outside the grid take the clamped border heights.
void terrain_cell_triangles(const terrain *t, int i, int j, float triangles[2][3][3]);

// Row-major 3x3 orientation of an object standing on the track terrain at
// (x, z) with heading angle: identity for angle >= 3.25, upright (ignoring
// the slope) for angle <= -2 pi.
void terrain_frame_at(float out[9], float x, float z, float angle);

// Adds a smooth bump of the given height (negative digs) and radius (feet)
// centred at (x, z); heights stay while the terrain is locked. The visited
// samples are marked dirty and present.ground.relight is called.
void terrain_deform(terrain *t, float x, float z, float radius, float amount);

// Adds the sample rectangle (inclusive) to the dirty rectangle.
void terrain_mark_dirty(terrain *t, int x0, int z0, int x1, int z1);

// The dirty rectangle into rect (x0, z0, x1, z1) and clears it; 0 when
// nothing is dirty.
int terrain_take_dirty(terrain *t, int rect[4]);
