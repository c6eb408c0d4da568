// ground.h: drawing the terrain: the level-of-detail ground mesh
// (ground.cpp), the synthesised ground textures and the decal bins
// (ground_texture.cpp), and the ground lighting with its low-detail shading
// textures (ground_light.cpp). The terrain record (world/terrain.h) holds
// the world data; everything the drawing keeps lives in ground_data, for the
// terrain record loaded last, and the terrain reaches the ground through the
// hooks that ground_attach_terrain_hooks sets. Every GL call is skipped when
// no GL context is current, so the maths runs headless.
//
// Quadtree nodes: depth d (0 = root .. L), position (x, z), 0 <= x, z < 2^d.
// Half size h = 2^(L-d) samples; the node spans samples 2xh .. 2(x+1)h on
// both axes, its centre is ((2x+1)h, (2z+1)h). Index offset(d) + x + (z << d)
// with offset(d) = (4^d - 1) / 3.
#pragma once

#include "platform/array.h"
#include "world/tileinfo.h"

struct terrain;
struct decal;

enum {
    GROUND_STAGING_BYTES = 4 << 20,
    GROUND_CENTRE_NONE = -1000000,
};

// Resumable state of the level-of-detail metric (zeroed at load).
struct ground_metric_state {
    int pass_marker;
    int depth, column, row, row_progress, phase;
    float running_max;
    int budget;
};

struct ground_state {
    float *activation[2];           // level-of-detail activation values, double-buffered
    int *lowdetail_textures;        // n x n low-detail shading textures
    unsigned char *refinement_bits; // (node count + 7) / 8
    unsigned char *lowdetail_dirty; // (n^2 + 7) / 8
    int *level6_state;              // (2^(L-6))^2, -1 after load

    // Decal bins (set up when the track has "decals").
    growable_array decal_bins[8][8]; // of int (decal indices)
    growable_array decal_scratch[2]; // of int

    // Ground-texture cache: rings of levels 0..5, then the level-6 cells.
    int ring_colour[6][4][4];
    int ring_normal[6][4][4];
    int ring_specular[6][4][4];
    int *level6_colour;
    int *level6_normal;
    int *level6_specular;

    int ground_texture_res; // texels, 128 when empty
    int ground_method;      // GROUND_METHOD_*
    int framebuffer;        // framebuffer object id, 0 none
    int shaders;            // terrain shaders in use

    float camera_pos[3]; // written by the renderer and the editor every frame
    float view_dir[3];
    float lod_detail; // geometric detail

    float lowdetail_scale; // low-detail texture coordinate scale

    int texture_centre[2]; // ground-texture centre cell, GROUND_CENTRE_NONE when unset

    // Tile graphics: with the software method the CPU image, else the GL texture.
    int tile_texture[TILE_MAX];
    unsigned char *tile_image[TILE_MAX];
    int tile_image_width[TILE_MAX];
    int tile_image_height[TILE_MAX];

    int lowdetail_count; // n, low-detail textures per side
    ground_metric_state metric;
    int upload_cursor[2];

    // Ground mesh, per frame (ground.cpp).
    int ground_camera_cell[2]; // camera cell of the last ground draw, in samples
    int view_octant;           // bit 0: view x >= 0, bit 1: y >= 0, bit 2: z >= 0
    int vertices_drawn;        // ring vertices emitted by the last ground draw
    int frame_counter;         // +1 per ground draw, 1 after load; stamps dirty textures

    // Ground-texture rings (ground_texture.cpp): per level 0..5 and slot
    // (row x 4 + column) a ready flag and a dirty stamp (0 up to date).
    unsigned char ring_ready[6][16];
    int ring_stamp[6][16];
    int groundtex_workaround; // -1 undetermined, 0 off, 1 on (large decals in pieces)
    int groundtex_composed;   // tiles and decals composed since the last update

    // Staging buffer for texture uploads (kept last: the reset clears only
    // what lies before it).
    unsigned char staging[GROUND_STAGING_BYTES];
};

extern ground_state ground_data;

// Sets the hooks of present.ground (assets/present.h) so that loading,
// freeing and deforming the terrain build, free and relight the ground.
// Once, at start-up, before any terrain is loaded.
void ground_attach_terrain_hooks();

// Settings read by the ground code (start-up and the command line set them).
extern float ground_lod_detail;  // geometric detail, 0.125 / "Ground Geometric Detail"
extern int ground_finest_level;  // finest ring level built and drawn (0..6)
extern int ground_texture_size;  // ground texture resolution, 32 << choice
extern int ground_use_shaders;   // terrain shaders chosen and built
extern int ground_use_mipmaps;   // "Enable Ground Mipmaps"

// ---------------------------------------------------------------------------
// Mesh (ground.cpp)

enum { GROUND_STEP_BUDGET = 8000, GROUND_FULL_BUDGET = 2147483647 };

// Advances the activation metric by at most budget sample visits. 1 when the
// values are current, 0 when the budget ran out (the pass resumes next call).
int ground_update_metric(terrain *t, int budget);
// Per frame: the metric with GROUND_STEP_BUDGET, then one low-detail upload.
void ground_update_step(terrain *t);
// After a track change or a large edit: the metric to the end, one
// low-detail upload, and every ground-texture ring re-centred.
void ground_update_full(terrain *t);

// Draws the ground for the camera stored in ground_data (inside the
// scene, depth function ALWAYS, depth writes on). Without a GL context it
// still marks the nodes and counts the vertices.
void ground_draw(terrain *t);

inline int ground_node_offset(int depth) { return (int)(((1LL << (2 * depth)) - 1) / 3); }
inline int ground_node_index(int depth, int x, int z) { return ground_node_offset(depth) + x + (z << depth); }
int ground_node_count(const terrain *t);
int ground_node_active(const terrain *t, int depth, int x, int z); // 0 outside the grid

// Marks the active nodes for the stored camera (the start of ground_draw).
void ground_mark(terrain *t);

// One fan as the drawing emits it: the centre, then the ring vertices.
struct ground_fan {
    int depth, x, z;     // the node
    int level;           // ground-texture level 0..6
    int texture;         // colour texture id (0 when none)
    int count;           // vertices, centre included (at most 10)
    int sample[10][2];   // sample column and row of each vertex
    float vertex[10][3]; // world position
    float texcoord[10][2];
};
typedef void (*ground_fan_sink)(const ground_fan *fan, void *user);

// Walks the marked tree back to front (as ground_draw does after marking)
// and hands every fan to sink; returns the ring vertices emitted.
int ground_walk(terrain *t, ground_fan_sink sink, void *user);

// The ground-texture level and slot a node is drawn with (level 6: index of
// the level-6 texture; else the ring slot).
void ground_texture_choice(const terrain *t, int depth, int x, int z, int *level, int *slot);

// ---------------------------------------------------------------------------
// Ground textures and decals (ground_texture.cpp)

// Textures composed since start (every method, with or without GL) and the
// last one: level, tile x, tile z.
extern int groundtex_builds;
extern int groundtex_last_build[3];

// The graphics of a tile or decal texture name: with the software method (1)
// the CPU image (RGBA with its chain) and its size, else the GL texture.
// 1 when found.
int groundtex_load_graphics(int method, const char *name, int *texture, unsigned char **image, int *width,
                            int *height);

// Ring origin of level k (in level-k tiles) for a camera cell coordinate.
int groundtex_ring_origin(const terrain *t, int k, int cell);

// Terrain load: chooses the method (1 software, 2 copy, 3 framebuffer
// object) for the requested one and reports it; sets resolution and the
// shaders flag.
void groundtex_choose_method(terrain *t, int requested);
// Terrain load: placeholders for every cache texture (GL only), ring ready
// flags 0, level-6 states -1, and the tiles' and decals' graphics.
void groundtex_create_cache(terrain *t);
// Terrain free: deletes the cache's GL objects (ring, level-6 textures and
// the framebuffer object).
void groundtex_free_cache(terrain *t);

int groundtex_create_placeholder(terrain *t, int square, int brightness);
// Fills an RGB image of res x res in squares of the given size (white where
// (column / size) xor (row / size) is odd), scaled by brightness / 255.
void groundtex_placeholder_pixels(unsigned char *rgb, int res, int square, int brightness);

// Per frame, after the camera is stored: builds what is missing, otherwise
// refreshes the texture dirty the longest.
void groundtex_update(terrain *t);

// Software compositor: the n x n tile cells at tile origin (tx, tz) with
// tiles, decals and shading into res x res RGB pixels. Returns the number of
// decals drawn.
int groundtex_compose_pixels(terrain *t, int tx, int tz, int n, int res, unsigned char *rgb);

// Marks every cache texture meeting the sample rectangle dirty.
void groundtex_mark_rect(terrain *t, float x0, float z0, float x1, float z1);
// After terrain edits (samples, inclusive).
void groundtex_invalidate_rect(terrain *t, int x0, int z0, int x1, int z1);

void decal_bin_insert(terrain *t, int index);
void decal_bin_remove(terrain *t, int index);
void decal_bins_rebuild(terrain *t);
// Sorted, duplicate-free decal indices of the bins meeting the world
// rectangle; *count receives their number (null and 0 without decals).
const int *decal_query_rect(terrain *t, float x0, float z0, float x1, float z1, int *count);

// The number of sub-quads per side a decal of size a is drawn with when the
// large-decal workaround is on (1 when a <= 256).
int groundtex_decal_pieces(float size_a);

// ---------------------------------------------------------------------------
// Ground lighting (ground_light.cpp)

void groundtex_vertex_normal(const terrain *t, int x, int z, float out[3]);
void groundtex_relight_sample(const terrain *t, int x, int z, unsigned char out[3]);
void groundtex_relight_rect(terrain *t, int x0, int z0, int x1, int z1);
void groundtex_fill_lowdetail(const terrain *t, unsigned char *out, int x0, int z0, int width, int height);
// Texture size per axis of low-detail cell c (0..n-1).
int groundtex_lowdetail_size(const terrain *t, int c);
// Terrain load (GL methods): creates and fills the n x n low-detail textures.
int groundtex_create_lowdetail(terrain *t);
void groundtex_free_lowdetail(terrain *t);
// Re-uploads up to count dirty low-detail cells; returns how many were sent.
int groundtex_upload_lowdetail(terrain *t, int count);
