// image.cpp: reading and writing image files.
//
// PPM / PGM (text header, then samples):
//   "P6" | "P3" (RGB) or "P5" | "P2" (grey), then width, height and the
//   maximum value, each preceded by blank space and '#' comment lines; the
//   binary forms have exactly one separator byte and then the raw bytes, the
//   text forms one decimal number per sample. Samples are scaled by
//   255 / maximum when the maximum is not 255.
// Predictive ("T6" RGB, "T7" RGBA):
//   the magic, width and height as above, one separator byte, then per pixel
//   and channel the difference (mod 256) from a prediction: 0 for the first
//   pixel, the left pixel in the first row, the pixel above in the first
//   column, elsewhere left + above - upper-left clamped to 0..255.
// PNG files are read and written in image_png.cpp.
//
// Colour buffers hold level 0 followed by the whole mip chain (sides halved,
// never below 1, down to 1x1); grey buffers hold level 0 only.
#include "assets/image.h"

#include <cstdlib>
#include <cstring>

#include "assets/file.h"
#include "assets/mem.h"
#include "platform/log.h"

const char *image_error_text = "";

// ---------------------------------------------------------------------------
// Mip chains

long long image_mip_chain_bytes(int width, int height, int bytes_per_pixel)
{
    long long total = 0;
    long long w = width, h = height;
    for (;;) {
        total += w * h * bytes_per_pixel;
        if (w <= 1 && h <= 1)
            return total;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
}

// Combines n (2 or 4) pixels of b bytes into out.
static void image_mip_combine(unsigned char *out, const unsigned char *const *in, int n, int b,
                              int max_alpha)
{
    if (b != 4) {
        for (int c = 0; c < b; c++) {
            int sum = 0;
            for (int k = 0; k < n; k++)
                sum += in[k][c];
            out[c] = (unsigned char)(sum / n);
        }
        return;
    }
    int alpha_sum = 0, alpha_max = 0;
    for (int k = 0; k < n; k++) {
        alpha_sum += in[k][3];
        if (in[k][3] > alpha_max)
            alpha_max = in[k][3];
    }
    for (int c = 0; c < 3; c++) {
        int sum = 0, weighted = 0;
        for (int k = 0; k < n; k++) {
            sum += in[k][c];
            weighted += in[k][c] * in[k][3];
        }
        if (alpha_sum == 0 || alpha_sum == n * 255)
            out[c] = (unsigned char)(sum / n);
        else
            out[c] = (unsigned char)(weighted / alpha_sum);
    }
    out[3] = (unsigned char)(max_alpha ? alpha_max : alpha_sum / n);
}

// A line (one side 1): pairs of neighbours along the other side.
static void image_mip_reduce_line(unsigned char *pixels, int length, int b, int max_alpha)
{
    unsigned char *out = pixels + (size_t)length * b;
    for (int i = 0; i < length / 2; i++) {
        const unsigned char *in[2] = {pixels + (size_t)(2 * i) * b, pixels + (size_t)(2 * i + 1) * b};
        image_mip_combine(out + (size_t)i * b, in, 2, b, max_alpha);
    }
}

void image_mip_reduce(unsigned char *pixels, int width, int height, int b, int max_alpha)
{
    if (width <= 1 && height <= 1)
        return;
    if (width == 1 || height == 1) {
        image_mip_reduce_line(pixels, width == 1 ? height : width, b, max_alpha);
        return;
    }
    unsigned char *out = pixels + (size_t)width * height * b;
    int w2 = width / 2, h2 = height / 2;
    for (int y = 0; y < h2; y++) {
        for (int x = 0; x < w2; x++) {
            const unsigned char *row0 = pixels + ((size_t)(2 * y) * width + 2 * x) * b;
            const unsigned char *row1 = row0 + (size_t)width * b;
            const unsigned char *in[4] = {row0, row0 + b, row1, row1 + b};
            image_mip_combine(out + ((size_t)y * w2 + x) * b, in, 4, b, max_alpha);
        }
    }
}

void image_build_mips(unsigned char *pixels, int width, int height, int b, int max_alpha)
{
    while (width > 1 || height > 1) {
        image_mip_reduce(pixels, width, height, b, max_alpha);
        pixels += (size_t)width * height * b;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
}

void image_build_mips_rgb(unsigned char *pixels, int width, int height)
{
    image_build_mips(pixels, width, height, 3, 0);
}

void image_build_mips_rgba(unsigned char *pixels, int width, int height)
{
    image_build_mips(pixels, width, height, 4, 0);
}

// ---------------------------------------------------------------------------
// Text headers

static int image_size_ok(int width, int height)
{
    return width > 0 && height > 0 && width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE &&
           (long long)width * height <= image_max_pixels;
}

// 0 when the stream cannot hold the bytes a header asks for (checked before
// anything is allocated for them).
static int image_stream_holds(file_stream *stream, long long bytes)
{
    long long left = file_bytes_left(stream);
    if (left >= bytes)
        return 1;
    vren_log("image: the header asks for %lld bytes, the file holds %lld\n", bytes, left);
    return 0;
}

// Skips blank space and lines that begin with '#'.
static void image_skip_comments(file_stream *stream)
{
    char mark[2];
    while (file_scanf(stream, " %1[#]%*[^\n]", mark) == 1) {
    }
}

static int image_read_header_int(file_stream *stream, int *value)
{
    image_skip_comments(stream);
    return file_scanf(stream, "%d", value) == 1;
}

// Reads width, height and maximum value of a PNM file; sets the error text
// of the given kind ("PPM" or "PGM") on failure.
static int image_read_pnm_header(file_stream *stream, int pgm, int *width, int *height, int *maximum)
{
    if (!image_read_header_int(stream, width) || !image_read_header_int(stream, height) ||
        !image_size_ok(*width, *height)) {
        image_error_text = pgm ? "Can't get PGM dimensions" : "Can't get PPM dimensions";
        return 0;
    }
    if (!image_read_header_int(stream, maximum) || *maximum <= 0 || *maximum > 255) {
        image_error_text = pgm ? "Can't parse PGM header" : "Can't parse PPM header";
        return 0;
    }
    return 1;
}

// Reads count samples into out: raw bytes for the binary forms, decimal
// numbers for the text forms (an unreadable number counts as -1), then scales
// them to 0..255.
static int image_read_pnm_samples(file_stream *stream, int text, int maximum, unsigned char *out,
                                  long long count)
{
    if (!text) {
        file_getc(stream); // the one separator byte
        long long done = 0;
        while (done < count) {
            int piece = (int)(count - done < (1 << 30) ? count - done : (1 << 30));
            int got = file_read(stream, out + done, piece);
            if (got <= 0)
                return 0;
            done += got;
        }
        if (maximum != 255)
            for (long long i = 0; i < count; i++)
                out[i] = (unsigned char)(out[i] * 255 / maximum);
        return 1;
    }
    long long i = 0;
    for (; i < count; i++) {
        int value;
        image_skip_comments(stream);
        if (file_scanf(stream, "%d", &value) != 1)
            break;
        out[i] = (unsigned char)(maximum != 255 ? (long long)value * 255 / maximum : value);
    }
    // Once a number cannot be read the stream stays where it is, so every
    // later sample is unreadable too.
    unsigned char unreadable = (unsigned char)(maximum != 255 ? -255 / maximum : -1);
    for (; i < count; i++)
        out[i] = unreadable;
    return 1;
}

// ---------------------------------------------------------------------------
// PPM, PGM, predictive

int image_read_ppm(const char *magic, file_stream *stream, unsigned char **pixels, int *width, int *height)
{
    int text = strcmp(magic, "P3") == 0;
    if (!text && strcmp(magic, "P6") != 0)
        return 0;
    int w, h, maximum;
    if (!image_read_pnm_header(stream, 0, &w, &h, &maximum))
        return 0;
    if (!text && !image_stream_holds(stream, (long long)w * h * 3 + 1))
        return 0;
    unsigned char *buffer = (unsigned char *)mem_xmalloc((size_t)image_mip_chain_bytes(w, h, 3));
    if (!image_read_pnm_samples(stream, text, maximum, buffer, (long long)w * h * 3)) {
        free(buffer);
        return 0;
    }
    image_build_mips_rgb(buffer, w, h);
    *pixels = buffer;
    *width = w;
    *height = h;
    return 1;
}

int image_read_pgm(file_stream *stream, unsigned char **pixels, int *width, int *height)
{
    char magic[16];
    if (file_scanf(stream, "%15s", magic) != 1) {
        image_error_text = "Can't parse PGM header";
        return 0;
    }
    int text = strcmp(magic, "P2") == 0;
    if (!text && strcmp(magic, "P5") != 0) {
        image_error_text = "Can't parse PGM header";
        return 0;
    }
    int w, h, maximum;
    if (!image_read_pnm_header(stream, 1, &w, &h, &maximum))
        return 0;
    if (!text && !image_stream_holds(stream, (long long)w * h + 1))
        return 0;
    unsigned char *buffer = (unsigned char *)mem_xmalloc((size_t)w * h);
    if (!image_read_pnm_samples(stream, text, maximum, buffer, (long long)w * h)) {
        free(buffer);
        return 0;
    }
    *pixels = buffer;
    *width = w;
    *height = h;
    return 1;
}

int image_read_predicted(const char *magic, file_stream *stream, unsigned char **pixels, int *width,
                         int *height, int bytes_per_pixel)
{
    int channels;
    if (strcmp(magic, "T6") == 0)
        channels = 3;
    else if (strcmp(magic, "T7") == 0)
        channels = 4;
    else
        return 0;
    if (bytes_per_pixel != 3 && bytes_per_pixel != 4)
        return 0;
    int w, h;
    if (!image_read_header_int(stream, &w) || !image_read_header_int(stream, &h) || !image_size_ok(w, h))
        return 0;
    file_getc(stream); // the one separator byte
    if (!image_stream_holds(stream, (long long)w * h * channels))
        return 0;

    size_t row_bytes = (size_t)w * channels;
    unsigned char *deltas = (unsigned char *)mem_xmalloc(row_bytes);
    unsigned char *previous = (unsigned char *)mem_xmalloc(row_bytes);
    unsigned char *current = (unsigned char *)mem_xmalloc(row_bytes);
    unsigned char *buffer = (unsigned char *)mem_xmalloc((size_t)image_mip_chain_bytes(w, h, bytes_per_pixel));
    int ok = 1;
    for (int y = 0; y < h && ok; y++) {
        if (file_read(stream, deltas, (int)row_bytes) != (int)row_bytes) {
            ok = 0;
            break;
        }
        for (int x = 0; x < w; x++) {
            for (int c = 0; c < channels; c++) {
                int prediction;
                if (y == 0)
                    prediction = x == 0 ? 0 : current[(x - 1) * channels + c];
                else if (x == 0)
                    prediction = previous[c];
                else {
                    prediction = current[(x - 1) * channels + c] + previous[x * channels + c] -
                                 previous[(x - 1) * channels + c];
                    prediction = prediction < 0 ? 0 : prediction > 255 ? 255 : prediction;
                }
                current[x * channels + c] = (unsigned char)(prediction + deltas[x * channels + c]);
            }
            unsigned char *out = buffer + ((size_t)y * w + x) * bytes_per_pixel;
            out[0] = current[x * channels];
            out[1] = current[x * channels + 1];
            out[2] = current[x * channels + 2];
            if (bytes_per_pixel == 4)
                out[3] = channels == 4 ? current[x * channels + 3] : 255;
        }
        unsigned char *t = previous;
        previous = current;
        current = t;
    }
    free(deltas);
    free(previous);
    free(current);
    if (!ok) {
        free(buffer);
        return 0;
    }
    image_build_mips(buffer, w, h, bytes_per_pixel, 0);
    *pixels = buffer;
    *width = w;
    *height = h;
    return 1;
}

int image_read_stream(file_stream *stream, unsigned char **pixels, int *width, int *height)
{
    char magic[16];
    if (file_scanf(stream, "%15s", magic) != 1)
        return 0;
    if (strcmp(magic, "P3") == 0 || strcmp(magic, "P6") == 0)
        return image_read_ppm(magic, stream, pixels, width, height);
    if (strcmp(magic, "T6") == 0 || strcmp(magic, "T7") == 0)
        return image_read_predicted(magic, stream, pixels, width, height, 3);
    return 0;
}
