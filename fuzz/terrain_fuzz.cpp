// terrain_fuzz.cpp: loading a terrain folder whose files come from the input,
// then querying, deforming, saving and loading it again.
//
// The input is a list of parts separated by lines "%%\n", in this order:
//   terrain.hf, tilemap, tileinfo, texturelist, decals, shadingx2.ppm,
//   shadows.pgm
// A missing or empty part leaves that file out, except the shading: without
// one a valid side x side shading is written when the header can be read, so
// that inputs reach the tile and decal readers. Levels above 8 are skipped
// to keep each input fast. Data folders point at an empty temporary folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/path.h"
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
        setenv("XDG_DATA_HOME", (folder.path + "/xdg").c_str(), 1);
        setenv("KV_HOME", (folder.path + "/game").c_str(), 1);
        path_reset();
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
