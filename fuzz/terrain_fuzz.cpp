// terrain_fuzz.cpp: loading a terrain folder whose files come from the input,
// then querying, deforming, saving and loading it again.
//
// The input is a list of parts separated by lines "%%\n", in this order:
//   terrain.hf, tilemap, tileinfo, texturelist, decals, shadingx2.ppm,
//   shadows.pgm
// A missing or empty part leaves that file out, except the shading: without
// one a valid side x side shading is written when the header can be read, so
// that inputs reach the tile and decal readers. Levels above 8 are skipped
// to keep each input fast (larger grids run the same code on more samples).
// A loaded ground then carries a bike of the built game data, dropped in
// its middle, over its first cell and beyond its far border and ridden for
// a few ticks, so that the fuzzed heights, spacing and tile physics reach
// the tyre search and the physics as in a race. The game folder is the
// build's (KV_BUILD_DIR); the home folder is a temporary one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/path.h"
#include "fuzz/fuzz_ride.h"
#include "world/terrain.h"

struct terrain_fuzz_folder {
    std::string path;
    ~terrain_fuzz_folder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

static const std::string &terrain_fuzz_dir()
{
    static terrain_fuzz_folder folder;
    if (folder.path.empty()) {
        char name[] = "/tmp/kvfuzz-terrain-XXXXXX";
        if (!mkdtemp(name))
            abort();
        folder.path = name;
        fuzz_use_game_data(folder.path);
    }
    return folder.path;
}

static void terrain_fuzz_write(const std::string &dir, const char *name, const std::string &bytes)
{
    std::string path = dir + "/" + name;
    if (bytes.empty()) {
        remove(path.c_str());
        return;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// One bike for the whole run, dropped onto each loaded ground.
static void terrain_fuzz_ride(const terrain *t)
{
    if (!fuzz_physics_ready())
        return;
    static bike *rider = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    const float spots[3][2] = {
        {t->extent / 2, t->extent / 2}, {t->spacing / 2, t->spacing / 2}, {t->extent + 3, t->extent / 3}};
    world_tick = 0;
    // Half a second in the middle, long enough for a tile's forces to tell.
    const int ticks[3] = {64, 16, 16};
    for (int i = 0; i < 3; i++) {
        float x = spots[i][0], z = spots[i][1];
        fuzz_ride_place(rider, x, terrain_height_at(t, x, z) + 0.3f, z, 20);
        fuzz_ride_ticks(rider, ticks[i], 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input((const char *)data, size);
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t mark = input.find("%%\n", start);
        if (mark == std::string::npos) {
            parts.push_back(input.substr(start));
            break;
        }
        parts.push_back(input.substr(start, mark - start));
        start = mark + 3;
    }
    parts.resize(7);

    int level = 0;
    if (sscanf(parts[0].c_str(), "%d", &level) == 1 && level > 8)
        return 0;

    std::string dir = terrain_fuzz_dir() + "/track";
    std::filesystem::create_directories(dir);
    static const char *const names[] = {"terrain.hf", "tilemap", "tileinfo", "texturelist",
                                        "decals", "shadingx2.ppm", "shadows.pgm"};
    if (parts[5].empty() && level >= 0 && level <= 8) {
        int side = (2 << level) + 1;
        parts[5] = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n" +
                   std::string((size_t)side * side * 3, '\x40');
    }
    for (int i = 0; i < 7; i++)
        terrain_fuzz_write(dir, names[i], parts[i]);
    terrain_fuzz_write(dir, "terrain.png", "");

    terrain *t = track_terrain;
    int method = size > 0 && (data[size - 1] & 1) ? 2 : 1;
    if (terrain_load(t, dir.c_str(), method)) {
        float sink = 0, normal[3], frame[9], triangles[2][3][3];
        for (float p : {-10.0f, 0.0f, 3.3f, 77.7f, 1e9f}) {
            sink += terrain_height_at(t, p, 5.5f);
            terrain_triangle_normal(t, 5.5f, p, normal);
            terrain_frame_at(frame, p, p, 0.3f);
        }
        terrain_cell_triangles(t, -1, t->side, triangles);
        terrain_fuzz_ride(t);
        terrain_deform(t, 20, 20, 8, 1.5f);
        terrain_deform(t, -5, 1e6f, 1e6f, -0.5f);
        (void)sink;
        if (terrain_save(t)) {
            terrain_free(t);
            terrain_load(t, dir.c_str(), method);
        }
    }
    terrain_free(t);
    return 0;
}
