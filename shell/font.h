// font.h: bitmap fonts cut from glyph-strip pictures, and the text routines
// every overlay uses: measuring, drawing with or without a shadow, centring,
// right alignment, and rendering number strings into RGBA pictures (the
// rider number plates).
//
// Text is measured and drawn in line heights: a glyph quad is one unit tall
// with its baseline at 0, and as wide as its cell's aspect ratio.
#pragma once

#include <cstdint>

struct font {
    unsigned int texture;    // GL texture of the strip, 0 = none
    unsigned char *pixels;   // RGBA, top row first, with its mip chain; or null
    int width, height;       // the strip in pixels
    float glyph[256][4];     // s0, t0 (top-left), s1, t1 (bottom-right); t = 0 is the top row
    float advance[256];      // line heights
};

extern font font_main;               // "@font.png", drawn from its GL texture
extern font font_numbers;            // "@numbers.png", pixels only
extern font font_numbers_condensed;  // "@numbers-condensed.png", pixels only

// Draws text with the numbers font into an RGBA picture (a rider-number
// plate); the door's text_raster.
void font_plate_raster(const char *text, unsigned char *rgba, int width, int height);

// Builds the three fonts; the main one is uploaded and its pixels freed.
// Called once after the GL context exists.
void font_load_all();
// Builds one font from a strip file. A missing or unreadable file leaves the
// record empty (0 returned): drawing then draws nothing.
int font_build_from_strip(font *f, const char *file, const char *characters);
// The same from an RGBA picture with room for its mip chain
// (image_mip_chain_bytes); the record takes the buffer.
void font_build_from_pixels(font *f, unsigned char *pixels, int width, int height, const char *characters);
// Frees the texture and pixels and empties the record.
void font_free(font *f);

// Width of the text's last line in line heights.
float text_width(const char *text);

// Glyph batches: the quads of a text are handed to flush in batches of at
// most TEXT_BATCH_GLYPHS glyphs (4 corners of 3 position floats and 2
// texture floats, 6 indices per glyph). Returns the number of glyphs.
enum { TEXT_BATCH_GLYPHS = 256 };
typedef void (*text_batch_flush)(void *context, const float *positions, const float *coords,
                                 const uint32_t *indices, int glyphs);
int text_build_batches(const font *f, const char *text, text_batch_flush flush, void *context);

void text_draw(float r, float g, float b, float a, const char *text);
void text_draw_white(const char *text);
void text_draw_shadowed(float r, float g, float b, float a, const char *text);
void text_draw_shadowed_white(const char *text);
void text_draw_centred(float r, float g, float b, float a, float x0, float x1, const char *text);
void text_draw_centred_shadowed(float r, float g, float b, float a, float x0, float x1, const char *text);
void text_draw_right_shadowed(float r, float g, float b, float a, float x, const char *text);

// Blends the text, drawn with the numbers font (the condensed one when the
// text would not fit), centred into an RGBA picture (level 0).
void text_raster_into_image(unsigned char *pixels, int width, int height, float r, float g, float b,
                            float alpha, const char *text);
