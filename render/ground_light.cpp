// ground_light.cpp: the ground's baked light: vertex normals, relighting of
// reshaped ground from the track's lighting record, and the low-detail
// shading textures that the GL ground-texture methods sample.
//
// The terrain record stores per sample an RGB shading value (half the light
// value) and a shadow byte (0 lit .. 255 fully shadowed). For the GL methods
// the shading also lives on the graphics card as one texture per
// 384 x 384-sample cell with a 64-sample margin: texel (i, j) of cell
// (cx, cz) shows sample (384 cx - 64 + i, 384 cz - 64 + j). With terrain
// shaders those textures hold the normal (R, B) and the light amount (G).
// Edits set a dirty bit per cell; one dirty cell is sent again per frame.
#include <cmath>
#include <cstring>

#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/texture.h"
#include "render/glcaps.h"
#include "render/ground.h"
#include "render/lighting.h"
#include "render/texture_upload.h"
#include "world/terrain.h"

// Turns the height grid into light bytes and keeps the shading textures on the graphics card in
// step with them. A relight takes a normal from the neighbours of each sample, writes the shading
// bytes and hands the rectangle to groundtex_invalidate_rect, which under the GL methods sets bits
// in lowdetail_dirty. groundtex_upload_lowdetail later clears those bits, refills the cells and
// marks the ground textures above them for another composition. Creation has to come first,
// because an upload replaces the pixels of an existing texture. Cell pictures pass through the
// shared staging buffer, so its earlier contents are lost.
enum { LOWDETAIL_CELL = 384, LOWDETAIL_MARGIN = 64, LOWDETAIL_MAX = 512 };

// ---------------------------------------------------------------------------
// Normals and relighting

void groundtex_vertex_normal(const terrain *t, int x, int z, float out[3])
{
    // The neighbours go round the sample in one direction, so entries j and j + 1 form a triangle
    // with the centre. On flat ground the first pair, (-1, -1) and (0, -1), gives the cross
    // product (0, 1, 0); reversing the order would turn the normals downwards.
    static const int offsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    float s = t->spacing;
    float c[3] = {(float)x * s, terrain_sample(t, x, z), (float)z * s};
    float p[8][3];
    for (int j = 0; j < 8; j++) {
        p[j][0] = (float)(x + offsets[j][0]) * s;
        p[j][1] = terrain_sample(t, x + offsets[j][0], z + offsets[j][1]);
        p[j][2] = (float)(z + offsets[j][1]) * s;
    }
    float sum[3] = {0, 0, 0};
    for (int j = 0; j < 8; j++) {
        const float *a = p[(j + 1) & 7], *b = p[j];
        float e1[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
        float e2[3] = {b[0] - c[0], b[1] - c[1], b[2] - c[2]};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        float length = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Dividing by the length gives every triangle the same weight whatever its area; a
        // degenerate one adds nothing.
        if (length > 0)
            for (int k = 0; k < 3; k++)
                sum[k] += n[k] / length;
    }
    // If the unit normals cancel out, the result is straight up instead of a division by zero.
    float length = sqrtf(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int k = 0; k < 3; k++)
        out[k] = length > 0 ? sum[k] / length : (k == 1 ? 1.0f : 0.0f);
}

// Coordinates beyond the grid repeat the edge sample: with a side of 1025, -64 becomes 0 and 1100
// becomes 1024.
static int groundtex_clamp_index(const terrain *t, int i)
{
    return i < 0 ? 0 : i >= t->side ? t->side - 1 : i;
}

// The sun term is the normal times the sun vector, held to 0..1 and dimmed by the shadow byte; the
// ambient term is added in full, so shadowed ground keeps it.
void groundtex_relight_sample(const terrain *t, int x, int z, unsigned char out[3])
{
    x = groundtex_clamp_index(t, x);
    z = groundtex_clamp_index(t, z);
    float n[3];
    groundtex_vertex_normal(t, x, z, n);
    const lighting &l = track_lighting;
    float d = l.sun_vector[0] * n[0] + l.sun_vector[1] * n[1] + l.sun_vector[2] * n[2];
    d = d < 0 ? 0 : d > 1 ? 1 : d;
    int shadow = t->shadows ? t->shadows[x + (size_t)z * t->side] : 0;
    float lit = d * (1.0f - (float)shadow / 255.0f);
    for (int k = 0; k < 3; k++) {
        // With sun colour 1, ambient 0.2, d = 1 and no shadow the value is 1.2 x 0.5 x 255 = 153.
        // Halving leaves room for light brighter than 1.
        float value = (l.sun_color[k] * lit + l.ambient[k]) * 0.5f * 255.0f;
        // Clamped before the conversion so that no colour overflows an int.
        out[k] = !(value > 0) ? 0 : value >= 255.0f ? 255 : (unsigned char)(int)value;
    }
}

void groundtex_relight_rect(terrain *t, int x0, int z0, int x1, int z1)
{
    if (!t->heights || !t->shading)
        return;
    // Only the samples inside both the rectangle and the grid.
    int last = t->side - 1;
    // This test has to precede the clamping, which would otherwise pull a rectangle wholly off the
    // grid onto an edge row and relight that.
    if (x0 > x1 || z0 > z1 || x1 < 0 || z1 < 0 || x0 > last || z0 > last)
        return;
    x0 = groundtex_clamp_index(t, x0);
    z0 = groundtex_clamp_index(t, z0);
    x1 = groundtex_clamp_index(t, x1);
    z1 = groundtex_clamp_index(t, z1);
    for (int z = z0; z <= z1; z++)
        for (int x = x0; x <= x1; x++)
            groundtex_relight_sample(t, x, z, t->shading + 3 * (x + (size_t)z * t->side));
    // Samples next to the rectangle are not relit, though their normals use heights inside it; a
    // caller that changed heights includes that border in its rectangle.
    groundtex_invalidate_rect(t, x0, z0, x1, z1);
}

// ---------------------------------------------------------------------------
// Low-detail textures

static int groundtex_normal_byte(float v)
{
    // Maps -1..1 to 1..255 with zero at 128; 0.5 gives 63.5, cut to 63, so 191. A value that is
    // not a number fails the first comparison and ends at 1.
    float scaled = 127.0f * v;
    int i = !(scaled > -127.0f) ? -127 : scaled > 127.0f ? 127 : (int)scaled;
    return 128 + i;
}

// Writes width x height tightly packed RGB texels, so out must hold three times that many bytes.
// Margins beyond the terrain repeat its edge samples. Without shaders t->shading must exist, as it
// is copied directly.
void groundtex_fill_lowdetail(const terrain *t, unsigned char *out, int x0, int z0, int width, int height)
{
    for (int j = 0; j < height; j++) {
        int z = groundtex_clamp_index(t, z0 + j);
        for (int i = 0; i < width; i++) {
            int x = groundtex_clamp_index(t, x0 + i);
            unsigned char *texel = out + 3 * ((size_t)j * width + i);
            size_t sample = x + (size_t)z * t->side;
            if (ground_data.shaders) {
                float n[3];
                groundtex_vertex_normal(t, x, z, n);
                texel[0] = (unsigned char)groundtex_normal_byte(n[0]);
                texel[1] = (unsigned char)(255 - (t->shadows ? t->shadows[sample] : 0));
                texel[2] = (unsigned char)groundtex_normal_byte(n[2]);
            } else {
                memcpy(texel, t->shading + 3 * sample, 3);
            }
        }
    }
}

// The smallest power of two that holds the rest of the terrain and both margins, at most 512 = 64
// + 384 + 64. At level 8, cell 0 needs 640 and gets 512, cell 1 needs 512 - 384 + 128 = 256.
// Creation, upload, dirty marking and the texture matrix all rely on this same size.
int groundtex_lowdetail_size(const terrain *t, int c)
{
    int need = (2 << t->level) - LOWDETAIL_CELL * c + 2 * LOWDETAIL_MARGIN;
    int size = 1;
    while (size < need && size < LOWDETAIL_MAX)
        size <<= 1;
    return size;
}

// Creates one texture of the cell filled from the staging buffer.
static int groundtex_lowdetail_texture(terrain *t, int cx, int cz)
{
    int w = groundtex_lowdetail_size(t, cx), h = groundtex_lowdetail_size(t, cz);
    groundtex_fill_lowdetail(t, ground_data.staging, LOWDETAIL_CELL * cx - LOWDETAIL_MARGIN,
                             LOWDETAIL_CELL * cz - LOWDETAIL_MARGIN, w, h);
    return (int)texture_create_single(ground_data.staging, w, h, 3);
}

int groundtex_create_lowdetail(terrain *t)
{
    int n = ground_data.lowdetail_count;
    if (n <= 0) {
        msg_print("Error creating low LOD textures");
        return 0;
    }
    if (!ground_data.lowdetail_textures)
        ground_data.lowdetail_textures = (int *)mem_xcalloc((size_t)n * n, sizeof(int));
    if (glcaps_context_current())
        for (int cz = 0; cz < n; cz++)
            for (int cx = 0; cx < n; cx++)
                ground_data.lowdetail_textures[cz * n + cx] = groundtex_lowdetail_texture(t, cx, cz);
    // Each cell was just filled from the current data, so no earlier dirty bit needs an upload.
    memset(ground_data.lowdetail_dirty, 0, (size_t)(n * n + 7) / 8);
    ground_data.upload_cursor[1] = 0;
    return 1;
}

void groundtex_free_lowdetail(terrain *)
{
    if (!ground_data.lowdetail_textures)
        return;
    int n = ground_data.lowdetail_count;
    if (glcaps_context_current()) {
        for (int i = 0; i < n * n; i++)
            if (ground_data.lowdetail_textures[i]) {
                GLuint id = (GLuint)ground_data.lowdetail_textures[i];
                glDeleteTextures(1, &id);
            }
    }
    // The array itself stays allocated; groundtex_create_lowdetail reuses it when it is not null.
    memset(ground_data.lowdetail_textures, 0, sizeof(int) * (size_t)n * n);
}

int groundtex_upload_lowdetail(terrain *t, int count)
{
    if (ground_data.ground_method != GROUND_METHOD_COPY && ground_data.ground_method != GROUND_METHOD_FBO)
        return 0;
    int n = ground_data.lowdetail_count;
    if (n <= 0 || !ground_data.lowdetail_dirty || !ground_data.lowdetail_textures)
        return 0;
    int cells = n * n;
    int gl = glcaps_context_current();
    int sent = 0;
    int &cursor = ground_data.upload_cursor[1];
    // The cursor persists between calls, so cells take turns; it restarts when it no longer fits
    // the grid.
    if (cursor < 0 || cursor >= cells)
        cursor = 0;
    for (int look = 0; look < cells && sent < count; look++) {
        int cell = cursor;
        cursor = cursor + 1 >= cells ? 0 : cursor + 1;
        unsigned char &bits = ground_data.lowdetail_dirty[cell >> 3];
        if (!(bits & (1 << (cell & 7))))
            continue;
        bits = (unsigned char)(bits & ~(1 << (cell & 7)));
        int cx = cell % n, cz = cell / n;
        float x0 = (float)(LOWDETAIL_CELL * cx), z0 = (float)(LOWDETAIL_CELL * cz);
        // The ground textures are marked now, not at the edit, so that they are composed from the
        // new shading. This also happens without a GL context.
        groundtex_mark_rect(t, x0, z0, x0 + (float)LOWDETAIL_CELL, z0 + (float)LOWDETAIL_CELL);
        int w = groundtex_lowdetail_size(t, cx), h = groundtex_lowdetail_size(t, cz);
        if (gl && ground_data.lowdetail_textures[cell]) {
            groundtex_fill_lowdetail(t, ground_data.staging, LOWDETAIL_CELL * cx - LOWDETAIL_MARGIN,
                                     LOWDETAIL_CELL * cz - LOWDETAIL_MARGIN, w, h);
            glBindTexture(GL_TEXTURE_2D, (GLuint)ground_data.lowdetail_textures[cell]);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            // Replaces level 0 in place, which requires w and h to equal the size the texture was
            // created with.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, ground_data.staging);
        }
        sent++;
    }
    if (gl)
        glBindTexture(GL_TEXTURE_2D, 0);
    return sent;
}
