// model.h: ".tq" models: loading, the cache with generations and level of
// detail variants, processor skinning and reflection coordinates. The
// renderer draws them (render/model_draw.h).
#pragma once

#include "platform/array.h"

struct file_stream;

// One part of a model; a model is the chain of its parts (the head part
// carries the model's generation, reflective flag and variants). One heap
// block holds the record and its arrays.
struct model_part {
    const char *name; // the model's data name (interned)
    model_part *next;
    int generation;     // head part only
    int reflective;     // head part: the model has a reflective part
    unsigned int display_list; // 0 = none
    int vertex_count, triangle_count, bone_count;
    float colour[3];
    float brightness; // 1 unless shininess < 0
    float shininess;  // -1 reflective, -2 self-lit, else lit
    float *positions; // 3 per vertex; with bones the current values, then the bind pose
    float *normals;   // likewise
    float *tangents;  // likewise
    float *texcoords; // 2 per vertex, v stored as 1 - v
    float *weights;   // 4 per vertex, null without bones
    int *bone_indices; // 4 per vertex, null without bones
    int *triangles;   // 3 per triangle, counter-clockwise
    float lod_distance;
    model_part *lod_next; // next level-of-detail variant (head parts)
};

enum {
    MODEL_MAX_VERTICES = 1 << 20,
    MODEL_MAX_TRIANGLES = 1 << 21,
    MODEL_MAX_BONES = 256, // bones a file may declare; weights only on the first 10
    MODEL_WEIGHTED_BONES = 10, // bones that may carry weights (what the GLSL programs skin)
};

extern growable_array model_cache; // model_part * (head parts)
extern int model_generation;       // advanced by the race start
extern int model_vertices_drawn, model_triangles_drawn; // frame statistics
extern int model_reflections;      // the reflections setting
extern float model_lod_scale, model_lod_bias;

// The renderer's side of the cache is present.model_compile and
// present.model_release (assets/present.h).

// Cached or loaded (with its "_lod<n>" variants); null when it cannot be
// read. Only data names are read (file_open_data_name).
model_part *model_get(const char *name);
model_part *model_load(const char *name);
// A whole model from an open stream (for tests and fuzzing).
model_part *model_read_stream(file_stream *stream, const char *name);
model_part *model_read_part(file_stream *stream, const char *name, int bone_count);

// The variant of model drawn from eye: the last variant whose distance
// (less the bias) is at most 0 or at most scale x the distance.
model_part *model_choose_lod(model_part *model, const float *eye, const float *position);

// The processor skinning of a part (its current values from the bind pose);
// nothing unless the part has weights for exactly bone_count bones. The
// renderer skips it while the GLSL programs skin.
void model_skin_cpu(model_part *part, const float *bind_origins, const float *bone_origins,
                    const float *bone_rotations, int bone_count);
// Sphere-map coordinates of the reflected view (used without shaders).
void model_reflect_texcoords(model_part *part, const float *eye, const float *position, const float *rotation);
void model_compute_tangents(model_part *part);
int model_has_reflective(const model_part *model);
// The material of a part: 1 self-lit (shininess exactly -2), 2 reflective
// (exactly -1), 0 lit; and the specular exponent of a lit part.
int model_part_material(const model_part *part);
float model_part_exponent(const model_part *part);

int model_write_pov_mesh2(const model_part *model, file_stream *stream);
const char *model_name(const model_part *part);

void model_free_parts(model_part *part);
void model_free_lods(model_part *variant);
void model_free_stale();
// Frees the whole cache (for tests and shutdown).
void model_reset();
