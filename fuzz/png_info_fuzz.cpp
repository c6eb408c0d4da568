// png_info_fuzz.cpp: the ".info" side file of a PNG picture.
//
// The input is the side file of two PNG pictures of a private folder: one
// whose height is 1.5 times a power of two (so "[mip_custom]" holds its own
// levels) and one whose height is not. Every keyword combination the input
// spells ("[mip_custom]", "[mip_max_alpha]", "[compress]") must give a
// whole chain or the picture as read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "assets/image.h"

namespace {

struct png_info_fuzz_folder {
    std::string path;
    ~png_info_fuzz_folder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

const std::string &png_info_fuzz_dir()
{
    static png_info_fuzz_folder folder;
    if (folder.path.empty()) {
        char name[] = "/tmp/kvfuzz-pnginfo-XXXXXX";
        if (!mkdtemp(name))
            abort();
        folder.path = name;
        unsigned char pixels[16 * 24 * 3];
        for (size_t i = 0; i < sizeof pixels; i++)
            pixels[i] = (unsigned char)(i * 7);
        if (!image_write_png_rgb((folder.path + "/custom.png").c_str(), pixels, 16, 24) ||
            !image_write_png_rgb((folder.path + "/odd.png").c_str(), pixels, 5, 7))
            abort();
    }
    return folder.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &dir = png_info_fuzz_dir();
    const char *pictures[] = {"custom.png", "odd.png"};
    for (const char *picture : pictures) {
        std::string path = dir + "/" + picture;
        FILE *f = fopen((path + ".info").c_str(), "wb");
        if (!f)
            abort();
        if (size)
            fwrite(data, 1, size, f);
        fclose(f);
        unsigned char *pixels = nullptr;
        int w = 0, h = 0, channels = 0;
        char *info = nullptr;
        if (!image_read_png(path.c_str(), &pixels, &w, &h, &channels, &info))
            abort(); // the picture itself is good
        // The last texel of the chain must be inside the buffer.
        long long bytes = image_mip_chain_bytes(w, h, channels);
        volatile unsigned char last = pixels[bytes - 1];
        (void)last;
        if (size > 0 && !info)
            abort();
        free(pixels);
        free(info);
    }
    return 0;
}
