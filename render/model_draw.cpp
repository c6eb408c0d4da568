// model_draw.cpp: drawing models. Parts are drawn from their display list
// when they have one, else from client arrays, or vertex by vertex with
// --novertexarrays. With the GLSL programs the tangents, bone weights and
// bone indices go in as texture coordinates of units 1, 2 and 3.
#include "render/model_draw.h"

#include "assets/present.h"
#include "render/glcaps.h"
#include "render/shader.h"

// Turns a model's list of parts into GL calls in two passes: model_draw takes the lit and self-lit
// parts, model_draw_reflective the parts whose shininess is exactly -1. Both choose a level of
// detail, hand over the bones, set the material or colour of a part, skin it on the processor when
// the programs are off, and end in model_draw_part, which picks one of three ways to send the
// triangles. Display lists are made and freed through the two callbacks that model_draw_attach
// installs, and model_draw_arrays records them.
static_assert((int)MODEL_WEIGHTED_BONES == (int)SHADER_MAX_BONE, "the programs skin every bone a model may weight");

// Parts whose arrays never change between frames go into a display list:
// with the programs every part (they skin and reflect on the card), without
// them only the unskinned lit parts.
static void model_draw_compile(model_part *part)
{
    // A list freezes the arrays as they are now. Without the programs model_skin_cpu and
    // model_reflect_texcoords work on a part before each draw, so a part with bones or a negative
    // shininess must stay out of a list.
    if (!(render_use_shaders || (part->bone_count == 0 && part->shininess >= 0.0f)))
        return;
    if (!glcaps_context_current())
        return;
    part->display_list = glGenLists(1);
    // glGenLists gives 0 on failure; the part then has no list and model_draw_part sends its
    // arrays instead.
    if (!part->display_list)
        return;
    glNewList(part->display_list, GL_COMPILE);
    // Client state calls run at once and are not recorded, while glDrawElements copies the array
    // contents into the list, so the list does not depend on the arrays afterwards.
    model_draw_arrays(part);
    glEndList();
}

static void model_draw_release(model_part *part)
{
    if (glcaps_context_current())
        glDeleteLists(part->display_list, 1);
}

void model_draw_attach()
{
    present.model_compile = model_draw_compile;
    present.model_release = model_draw_release;
}

void model_draw_arrays(model_part *part)
{
    // Units 1 to 3 need the programs and the client unit switch; without either, just the plain
    // texture coordinates go in.
    int extra = render_use_shaders && glcaps_glClientActiveTextureARB;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, part->positions);
    glNormalPointer(GL_FLOAT, 0, part->normals);
    if (extra) {
        glcaps_glClientActiveTextureARB(GL_TEXTURE1_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(3, GL_FLOAT, 0, part->tangents);
        if (part->weights) {
            glcaps_glClientActiveTextureARB(GL_TEXTURE2_ARB);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(4, GL_FLOAT, 0, part->weights);
            glcaps_glClientActiveTextureARB(GL_TEXTURE3_ARB);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(4, GL_INT, 0, part->bone_indices);
        }
        // The pointer and enable calls act on the selected client unit, so unit 0 must be selected
        // again before the ordinary texture coordinates are set.
        glcaps_glClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, part->texcoords);
    glDrawElements(GL_TRIANGLES, part->triangle_count * 3, GL_UNSIGNED_INT, part->triangles);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (extra) {
        // Mirrors what was enabled above: units 1, 2 and 3 for a part with weights, unit 1 alone
        // for one without. A unit left enabled would make the next draw read this part's arrays.
        int units = part->weights ? 3 : 1;
        for (int u = 1; u <= units; u++) {
            glcaps_glClientActiveTextureARB(GL_TEXTURE0_ARB + u);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        glcaps_glClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void model_draw_immediate(model_part *part)
{
    // All three entry points must be there, since a part with weights uses each of them; if one is
    // missing the extra attributes are left out altogether.
    int extra = render_use_shaders && glcaps_glMultiTexCoord3fvARB && glcaps_glMultiTexCoord4fvARB &&
                glcaps_glMultiTexCoord4ivARB;
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < part->triangle_count * 3; i++) {
        int v = part->triangles[i];
        if (extra) {
            glcaps_glMultiTexCoord3fvARB(GL_TEXTURE1_ARB, part->tangents + v * 3);
            if (part->weights) {
                glcaps_glMultiTexCoord4fvARB(GL_TEXTURE2_ARB, part->weights + v * 4);
                glcaps_glMultiTexCoord4ivARB(GL_TEXTURE3_ARB, part->bone_indices + v * 4);
            }
        }
        glNormal3fv(part->normals + v * 3);
        glTexCoord2fv(part->texcoords + v * 2);
        // The position goes last because glVertex emits the vertex with the normal and coordinates
        // current at that moment.
        glVertex3fv(part->positions + v * 3);
    }
    glEnd();
}

void model_draw_part(model_part *part)
{
    // Counted per draw, whichever way the part is sent; render_scene sets both totals to 0 at the
    // start of a frame.
    model_vertices_drawn += part->vertex_count;
    model_triangles_drawn += part->triangle_count;
    if (part->display_list)
        glCallList(part->display_list);
    else if (render_no_vertex_arrays)
        model_draw_immediate(part);
    else
        model_draw_arrays(part);
}

void model_draw_wireframe(model_part *part)
{
    // Triangle t uses indices 3t to 3t + 2, so t = 2 reads 6, 7 and 8. An edge shared by two
    // triangles is drawn twice.
    for (int t = 0; t < part->triangle_count; t++) {
        glBegin(GL_LINE_LOOP);
        for (int k = 0; k < 3; k++)
            glVertex3fv(part->positions + part->triangles[t * 3 + k] * 3);
        glEnd();
    }
}

void model_draw(model_part *model, const float *eye, const float *position, const float * /*rotation*/,
                const float *bind_origins, const float *bone_origins, const float *bone_rotations, int bone_count)
{
    if (!model || !glcaps_context_current())
        return;
    model_part *chosen = model_choose_lod(model, eye, position);
    // The bones go in once, before the first part, and serve the whole list of parts; the static
    // variants pass a count of 0 and null arrays.
    shader_set_bones(bone_count, bind_origins, bone_origins, bone_rotations);
    static const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    for (model_part *part = chosen; part; part = part->next) {
        // This ends the loop rather than skipping the part, so lit parts must stand before the
        // first reflective one in the list to be drawn.
        if (part->shininess == -1.0f)
            break;
        int self_lit = model_part_material(part) == 1;
        float saved_model_ambient[4], saved_light_ambient[4];
        if (self_lit) {
            // The part's colour lights it and nothing else; the frame's
            // lighting comes back afterwards.
            glGetFloatv(GL_LIGHT_MODEL_AMBIENT, saved_model_ambient);
            glGetLightfv(GL_LIGHT0, GL_AMBIENT, saved_light_ambient);
            const float colour[4] = {part->colour[0], part->colour[1], part->colour[2], 1.0f};
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
            glLightfv(GL_LIGHT0, GL_AMBIENT, colour);
            glMaterialfv(GL_FRONT, GL_DIFFUSE, black);
            glMaterialfv(GL_FRONT, GL_SPECULAR, black);
            glMaterialf(GL_FRONT, GL_SHININESS, 1.0f);
        } else {
            const float specular[4] = {part->colour[0], part->colour[1], part->colour[2], 1.0f};
            float exponent = model_part_exponent(part);
            glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
            // The fixed pipeline accepts a shininess up to 128 and rejects a larger one with an
            // error, which would leave the previous part's value in force.
            glMaterialf(GL_FRONT, GL_SHININESS, exponent < 128.0f ? exponent : 128.0f);
        }
        // Must come before the draw, which reads the skinned arrays.
        if (part->weights && !render_use_shaders)
            model_skin_cpu(part, bind_origins, bone_origins, bone_rotations, bone_count);
        model_draw_part(part);
        if (self_lit) {
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, saved_model_ambient);
            glLightfv(GL_LIGHT0, GL_AMBIENT, saved_light_ambient);
            // Diffuse goes back to white because the other branch does not set it; specular and
            // shininess need no restoring, as that branch sets both.
            glMaterialfv(GL_FRONT, GL_DIFFUSE, white);
        }
    }
}

void model_draw_reflective(model_part *model, const float *eye, const float *position, const float *rotation,
                           const float *bind_origins, const float *bone_origins, const float *bone_rotations,
                           int bone_count)
{
    if (!model || !glcaps_context_current())
        return;
    model_part *chosen = model_choose_lod(model, eye, position);
    shader_set_bones(bone_count, bind_origins, bone_origins, bone_rotations);
    for (model_part *part = chosen; part; part = part->next) {
        if (part->shininess != -1.0f)
            continue;
        glColor4f(part->brightness * part->colour[0], part->brightness * part->colour[1],
                  part->brightness * part->colour[2], 1.0f);
        if (part->weights && !render_use_shaders)
            model_skin_cpu(part, bind_origins, bone_origins, bone_rotations, bone_count);
        // The reflection depends on the eye and the model's frame, so the texture coordinates are
        // worked out again for each draw.
        if (!render_use_shaders)
            model_reflect_texcoords(part, eye, position, rotation);
        model_draw_part(part);
    }
}

void model_draw_static(model_part *model, const float *eye, const float *position, const float *rotation)
{
    model_draw(model, eye, position, rotation, nullptr, nullptr, nullptr, 0);
}

void model_draw_reflective_static(model_part *model, const float *eye, const float *position,
                                  const float *rotation)
{
    model_draw_reflective(model, eye, position, rotation, nullptr, nullptr, nullptr, 0);
}
