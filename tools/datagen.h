// datagen.h: shared pieces of the sample data generator.
//
// The generator builds every file of the shipped data set in memory as a
// named member (a data name without the leading '@'), then packs the members
// into the archive or writes them as loose files. Everything it produces is
// a pure function of the source: a private number generator, C locale
// formatting, no clocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> datagen_bytes;

// Adds a member; a second member of the same name is a programming error.
void datagen_add(const std::string &name, const datagen_bytes &bytes);
void datagen_add_text(const std::string &name, const std::string &text);
// Adds the member gzip-compressed under name + ".gz" (header time 0).
void datagen_add_gzip(const std::string &name, const datagen_bytes &bytes);
int datagen_has(const std::string &name);

// printf into a std::string (the generator runs in the C locale).
std::string datagen_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The generator's own numbers: a 64-bit linear congruential step with an
// output permutation (PCG-style), seeded per use so that one part of the set
// never shifts the numbers of another.
struct datagen_rng {
    uint64_t state;
};
void datagen_rng_seed(datagen_rng *rng, uint64_t seed);
uint32_t datagen_rng_next(datagen_rng *rng);
double datagen_rng_unit(datagen_rng *rng); // [0, 1)

// Images: pixels top row first, 3 (RGB) or 4 (RGBA) bytes per pixel.
struct datagen_image {
    int width = 0, height = 0, channels = 3;
    std::vector<uint8_t> pixels;
};
datagen_image datagen_image_make(int width, int height, int channels);
datagen_bytes datagen_png(const datagen_image &image);
datagen_bytes datagen_ppm(const datagen_image &image);            // "P6", RGB
datagen_bytes datagen_pgm(int width, int height, const uint8_t *grey); // "P5"

// Parts of the set, each in its own file.
void datagen_track_all();   // datagen_track.cpp: the sample track folder
void datagen_images_all();  // datagen_image.cpp: HUD, sky, textures, and
void datagen_fonts_all();   // datagen_font.cpp: the three font strips
void datagen_models_all();  // datagen_model.cpp: models and shapes
void datagen_sounds_all();  // datagen_sound.cpp: engine sounds
void datagen_series_all();  // datagen_series.cpp: the sample points series

// Stroke glyphs (datagen_font.cpp): every printable ASCII character as
// polylines on a grid 0..4 wide, 0..8 tall (baseline 2, x-height 5, cap 8).
// Returns null for characters without a glyph (space included).
const char *datagen_glyph(int c);
int datagen_glyph_width(int c); // grid units, 0 for one-column glyphs
// Draws a text with the stroke glyphs into an image: (x, y) is the pixel of
// grid point (0, 8) of the first glyph, scale is pixels per grid unit,
// radius the stroke half-width in pixels; colour is blended with coverage.
void datagen_draw_text(datagen_image *image, const char *text, double x, double y, double scale, double radius,
                       const uint8_t colour[4]);
// Blends one colour into a pixel with coverage a (0..1).
void datagen_blend(datagen_image *image, int x, int y, const uint8_t colour[4], double a);
