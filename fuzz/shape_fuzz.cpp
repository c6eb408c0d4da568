// shape_fuzz.cpp: the ".shp" reader on arbitrary input, then the shape's
// spheres against one another and against a small terrain, and the shape
// at work: as the frame shape of a bike from the built game data and as a
// statue beside it, ridden for a few ticks on the sample track.
//
// The input is written to a file of its own and read with shape_read
// (nothing is cached, so every input starts clean). The game folder is the
// build's (KV_BUILD_DIR), the home folder a temporary one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "assets/file.h"
#include "fuzz/fuzz_ride.h"
#include "world/shape.h"
#include "world/statue.h"
#include "world/terrain.h"

// The temporary folder (the input's file and the home folder), removed when
// the program ends.
struct shape_fuzz_folder {
    std::string path;
    ~shape_fuzz_folder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

static const std::string &shape_fuzz_path()
{
    static shape_fuzz_folder folder;
    static std::string file;
    if (folder.path.empty()) {
        char name[] = "/tmp/kvfuzz-shape-XXXXXX";
        if (!mkdtemp(name))
            abort();
        folder.path = name;
        file = folder.path + "/input.shp";
        fuzz_use_game_data(folder.path);
    }
    return file;
}

// The sample track's ground, loaded once; null when the built data has none.
static const terrain *shape_fuzz_ground()
{
    static int loaded = fuzz_physics_ready() && terrain_load(track_terrain, "@tracks/ashgrove", 1);
    if (loaded) {
        static int grid = (statue_grid_create(), 1);
        (void)grid;
    }
    return loaded ? track_terrain : nullptr;
}

// A bike whose frame collides with a copy of the shape, beside a statue
// with another copy, ridden into it for a few ticks.
static void shape_fuzz_ride(shape *s)
{
    const terrain *t = shape_fuzz_ground();
    if (!t)
        return;
    statue_arrays_create();
    statue_grid_cells_create();
    float x = t->extent / 2, z = t->extent / 2;
    statue_create(x, 0, z - 4, 0, nullptr, nullptr, nullptr);
    statue *st = statue_at(0);
    if (st)
        st->shape = shape_copy(s);
    statue_grid_rebuild();

    bike *b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    free(b->parts[BIKE_PART_FRAME_SHAPE].collision);
    b->parts[BIKE_PART_FRAME_SHAPE].collision = shape_copy(s);
    world_tick = 0;
    fuzz_ride_place(b, x, terrain_height_at(t, x, z) + 0.3f, z, 20);
    fuzz_ride_ticks(b, 16, 1);
    bike_destroy(b);

    statue_grid_cells_free();
    statue_arrays_free();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = shape_fuzz_path();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    file_stream *stream = file_open(path.c_str(), "rb");
    if (!stream)
        return 0;
    shape *s = shape_read(stream, path.c_str());
    file_close(stream);
    if (!s)
        return 0;

    // Every sphere against every other, and against a small sloped terrain.
    static terrain *ground = new terrain();
    static std::vector<float> heights(9 * 9);
    for (int i = 0; i < 81; i++)
        heights[i] = (float)(i % 5) * 0.5f;
    ground->heights = heights.data();
    ground->side = 9;
    ground->spacing = 2;
    for (int i = 0; i < s->count && i < 64; i++) {
        for (int j = 0; j < s->count && j < 64; j++) {
            wheel_contact out;
            sphere_sphere_contact(&s->spheres[i], nullptr, &s->spheres[j], nullptr, SHAPE_TEST_ONLY,
                                  &out);
        }
        float p[3], n[3], depth;
        sphere_terrain_test(ground, s->spheres[i].centre, s->spheres[i].radius, p, n, &depth);
    }
    shape_fuzz_ride(s);
    free(s);
    return 0;
}
