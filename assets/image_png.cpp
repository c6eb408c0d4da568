// image_png.cpp: PNG files through libpng over file streams: colour reading
// with its hints, 16-bit grey reading and writing (height maps), RGB writing,
// the RGBA reader of the font pictures and small helpers over image buffers.
//
// A colour PNG is read as 8-bit RGB or RGBA (4 channels when it has alpha or
// a tRNS chunk). Its "info text" is the concatenation, without separators, of
// every text chunk (those before the image data, then those after it),
// followed by the whole content of the file named like the image with
// ".info" appended; null when there is neither. Keywords anywhere in it:
//   "[mip_max_alpha]"  computed levels keep the largest alpha of each block
//   "[mip_custom]"     the PNG holds its own levels: its height is 1.5 times
//                      the level-0 height; level 0 is the top w x (2h/3)
//                      part, level 1 lies directly below it at the left,
//                      level 2 right of level 1 at the same top, and every
//                      further level directly below the previous one in that
//                      right-hand column
//   "[compress]"       read by the texture manager
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include <png.h>

#include "assets/file.h"
#include "assets/image.h"
#include "assets/mem.h"
#include "assets/msg.h"

// The largest ".info" side file read (more is ignored).
enum { IMAGE_INFO_MAX_BYTES = 1 << 20 };

static int image_png_size_ok(long long width, long long height)
{
    return width > 0 && height > 0 && width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE &&
           width * height <= image_max_pixels;
}

// ---------------------------------------------------------------------------
// libpng over file streams

static void image_png_read_cb(png_structp png, png_bytep data, png_size_t length)
{
    file_stream *stream = (file_stream *)png_get_io_ptr(png);
    if (length > 0x7fffffff || file_read(stream, data, (int)length) != (int)length)
        png_error(png, "read error");
}

static void image_png_write_cb(png_structp png, png_bytep data, png_size_t length)
{
    file_stream *stream = (file_stream *)png_get_io_ptr(png);
    if (length > 0x7fffffff || file_write(stream, data, (int)length) != (int)length)
        png_error(png, "write error");
}

static void image_png_flush_cb(png_structp png)
{
    file_stream *stream = (file_stream *)png_get_io_ptr(png);
    if (file_flush(stream) != 0)
        png_error(png, "write error");
}

// The rows of a PNG come deflated, and deflate expands at most 1032:1: a
// header whose rows could not come out of what is left of the stream is
// refused before the rows are allocated.
static void image_png_check_stream(png_structp png, png_infop info, file_stream *stream)
{
    long long raw = (long long)png_get_rowbytes(png, info) * png_get_image_height(png, info);
    long long left = file_bytes_left(stream);
    if (raw / 1032 > left + 64)
        png_error(png, "image larger than its file can hold");
}

static void image_png_error_cb(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

static void image_png_warning_cb(png_structp, png_const_charp)
{
}

// Opens a PNG file for reading: the stream past its signature and libpng's
// structures (end_info only when asked for). 0, with nothing left open, when
// the file is missing, is no PNG or libpng has no memory.
static int image_png_open_read(const char *name, file_stream **stream_out, png_structp *png_out,
                               png_infop *info_out, png_infop *end_info_out)
{
    file_stream *stream = file_open(name, "rb");
    if (!stream)
        return 0;
    unsigned char signature[8];
    if (file_read(stream, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        file_close(stream);
        return 0;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, image_png_error_cb,
                                             image_png_warning_cb);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_infop end_info = info && end_info_out ? png_create_info_struct(png) : nullptr;
    if (!info || (end_info_out && !end_info)) {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        file_close(stream);
        return 0;
    }
    *stream_out = stream;
    *png_out = png;
    *info_out = info;
    if (end_info_out)
        *end_info_out = end_info;
    return 1;
}

// Reads the header under the caller's setjmp: the stream as libpng's input,
// the side limits, then what comes before the pixels.
static void image_png_read_header(png_structp png, png_infop info, file_stream *stream)
{
    png_set_read_fn(png, stream, image_png_read_cb);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, IMAGE_MAX_SIDE, IMAGE_MAX_SIDE);
    png_read_info(png, info);
}

// ---------------------------------------------------------------------------
// 16-bit grey pictures (height maps)

int image_read_png_grey16(const char *name, unsigned short **samples_out, int *width_out, int *height_out)
{
    file_stream *stream;
    png_structp png;
    png_infop info;
    if (!image_png_open_read(name, &stream, &png, &info, nullptr))
        return 0;
    // Everything libpng may jump over lives behind volatile pointers.
    unsigned char *volatile rows_data = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        free(rows_data);
        free(rows);
        png_destroy_read_struct(&png, &info, nullptr);
        file_close(stream);
        return 0;
    }
    image_png_read_header(png, info, stream);

    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    if (!image_png_size_ok((int)w, (int)h))
        png_error(png, "image too large");
    image_png_check_stream(png, info, stream);
    int colour = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if ((colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    if (colour == PNG_COLOR_TYPE_PALETTE || (colour & PNG_COLOR_MASK_COLOR))
        png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    if (depth == 16)
        png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    size_t row_bytes = png_get_rowbytes(png, info);
    int out_depth = png_get_bit_depth(png, info);
    if (png_get_channels(png, info) != 1 || (out_depth != 8 && out_depth != 16) ||
        row_bytes != (size_t)w * (out_depth / 8))
        png_error(png, "unexpected format");
    rows_data = (unsigned char *)mem_xmalloc((size_t)w * h * 2);
    rows = (png_bytep *)mem_xmalloc(sizeof(png_bytep) * h);
    // 8-bit rows land in the second half of each 16-bit row and are widened
    // in place from the left.
    for (png_uint_32 y = 0; y < h; y++)
        rows[y] = rows_data + (size_t)y * w * 2 + (out_depth == 8 ? w : 0);
    png_read_image(png, rows);
    png_read_end(png, nullptr);

    unsigned short *samples = (unsigned short *)rows_data;
    if (out_depth == 8) {
        for (png_uint_32 y = 0; y < h; y++) {
            unsigned short *row = samples + (size_t)y * w;
            const unsigned char *bytes = rows[y];
            for (png_uint_32 x = 0; x < w; x++)
                row[x] = (unsigned short)(bytes[x] * 257);
        }
    }
    free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    file_close(stream);
    *samples_out = samples;
    *width_out = (int)w;
    *height_out = (int)h;
    return 1;
}

// Writes a PNG whose file rows are the given rows, in order. The caller has
// checked the size.
static int image_png_write(const char *name, int width, int height, int bit_depth, int color_type,
                           png_bytep *rows, int transforms)
{
    file_stream *stream = file_open(name, "wb");
    if (!stream)
        return 0;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, image_png_error_cb,
                                              image_png_warning_cb);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(png ? &png : nullptr, nullptr);
        file_close(stream);
        return 0;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        file_close(stream);
        return 0;
    }
    png_set_write_fn(png, stream, image_png_write_cb, image_png_flush_cb);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, bit_depth, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, transforms, nullptr);
    image_png_flush_cb(png);
    png_destroy_write_struct(&png, &info);
    file_close(stream);
    return 1;
}

int image_write_png_grey16(const char *name, const unsigned short *samples, int width, int height)
{
    if (!image_png_size_ok(width, height))
        return 0;
    png_bytep *rows = (png_bytep *)mem_xmalloc(sizeof(png_bytep) * (size_t)height);
    for (int y = 0; y < height; y++)
        rows[y] = (png_bytep)(samples + (size_t)y * width);
    int ok = image_png_write(name, width, height, 16, PNG_COLOR_TYPE_GRAY, rows, PNG_TRANSFORM_SWAP_ENDIAN);
    free(rows);
    return ok;
}

// ---------------------------------------------------------------------------
// Info text

static void image_info_append_text(std::string *out, png_structp png, png_infop info)
{
    png_textp text = nullptr;
    int count = 0;
    if (png_get_text(png, info, &text, &count) <= 0 || !text)
        return;
    for (int i = 0; i < count; i++)
        if (text[i].text)
            out->append(text[i].text);
}

// Appends the content of name + ".info" when that file exists.
static int image_info_append_side_file(std::string *out, const char *name)
{
    std::string side = std::string(name) + ".info";
    file_stream *stream = file_open(side.c_str(), "rb");
    if (!stream)
        return 0;
    char buffer[4096];
    int got;
    while (out->size() < IMAGE_INFO_MAX_BYTES && (got = file_read(stream, buffer, sizeof buffer)) > 0)
        out->append(buffer, (size_t)got);
    file_close(stream);
    return 1;
}

// ---------------------------------------------------------------------------
// Mip chains from the picture itself

// Copies the levels of a "[mip_custom]" picture (w x full_height, b bytes
// per pixel) into chain, whose level 0 is w x h. A level that does not fit
// inside the picture (odd or very thin sizes) is computed instead, with all
// the levels after it.
static void image_copy_custom_mips(const unsigned char *picture, int w, int full_height, int h, int b,
                                   unsigned char *chain, int max_alpha)
{
    memcpy(chain, picture, (size_t)w * h * b);
    unsigned char *level = chain;
    int lw = w, lh = h;
    int x = 0, y = h; // where level 1 starts
    for (int k = 1; lw > 1 || lh > 1; k++) {
        int nw = lw > 1 ? lw / 2 : 1;
        int nh = lh > 1 ? lh / 2 : 1;
        unsigned char *next = level + (size_t)lw * lh * b;
        if (k == 2) {
            x = w > 1 ? w / 2 : 1; // right of level 1, at its top
            y = h;
        }
        if (x + nw > w || y + nh > full_height) {
            image_build_mips(level, lw, lh, b, max_alpha);
            return;
        }
        for (int row = 0; row < nh; row++)
            memcpy(next + (size_t)row * nw * b, picture + ((size_t)(y + row) * w + x) * b, (size_t)nw * b);
        if (k >= 2)
            y += nh; // the next level lies directly below this one
        level = next;
        lw = nw;
        lh = nh;
    }
}

// ---------------------------------------------------------------------------
// Reading

int image_read_png(const char *name, unsigned char **pixels_out, int *width_out, int *height_out,
                   int *channels_out, char **info_out)
{
    if (info_out)
        *info_out = nullptr;
    file_stream *stream;
    png_structp png;
    png_infop info, end_info;
    if (!image_png_open_read(name, &stream, &png, &info, &end_info))
        return 0;
    unsigned char *volatile picture = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        free(picture);
        free(rows);
        png_destroy_read_struct(&png, &info, &end_info);
        file_close(stream);
        return 0;
    }
    image_png_read_header(png, info, stream);

    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    if (!image_png_size_ok(w, h))
        png_error(png, "image too large");
    image_png_check_stream(png, info, stream);
    int colour = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    int has_alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    int channels = has_alpha ? 4 : 3;
    size_t row_bytes = png_get_rowbytes(png, info);
    if (png_get_channels(png, info) != channels || png_get_bit_depth(png, info) != 8 ||
        row_bytes != (size_t)w * channels)
        png_error(png, "unexpected format");
    picture = (unsigned char *)mem_xmalloc((size_t)w * h * channels);
    rows = (png_bytep *)mem_xmalloc(sizeof(png_bytep) * h);
    for (png_uint_32 y = 0; y < h; y++)
        rows[y] = picture + (size_t)y * row_bytes;
    png_read_image(png, rows);
    png_read_end(png, end_info);

    std::string info_text;
    image_info_append_text(&info_text, png, info);
    image_info_append_text(&info_text, png, end_info);
    int have_text = !info_text.empty();
    if (image_info_append_side_file(&info_text, name))
        have_text = 1;
    free(rows);
    rows = nullptr;
    png_destroy_read_struct(&png, &info, &end_info);
    file_close(stream);

    int max_alpha = info_text.find("[mip_max_alpha]") != std::string::npos;
    int custom = info_text.find("[mip_custom]") != std::string::npos;
    int level0_height = (int)h;
    if (custom) {
        if ((2 * (long long)h) % 3 != 0) {
            char line[1024];
            snprintf(line, sizeof line, "Warning: Invalid height for custom MIP map in '%.950s'", name);
            msg_print(line);
            custom = 0; // keep the whole picture as level 0
        } else {
            level0_height = (int)(2 * (long long)h / 3);
        }
    }
    unsigned char *chain =
        (unsigned char *)mem_xmalloc((size_t)image_mip_chain_bytes((int)w, level0_height, channels));
    if (custom) {
        image_copy_custom_mips(picture, (int)w, (int)h, level0_height, channels, chain, max_alpha);
    } else {
        memcpy(chain, picture, (size_t)w * h * channels);
        image_build_mips(chain, (int)w, (int)h, channels, max_alpha);
    }
    free(picture);

    *pixels_out = chain;
    *width_out = (int)w;
    *height_out = level0_height;
    if (channels_out)
        *channels_out = channels;
    if (info_out && have_text)
        *info_out = mem_xstrdup(info_text.c_str());
    return 1;
}

int image_read_rgba_file(const char *name, unsigned char **pixels_out, int *width_out, int *height_out)
{
    unsigned char *pixels;
    int w, h, channels;
    if (image_read_png(name, &pixels, &w, &h, &channels, nullptr)) {
        if (channels == 3) {
            unsigned char *rgba = image_rgb_to_rgba(pixels, w, h);
            free(pixels);
            pixels = rgba;
        }
        *pixels_out = pixels;
        *width_out = w;
        *height_out = h;
        return 1;
    }
    file_stream *stream = file_open(name, "rb");
    if (!stream)
        return 0;
    char magic[16];
    int ok = file_scanf(stream, "%15s", magic) == 1 && (strcmp(magic, "T6") == 0 || strcmp(magic, "T7") == 0) &&
             image_read_predicted(magic, stream, pixels_out, width_out, height_out, 4);
    file_close(stream);
    return ok;
}

// ---------------------------------------------------------------------------
// Writing

int image_write_png_rgb(const char *name, const unsigned char *pixels, int width, int height)
{
    if (!image_png_size_ok(width, height))
        return 0;
    // The pixels come bottom-up from the frame buffer: the file's first row
    // is their last.
    png_bytep *rows = (png_bytep *)mem_xmalloc(sizeof(png_bytep) * (size_t)height);
    for (int y = 0; y < height; y++)
        rows[y] = (png_bytep)(pixels + (size_t)(height - 1 - y) * width * 3);
    int ok = image_png_write(name, width, height, 8, PNG_COLOR_TYPE_RGB, rows, PNG_TRANSFORM_IDENTITY);
    free(rows);
    return ok;
}

// ---------------------------------------------------------------------------
// Image buffer helpers

long long image_level_count(int width, int height)
{
    long long levels = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        levels++;
    }
    return levels;
}

unsigned char *image_rgb_to_rgba(const unsigned char *rgb, int width, int height)
{
    long long pixels = image_mip_chain_bytes(width, height, 1);
    unsigned char *rgba = (unsigned char *)mem_xmalloc((size_t)pixels * 4);
    for (long long i = 0; i < pixels; i++) {
        rgba[i * 4] = rgb[i * 3];
        rgba[i * 4 + 1] = rgb[i * 3 + 1];
        rgba[i * 4 + 2] = rgb[i * 3 + 2];
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

unsigned char *image_level_pixels(unsigned char *pixels, int width, int height, int bytes_per_pixel, int level)
{
    for (int k = 0; k < level && (width > 1 || height > 1); k++) {
        pixels += (size_t)width * height * bytes_per_pixel;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return pixels;
}
