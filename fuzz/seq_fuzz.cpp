// seq_fuzz.cpp: texture files that the texture manager reads by content:
// ".seq" animations (ANIM1), LINK files and whatever else the input holds.
//
// The input is written to a data file of a private data folder that also
// holds a small PNG ("frame.png") and a PPM ("flat.ppm") for frames and
// links to name. A stand-in GL side takes the uploads; afterwards the
// animation clock runs over the loaded animations.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "assets/image.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/texture.h"

namespace {

struct seq_fuzz_folder {
    std::string path;
    ~seq_fuzz_folder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

unsigned seq_fuzz_next_id = 1;

int seq_fuzz_ready()
{
    return 1;
}

texture_id seq_fuzz_create(const unsigned char *pixels, int width, int height, int b, int, int *bytes)
{
    if (!pixels || width <= 0 || height <= 0 || (b != 3 && b != 4))
        abort();
    // Touch the first and last byte of level 0: the buffer must hold it.
    volatile unsigned char sum = pixels[0] + pixels[(size_t)width * height * b - 1];
    (void)sum;
    if (bytes)
        *bytes = width * height * b;
    return seq_fuzz_next_id++;
}

void seq_fuzz_show(const texture_anim *anim, int index)
{
    if (index < 0 || index >= anim->image_count)
        abort();
}

void seq_fuzz_release(texture_id)
{
}

const std::string &seq_fuzz_dir()
{
    static seq_fuzz_folder folder;
    if (folder.path.empty()) {
        char name[] = "/tmp/kvfuzz-seq-XXXXXX";
        if (!mkdtemp(name))
            abort();
        folder.path = name;
        std::string game = folder.path + "/game/";
        std::filesystem::create_directories(game);
        setenv("XDG_DATA_HOME", (folder.path + "/xdg").c_str(), 1);
        setenv("KV_HOME", game.c_str(), 1);
        path_reset();
        const unsigned char pixels[4 * 4 * 3] = {1, 2, 3};
        if (!image_write_png_rgb((game + "frame.png").c_str(), pixels, 4, 4))
            abort();
        FILE *f = fopen((game + "flat.ppm").c_str(), "wb");
        if (!f)
            abort();
        fputs("P6 2 2 255\n", f);
        fwrite(pixels, 1, 12, f);
        fclose(f);
        present.texture = {seq_fuzz_ready, seq_fuzz_create, seq_fuzz_show, seq_fuzz_release};
    }
    return folder.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string file = seq_fuzz_dir() + "/game/input.seq";
    FILE *f = fopen(file.c_str(), "wb");
    if (!f)
        abort();
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);

    texture_reset();
    texture_get("@input.seq");
    texture_get("@input.seq"); // a second lookup: the registry or the alias
    for (int tick = 0; tick < 64; tick += 7)
        texture_anim_update(tick);
    texture_reset();
    return 0;
}
