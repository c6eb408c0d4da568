// demo_fuzz.cpp: demo files from arbitrary input, as the Playback page or
// the command line opens them: the header is read, the recorded riders are
// created on the sample track and the demo plays for a few ticks, with a
// rewind and a skip on the way. A replayed bike that stops being a finite
// number, or a slot taken beyond the lineup, stops the program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "assets/present.h"
#include "fuzz/fuzz_ride.h"
#include "race/demo.h"
#include "race/race.h"

static const char *demo_fuzz_track()
{
    return "tracks/ashgrove";
}

static char demo_fuzz_root[] = "/tmp/kv_demo_fuzz_XXXXXX";

static void demo_fuzz_clean()
{
    std::error_code ignored;
    std::filesystem::remove_all(demo_fuzz_root, ignored);
}

static std::string demo_fuzz_setup()
{
    char *root = demo_fuzz_root;
    if (!mkdtemp(root) || !fuzz_physics_ready())
        abort();
    atexit(demo_fuzz_clean);
    fuzz_use_game_data(root);
    statue_grid_create();
    track_terrain = &track_terrain_data;
    present.track_setting = demo_fuzz_track;
    return std::string(root) + "/input.kvdemo";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = demo_fuzz_setup();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
    int lineup[RACE_SLOTS] = {};
    race_tick = 0;
    race_start(lineup, 1, 0, 0, 3, 0, path.c_str());
    for (int i = 0; i < 12; i++) {
        race_step();
        if (i == 5)
            demo_seek_relative(-1);
        if (i == 8)
            demo_seek_relative(1);
    }
    // Playing, every bike is a recorded rider's, in the first slots.
    for (int s = 0; s < RACE_SLOTS; s++) {
        bike *b = race_slot_bike[s];
        if (!b)
            continue;
        if (!bike_bodies_finite(b))
            abort();
        if (demo_playing() && (race_slot_controller[s] != CONTROLLER_FRAMES || s >= demo_play_riders))
            abort();
    }
    return 0;
}
