// shader.h: the seven built-in GLSL programs (ARB shader objects) and the
// slot table that drawing code selects them by. Slot 0 is the fixed-function
// pipeline.
#pragma once

enum {
    SHADER_FIXED = 0,
    SHADER_LIT = 1,
    SHADER_ENV = 2,
    SHADER_NORM_LIT = 3,
    SHADER_NORM_ENV = 4,
    SHADER_NORM_SPEC_LIT = 5,
    SHADER_TERRAIN_NORMALS = 6,
    SHADER_TERRAIN = 7,
    SHADER_SLOTS = 8,
    SHADER_MAX_BONE = 10, // the programs' MAX_BONE
};

// One slot: its objects and cached uniform locations (-1 until looked up).
struct shader_slot {
    unsigned int program, vertex_shader, fragment_shader;
    int locations_known;
    int loc_nbones, loc_bone_c, loc_bone_t, loc_bone_r;
};

extern shader_slot shader_table[SHADER_SLOTS];
extern int shader_current;  // the slot in use
extern int shader_switches; // program changes this frame (the renderer resets it)

// 1 while the renderer draws with the programs: the result of shader_init,
// which start-up calls only when the driver qualifies (shader_supported).
// Whoever sets it also hands it down to statue_use_maps (world/statue.h).
extern int render_use_shaders;

// 1 when models and the ground are drawn vertex by vertex rather than from
// client arrays (--novertexarrays).
extern int render_no_vertex_arrays;

// 1 when the driver has fragment and vertex shaders and at least 4 texture
// units (read from the capability probe).
int shader_supported();

// Builds all seven programs; 1 when all were built, else 0 with nothing
// left built (the failure is logged with the driver's info log). Leaves
// slot 0 current.
int shader_init();

// Start-up: builds the programs when the driver qualifies and the
// use_shader setting is on; render_use_shaders is the result (0 means the
// fixed-function pipeline everywhere).
int shader_startup(int use_shader_setting);

// Makes the slot current unless it already is; slots above 7 are ignored.
void shader_use(int slot);

// Loads the camera rotation (row-major 3x3, camera to world) as "envmat"
// into the two reflection programs, then selects slot 0.
void shader_set_envmat(const float *rotation);

// Only while slot 1..7 is current: nbones = count and, for count > 0, the
// first count bone centres and translations (3 floats each) and rotations
// (9 floats each, the same numbers the processor skinning uses). count is
// limited to SHADER_MAX_BONE.
void shader_set_bones(int count, const float *bone_c, const float *bone_t, const float *bone_r);

// Deletes every program and resets the table (also used on failure).
void shader_shutdown();

// The source texts of one slot (1..7), for tests; null outside.
const char *shader_vertex_source(int slot);
const char *shader_fragment_source(int slot);
const char *shader_name(int slot);
// Replaces the fragment source of a slot (null restores the built-in one);
// lets tests make one build fail.
void shader_replace_fragment_for_tests(int slot, const char *source);
