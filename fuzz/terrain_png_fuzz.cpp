// terrain_png_fuzz.cpp: "terrain.png" heights.
//
// The input is the "terrain.png" of a level 6 track whose "terrain.hf" has
// no inline samples, so the heights come from the picture (any PNG, cropped
// or repeated to the grid). Read directly as 16-bit grey first, then
// through the terrain load; every height must lie between the header's
// minimum and maximum. Data folders point at an empty temporary folder.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "assets/image.h"
#include "assets/path.h"
#include "world/terrain.h"

namespace {

struct terrain_png_fuzz_folder {
    std::string path;
    ~terrain_png_fuzz_folder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

const int terrain_png_fuzz_side = 129; // level 6

void terrain_png_fuzz_write(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

const std::string &terrain_png_fuzz_dir()
{
    static terrain_png_fuzz_folder folder;
    if (folder.path.empty()) {
        char name[] = "/tmp/kvfuzz-terrainpng-XXXXXX";
        if (!mkdtemp(name))
            abort();
        folder.path = name;
        setenv("XDG_DATA_HOME", (folder.path + "/xdg").c_str(), 1);
        setenv("KV_HOME", (folder.path + "/game").c_str(), 1);
        path_reset();
        std::string track = folder.path + "/track";
        std::filesystem::create_directories(track);
        int side = terrain_png_fuzz_side;
        terrain_png_fuzz_write(track + "/terrain.hf", "6 2 -10 30\n");
        terrain_png_fuzz_write(track + "/shadingx2.ppm", "P6\n" + std::to_string(side) + " " + std::to_string(side) +
                                                             "\n255\n" + std::string((size_t)side * side * 3, '\x40'));
        terrain_png_fuzz_write(track + "/tilemap", std::string(64 * 64, '\0'));
        terrain_png_fuzz_write(track + "/tileinfo", "texture @dirt.png\naddtile\n");
    }
    return folder.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string track = terrain_png_fuzz_dir() + "/track";
    std::string png = track + "/terrain.png";
    terrain_png_fuzz_write(png, size ? std::string((const char *)data, size) : std::string());

    unsigned short *samples = nullptr;
    int w = 0, h = 0;
    if (image_read_png_grey16(png.c_str(), &samples, &w, &h)) {
        if (w <= 0 || h <= 0 || w > IMAGE_MAX_SIDE || h > IMAGE_MAX_SIDE)
            abort();
        volatile unsigned short last = samples[(size_t)w * h - 1];
        (void)last;
        free(samples);
    }

    terrain *t = track_terrain;
    if (!terrain_load(t, track.c_str(), 1))
        abort(); // every other file is good: a bad picture gives flat ground
    int n = terrain_png_fuzz_side * terrain_png_fuzz_side;
    for (int i = 0; i < n; i++)
        if (!(t->heights[i] >= -10.0f && t->heights[i] <= 30.0f))
            abort();
    terrain_free(t);
    return 0;
}
