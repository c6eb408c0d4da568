// statue_draw.cpp: drawing the track's statues (start gates included) in two
// passes: lit with each statue's colour texture (and, with shaders, its
// normal and specular maps), then additive with the environment picture for
// models that have a reflective layer. Textures and programs change only
// when they differ from the previous statue's. The only state written is the
// facing rotation of statues that turn toward the camera.

#include <GL/gl.h>

#include <cmath>

#include "render/glcaps.h"
#include "render/model_draw.h"
#include "render/scene.h"
#include "render/shader.h"
#include "render/sky.h"
#include "world/statue.h"

int statue_within_detail(float distance_squared, float model_detail)
{
    if (model_detail > 10)
        return 1;
    float limit = 20 * model_detail * model_detail;
    return !(distance_squared > limit * limit);
}

int statue_face_camera(statue *s, const float camera[3])
{
    float b = s->face_camera_distance;
    if (b == 0)
        return 0;
    float d[3] = {camera[0] - s->x, camera[1] - s->y, camera[2] - s->z};
    float distance = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(distance * model_lod_scale > fabsf(b - model_lod_bias)))
        return 0;
    float h = sqrtf(d[0] * d[0] + d[2] * d[2]);
    if (!(h > 1e-6f))
        return 0; // straight above: keep the last facing
    // Columns: x toward the camera's right, y up, z toward the camera.
    float x[3] = {d[2] / h, 0, -d[0] / h}, z[3] = {d[0] / h, 0, d[2] / h};
    for (int i = 0; i < 3; i++) {
        s->rotation[i * 3 + 0] = x[i];
        s->rotation[i * 3 + 1] = i == 1 ? 1.0f : 0.0f;
        s->rotation[i * 3 + 2] = z[i];
    }
    return 1;
}

void statue_draw(statue *s, const float camera[3], int reflective)
{
    float dx = camera[0] - s->x, dy = camera[1] - s->y, dz = camera[2] - s->z;
    if (!statue_within_detail(dx * dx + dy * dy + dz * dz, (float)render_config.model_detail))
        return;
    statue_face_camera(s, camera);
    if (!glcaps_context_current())
        return;
    const float *r = s->rotation;
    const float position[3] = {s->x, s->y, s->z};
    const float m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, 0, 0, 0, 1};
    glPushMatrix();
    glTranslatef(s->x, s->y, s->z);
    glMultMatrixf(m);
    glColor4f(1, 1, 1, 1);
    if (reflective)
        model_draw_reflective_static(s->model, camera, position, r);
    else
        model_draw_static(s->model, camera, position, r);
    glPopMatrix();
}

static void statue_active_unit(int unit)
{
    if (glcaps_multitexture && glcaps_glActiveTextureARB)
        glcaps_glActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

// Binds a map on a unit (texturing on there when non-zero, off when zero).
static void statue_bind_unit(int unit, unsigned int texture)
{
    statue_active_unit(unit);
    if (texture)
        glEnable(GL_TEXTURE_2D);
    else
        glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    render_texture_binds++;
    statue_active_unit(0);
}

void statue_draw_all(const float camera[3])
{
    if (!glcaps_context_current())
        return;
    statue *all = (statue *)statues.data;
    int count = statues.count;

    // 1. Material and state.
    const float material[4] = {1, 1, 1, render_draw_alpha};
    glMaterialfv(GL_FRONT, GL_AMBIENT, material);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, material);
    if (render_use_shaders)
        shader_use(SHADER_LIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    // 2. Lit pass.
    unsigned int colour = 0, normal = 0, specular = 0;
    int first = 1;
    for (int i = 0; i < count; i++) {
        statue *s = &all[i];
        if (!s->model || !s->texture)
            continue;
        if (first || s->texture != colour) {
            glBindTexture(GL_TEXTURE_2D, s->texture);
            render_texture_binds++;
            colour = s->texture;
        }
        if (render_use_shaders) {
            if (s->normal_map != normal) {
                statue_bind_unit(1, s->normal_map);
                normal = s->normal_map;
            }
            if (s->specular_map != specular) {
                statue_bind_unit(2, s->specular_map);
                specular = s->specular_map;
            }
            shader_use(specular ? SHADER_NORM_SPEC_LIT : normal ? SHADER_NORM_LIT : SHADER_LIT);
        }
        first = 0;
        statue_draw(s, camera, 0);
    }

    // 3. Empty the map units again.
    if (render_use_shaders) {
        if (specular)
            statue_bind_unit(2, 0);
        if (normal)
            statue_bind_unit(1, 0);
        specular = normal = 0;
    }

    // 4. Reflection pass.
    if (render_use_shaders)
        shader_use(SHADER_ENV);
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, sky_env_texture);
    render_texture_binds++;
    for (int i = 0; i < count; i++) {
        statue *s = &all[i];
        if (!s->model || !s->texture || !model_has_reflective(s->model))
            continue;
        if (render_use_shaders) {
            if (s->normal_map != normal) {
                statue_bind_unit(1, s->normal_map);
                normal = s->normal_map;
            }
            shader_use(normal ? SHADER_NORM_ENV : SHADER_ENV);
        }
        statue_draw(s, camera, 1);
    }

    // 5. Clean up.
    if (render_use_shaders && normal)
        statue_bind_unit(1, 0);
    glDisable(GL_BLEND);
    if (render_use_shaders)
        shader_use(SHADER_FIXED);
}
