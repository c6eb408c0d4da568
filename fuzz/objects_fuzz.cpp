// objects_fuzz.cpp: the readers of the track's object files on arbitrary
// input: "timing_gates", "flaggers", "billboards" and "statues".
//
// The input is written to a file of its own and handed to each reader in
// turn (the gates first, as the track load does, since the flaggers clamp
// their checkpoint indices to them); the records read are then written
// back through the editor's writers and read once more. The game folder is
// the build's (KV_BUILD_DIR), so the names in the input find the real
// models, textures and shapes of the sample data, and the statues stand on
// the sample track's ground; a bike is dropped beside the first statue of
// the file and ridden into it for a few ticks. The home folder, where the
// writers write, is a temporary one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "assets/path.h"
#include "fuzz/fuzz_ride.h"
#include "world/billboard.h"
#include "world/flagger.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/track.h"

// The temporary folder, removed when the program ends.
struct objects_fuzz_folder {
    std::string path;
    ~objects_fuzz_folder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

static std::string objects_fuzz_dir()
{
    static objects_fuzz_folder folder;
    std::string &dir = folder.path;
    if (dir.empty()) {
        char name[] = "/tmp/kvfuzz-objects-XXXXXX";
        if (!mkdtemp(name))
            abort();
        dir = name;
        fuzz_use_game_data(dir);
        track_set_dir("fz");
        statue_grid_create();
        if (fuzz_physics_ready())
            terrain_load(track_terrain, "@tracks/ashgrove", 1);
    }
    return dir;
}

static void objects_fuzz_read_all(const char *path)
{
    billboard_arrays_create();
    statue_arrays_create();
    flagger_arrays_create();
    statue_grid_cells_create();
    gate_read_file(path);
    billboard_create_roost_pool();
    flagger_read_file(path);
    billboard_first_file = billboards.count;
    statue_first_file = statues.count;
    billboard_read_file(path);
    statue_read_file(path);
    statue_grid_rebuild();
}

static void objects_fuzz_free_all()
{
    gate_free();
    startgate_count = 0;
    statue_grid_cells_free();
    statue_arrays_free();
    billboard_arrays_free();
    flagger_arrays_free();
}

// A bike beside the first statue of the file, ridden into it.
static void objects_fuzz_ride()
{
    const statue *s = statue_at(statue_first_file);
    if (!s || !track_terrain->heights || !fuzz_physics_ready())
        return;
    static bike *rider = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    float x = s->x, z = s->z + 4;
    if (!(x > -1e6f && x < 1e6f && z > -1e6f && z < 1e6f))
        return;  // the statue stands beyond every ground a bike can reach
    world_tick = 0;
    fuzz_ride_place(rider, x, terrain_height_at(track_terrain, x, z) + 0.3f, z, 20);
    fuzz_ride_ticks(rider, 16, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = objects_fuzz_dir() + "/input";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);

    objects_fuzz_read_all(path.c_str());
    objects_fuzz_ride();
    gate_write_file();
    billboard_write_file();
    statue_write_file();
    objects_fuzz_free_all();

    // What the writers produced reads back without trouble.
    std::string home = objects_fuzz_dir() + "/xdg/Korvane/fz/";
    for (const char *name : {"timing_gates", "billboards", "statues"}) {
        std::string written = home + name;
        objects_fuzz_read_all(written.c_str());
        objects_fuzz_free_all();
        unlink(written.c_str());
    }
    return 0;
}
