// image.h: image files: PPM and PGM (binary and text), the predictive "T6"/"T7"
// format, 16-bit grey PNG, and the mip chains that follow level 0 in every
// colour buffer.
#pragma once

#include <cstdint>

struct file_stream;

// The largest image the readers accept: each side at most this many pixels,
// and at most image_max_pixels pixels in all (a bigger header is refused
// before anything is allocated). The largest picture the program uses is
// the shading of the largest terrain, 8193 x 8193 (2^13 + 1 samples a side);
// textures are at most 8192 a side (TEXTURE_MAX_SIDE). A header must also
// fit in what its stream can still deliver (file_bytes_left).
enum { IMAGE_MAX_SIDE = 8193 };
constexpr long long image_max_pixels = (long long)IMAGE_MAX_SIDE * IMAGE_MAX_SIDE;

// The last PPM or PGM header error ("Can't parse PPM header", "Can't get PPM
// dimensions", "Can't parse PGM header", "Can't get PGM dimensions").
extern const char *image_error_text;

// Bytes of a buffer holding level 0 of w x h with b bytes per pixel and its
// whole chain of smaller levels down to 1x1.
long long image_mip_chain_bytes(int width, int height, int bytes_per_pixel);

// Writes the next mip level of the w x h level at pixels (b = 3 or 4 bytes per
// pixel) right after it. max_alpha: the new alpha is the largest of the
// alphas combined, else their average.
void image_mip_reduce(unsigned char *pixels, int width, int height, int bytes_per_pixel, int max_alpha);

// Fill the chain after level 0 in place (the buffer holds
// image_mip_chain_bytes).
void image_build_mips_rgb(unsigned char *pixels, int width, int height);
void image_build_mips_rgba(unsigned char *pixels, int width, int height);
void image_build_mips(unsigned char *pixels, int width, int height, int bytes_per_pixel, int max_alpha);

// The readers return 1 with a new buffer (mem_xmalloc, the caller frees it)
// or 0 with nothing allocated.

// magic ("P6" binary or "P3" text) already read; RGB with the mip chain.
int image_read_ppm(const char *magic, file_stream *stream, unsigned char **pixels, int *width, int *height);
// Reads its own magic ("P5" or "P2"); one byte per pixel, level 0 only.
int image_read_pgm(file_stream *stream, unsigned char **pixels, int *width, int *height);
// magic ("T6" or "T7") already read; bytes_per_pixel 3 or 4; with the chain.
int image_read_predicted(const char *magic, file_stream *stream, unsigned char **pixels, int *width,
                         int *height, int bytes_per_pixel);
// Reads the magic and dispatches: "P3"/"P6" as PPM, "T6"/"T7" as predictive
// RGB. Anything else fails.
int image_read_stream(file_stream *stream, unsigned char **pixels, int *width, int *height);

// A PNG of any kind as 16-bit grey samples in machine byte order, level 0
// only; 8-bit images are widened (v becomes v x 257).
int image_read_png_grey16(const char *name, unsigned short **samples, int *width, int *height);
// Writes a non-interlaced 16-bit grey PNG from row-major samples (machine
// byte order). 1 when every byte was written.
int image_write_png_grey16(const char *name, const unsigned short *samples, int width, int height);

// ---------------------------------------------------------------------------
// Colour PNG, the font pictures, screenshots and buffer helpers
// (image_png.cpp)

// A PNG as 8-bit RGB or RGBA (*channels 3 or 4; 4 when it has alpha or a
// tRNS chunk) with its mip chain, computed or, with "[mip_custom]", copied
// from the picture. *info (may be null) receives the info text: the text
// chunks followed by the content of name + ".info", or null when there is
// neither; the caller frees it.
int image_read_png(const char *name, unsigned char **pixels, int *width, int *height, int *channels,
                   char **info);
// RGBA with the chain: a PNG (RGB gets alpha 255), else a "T6"/"T7" file.
int image_read_rgba_file(const char *name, unsigned char **pixels, int *width, int *height);
// An 8-bit RGB PNG whose first row is the last row of pixels (frame buffer
// order). 1 when every byte was written.
int image_write_png_rgb(const char *name, const unsigned char *pixels, int width, int height);

// Levels in the chain of a w x h image, 1x1 included.
long long image_level_count(int width, int height);
// A new RGBA copy (alpha 255) of an RGB buffer with its whole chain.
unsigned char *image_rgb_to_rgba(const unsigned char *rgb, int width, int height);
// The start of the given level of a chain (the last level when beyond it).
unsigned char *image_level_pixels(unsigned char *pixels, int width, int height, int bytes_per_pixel, int level);
