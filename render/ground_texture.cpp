// ground_texture.cpp: the synthesised ground textures and the decal bins.
//
// Sections: the method; placeholders; decal bins; marking dirty; the software
// compositor; the GL compositor; composing one texture; the per-frame update.
//
// The ground mesh draws every node with one texture in which the tile
// textures of the tile map, the decals and the baked shading are already
// combined. Level 6 covers the terrain with one texture per 64 x 64 tile
// cells; levels 5 down to 0 are rings of 4 x 4 textures around the camera,
// a level-k texture covering 2^k x 2^k tile cells. The ring of level k
// starts at tile ox = clamp(((camera cell - 2^k) >> (k+1)) - 1, 0,
// 2^(L-k) - 4); a ring slot is (row, column) relative to that origin. When
// the camera moves, the slots' texture ids rotate (textures are recycled)
// and the tiles that entered are built again, one per frame, coarser levels
// first; otherwise the texture that has been dirty the longest is
// refreshed.
//
// Methods: 1 composes on the processor into the staging buffer and uploads
// it; 2 draws into the back buffer and copies the pixels into the texture;
// 3 draws into a framebuffer object with the texture attached.
//
// Decals are indexed by an 8 x 8 grid of bins over the terrain, each a
// sorted list of decal indices without duplicates.
//
// Owns: the ring and level-6 state and the tile graphics in ground_data, the
// placeholders and the framebuffer object.
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/image.h"
#include "assets/msg.h"
#include "assets/texture.h"
#include "platform/array.h"
#include "platform/log.h"
#include "render/glcaps.h"
#include "render/ground.h"
#include "render/lighting.h"
#include "render/shader.h"
#include "world/terrain.h"

// Builds the pictures the ground is drawn with and decides when each is built again. Changes to
// decals or shading stamp the textures they meet with the current frame number. groundtex_update
// moves the rings to the camera, then composes one missing ring texture or refreshes the one with
// the oldest stamp, through either the processor path or the GL path; both lay tiles first and
// decals over them. The method must be chosen before the cache is created, because resolution,
// filtering and shader use follow from it. Ring flags and stamps belong to slots, so they have
// meaning only together with the stored texture centre.
int groundtex_builds;
int groundtex_last_build[3];

static int groundtex_min(int a, int b)
{
    return a < b ? a : b;
}

// A level-k tile spans 2^(k+1) samples, and the shift picks the origin whose ring centre lies
// nearest the camera. For k = 0 and cell 100 it is (99 >> 1) - 1 = 48: tiles 48..51 cover samples
// 96..104, with the camera in the middle. Near the terrain's edge the clamp holds the ring inside
// and the camera moves off centre.
int groundtex_ring_origin(const terrain *t, int k, int cell)
{
    int origin = ((cell - (1 << k)) >> (k + 1)) - 1;
    int high = (1 << (t->level - k)) - 4;
    if (high < 0)
        high = 0; // fewer than 4 tiles per side: the ring starts at 0
    return origin < 0 ? 0 : origin > high ? high : origin;
}

// The software method fills image, width and height and leaves texture alone; the GL methods write
// texture only. A failed image lookup leaves the outputs as they were, a failed texture lookup
// stores 0.
int groundtex_load_graphics(int method, const char *name, int *texture, unsigned char **image, int *width,
                            int *height)
{
    if (!name)
        return 0;
    if (method == GROUND_METHOD_TEXSUBIMAGE) {
        unsigned char *pixels = nullptr;
        int w = 0, h = 0;
        if (!image_get(name, &pixels, &w, &h))
            return 0;
        *image = pixels;
        *width = w;
        *height = h;
        return 1;
    }
    *texture = (int)texture_get(name);
    return *texture != 0;
}

// ---------------------------------------------------------------------------
// Method

// 1 when the window's drawable is at least res x res (the copy method reads
// the back buffer; smaller windows would give undefined pixels).
static int groundtex_window_fits(int res)
{
    // Without a current GL window there is nothing to measure and the answer is no.
    SDL_Window *window = SDL_GL_GetCurrentWindow();
    if (!window)
        return 0;
    int w = 0, h = 0;
    // The drawable size is in pixels, which on high-density displays differs from the window size.
    SDL_GL_GetDrawableSize(window, &w, &h);
    return w >= res && h >= res;
}

// Creates just the object's name; the texture to draw into is attached for each composition. The
// result is 0 when the extension or the context is absent.
static int groundtex_make_framebuffer()
{
    if (!glcaps_framebuffer_object || !glcaps_context_current() || !glcaps_glGenFramebuffersEXT)
        return 0;
    GLuint id = 0;
    glcaps_glGenFramebuffersEXT(1, &id);
    return (int)id;
}

// Falls from the copy method to a framebuffer object and from there to the processor. With size
// 512 and an 800 x 200 window, a copy request needs 256 rows and fails: a framebuffer object then
// gives resolution 512, the processor 256. Without a context a copy request stands, since no
// window can be measured.
void groundtex_choose_method(terrain *, int requested)
{
    int size = ground_texture_size > 0 ? ground_texture_size : 64;
    int small = groundtex_min(size, 256);
    // The old id is dropped here without being deleted, so groundtex_free_cache has to run before
    // a new method is chosen.
    ground_data.framebuffer = 0;
    if (requested == GROUND_METHOD_COPY && glcaps_context_current() && !groundtex_window_fits(small)) {
        // Too small a window for the copy: draw into a framebuffer object
        // when there is one, else compose on the processor.
        vren_log("Window smaller than the ground texture size %d: not copying from the back buffer\n", small);
        requested = GROUND_METHOD_FBO;
    }
    // The assignment inside the condition leaves framebuffer at 0 when creation fails, and control
    // goes on to the software branch.
    if (requested == GROUND_METHOD_FBO && (ground_data.framebuffer = groundtex_make_framebuffer()) != 0) {
        ground_data.ground_method = GROUND_METHOD_FBO;
        ground_data.ground_texture_res = size;
        msg_print("Terrain texture rendering with framebuffer objects");
    } else if (requested == GROUND_METHOD_COPY) {
        ground_data.ground_method = GROUND_METHOD_COPY;
        ground_data.ground_texture_res = small;
        msg_print("Terrain texture rendering with CopyTexSubImage");
    } else {
        ground_data.ground_method = GROUND_METHOD_TEXSUBIMAGE;
        ground_data.ground_texture_res = small;
        msg_print("Terrain texture rendering with TexSubImage");
    }
    // This flag also decides whether the low-detail textures hold normals or shading, so it must
    // be settled before they are filled.
    ground_data.shaders = ground_use_shaders && track_lighting.dynamic_lighting &&
                 (ground_data.ground_method == GROUND_METHOD_COPY || ground_data.ground_method == GROUND_METHOD_FBO);
}

// ---------------------------------------------------------------------------
// Placeholders

void groundtex_placeholder_pixels(unsigned char *rgb, int res, int square, int brightness)
{
    if (square < 1)
        square = 1;
    unsigned char lit = (unsigned char)(255 * brightness / 255);
    for (int row = 0; row < res; row++)
        for (int column = 0; column < res; column++) {
            // With squares of 16, column 20 and row 5 give 1 xor 0, a lit texel; column 20 and row
            // 20 give 1 xor 1, a black one.
            unsigned char v = ((column / square) ^ (row / square)) & 1 ? lit : 0;
            unsigned char *p = rgb + 3 * ((size_t)row * res + column);
            p[0] = p[1] = p[2] = v;
        }
}

// While the cache is created, the staging buffer keeps the last placeholder
// with its mip levels: the sixteen textures of a ring share one picture.
static int groundtex_staging_keep, groundtex_staging_key[3] = {-1, -1, -1};

// Returns a new texture id, or 0 without a context, when the mip chain does not fit the staging
// buffer, or when GL gives no name. Every later composition replaces pixels in the storage made
// here, so the size and the number of levels are fixed at this point.
int groundtex_create_placeholder(terrain *, int square, int brightness)
{
    if (!glcaps_context_current())
        return 0;
    int res = ground_data.ground_texture_res;
    // A full RGB chain for 1024 x 1024 takes 4194303 bytes, one less than the buffer holds.
    if (image_mip_chain_bytes(res, res, 3) > GROUND_STAGING_BYTES)
        return 0;
    // The picture in the buffer may be reused only while nothing else writes there, which is why
    // groundtex_create_cache switches this on just for its own loops.
    if (!(groundtex_staging_keep && groundtex_staging_key[0] == res && groundtex_staging_key[1] == square &&
          groundtex_staging_key[2] == brightness)) {
        groundtex_placeholder_pixels(ground_data.staging, res, square, brightness);
        image_build_mips_rgb(ground_data.staging, res, res);
        groundtex_staging_key[0] = res, groundtex_staging_key[1] = square, groundtex_staging_key[2] = brightness;
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    if (!id)
        return 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // This filter reads level 0 alone, so without mipmaps the smaller levels, which composing then
    // leaves untouched, do not show.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Each method has its own way to renew the smaller levels: the processor builds them, the copy
    // method needs automatic generation and the framebuffer method an explicit call. Without that
    // way, mip filtering would show old placeholder levels.
    int mipmaps = ground_use_mipmaps &&
                  (ground_data.ground_method == GROUND_METHOD_TEXSUBIMAGE ||
                   (ground_data.ground_method == GROUND_METHOD_COPY && glcaps_generate_mipmap) ||
                   (ground_data.ground_method == GROUND_METHOD_FBO && glcaps_glGenerateMipmapEXT));
    if (mipmaps)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    // With this parameter set, GL derives the smaller levels again whenever level 0 changes, so
    // the copy needs no further call.
    if (mipmaps && ground_data.ground_method == GROUND_METHOD_COPY)
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
    // Rows are tightly packed; a 2 x 2 RGB level has rows of 6 bytes, which the default alignment
    // of 4 would misread.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const unsigned char *level = ground_data.staging;
    // All levels down to 1 x 1 are given, so the texture is complete for mip filtering.
    for (int i = 0, size = res;; i++) {
        glTexImage2D(GL_TEXTURE_2D, i, GL_RGB, size, size, 0, GL_RGB, GL_UNSIGNED_BYTE, level);
        if (size == 1)
            break;
        level += (size_t)size * size * 3;
        size /= 2;
    }
    if (mipmaps && ground_data.ground_method == GROUND_METHOD_FBO)
        glcaps_glGenerateMipmapEXT(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return (int)id;
}

// Needs the method, resolution and shaders flag from groundtex_choose_method, and level-6 arrays
// already allocated for this terrain. Tile graphics that are already present are not fetched
// again.
void groundtex_create_cache(terrain *t)
{
    // Tile graphics by name: CPU images for the processor, textures for GL.
    for (int i = 0; i < t->tile_count; i++)
        if (t->tile_texture_name[i] && !ground_data.tile_image[i] && !ground_data.tile_texture[i])
            groundtex_load_graphics(ground_data.ground_method, t->tile_texture_name[i], &ground_data.tile_texture[i],
                                    &ground_data.tile_image[i], &ground_data.tile_image_width[i],
                                    &ground_data.tile_image_height[i]);

    groundtex_staging_keep = 1;
    // Other code may have written to the staging buffer since the last load, so the remembered
    // picture is discarded first.
    groundtex_staging_key[0] = -1;
    for (int k = 0; k < 6; k++)
        for (int i = 0; i < 16; i++) {
            // Finer levels are brighter: level 0 gives 255, level 2 gives 1020 / 6 = 170 and level
            // 5 gives 42.
            int brightness = (1530 - 255 * k) / 6;
            // Squares halve while the area covered doubles, so they keep one size on the ground.
            // At resolution 256 a level-0 square is 64 / 256 of one cell, and a level-3 square is
            // 8 / 256 of eight cells, both a quarter cell.
            ground_data.ring_colour[k][i >> 2][i & 3] = groundtex_create_placeholder(t, 64 >> k, brightness);
            ground_data.ring_normal[k][i >> 2][i & 3] =
                ground_data.shaders ? groundtex_create_placeholder(t, 64 >> k, brightness) : 0;
            ground_data.ring_specular[k][i >> 2][i & 3] =
                ground_data.shaders ? groundtex_create_placeholder(t, 64 >> k, brightness) : 0;
            ground_data.ring_ready[k][i] = 0;
            ground_data.ring_stamp[k][i] = 0;
        }
    // The shift needs a terrain level of at least 6.
    int cells = 1 << (t->level - 6);
    for (int i = 0; i < cells * cells; i++) {
        ground_data.level6_colour[i] = groundtex_create_placeholder(t, 16, 0);
        if (ground_data.shaders) {
            ground_data.level6_normal[i] = groundtex_create_placeholder(t, 16, 0);
            ground_data.level6_specular[i] = groundtex_create_placeholder(t, 16, 0);
        }
        // The value -1 makes the next groundtex_update compose this texture at once, outside its
        // limit of one per call.
        ground_data.level6_state[i] = -1;
    }
    // From here on compositions overwrite the staging buffer, so later placeholders must be drawn
    // afresh.
    groundtex_staging_keep = 0;
}

// Zeroing the id makes a second call do nothing.
static void groundtex_delete(int *id)
{
    if (*id) {
        GLuint name = (GLuint)*id;
        glDeleteTextures(1, &name);
        *id = 0;
    }
}

// Must run while the terrain still has its heights and level, because the number of level-6
// textures is worked out from the level.
void groundtex_free_cache(terrain *t)
{
    if (!glcaps_context_current() || !t->heights)
        return;
    if (ground_data.framebuffer && glcaps_glDeleteFramebuffersEXT) {
        GLuint id = (GLuint)ground_data.framebuffer;
        glcaps_glDeleteFramebuffersEXT(1, &id);
    }
    ground_data.framebuffer = 0;
    for (int k = 0; k < 6; k++)
        for (int i = 0; i < 16; i++) {
            groundtex_delete(&ground_data.ring_colour[k][i >> 2][i & 3]);
            groundtex_delete(&ground_data.ring_normal[k][i >> 2][i & 3]);
            groundtex_delete(&ground_data.ring_specular[k][i >> 2][i & 3]);
        }
    int cells = 1 << (t->level - 6);
    for (int i = 0; i < cells * cells; i++) {
        // The arrays are tested one by one, so any of the three may be absent.
        if (ground_data.level6_colour)
            groundtex_delete(&ground_data.level6_colour[i]);
        if (ground_data.level6_normal)
            groundtex_delete(&ground_data.level6_normal[i]);
        if (ground_data.level6_specular)
            groundtex_delete(&ground_data.level6_specular[i]);
    }
}

// ---------------------------------------------------------------------------
// Decal bins

static int groundtex_bin_of(const terrain *t, float v)
{
    // With an extent of 4096, position 1300 gives 2.54 and so bin 2. Positions off the terrain go
    // to the outer bins, and the range is tested before the conversion so that huge values or
    // values that are not numbers cannot upset it.
    float b = floorf(v / t->extent * 8.0f);
    if (!(b >= 0))
        return 0;
    return b > 7 ? 7 : (int)b;
}

// World footprint of a decal: centre +- (hx, hz).
static void decal_footprint(const decal *d, float *hx, float *hz)
{
    // The decal is size_a x size_b wide along its own s axis and size_a long along t. For sizes 4
    // and 2 without rotation the half extents are 4 and 2; at 45 degrees both become about 4.24.
    float ab = d->size_a * d->size_b;
    *hx = fabsf(ab * d->cosine / 2) + fabsf(d->size_a * d->sine / 2);
    *hz = fabsf(ab * d->sine / 2) + fabsf(d->size_a * d->cosine / 2);
}

static int decal_valid(const terrain *t, int index)
{
    return t->decals.data && index >= 0 && index < t->decals.count;
}

static void decal_mark(terrain *t, const decal *d)
{
    float hx, hz;
    decal_footprint(d, &hx, &hz);
    // Decals are placed in world units, while groundtex_mark_rect works in samples.
    float s = 1.0f / t->spacing;
    groundtex_mark_rect(t, (d->x - hx) * s, (d->z - hz) * s, (d->x + hx) * s, (d->z + hz) * s);
}

static void decal_bins_of(const terrain *t, const decal *d, int *c0, int *c1, int *r0, int *r1)
{
    float hx, hz;
    decal_footprint(d, &hx, &hz);
    *c0 = groundtex_bin_of(t, d->x - hx);
    *c1 = groundtex_bin_of(t, d->x + hx);
    *r0 = groundtex_bin_of(t, d->z - hz);
    *r1 = groundtex_bin_of(t, d->z + hz);
}

// Inserts value in ascending order; an equal value stays alone.
static void decal_list_insert(growable_array *list, int value)
{
    int *data = (int *)list->data;
    int at = 0;
    while (at < list->count && data[at] < value)
        at++;
    if (at < list->count && data[at] == value)
        return;
    // The append serves to make room for one more element; the value is then put in its proper
    // place. Inserting 4 into 2, 5, 9 gives 2, 5, 9, 4, then 2, 5, 5, 9 after the move, then 2, 4,
    // 5, 9.
    if (!vren_vec_append(list, &value))
        return; // a bin that cannot grow keeps its old contents
    // Growing may have moved the storage, so the pointer is read again.
    data = (int *)list->data;
    memmove(data + at + 1, data + at, sizeof(int) * (size_t)(list->count - 1 - at));
    data[at] = value;
}

// Enters the decal in each bin its bounding box touches. Since the lists are ordered by index, a
// decal with a higher index is drawn over one with a lower index.
void decal_bin_insert(terrain *t, int index)
{
    if (!decal_valid(t, index))
        return;
    const decal *d = (const decal *)t->decals.data + index;
    decal_mark(t, d);
    int c0, c1, r0, r1;
    decal_bins_of(t, d, &c0, &c1, &r0, &r1);
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++)
            decal_list_insert(&ground_data.decal_bins[r][c], index);
}

// Must be called while the decal still has the position, size and rotation it was inserted with,
// because the bins are found from them again. Other indices are not renumbered; if decals change
// places in the array, decal_bins_rebuild is needed.
void decal_bin_remove(terrain *t, int index)
{
    if (!decal_valid(t, index))
        return;
    const decal *d = (const decal *)t->decals.data + index;
    decal_mark(t, d);
    int c0, c1, r0, r1;
    decal_bins_of(t, d, &c0, &c1, &r0, &r1);
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            growable_array *list = &ground_data.decal_bins[r][c];
            int *data = (int *)list->data;
            for (int i = 0; i < list->count; i++)
                if (data[i] == index) {
                    memmove(data + i, data + i + 1, sizeof(int) * (size_t)(list->count - 1 - i));
                    list->count--;
                    // The list holds an index at most once, so the search can stop here.
                    break;
                }
        }
}

void decal_bins_rebuild(terrain *t)
{
    if (!t->decals.data)
        return;
    // Setting the counts to 0 keeps the bins' storage for the insertions that follow.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            ground_data.decal_bins[r][c].count = 0;
    // Each insertion also marks the textures under its decal dirty.
    for (int i = 0; i < t->decals.count; i++)
        decal_bin_insert(t, i);
}

// Sorted merge of a and b (equal values once) into out.
static void decal_merge(const growable_array *a, const growable_array *b, growable_array *out)
{
    // The output is emptied before the inputs are read, so it must be neither a nor b.
    out->count = 0;
    const int *x = (const int *)a->data, *y = (const int *)b->data;
    int i = 0, j = 0;
    while (i < a->count || j < b->count) {
        int v;
        if (j >= b->count || (i < a->count && x[i] < y[j]))
            v = x[i++];
        else if (i >= a->count || y[j] < x[i])
            v = y[j++];
        else {
            // Equal heads are written once and both lists advance: 1, 4 and 2, 4 give 1, 2, 4.
            v = x[i++];
            j++;
        }
        vren_vec_append(out, &v); // a scratch list that cannot grow drops the element
    }
}

// Needs x0 <= x1 and z0 <= z1, so that at least one bin is visited. The list is chosen by bins and
// can include decals that miss the rectangle. The pointer leads into a bin or a scratch list, so
// it holds only until the next query or change to the bins.
const int *decal_query_rect(terrain *t, float x0, float z0, float x1, float z1, int *count)
{
    *count = 0;
    if (!t->decals.data)
        return nullptr;
    int c0 = groundtex_bin_of(t, x0), c1 = groundtex_bin_of(t, x1);
    int r0 = groundtex_bin_of(t, z0), r1 = groundtex_bin_of(t, z1);
    // Inside a single bin its own list is returned without copying.
    if (c0 == c1 && r0 == r1) {
        *count = ground_data.decal_bins[r0][c0].count;
        return (const int *)ground_data.decal_bins[r0][c0].data;
    }
    const growable_array *result = nullptr;
    int next = 0;
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            const growable_array *bin = &ground_data.decal_bins[r][c];
            // The first bin serves as the running result as it stands; merging starts with the
            // second.
            if (!result) {
                result = bin;
                continue;
            }
            // The running result may lie in the scratch list written last, so the two lists
            // alternate and a merge does not overwrite its own input.
            growable_array *out = &ground_data.decal_scratch[next];
            decal_merge(result, bin, out);
            result = out;
            next ^= 1;
        }
    *count = result->count;
    return (const int *)result->data;
}

// Doubles the split until a piece is at most 256 long: 300 gives 2 pieces of 150, 1000 gives 4 of
// 250. The split stops at 64 per side, so above 16384 the pieces are longer than 256.
int groundtex_decal_pieces(float size_a)
{
    if (!(size_a > 256))
        return 1;
    int n = 2;
    while (size_a / (float)n > 256 && n < 64)
        n *= 2;
    return n;
}

// ---------------------------------------------------------------------------
// Marking dirty

// Closed square [a, a + size] against the closed range [lo, hi].
static int groundtex_meets(float a, float size, float lo, float hi)
{
    // Touching borders count, because a sample on the edge between two textures is blended into
    // both.
    return lo <= a + size && hi >= a;
}

// Takes sample coordinates and stamps only textures whose state is 0. A texture already dirty
// keeps its older stamp, which is what lets groundtex_update find the one that has waited longest;
// a level-6 state of -1 stays and is built in full anyway.
void groundtex_mark_rect(terrain *t, float x0, float z0, float x1, float z1)
{
    if (!ground_data.level6_state)
        return;
    int cells = 1 << (t->level - 6);
    for (int tz = 0; tz < cells; tz++)
        for (int tx = 0; tx < cells; tx++) {
            int &state = ground_data.level6_state[tz * cells + tx];
            // A level-6 texture covers 64 tile cells of 2 samples each, hence 128.
            if (state == 0 && groundtex_meets(128.0f * tx, 128, x0, x1) && groundtex_meets(128.0f * tz, 128, z0, z1))
                state = ground_data.frame_counter;
        }
    // Before the first update the rings have no position, so there are no slots to compare.
    if (ground_data.texture_centre[0] <= GROUND_CENTRE_NONE + 1)
        return;
    for (int k = ground_finest_level < 0 ? 0 : ground_finest_level; k < 6; k++) {
        // The origins come from the stored centre, not from the present camera, because the slots
        // still hold the tiles of the last update.
        int ox = groundtex_ring_origin(t, k, ground_data.texture_centre[0]);
        int oz = groundtex_ring_origin(t, k, ground_data.texture_centre[1]);
        // Samples per texture side: 2 at level 0, 16 at level 3, 64 at level 5.
        float size = (float)(2 << k);
        for (int i = 0; i < 16; i++) {
            int tx = ox + (i & 3), tz = oz + (i >> 2);
            if (ground_data.ring_stamp[k][i] == 0 && groundtex_meets(size * tx, size, x0, x1) &&
                groundtex_meets(size * tz, size, z0, z1))
                ground_data.ring_stamp[k][i] = ground_data.frame_counter;
        }
    }
}

// With the GL methods the ground textures are not marked here: composed before the low-detail
// upload, they would take in the old shading and then count as up to date.
void groundtex_invalidate_rect(terrain *t, int x0, int z0, int x1, int z1)
{
    if (ground_data.ground_method == GROUND_METHOD_COPY || ground_data.ground_method == GROUND_METHOD_FBO) {
        // Dirty the low-detail cells whose textures (margins included) show
        // any sample of the rectangle; each upload marks its ground textures.
        int n = ground_data.lowdetail_count;
        if (n <= 0 || !ground_data.lowdetail_dirty)
            return;
        for (int cz = 0; cz < n; cz++)
            for (int cx = 0; cx < n; cx++) {
                int ax = 384 * cx - 64, az = 384 * cz - 64;
                int w = groundtex_lowdetail_size(t, cx), h = groundtex_lowdetail_size(t, cz);
                // The rectangle includes its last sample, whereas ax + w is the first one past the
                // texture. With 512-sample textures, sample 400 lies in cell 0 (-64..447) and in
                // cell 1 (320..831), so both become dirty.
                if (x1 < ax || x0 >= ax + w || z1 < az || z0 >= az + h)
                    continue;
                int cell = cz * n + cx;
                ground_data.lowdetail_dirty[cell >> 3] |= (unsigned char)(1 << (cell & 7));
            }
        return;
    }
    // The software compositor reads t->shading directly, so its textures can be marked at once.
    groundtex_mark_rect(t, (float)x0, (float)z0, (float)x1, (float)z1);
}

// ---------------------------------------------------------------------------
// Software compositor

static void groundtex_tiles(const terrain *t, int tx, int tz, int n, int res, unsigned char *rgb)
{
    int w = 1 << t->level;
    for (int i = 0; i < n; i++) {
        // Taking both borders from the same formula leaves no gap or overlap between cells. When
        // there are more cells than pixels some spans are empty: for n = 64 and res = 32, cell 0
        // gets 0..0 and is skipped, cell 1 gets 0..1.
        int y0 = (int)((long long)i * res / n), y1 = (int)((long long)(i + 1) * res / n);
        if (y1 <= y0)
            continue;
        for (int j = 0; j < n; j++) {
            int x0 = (int)((long long)j * res / n), x1 = (int)((long long)(j + 1) * res / n);
            if (x1 <= x0)
                continue;
            int cx = tx + j, cz = tz + i;
            // Cells off the map stay black from the clearing in groundtex_compose_pixels.
            if (cx < 0 || cz < 0 || cx >= w || cz >= w)
                continue;
            int tile = t->tilemap[cx + (size_t)cz * w];
            unsigned char *image = ground_data.tile_image[tile];
            int iw = ground_data.tile_image_width[tile], ih = ground_data.tile_image_height[tile];
            if (!image || iw < 1 || ih < 1)
                continue;
            int bw = x1 - x0, bh = y1 - y0;
            // Texel steps per pixel over the shown 0.0625 .. 0.9375 part.
            float step_x = 0.875f * (float)iw / (float)bw, step_y = 0.875f * (float)ih / (float)bh;
            int level = 0;
            // Halves the image while both axes still skip texels. A 256-texel image on 64 pixels
            // starts at 3.5 texels per pixel, then 1.75, then 0.875, so level 2 is used.
            while (step_x > 1 && step_y > 1 && iw >= 2 && ih >= 2) {
                level++;
                iw /= 2;
                ih /= 2;
                step_x *= 0.5f;
                step_y *= 0.5f;
            }
            // The full image size is passed here, as iw and ih have already been reduced to the
            // chosen level.
            const unsigned char *texels = image_level_pixels(image, ground_data.tile_image_width[tile],
                                                             ground_data.tile_image_height[tile], 4, level);
            // 16.16 texel coordinates of the pixel centres.
            long long u0 = (long long)(0.0625 * iw * 65536.0), du = (long long)(0.875 * iw * 65536.0) / bw;
            long long v0 = (long long)(0.0625 * ih * 65536.0), dv = (long long)(0.875 * ih * 65536.0) / bh;
            for (int y = 0; y < bh; y++) {
                long long v = (v0 + dv * y + dv / 2) >> 16;
                int row = v < 0 ? 0 : v >= ih ? ih - 1 : (int)v;
                unsigned char *out = rgb + 3 * ((size_t)(y0 + y) * res + x0);
                for (int x = 0; x < bw; x++) {
                    // Adding half a step samples at the pixel's centre. For 64 texels on 64 pixels
                    // the first pixel reads 4 + 0.4375, texel 4, and the last reads texel 59, so
                    // the image's outer sixteenth is left out on both sides.
                    long long u = (u0 + du * x + du / 2) >> 16;
                    int column = u < 0 ? 0 : u >= iw ? iw - 1 : (int)u;
                    const unsigned char *p = texels + 4 * ((size_t)row * iw + column);
                    out[3 * x] = p[0];
                    out[3 * x + 1] = p[1];
                    out[3 * x + 2] = p[2];
                }
            }
        }
    }
}

static inline const unsigned char *groundtex_texel(const unsigned char *texels, int w, int h, long long s, long long t)
{
    // Texels outside the image repeat its edge, which the bilinear case relies on when it asks for
    // column -1 or w.
    int c = s < 0 ? 0 : s >= w ? w - 1 : (int)s;
    int r = t < 0 ? 0 : t >= h ? h - 1 : (int)t;
    return texels + 4 * ((size_t)r * w + c);
}

// Rasterises one decal into the square at world origin (X0, Z0), width W.
static int groundtex_decal(const decal *d, float X0, float Z0, float W, int res, unsigned char *rgb)
{
    if (!d->image || d->image_width < 1 || d->image_height < 1)
        return 0;
    float ab = d->size_a * d->size_b, a = d->size_a;
    // Both sizes become divisors below, so a decal with almost no extent is left out; the negated
    // form also rejects values that are not numbers.
    if (!(fabsf(ab) > 1e-6f) || !(fabsf(a) > 1e-6f))
        return 0;
    float ps = W / (float)res; // world units per pixel
    // Texture coordinates (0..1) as linear functions of the pixel position.
    float ds_dx = d->cosine * ps / ab, ds_dy = -d->sine * ps / ab;
    // The s axis runs along (cosine, -sine) in the world and t along (sine, cosine).
    // groundtex_gl_decals places its corners on the same axes, so a change to one must be made in
    // both.
    float dt_dx = d->sine * ps / a, dt_dy = d->cosine * ps / a;
    // Pixel bounding box of the rotated rectangle.
    float hx = fabsf(ab * d->cosine / 2) + fabsf(a * d->sine / 2);
    float hz = fabsf(ab * d->sine / 2) + fabsf(a * d->cosine / 2);
    // Subtracting 0.5 puts pixel centres on whole numbers.
    float px0 = (d->x - hx - X0) / ps - 0.5f, px1 = (d->x + hx - X0) / ps - 0.5f;
    float py0 = (d->z - hz - Z0) / ps - 0.5f, py1 = (d->z + hz - Z0) / ps - 0.5f;
    // Boxes that miss the square are rejected before any conversion to int, together with
    // positions that are not numbers.
    if (!(px1 >= 0) || !(py1 >= 0) || !(px0 <= (float)res) || !(py0 <= (float)res))
        return 0;
    int x_first = px0 < 0 ? 0 : (int)floorf(px0), x_last = px1 >= (float)res ? res - 1 : (int)ceilf(px1);
    int y_first = py0 < 0 ? 0 : (int)floorf(py0), y_last = py1 >= (float)res ? res - 1 : (int)ceilf(py1);
    // Rounding up can reach the width itself: 255.3 at res 256 becomes 256 and has to be cut to
    // 255.
    if (x_last >= res)
        x_last = res - 1;
    if (y_last >= res)
        y_last = res - 1;

    int w = d->image_width, h = d->image_height, level = 0;
    // Squared distance in texels covered by one pixel step along x; the next line does the same
    // along y.
    float sq_x = (ds_dx * w) * (ds_dx * w) + (dt_dx * h) * (dt_dx * h);
    float sq_y = (ds_dy * w) * (ds_dy * w) + (dt_dy * h) * (dt_dy * h);
    // Goes down a level while both steps are longer than 2 texels. A step of 8 has the square 64,
    // which falls to 16 and then 4, so level 2 is used with 2 texels per pixel. Halving the image
    // quarters the squares.
    while (sq_x > 4 && sq_y > 4 && w >= 2 && h >= 2) {
        level++;
        w /= 2;
        h /= 2;
        sq_x *= 0.25f;
        sq_y *= 0.25f;
    }
    // Blending between texels is needed only where the image is enlarged along at least one axis;
    // elsewhere the nearest texel is taken.
    int bilinear = sq_x < 1 || sq_y < 1;
    const unsigned char *texels = image_level_pixels(d->image, d->image_width, d->image_height, 4, level);
    long long limit_s = (long long)w << 16, limit_t = (long long)h << 16;
    long long step_s = (long long)(ds_dx * w * 65536.0f), step_t = (long long)(dt_dx * h * 65536.0f);
    for (int y = y_first; y <= y_last; y++) {
        // Texture coordinate at the centre of the row's first pixel.
        float wx = X0 + ((float)x_first + 0.5f) * ps - d->x, wz = Z0 + ((float)y + 0.5f) * ps - d->z;
        // The start is computed afresh for every row, so rounding in the fixed-point steps adds up
        // across one row at most.
        float s = (wx * d->cosine - wz * d->sine) / ab + 0.5f;
        float tt = (wx * d->sine + wz * d->cosine) / a + 0.5f;
        long long fs = (long long)(s * w * 65536.0f), ft = (long long)(tt * h * 65536.0f);
        unsigned char *out = rgb + 3 * ((size_t)y * res + x_first);
        for (int x = x_first; x <= x_last; x++, fs += step_s, ft += step_t, out += 3) {
            // The loops cover the bounding box; this test cuts out the rotated decal itself.
            if (fs < 0 || ft < 0 || fs >= limit_s || ft >= limit_t)
                continue;
            unsigned char texel[4];
            if (bilinear) {
                // Half a texel is taken off so that the weights count from texel centres: at s =
                // 3.5 texels the result is exactly texel 3.
                long long s2 = fs - 32768, t2 = ft - 32768;
                long long c0 = s2 >> 16, r0 = t2 >> 16;
                int wx8 = (int)((s2 >> 8) & 255), wz8 = (int)((t2 >> 8) & 255);
                const unsigned char *p00 = groundtex_texel(texels, w, h, c0, r0);
                const unsigned char *p10 = groundtex_texel(texels, w, h, c0 + 1, r0);
                const unsigned char *p01 = groundtex_texel(texels, w, h, c0, r0 + 1);
                const unsigned char *p11 = groundtex_texel(texels, w, h, c0 + 1, r0 + 1);
                for (int k = 0; k < 4; k++) {
                    int top = p00[k] * (256 - wx8) + p10[k] * wx8;
                    int bottom = p01[k] * (256 - wx8) + p11[k] * wx8;
                    // Both pairs of weights sum to 256, so the total weight is 65536 and the shift
                    // brings the value back to 0..255.
                    texel[k] = (unsigned char)((top * (256 - wz8) + bottom * wz8) >> 16);
                }
            } else {
                memcpy(texel, groundtex_texel(texels, w, h, fs >> 16, ft >> 16), 4);
            }
            int alpha = texel[3];
            if (alpha == 255) {
                out[0] = texel[0], out[1] = texel[1], out[2] = texel[2];
            } else if (alpha) {
                // Ordinary alpha blending in whole numbers: texel 200 at alpha 128 over 100 gives
                // (25600 + 12700) / 255 = 150. Fully clear texels leave the pixel alone.
                for (int k = 0; k < 3; k++)
                    out[k] = (unsigned char)((texel[k] * alpha + out[k] * (255 - alpha)) / 255);
            }
        }
    }
    // A decal counts as drawn once its box meets the square, even if no pixel changed.
    return 1;
}

static void groundtex_shade(const terrain *t, int tx, int tz, int n, int res, unsigned char *rgb)
{
    int side = t->side;
    // A tile cell is 2 samples wide, so n cells span 2n samples over res pixels, in 16.16 fixed
    // point. For n = 1 and res = 256 the step is 512, or 1/128 of a sample.
    long long step = ((long long)(2 * n) << 16) / res;
    long long x_start = ((long long)(2 * tx) << 16) + step / 2, z_start = ((long long)(2 * tz) << 16) + step / 2;
    for (int y = 0; y < res; y++) {
        long long pz = z_start + step * y;
        int r0 = (int)(pz >> 16), wz = (int)((pz >> 8) & 255);
        int r1 = r0 + 1 < side ? r0 + 1 : side - 1;
        // Past the last sample row both rows become the last one, so the index stays in the grid.
        // Negative origins are not handled, so tx and tz must be at least 0.
        if (r0 >= side)
            r0 = r1 = side - 1;
        const unsigned char *row0 = t->shading + 3 * (size_t)r0 * side, *row1 = t->shading + 3 * (size_t)r1 * side;
        unsigned char *out = rgb + 3 * (size_t)y * res;
        for (int x = 0; x < res; x++, out += 3) {
            long long px = x_start + step * x;
            int c0 = (int)(px >> 16), wx = (int)((px >> 8) & 255);
            int c1 = c0 + 1 < side ? c0 + 1 : side - 1;
            if (c0 >= side)
                c0 = c1 = side - 1;
            for (int k = 0; k < 3; k++) {
                int top = row0[3 * c0 + k] * (256 - wx) + row0[3 * c1 + k] * wx;
                int bottom = row1[3 * c0 + k] * (256 - wx) + row1[3 * c1 + k] * wx;
                int shade = (top * (256 - wz) + bottom * wz) >> 16;
                // A shading byte of 128 leaves the colour unchanged. Colour 200 with shading 153
                // gives 239; brighter results stop at 255.
                int v = out[k] * shade / 128;
                out[k] = (unsigned char)(v > 255 ? 255 : v);
            }
        }
    }
}

int groundtex_compose_pixels(terrain *t, int tx, int tz, int n, int res, unsigned char *rgb)
{
    // Clearing first matters because tiles without an image and cells off the map are skipped, and
    // the buffer still holds the previous picture.
    memset(rgb, 0, (size_t)res * res * 3);
    groundtex_tiles(t, tx, tz, n, res, rgb);
    int drawn = 0;
    if (t->decals.data) {
        float X0 = (float)tx * t->tile_size, Z0 = (float)tz * t->tile_size, W = (float)n * t->tile_size;
        int count = 0;
        const int *list = decal_query_rect(t, X0, Z0, X0 + W, Z0 + W, &count);
        const decal *decals = (const decal *)t->decals.data;
        // The indices are checked against the present decal count, since the bins may still name
        // decals that are gone.
        for (int i = 0; i < count; i++)
            if (list[i] >= 0 && list[i] < t->decals.count)
                drawn += groundtex_decal(&decals[list[i]], X0, Z0, W, res, rgb);
    }
    // Shading comes last so that the decals are lit along with the tiles.
    if (t->shading)
        groundtex_shade(t, tx, tz, n, res, rgb);
    return drawn;
}

// ---------------------------------------------------------------------------
// GL compositor

static void groundtex_quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
{
    glTexCoord2f(s0, t0);
    glVertex3f(x0, y0, -1);
    glTexCoord2f(s1, t0);
    glVertex3f(x1, y0, -1);
    glTexCoord2f(s1, t1);
    glVertex3f(x1, y1, -1);
    glTexCoord2f(s0, t1);
    glVertex3f(x0, y1, -1);
}

// kind: 0 colour, 1 normal, 2 specular.
static int groundtex_gl_decals(terrain *t, float X0, float Z0, float W, int kind)
{
    if (!t->decals.data)
        return 0;
    int count = 0;
    const int *list = decal_query_rect(t, X0, Z0, X0 + W, Z0 + W, &count);
    const decal *decals = (const decal *)t->decals.data;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
    // No texture id is -1, so the first decal always binds its texture.
    int bound = -1, open = 0, drawn = 0;
    for (int i = 0; i < count; i++) {
        if (list[i] < 0 || list[i] >= t->decals.count)
            continue;
        const decal &d = decals[list[i]];
        int texture = kind == 0 ? d.texture : kind == 1 ? d.normal_texture : d.specular_texture;
        if (!texture)
            continue;
        // Decals overlap and blend, so they must stay in index order and cannot be sorted by
        // texture; only neighbours in the list that share one go into the same batch. A bind is
        // not allowed between glBegin and glEnd, so the open batch ends first.
        if (texture != bound) {
            if (open)
                glEnd();
            glBindTexture(GL_TEXTURE_2D, (GLuint)texture);
            bound = texture;
            glBegin(GL_QUADS);
            open = 1;
        }
        // Moves the centre into the -1..1 square: with X0 = 0 and W = 64, position 16 becomes 32 /
        // 64 - 1 = -0.5.
        float cx = (d.x - X0) * 2 / W - 1, cy = (d.z - Z0) * 2 / W - 1;
        // These are half axes: the square is 2 units wide for W, so half of a length L comes to L
        // / W.
        float sx = d.cosine * d.size_a * d.size_b / W, sy = -d.sine * d.size_a * d.size_b / W;
        float tx = d.sine * d.size_a / W, ty = d.cosine * d.size_a / W;
        int pieces = ground_data.groundtex_workaround == 1 ? groundtex_decal_pieces(d.size_a) : 1;
        // Every piece keeps its own share of the texture coordinates, so the pieces together show
        // the same picture as one quad.
        for (int pj = 0; pj < pieces; pj++)
            for (int pi = 0; pi < pieces; pi++) {
                float u0 = (float)pi / pieces, u1 = (float)(pi + 1) / pieces;
                float v0 = (float)pj / pieces, v1 = (float)(pj + 1) / pieces;
                // corner(u, v) = centre + (2u - 1) s + (2v - 1) t
                float corner[4][2];
                const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
                for (int c = 0; c < 4; c++) {
                    float a = 2 * uv[c][0] - 1, b = 2 * uv[c][1] - 1;
                    corner[c][0] = cx + a * sx + b * tx;
                    corner[c][1] = cy + a * sy + b * ty;
                }
                for (int c = 0; c < 4; c++) {
                    glTexCoord2f(uv[c][0], uv[c][1]);
                    glVertex3f(corner[c][0], corner[c][1], -1);
                }
            }
        // Counts decals, not pieces.
        drawn++;
    }
    if (open)
        glEnd();
    return drawn;
}

// The low-detail texture holding sample square (x0, z0, size) and the
// texture matrix mapping -1 .. 1 onto the square.
static int groundtex_lowdetail_matrix(const terrain *t, int x0, int z0, int size)
{
    int n = ground_data.lowdetail_count;
    if (n <= 0 || !ground_data.lowdetail_textures)
        return 0;
    // Squares are at most 128 samples, aligned to their size, and 384 is three times 128, so one
    // never straddles two cells. Squares beyond the last cell's 384 samples fall in its margin.
    int cx = x0 / 384, cz = z0 / 384;
    if (cx >= n)
        cx = n - 1;
    if (cz >= n)
        cz = n - 1;
    float scale_x = 1.0f / (float)groundtex_lowdetail_size(t, cx);
    float scale_z = 1.0f / (float)groundtex_lowdetail_size(t, cz);
    // The 64 skips the margin and the 0.5 aims at the texel's centre, where the sample's value is
    // exact. Sample 512 is in cell 1, so it maps to texel 512 - 384 + 64 + 0.5 = 192.5.
    float s0 = ((float)(x0 - 384 * cx) + 64 + 0.5f) * scale_x, s1 = s0 + (float)size * scale_x;
    float t0 = ((float)(z0 - 384 * cz) + 64 + 0.5f) * scale_z, t1 = t0 + (float)size * scale_z;
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glTranslatef((s0 + s1) / 2, (t0 + t1) / 2, 0);
    // Scaling by half the width about the middle sends -1 to s0 and 1 to s1, so callers can give
    // -1..1 as texture coordinates. The matrix belongs to the active texture unit.
    glScalef((s1 - s0) / 2, (t1 - t0) / 2, 1);
    glMatrixMode(GL_MODELVIEW);
    return ground_data.lowdetail_textures[cz * n + cx];
}

static void groundtex_clear_texture_matrix()
{
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

// One target (kind 0 colour, 1 normal, 2 specular) drawn into the bound
// framebuffer.
static int groundtex_gl_pass(terrain *t, int tx, int tz, int n, int kind)
{
    float X0 = (float)tx * t->tile_size, Z0 = (float)tz * t->tile_size, W = (float)n * t->tile_size;
    int drawn = 0;
    if (kind == 0) {
        // Tiles replace whatever the target held, so no blending may be left on from an earlier
        // pass.
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glColor4f(1, 1, 1, 1);
        int w = 1 << t->level, bound = -1;
        float cell = 2.0f / (float)n;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                int cx = tx + j, cz = tz + i;
                if (cx < 0 || cz < 0 || cx >= w || cz >= w)
                    continue;
                int texture = ground_data.tile_texture[t->tilemap[cx + (size_t)cz * w]];
                if (texture != bound) {
                    glBindTexture(GL_TEXTURE_2D, (GLuint)texture);
                    bound = texture;
                }
                glBegin(GL_QUADS);
                // The same inset of one sixteenth as in groundtex_tiles, so both compositors show
                // the same part of a tile image.
                groundtex_quad(-1 + j * cell, -1 + i * cell, -1 + (j + 1) * cell, -1 + (i + 1) * cell, 0.0625f,
                               0.0625f, 0.9375f, 0.9375f);
                glEnd();
            }
        drawn += groundtex_gl_decals(t, X0, Z0, W, 0);
        // With shaders on, the colour texture is left unshaded, since light and normals are then
        // kept in separate textures.
        if (!ground_data.shaders) {
            int low = groundtex_lowdetail_matrix(t, 2 * tx, 2 * tz, 2 * n);
            glEnable(GL_BLEND);
            // This blend adds source x target twice, doubling the product to undo the halved
            // shading: a byte of 153 is 0.6 and brightens the colour by 1.2.
            glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
            glEnable(GL_TEXTURE_2D);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            glBindTexture(GL_TEXTURE_2D, (GLuint)low);
            glBegin(GL_QUADS);
            groundtex_quad(-1, -1, 1, 1, -1, -1, 1, 1);
            glEnd();
            groundtex_clear_texture_matrix();
        }
    } else if (kind == 1) {
        int low = groundtex_lowdetail_matrix(t, 2 * tx, 2 * tz, 2 * n);
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBindTexture(GL_TEXTURE_2D, (GLuint)low);
        // Lays the terrain's own normals over the whole square, so places without decals keep
        // them.
        glBegin(GL_QUADS);
        groundtex_quad(-1, -1, 1, 1, -1, -1, 1, 1);
        glEnd();
        if (glcaps_glActiveTextureARB) {
            shader_use(SHADER_TERRAIN_NORMALS);
            glcaps_glActiveTextureARB(GL_TEXTURE1_ARB);
            glBindTexture(GL_TEXTURE_2D, (GLuint)low);
            // The normals are bound on unit 1 as well, and that unit has its own texture matrix,
            // so the mapping has to be set a second time.
            groundtex_lowdetail_matrix(t, 2 * tx, 2 * tz, 2 * n);
            // Decal textures are bound on the active unit, so unit 0 must be selected again before
            // they are drawn.
            glcaps_glActiveTextureARB(GL_TEXTURE0_ARB);
            drawn += groundtex_gl_decals(t, X0, Z0, W, 1);
            glcaps_glActiveTextureARB(GL_TEXTURE1_ARB);
            // The matrix pushed by groundtex_gl_compose is that of unit 0, so unit 1 has to be
            // reset by hand.
            groundtex_clear_texture_matrix();
            glBindTexture(GL_TEXTURE_2D, 0);
            glcaps_glActiveTextureARB(GL_TEXTURE0_ARB);
            shader_use(SHADER_FIXED);
        }
        groundtex_clear_texture_matrix();
    } else {
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
        // One plain colour fills the square, and the decals' specular textures are then blended
        // over it.
        glColor4f(0, 1, 1, 1);
        glBegin(GL_QUADS);
        groundtex_quad(-1, -1, 1, 1, 0, 0, 1, 1);
        glEnd();
        glColor4f(1, 1, 1, 1);
        drawn += groundtex_gl_decals(t, X0, Z0, W, 2);
    }
    return drawn;
}

// The passes texture from unit 0 alone (and unit 1 where the normal pass
// binds it itself): whatever a caller left enabled on the units above is
// switched off (the attribute stack restores it afterwards).
static void groundtex_units_off()
{
    if (!glcaps_glActiveTextureARB)
        return;
    int units = glcaps_texture_units < 4 ? glcaps_texture_units : 4;
    for (int unit = units - 1; unit >= 1; unit--) {
        glcaps_glActiveTextureARB(GL_TEXTURE0_ARB + unit);
        glDisable(GL_TEXTURE_2D);
    }
    // Unit 0 has to be active afterwards, because the passes bind and enable textures without
    // selecting a unit.
    glcaps_glActiveTextureARB(GL_TEXTURE0_ARB);
}

static int groundtex_gl_compose(terrain *t, int tx, int tz, int n, const int ids[3])
{
    int res = ground_data.ground_texture_res;
    int fbo = ground_data.ground_method == GROUND_METHOD_FBO;
    // The window may have shrunk since the method was chosen, so its size is checked at each
    // composition. Both early returns come before anything is pushed, which keeps the GL stacks
    // balanced.
    if (!fbo && !groundtex_window_fits(res))
        return 0; // the back buffer cannot hold the texture: leave it as it is
    if (fbo && (!glcaps_glBindFramebufferEXT || !glcaps_glFramebufferTexture2DEXT ||
                !glcaps_glCheckFramebufferStatusEXT))
        return 0;
    int drawn = 0;
    // The attribute stack does not save the matrices themselves, so those are pushed one by one
    // below.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    groundtex_units_off();
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glViewport(0, 0, res, res);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // A near plane of 0.5 with half width 0.5 shows exactly -1..1 at distance 1, which is where
    // the quads with z = -1 lie.
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    for (int kind = 0; kind < 3; kind++) {
        if (kind > 0 && !ground_data.shaders)
            break;
        // A target without a texture, such as a placeholder that could not be created, is skipped.
        if (!ids[kind])
            continue;
        if (fbo) {
            glcaps_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, (GLuint)ground_data.framebuffer);
            glcaps_glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                             (GLuint)ids[kind], 0);
            GLenum status = glcaps_glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
            if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
                char line[64];
                snprintf(line, sizeof line, "Framebuffer error %x", (unsigned)status);
                msg_print(line);
                // The window's framebuffer is bound again before going on, so that later drawing
                // does not go to the incomplete one.
                glcaps_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
                continue;
            }
        }
        drawn += groundtex_gl_pass(t, tx, tz, n, kind);
        glBindTexture(GL_TEXTURE_2D, (GLuint)ids[kind]);
        if (fbo) {
            // Drawing into the texture ends before its smaller levels are derived from it.
            glcaps_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            glBindTexture(GL_TEXTURE_2D, (GLuint)ids[kind]);
            if (ground_use_mipmaps && glcaps_glGenerateMipmapEXT)
                glcaps_glGenerateMipmapEXT(GL_TEXTURE_2D);
        } else {
            // Copies the lower left corner of the back buffer, which keeps this picture
            // afterwards; composing therefore has to come before the scene is drawn there.
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, res, res);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // Popped last, so that the matrix mode and active unit changed above are restored as well.
    glPopAttrib();
    return drawn;
}

// ---------------------------------------------------------------------------
// Composing one texture

static void groundtex_upload(terrain *, int texture)
{
    int res = ground_data.ground_texture_res;
    glBindTexture(GL_TEXTURE_2D, (GLuint)texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, res, res, GL_RGB, GL_UNSIGNED_BYTE, ground_data.staging);
    if (ground_use_mipmaps) {
        // The smaller levels are written right behind level 0 in the staging buffer, which is why
        // groundtex_compose checks the size of the whole chain first.
        image_build_mips_rgb(ground_data.staging, res, res);
        const unsigned char *level = ground_data.staging + (size_t)res * res * 3;
        for (int i = 1, size = res / 2; size >= 1; i++, size /= 2) {
            glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, size, size, GL_RGB, GL_UNSIGNED_BYTE, level);
            level += (size_t)size * size * 3;
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Composes the textures (colour, normal, specular) of the n x n tile cells
// at tile origin (tx, tz).
static void groundtex_compose(terrain *t, int level, int tx, int tz, const int ids[3])
{
    int n = 1 << level;
    // Counted before any drawing, so builds are also counted without a context.
    groundtex_builds++;
    groundtex_last_build[0] = level;
    groundtex_last_build[1] = tx;
    groundtex_last_build[2] = tz;
    int drawn = 0;
    if (ground_data.ground_method == GROUND_METHOD_TEXSUBIMAGE) {
        int res = ground_data.ground_texture_res;
        if (image_mip_chain_bytes(res, res, 3) > GROUND_STAGING_BYTES)
            return;
        // The pixels are composed even without a context; just the upload depends on one.
        drawn = groundtex_compose_pixels(t, tx, tz, n, res, ground_data.staging);
        if (ids[0] && glcaps_context_current())
            groundtex_upload(t, ids[0]);
    } else if (glcaps_context_current()) {
        drawn = groundtex_gl_compose(t, tx, tz, n, ids);
    }
    // A measure of the work done: a level-3 texture with 5 decals adds 64 + 5 = 69.
    ground_data.groundtex_composed += n * n + drawn;
}

// ---------------------------------------------------------------------------
// Per-frame update

static int groundtex_cell(float position, float spacing)
{
    // Rounding down keeps negative positions in the right cell: -0.5 with a spacing of 1 gives -1,
    // not 0. Extreme values are limited before the conversion, and one that is not a number takes
    // the lower limit.
    float cell = floorf(position / spacing);
    if (!(cell > -1e8f))
        return -100000000;
    return cell > 1e8f ? 100000000 : (int)cell;
}

// Moves one ring's contents by (dx, dz) slots: ids rotate, flags and stamps
// shift with zeros coming in.
static void groundtex_shift_ring(terrain *, int k, int dx, int dz)
{
    if (dx == 0 && dz == 0)
        return;
    // The slots are permuted in place, so everything is copied out first.
    int colour[16], normal[16], specular[16], stamp[16];
    unsigned char ready[16];
    for (int i = 0; i < 16; i++) {
        colour[i] = ground_data.ring_colour[k][i >> 2][i & 3];
        normal[i] = ground_data.ring_normal[k][i >> 2][i & 3];
        specular[i] = ground_data.ring_specular[k][i >> 2][i & 3];
        ready[i] = ground_data.ring_ready[k][i];
        stamp[i] = ground_data.ring_stamp[k][i];
    }
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 4; column++) {
            int i = row * 4 + column;
            long long old_row = (long long)row + dz, old_column = (long long)column + dx;
            // The double remainder also wraps negative positions into 0..3. With dx = 1, column 0
            // takes over column 1, and column 3 receives the texture column 0 no longer needs, so
            // no id is lost or used twice.
            int from = (int)(((old_row % 4 + 4) % 4) * 4 + ((old_column % 4 + 4) % 4));
            ground_data.ring_colour[k][row][column] = colour[from];
            ground_data.ring_normal[k][row][column] = normal[from];
            ground_data.ring_specular[k][row][column] = specular[from];
            // A texture that wrapped round shows a tile that has left the ring, so it is marked
            // not ready and is built for its new place.
            int inside = old_row >= 0 && old_row < 4 && old_column >= 0 && old_column < 4;
            ground_data.ring_ready[k][i] = inside ? ready[from] : 0;
            ground_data.ring_stamp[k][i] = inside ? stamp[from] : 0;
        }
}

static void groundtex_slot_ids(const terrain *, int k, int slot, int ids[3])
{
    ids[0] = ground_data.ring_colour[k][slot >> 2][slot & 3];
    ids[1] = ground_data.ring_normal[k][slot >> 2][slot & 3];
    ids[2] = ground_data.ring_specular[k][slot >> 2][slot & 3];
}

// An array that was not allocated gives id 0, which the compositors skip.
static void groundtex_level6_ids(const terrain *, int index, int ids[3])
{
    ids[0] = ground_data.level6_colour ? ground_data.level6_colour[index] : 0;
    ids[1] = ground_data.level6_normal ? ground_data.level6_normal[index] : 0;
    ids[2] = ground_data.level6_specular ? ground_data.level6_specular[index] : 0;
}

// Runs after the camera position is stored for the frame. Apart from the full level-6 build after
// a load, a call composes one texture at most, so after a jump the 96 ring slots of all six levels
// need up to 96 calls.
void groundtex_update(terrain *t)
{
    if (!t->heights || !ground_data.level6_state)
        return;
    // 1. The large-decal workaround for one graphics chip.
    if (ground_data.groundtex_workaround < 0) {
        // Decided once: without a context the answer is 0 and stays so until the flag is set back
        // to -1.
        int on = glcaps_context_current() && glcaps_renderer && strstr(glcaps_renderer, "ATI Radeon X1270");
        if (on)
            vren_log("Working around ATI Radeon X1270 bug\n");
        ground_data.groundtex_workaround = on ? 1 : 0;
    }
    int level = t->level;
    // 2. The origins the rings hold now.
    int old_origin[6][2];
    // An unset centre gives old origins far from any real one, so the shifts below clear every
    // slot.
    int recentre = ground_data.texture_centre[0] < -999999;
    for (int k = 0; k < 6; k++)
        for (int axis = 0; axis < 2; axis++)
            old_origin[k][axis] =
                recentre ? GROUND_CENTRE_NONE : groundtex_ring_origin(t, k, ground_data.texture_centre[axis]);

    // 3. Level 6 in full after load.
    int cells = 1 << (level - 6);
    for (int i = 0; i < cells * cells; i++)
        if (ground_data.level6_state[i] == -1) {
            int ids[3];
            groundtex_level6_ids(t, i, ids);
            ground_data.level6_state[i] = 0;
            // The index runs along x first: with 4 textures per side, index 6 is column 2, row 1,
            // so it starts at tile (128, 64).
            groundtex_compose(t, 6, (i % cells) << 6, (i / cells) << 6, ids);
        }

    // 4. The new camera cell.
    ground_data.groundtex_composed = 0;
    // The old origins must have been read before this, because the centre they depend on is
    // replaced here.
    ground_data.texture_centre[0] = groundtex_cell(ground_data.camera_pos[0], t->spacing);
    ground_data.texture_centre[1] = groundtex_cell(ground_data.camera_pos[2], t->spacing);

    // 5. Rings follow the camera.
    int origin[6][2];
    for (int k = 5; k >= 0; k--) {
        origin[k][0] = groundtex_ring_origin(t, k, ground_data.texture_centre[0]);
        origin[k][1] = groundtex_ring_origin(t, k, ground_data.texture_centre[1]);
        long long dx = (long long)origin[k][0] - old_origin[k][0], dz = (long long)origin[k][1] - old_origin[k][1];
        // Beyond four slots nothing is kept; the ids still rotate.
        int sx = dx > 4 || dx < -4 ? (int)(dx % 4) + (dx > 0 ? 4 : -4) : (int)dx;
        // The limited shift keeps its remainder by 4 while staying at 4 or more: 9 becomes 1 + 4 =
        // 5, which rotates the ids like 1 but leaves no slot inside the ring.
        int sz = dz > 4 || dz < -4 ? (int)(dz % 4) + (dz > 0 ? 4 : -4) : (int)dz;
        groundtex_shift_ring(t, k, sx, sz);
    }

    // 6. One missing ring texture, coarser levels first.
    int finest = ground_finest_level < 0 ? 0 : ground_finest_level;
    int tiles = 1 << level; // tile cells per side
    for (int k = 5; k >= finest; k--)
        for (int slot = 0; slot < 16; slot++) {
            if (ground_data.ring_ready[k][slot])
                continue;
            // Set before the map test, so that a slot off the map is not looked at again in later
            // calls.
            ground_data.ring_ready[k][slot] = 1;
            ground_data.ring_stamp[k][slot] = 0;
            // Origin plus slot counts level-k tiles, and the shift turns that into tile cells: at
            // level 2 with origin 10, column 3 starts at cell 13 x 4 = 52.
            int tx = (origin[k][0] + (slot & 3)) << k, tz = (origin[k][1] + (slot >> 2)) << k;
            if (tx >= tiles || tz >= tiles)
                continue; // off the map (terrains with fewer than 4 tiles of this level)
            int ids[3];
            groundtex_slot_ids(t, k, slot, ids);
            groundtex_compose(t, k, tx, tz, ids);
            // Missing textures come before dirty ones: while any is left to build, no refresh
            // takes place.
            return;
        }

    // 7. The texture dirty the longest.
    int best = 0, best_level = -1, best_slot = 0;
    for (int k = finest; k < 6; k++)
        for (int slot = 0; slot < 16; slot++) {
            int stamp = ground_data.ring_stamp[k][slot];
            // The smallest positive stamp is the oldest. On equal stamps the first one found
            // stays, so finer rings come before coarser ones and level 6 comes last.
            if (stamp > 0 && (best_level < 0 || stamp < best)) {
                best = stamp;
                best_level = k;
                best_slot = slot;
            }
        }
    for (int i = 0; i < cells * cells; i++) {
        int stamp = ground_data.level6_state[i];
        if (stamp > 0 && (best_level < 0 || stamp < best)) {
            best = stamp;
            best_level = 6;
            best_slot = i;
        }
    }
    if (best_level < 0)
        return;
    int ids[3];
    if (best_level == 6) {
        // The state is cleared along with the composition; a later change stamps the texture
        // afresh.
        ground_data.level6_state[best_slot] = 0;
        groundtex_level6_ids(t, best_slot, ids);
        groundtex_compose(t, 6, (best_slot % cells) << 6, (best_slot / cells) << 6, ids);
    } else {
        ground_data.ring_stamp[best_level][best_slot] = 0;
        int k = best_level;
        int tx = (origin[k][0] + (best_slot & 3)) << k, tz = (origin[k][1] + (best_slot >> 2)) << k;
        // An off-map slot has lost its stamp by now, so it is not chosen again, but this call then
        // composes nothing.
        if (tx >= tiles || tz >= tiles)
            return;
        groundtex_slot_ids(t, k, best_slot, ids);
        groundtex_compose(t, k, tx, tz, ids);
    }
}
