// model_draw.h: drawing ".tq" models (assets/model.h) with the fixed
// pipeline or the GLSL programs, and the display lists of the parts that
// never change.
#pragma once

#include "assets/model.h"

// Fills the door's model_compile and model_release (assets/present.h);
// start-up calls it when it fills the door. No display list is made before
// a context is current. Calling it again changes nothing.
void model_draw_attach();

// Drawing. eye: the camera position; rotation: 9 numbers r[0..8] of the
// model's frame (the caller has already set the modelview). Bones: bind
// origins and current origins (3 floats each) and rotations (9 each).
// Nothing without a current context.
void model_draw(model_part *model, const float *eye, const float *position, const float *rotation,
                const float *bind_origins, const float *bone_origins, const float *bone_rotations, int bone_count);
void model_draw_reflective(model_part *model, const float *eye, const float *position, const float *rotation,
                           const float *bind_origins, const float *bone_origins, const float *bone_rotations,
                           int bone_count);
void model_draw_static(model_part *model, const float *eye, const float *position, const float *rotation);
void model_draw_reflective_static(model_part *model, const float *eye, const float *position,
                                  const float *rotation);
void model_draw_part(model_part *part);
void model_draw_arrays(model_part *part);
void model_draw_immediate(model_part *part);
void model_draw_wireframe(model_part *part);
