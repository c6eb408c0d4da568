// image_fuzz: every image reader on arbitrary bytes (PPM, PGM, predictive,
// PNG as colour, as 16-bit grey and as the font pictures' RGBA). A bad file
// must fail cleanly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "assets/file.h"
#include "assets/image.h"

// The PNG readers take a file name: each input is written to one private
// file first.
static const char *image_fuzz_path()
{
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/kv-image-fuzz-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            abort();
        close(fd);
        path = name;
        atexit([] { unlink(path.c_str()); });
    }
    return path.c_str();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned char *pixels = nullptr;
    int w, h, channels;

    if (file_stream *s = file_open_memory(data, size, 0)) {
        if (image_read_stream(s, &pixels, &w, &h))
            free(pixels);
        file_close(s);
    }
    if (file_stream *s = file_open_memory(data, size, 0)) {
        if (image_read_pgm(s, &pixels, &w, &h))
            free(pixels);
        file_close(s);
    }
    if (file_stream *s = file_open_memory(data, size, 0)) {
        char magic[16];
        if (file_scanf(s, "%15s", magic) == 1 && image_read_predicted(magic, s, &pixels, &w, &h, 4))
            free(pixels);
        file_close(s);
    }

    const char *path = image_fuzz_path();
    FILE *f = fopen(path, "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    char *info = nullptr;
    if (image_read_png(path, &pixels, &w, &h, &channels, &info)) {
        free(pixels);
        free(info);
    }
    unsigned short *samples = nullptr;
    if (image_read_png_grey16(path, &samples, &w, &h))
        free(samples);
    if (image_read_rgba_file(path, &pixels, &w, &h))
        free(pixels);
    return 0;
}
