// datagen_png.cpp: image encoders of the sample data generator.
//
// PNG through libpng into memory (8-bit RGB or RGBA, no time or text
// chunks, fixed compression settings, so the bytes depend only on the
// pixels), binary PPM ("P6\n<w> <h>\n255\n" + RGB) and binary PGM
// ("P5\n<w> <h>\n255\n" + grey).
#include <cassert>
#include <png.h>

#include "tools/datagen.h"

datagen_image datagen_image_make(int width, int height, int channels)
{
    datagen_image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    // The cast comes first so the whole product is computed in size_t rather than int. The zero
    // fill starts an image black and, with four channels, fully transparent.
    image.pixels.assign((size_t)width * height * channels, 0);
    return image;
}

// libpng hands over the encoded stream in consecutive pieces, so appending them in call order
// rebuilds the file.
static void datagen_png_write_cb(png_structp png, png_bytep data, png_size_t length)
{
    datagen_bytes *out = (datagen_bytes *)png_get_io_ptr(png);
    out->insert(out->end(), data, data + length);
}

// Memory needs no flush, but given a null callback libpng would install its stdio flush, which
// treats the io pointer as a FILE.
static void datagen_png_flush_cb(png_structp) {}

datagen_bytes datagen_png(const datagen_image &image)
{
    assert(image.channels == 3 || image.channels == 4);
    datagen_bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no error handler given, a libpng error jumps back here and setjmp returns nonzero. The
    // null tests must come first, since png_jmpbuf needs a valid png.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        fprintf(stderr, "kv_datagen: PNG encoding failed\n");
        abort();
    }
    png_set_write_fn(png, &out, datagen_png_write_cb, datagen_png_flush_cb);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, image.width, image.height, 8,
                 image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: at width 128 with 3 channels, row 2 starts at byte 768.
    for (int y = 0; y < image.height; y++)
        png_write_row(png, (png_const_bytep)&image.pixels[(size_t)y * image.width * image.channels]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

datagen_bytes datagen_ppm(const datagen_image &image)
{
    assert(image.channels == 3);
    std::string header = datagen_format("P6\n%d %d\n255\n", image.width, image.height);
    datagen_bytes out(header.begin(), header.end());
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

// The caller's buffer must hold width * height bytes; 257 x 257 reads 66049 after a 15-byte
// header.
datagen_bytes datagen_pgm(int width, int height, const uint8_t *grey)
{
    std::string header = datagen_format("P5\n%d %d\n255\n", width, height);
    datagen_bytes out(header.begin(), header.end());
    out.insert(out.end(), grey, grey + (size_t)width * height);
    return out;
}
