// font.cpp: the three bitmap fonts and the text routines.
//
// Glyph-strip picture (what the font artist provides):
//   - the top-left pixel's RGBA value is the separator colour;
//   - the strip is cut into horizontal bands: the first starts at row 0,
//     every further one at a row whose column-0 pixel is the separator, the
//     last runs to the bottom edge;
//   - on a band's top row a separator pixel ends each cell and starts the
//     next; the first cell starts at column 0; pixels right of the band's
//     last separator belong to no cell;
//   - characters take the cells in reading order, band after band, and
//     start again at the first band after the last one.
// The separators are made transparent before the mip chain is built, and
// byte values outside the character list keep texture coordinates 0, so
// they draw the transparent corner texel: an invisible gap of 2/3 line.
#include "shell/font.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "assets/image.h"
#include "assets/texture.h"
#include "render/glcaps.h"
#include "render/texture_upload.h"

// Cuts glyph-strip pictures into texture coordinates and advances per byte value, then turns
// strings into textured quads or blends them into a picture in memory. The main font is uploaded
// and drops its pixels, while the two number fonts keep theirs because the in-memory path reads
// them directly. On-screen text is measured with the main font, placed through the current matrix
// and handed in batches to a flush callback. The batches share static arrays, so a flush must
// finish with them before it returns. Without a loaded font the drawing routines return early and
// change nothing.
font font_main;
font font_numbers;
font font_numbers_condensed;

static const char font_printable[] =
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
static const char font_digits[] = "0123456789";

// ---------------------------------------------------------------------------
// Building

static void font_clear_glyphs(font *f)
{
    // An advance of 2/3 rather than 0 lets text_width and the quad builder step over byte values
    // that have no cell.
    for (int c = 0; c < 256; c++) {
        f->glyph[c][0] = f->glyph[c][1] = f->glyph[c][2] = f->glyph[c][3] = 0.0f;
        f->advance[c] = 2.0f / 3.0f;
    }
}

// Copies the four bytes as one value, so two pixels match only when colour and alpha are all
// equal; the byte order of the machine does not matter for that test.
static uint32_t font_pixel(const unsigned char *pixels, int width, int x, int y)
{
    uint32_t v;
    memcpy(&v, pixels + ((size_t)y * (size_t)width + (size_t)x) * 4, 4);
    return v;
}

// Returns width when no separator is left, which the builder reads as the end of the band.
static int font_next_column(const unsigned char *pixels, int width, int row, int from, uint32_t sep)
{
    for (int x = from; x < width; x++)
        if (font_pixel(pixels, width, x, row) == sep)
            return x;
    return width;
}

static int font_next_row(const unsigned char *pixels, int width, int height, int from, uint32_t sep)
{
    for (int y = from; y < height; y++)
        if (font_pixel(pixels, width, 0, y) == sep)
            return y;
    return height;
}

// The record takes over pixels without releasing what it held before, so a used record must go
// through font_free first, as font_build_from_strip does. The buffer is changed in place and must
// come from malloc, because font_free hands it to free.
void font_build_from_pixels(font *f, unsigned char *pixels, int width, int height, const char *characters)
{
    font_clear_glyphs(f);
    uint32_t sep = font_pixel(pixels, width, 0, 0);
    int left = 0, top = 0;
    // The search starts at column 1 because column 0 holds the separator that opens the first
    // cell.
    int right = font_next_column(pixels, width, 0, 1, sep);
    int bottom = font_next_row(pixels, width, height, 1, sep);
    for (const unsigned char *c = (const unsigned char *)characters; *c; c++) {
        // No separator to the right means the band is used up. With separators at columns 0, 10
        // and 22 the band yields the cells 0-10 and 10-22, then the next character moves to the
        // following band, or back to row 0 when this band reached the bottom.
        if (right == width) {
            top = bottom == height ? 0 : bottom;
            left = 0;
            right = font_next_column(pixels, width, top, 1, sep);
            bottom = font_next_row(pixels, width, height, top + 1, sep);
        }
        f->glyph[*c][0] = (float)left / (float)width;
        f->glyph[*c][1] = (float)top / (float)height;
        f->glyph[*c][2] = (float)right / (float)width;
        f->glyph[*c][3] = (float)bottom / (float)height;
        // The advance is the cell's aspect ratio: a cell 12 pixels wide in a band 32 pixels high
        // advances 0.375 line.
        f->advance[*c] = (float)(right - left) / (float)(bottom - top);
        left = right;
        right = font_next_column(pixels, width, top, left + 1, sep);
    }
    // The space has no cell of its own and borrows the width of the hyphen. In a font whose
    // characters lack the hyphen both stay at 2/3.
    f->advance[' '] = f->advance['-'];

    // Hide the separators: on every band top row (found through column 0
    // before anything changes) the column-0 pixel and each separator pixel.
    static const unsigned char clear[4] = {255, 255, 255, 0};
    // The search for the next band starts below the current row, so clearing this row's column 0
    // does not disturb it.
    for (int y = 0; y < height; y = font_next_row(pixels, width, height, y + 1, sep)) {
        if (font_pixel(pixels, width, 0, y) != sep)
            break;
        for (int x = width - 1; x >= 0; x--) {
            if (x == 0 && y == 0)
                continue;
            if (x == 0 || font_pixel(pixels, width, x, y) == sep)
                memcpy(pixels + ((size_t)y * (size_t)width + (size_t)x) * 4, clear, 4);
        }
    }
    // The corner pixel is what zero texture coordinates point at, so it has to be transparent as
    // well.
    memcpy(pixels, clear, 4);

    image_build_mips_rgba(pixels, width, height);
    f->pixels = pixels;
    f->width = width;
    f->height = height;
}

int font_build_from_strip(font *f, const char *file, const char *characters)
{
    // Emptying the record first means a failed read leaves no stale glyphs, texture or pixels
    // behind.
    font_free(f);
    unsigned char *pixels = nullptr;
    int width = 0, height = 0;
    // An empty picture is refused because the builder reads pixel (0, 0) and divides by both
    // sides.
    if (!image_read_rgba_file(file, &pixels, &width, &height) || width < 1 || height < 1) {
        free(pixels);
        return 0;
    }
    font_build_from_pixels(f, pixels, width, height, characters);
    return 1;
}

void font_free(font *f)
{
    // The GL call is made only for a record with a texture, so a pixels-only font can be freed
    // without a context. Resetting the fields afterwards makes a second call harmless.
    if (f->texture)
        glDeleteTextures(1, &f->texture);
    free(f->pixels);
    f->texture = 0;
    f->pixels = nullptr;
    f->width = f->height = 0;
    font_clear_glyphs(f);
}

void font_plate_raster(const char *text, unsigned char *rgba, int width, int height)
{
    text_raster_into_image(rgba, width, height, 1.0f, 1.0f, 1.0f, 1.0f, text);
}

void font_load_all()
{
    if (font_build_from_strip(&font_main, "@font.png", font_printable)) {
        font_main.texture = texture_create_plain(font_main.pixels, font_main.width, font_main.height, 4);
        free(font_main.pixels);
        // Cleared so that a later font_free does not free the same buffer twice.
        font_main.pixels = nullptr;
    }
    font_build_from_strip(&font_numbers, "@numbers.png", font_digits);
    font_build_from_strip(&font_numbers_condensed, "@numbers-condensed.png", font_digits);
}

// ---------------------------------------------------------------------------
// Measuring

static float text_tab_stop(const font *f, float x)
{
    // Tab stops lie eight spaces apart. With a space of 0.5 the stops are at 4, 8 and so on: x = 3
    // goes to 4, and x = 4 goes on to 8.
    float stop = 8.0f * f->advance[' '];
    if (!(stop > 0))
        return x;
    return floorf(x / stop) * stop + stop;
}

// A line break or carriage return starts again at 0, so text ending in a newline measures 0.
// Trailing spaces count, which shifts centred and right-aligned text.
float text_width(const char *text)
{
    float x = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '\r' || *p == '\n')
            x = 0;
        else if (*p == '\t')
            x = text_tab_stop(&font_main, x);
        else
            x += font_main.advance[*p];
    }
    return x;
}

// ---------------------------------------------------------------------------
// Drawing

// Fixed scratch storage of one batch: no allocation while drawing.
static float text_positions[TEXT_BATCH_GLYPHS * 4 * 3];
// Two floats for each of four corners, eight per glyph, parallel to the twelve position floats and
// six indices.
static float text_coords[TEXT_BATCH_GLYPHS * 4 * 2];
static uint32_t text_indices[TEXT_BATCH_GLYPHS * 6];

// Walks the text with a pen at (x, y), where y grows upwards and each newline lowers it by one.
// Blanks only move the pen; any other byte makes a quad, even one without a cell. For 300 glyphs
// flush is called with 256 and then 44, and 300 is returned.
int text_build_batches(const font *f, const char *text, text_batch_flush flush, void *context)
{
    float x = 0, y = 0;
    int in_batch = 0, total = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        unsigned char c = *p;
        if (c == ' ') {
            x += f->advance[' '];
            continue;
        }
        if (c == '\r') {
            x = 0;
            continue;
        }
        if (c == '\n') {
            x = 0;
            y -= 1;
            continue;
        }
        if (c == '\t') {
            x = text_tab_stop(f, x);
            continue;
        }
        float a = f->advance[c];
        const float *g = f->glyph[c];
        // Corners: bottom-left, bottom-right, top-right, top-left.
        float *v = text_positions + in_batch * 12;
        float corners[12] = {x, y, 0, x + a, y, 0, x + a, y + 1, 0, x, y + 1, 0};
        memcpy(v, corners, sizeof corners);
        float *t = text_coords + in_batch * 8;
        // Row 0 is the top of the strip, so the two bottom corners take the larger t.
        float st[8] = {g[0], g[3], g[2], g[3], g[2], g[1], g[0], g[1]};
        memcpy(t, st, sizeof st);
        uint32_t base = (uint32_t)in_batch * 4;
        uint32_t *i = text_indices + in_batch * 6;
        // Two counter-clockwise triangles over the four corners; the third glyph of a batch has
        // base 8 and uses 8, 10, 11 and 8, 9, 10.
        uint32_t tri[6] = {base, base + 2, base + 3, base, base + 1, base + 2};
        memcpy(i, tri, sizeof tri);
        x += a;
        in_batch++;
        total++;
        if (in_batch == TEXT_BATCH_GLYPHS) {
            flush(context, text_positions, text_coords, text_indices, in_batch);
            in_batch = 0;
        }
    }
    // Sends the remainder only if there is one, so a text of exactly 256 glyphs causes no empty
    // second call.
    if (in_batch)
        flush(context, text_positions, text_coords, text_indices, in_batch);
    return total;
}

// The arrays are client memory read during glDrawElements, which is why they can be refilled
// afterwards. No vertex or index buffer object may be bound here, or GL would take the pointers
// for offsets.
static void text_gl_flush(void *, const float *positions, const float *coords, const uint32_t *indices,
                          int glyphs)
{
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glDrawElements(GL_TRIANGLES, glyphs * 6, GL_UNSIGNED_INT, indices);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

static int text_is_blank(const char *text)
{
    for (const char *p = text; *p; p++)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return 0;
    return 1;
}

// Draws from the origin of the current matrix and leaves blending, texturing and the font texture
// switched on for the caller to undo.
void text_draw(float r, float g, float b, float a, const char *text)
{
    if (!text || text_is_blank(text) || !font_main.texture)
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, font_main.texture);
    glColor4f(r, g, b, a);
    text_build_batches(&font_main, text, text_gl_flush, nullptr);
}

void text_draw_white(const char *text)
{
    text_draw(1, 1, 1, 1, text);
}

void text_draw_shadowed(float r, float g, float b, float a, const char *text)
{
    glPushMatrix();
    // The shadow lies 1/16 line to the right and below. It is drawn first so that the text covers
    // it, and at half the alpha so that both fade together.
    glTranslatef(1.0f / 16.0f, -1.0f / 16.0f, 0.0f);
    text_draw(0, 0, 0, a * 0.5f, text);
    glPopMatrix();
    text_draw(r, g, b, a, text);
}

void text_draw_shadowed_white(const char *text)
{
    text_draw_shadowed(1, 1, 1, 1, text);
}

// The matrix is restored afterwards, so callers can step from line to line without undoing the
// horizontal shift.
static void text_draw_at(float x, void (*draw)(float, float, float, float, const char *), float r, float g,
                         float b, float a, const char *text)
{
    glPushMatrix();
    glTranslatef(x, 0.0f, 0.0f);
    draw(r, g, b, a, text);
    glPopMatrix();
}

void text_draw_centred(float r, float g, float b, float a, float x0, float x1, const char *text)
{
    // Half of the spare width goes on each side: a text 5 wide between 0 and 19 starts at 7. A
    // text wider than the span sticks out equally at both ends.
    text_draw_at(x0 + ((x1 - x0) - text_width(text)) / 2, text_draw, r, g, b, a, text);
}

void text_draw_centred_shadowed(float r, float g, float b, float a, float x0, float x1, const char *text)
{
    text_draw_at(x0 + ((x1 - x0) - text_width(text)) / 2, text_draw_shadowed, r, g, b, a, text);
}

void text_draw_right_shadowed(float r, float g, float b, float a, float x, const char *text)
{
    text_draw_at(x - text_width(text), text_draw_shadowed, r, g, b, a, text);
}

// ---------------------------------------------------------------------------
// Numbers into pictures

struct text_cell {
    int x0, y0, x1, y1;
};

// Scales the stored fractions back to pixel edges. Characters without a cell, the space included,
// give an empty cell, so here they take no room, unlike in text_width.
static text_cell text_cell_of(const font *f, unsigned char c)
{
    const float *g = f->glyph[c];
    return {(int)(g[0] * (float)f->width), (int)(g[1] * (float)f->height), (int)(g[2] * (float)f->width),
            (int)(g[3] * (float)f->height)};
}

static void text_measure_cells(const font *f, const char *text, int *total, int *tallest)
{
    *total = 0;
    *tallest = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        text_cell cell = text_cell_of(f, *p);
        *total += cell.x1 - cell.x0;
        if (cell.y1 - cell.y0 > *tallest)
            *tallest = cell.y1 - cell.y0;
    }
}

// Limits the value to a byte before the cast and cuts the fraction, so 127.5 becomes 127.
static unsigned char text_blend(float value)
{
    if (value < 0)
        return 0;
    if (value > 255)
        return 255;
    return (unsigned char)(int)value;
}

void text_raster_into_image(unsigned char *pixels, int width, int height, float r, float g, float b,
                            float alpha, const char *text)
{
    const font *f = &font_numbers;
    if (!f->pixels || !text || !text[0] || width <= 0 || height <= 0)
        return;
    int total, tallest;
    text_measure_cells(f, text, &total, &tallest);
    // The normal font may be up to an eighth wider than the picture, with the overhang clipped.
    // For a width of 64 the limit is 72, and a total of 73 switches to the condensed font if it
    // was loaded; its cells then have to be measured anew.
    if ((width * 9) / 8 < total && font_numbers_condensed.pixels) {
        f = &font_numbers_condensed;
        text_measure_cells(f, text, &total, &tallest);
    }
    int x = width / 2 - total / 2;
    int y = height / 2 - tallest / 2;
    const float colour[3] = {r, g, b};
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        text_cell cell = text_cell_of(f, *p);
        int cell_width = cell.x1 - cell.x0;
        int sx = cell.x0, sy = cell.y0, dx = x, dy = y;
        int w = cell_width, h = cell.y1 - cell.y0;
        // Clipping on the left or top moves the source start by the same amount: dx = -4 skips
        // four source columns and narrows the copy by four. If nothing remains, w or h ends at
        // zero or below and the loops do not run.
        if (dx < 0) {
            sx -= dx;
            w += dx;
            dx = 0;
        }
        if (dy < 0) {
            sy -= dy;
            h += dy;
            dy = 0;
        }
        if (sx < 0) {
            dx -= sx;
            w += sx;
            sx = 0;
        }
        if (sy < 0) {
            dy -= sy;
            h += sy;
            sy = 0;
        }
        if (dx + w > width)
            w = width - dx;
        if (dy + h > height)
            h = height - dy;
        if (sx + w > f->width)
            w = f->width - sx;
        if (sy + h > f->height)
            h = f->height - sy;
        for (int row = 0; row < h; row++) {
            for (int col = 0; col < w; col++) {
                const unsigned char *s = f->pixels + ((size_t)(sy + row) * (size_t)f->width + (size_t)(sx + col)) * 4;
                unsigned char *d = pixels + ((size_t)(dy + row) * (size_t)width + (size_t)(dx + col)) * 4;
                float a = ((float)s[3] / 255.0f) * alpha;
                for (int k = 0; k < 3; k++)
                    d[k] = text_blend(255.0f * (((float)s[k] / 255.0f) * colour[k] * a +
                                                ((float)d[k] / 255.0f) * (1.0f - a)));
                // Alpha goes through the same blend as the colours, so a = 0.5 over an opaque
                // pixel gives 0.25 + 0.5 = 0.75, stored as 191.
                d[3] = text_blend(255.0f * (a * a + ((float)d[3] / 255.0f) * (1.0f - a)));
            }
        }
        // Moves by the full cell width, not the clipped one, so the following digits keep their
        // places.
        x += cell_width;
    }
}
