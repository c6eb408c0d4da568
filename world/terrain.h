// terrain.h: the single terrain record of the loaded track (height grid, tile
// map, shading, shadows, tile physics, decals, and the state of the ground
// mesh and ground textures), its files, and the queries and deformation that
// everything standing on the ground uses.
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

#include <cstdint>

#include "platform/array.h"
#include "world/tileinfo.h"

struct file_stream;

enum {
    TERRAIN_LEVEL_MIN = 6,  // the ground textures' coarsest level covers a depth L-6 node
    TERRAIN_LEVEL_MAX = 12, // side 8193: every size and shift fits in an int
    TERRAIN_STAGING_BYTES = 4 << 20,
    TERRAIN_CENTRE_NONE = -1000000,
};

// Ground texture methods.
enum { GROUND_METHOD_NONE, GROUND_METHOD_TEXSUBIMAGE, GROUND_METHOD_COPY, GROUND_METHOD_FBO };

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

// Resumable state of the level-of-detail metric (zeroed at load).
struct terrain_metric_state {
    int pass_marker;
    int depth, column, row, row_progress, phase;
    float running_max;
    int budget;
};

struct terrain {
    // Grid data.
    float *heights;                 // side x side, index = column + row x side
    float *activation[2];           // level-of-detail activation values, double-buffered
    int *lowdetail_textures;        // n x n low-detail shading textures
    unsigned char *shading;         // side x side x 3, half the light value
    unsigned char *shadows;         // side x side, 0 unshadowed .. 255 full shadow
    unsigned char *tilemap;         // W x W tile indices
    unsigned char *refinement_bits; // (node count + 7) / 8
    unsigned char *lowdetail_dirty; // (n^2 + 7) / 8
    int *level6_state;              // (2^(L-6))^2, -1 after load

    // Decals and their bins (data pointer null when the track has no "decals").
    growable_array decals;             // of decal
    growable_array decal_bins[8][8];   // of int (decal indices)
    growable_array decal_scratch[2];   // of int

    // Ground-texture cache: rings of levels 0..5, then the level-6 cells.
    int ring_colour[6][4][4];
    int ring_normal[6][4][4];
    int ring_specular[6][4][4];
    int *level6_colour;
    int *level6_normal;
    int *level6_specular;

    int ground_texture_res;  // texels, 128 when empty
    int ground_method;       // GROUND_METHOD_*
    int framebuffer;         // framebuffer object id, 0 none
    int shaders;             // terrain shaders in use

    float extent;    // spacing x 2^(L+1), feet
    float spacing;   // feet between samples
    float tile_size; // 2 x spacing

    float camera_pos[3]; // written by the renderer and the editor every frame
    float view_dir[3];
    float lod_detail; // geometric detail

    float max_height, min_height;

    // Tile physics, TILE_MAX tiles.
    float tile_friction[TILE_MAX][TILE_POINTS];
    float tile_friction_keys[TILE_MAX][TILE_POINTS];
    float tile_roll_resist[TILE_MAX][TILE_POINTS][2];
    float tile_roll_resist_keys[TILE_MAX][TILE_POINTS];
    roost_type tile_roost[TILE_MAX][TILE_ROOST_TYPES];
    float erode_params[TILE_MAX][TILE_ERODE_PARAMS];

    float lowdetail_scale; // low-detail texture coordinate scale

    int level; // L
    int side;  // samples per side

    int texture_centre[2]; // ground-texture centre cell, TERRAIN_CENTRE_NONE when unset

    // Tile graphics.
    int tile_texture[TILE_MAX];
    unsigned char *tile_image[TILE_MAX];
    int tile_image_width[TILE_MAX];
    int tile_image_height[TILE_MAX];
    const char *tile_texture_name[TILE_MAX]; // interned data names, null when none
    int tile_transition[TILE_MAX];
    int tile_count;

    // Ground bookkeeping.
    int lowdetail_count;  // n, low-detail textures per side
    int change_counter;   // 1 after load, +1 for every deformation
    terrain_metric_state metric;
    int upload_cursor[2];

    int modified; // set by every height change
    int locked;   // while set no height changes

    // Ground mesh, per frame (render/ground.cpp).
    int ground_camera_cell[2]; // camera cell of the last ground draw, in samples
    int view_octant;           // bit 0: view x >= 0, bit 1: y >= 0, bit 2: z >= 0
    int vertices_drawn;        // ring vertices emitted by the last ground draw
    int frame_counter;         // +1 per ground draw, 1 after load; stamps dirty textures

    // Ground-texture rings (render/ground_texture.cpp): per level 0..5 and
    // slot (row x 4 + column) a ready flag and a dirty stamp (0 up to date).
    unsigned char ring_ready[6][16];
    int ring_stamp[6][16];
    int groundtex_workaround; // -1 undetermined, 0 off, 1 on (large decals in pieces)
    int groundtex_composed;   // tiles and decals composed since the last update

    char dir[1024];                // the folder the terrain was loaded from
    unsigned char height_digest[20]; // RIPEMD-160 of the samples as loaded

    // Staging buffer for texture uploads (kept last: the reset clears only
    // what lies before it).
    unsigned char staging[TERRAIN_STAGING_BYTES];
};

extern terrain track_terrain_data;
extern terrain *track_terrain; // points at track_terrain_data

// Fills the record from a track folder (a data name "@" + track folder, or a
// path). method: 1 TexSubImage (software), 2 CopyTexSubImage, 3 framebuffer
// object. 1 on success; on failure the record is freed and 0 returned.
int terrain_load(terrain *t, const char *dir, int method);

// Writes the terrain files back into the folder it was loaded from. 1 on
// success, 0 after a failure message.
int terrain_save(terrain *t);

// Frees everything and resets the record to the empty state.
void terrain_free(terrain *t);

// Opens dir + "/" + name; when that fails and required is set shows
// "Can't open '<path>'".
file_stream *track_open_file(const char *dir, const char *name, const char *mode, int required);

// The texture named like name with its extension (from the last '.')
// replaced by suffix (for example "_tnorm.png"); 0 when name has no '.' or
// that texture does not exist.
unsigned int texture_get_variant(const char *name, const char *suffix);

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
// centred at (x, z); heights stay while the terrain is locked.
void terrain_deform(terrain *t, float x, float z, float radius, float amount);
