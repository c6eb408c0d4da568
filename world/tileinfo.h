// tileinfo.h: the ground tiles of a track: friction and rolling-resistance
// curves, roost types, erosion parameters, textures and transition codes.
// The tables themselves live in the terrain record (world/terrain.h).
#pragma once

#include <cstdint>

struct terrain;
struct file_stream;

enum {
    TILE_MAX = 256,        // tiles per track
    TILE_POINTS = 8,       // friction and rolling-resistance points per tile
    TILE_ROOST_TYPES = 4,  // roost types per tile
    TILE_ERODE_PARAMS = 8, // erosion parameters per tile
};

// Order of the erosion parameters in erode_params.
enum {
    ERODE_DEPTH,
    ERODE_LOWER,
    ERODE_UPPER,
    ERODE_DISPLACEMENT,
    ERODE_RADIUS,
    ERODE_MAX_SLOPE,
    ERODE_OFF_SPEED,
    ERODE_ON_SPEED,
};

// One kind of particle a wheel throws from a tile (64 bytes).
struct roost_type {
    int mode;    // 0 none, 1 thrown debris, 2 splash
    int texture; // texture id
    float count;
    float dig;
    float slip_threshold;
    float slow_angle;
    float fast_angle;
    float slow_speed;
    float fast_speed;
    float size;
    float grow;
    float drag;
    float vscale;
    float randomize;
    uint8_t r, g, b, a;
    int8_t fade_r, fade_g, fade_b, fade_a; // colour change per tick
};
static_assert(sizeof(roost_type) == 64, "roost_type is a 64-byte record");

// The lowest key a friction or rolling-resistance point may have (2^-20).
constexpr float tileinfo_min_key = 0.00000095367431640625f;

// Reads a "tileinfo" stream into the terrain's tile tables and tile count.
// Problems are warnings; always returns 1.
int tileinfo_read(terrain *t, file_stream *stream);

// The transition code of a stored tile name against the stored names of all
// tiles (entries may be null); -1 when the name is not a transition name.
int tileinfo_transition_code(const char *name, const char *const *names, int count);

// The name a tile is known by in the transition codes: the texture name
// without a leading '@', from its last '/' on (the '/' kept), or the whole
// name when it has no '/'. Points into the given text.
const char *tileinfo_stored_name(const char *texture_name);

// Defaults shared with the legacy "texturelist":
// a roost type with mode 0 and the default values,
void tileinfo_default_roost(roost_type *roost);
// every table entry of one tile at its default (no roost active, plain
// transition code, no texture name),
void tileinfo_default_tile(terrain *t, int tile);
// and the transition codes of tiles 0..tile_count-1 from their names.
void tileinfo_compute_transitions(terrain *t);

// 1 when a friction coefficient and a rolling-resistance pair (lbf) lie
// within what a track can mean: friction 0..100, resistance 0..1000.
int tileinfo_point_in_bounds(float friction, float roll_a, float roll_b);

// Reads up to count numbers, each after optional blank space, as the
// program's "%f" reads them (no "inf", "nan" or hexadecimal forms); returns
// how many were read and, when end is given, where reading stopped.
int tileinfo_scan_floats(const char *text, float *out, int count, const char **end);

// 1 when the texture data name of a tile or a decal names an existing data
// file (the ground loads its graphics).
int tileinfo_texture_exists(const char *name);
