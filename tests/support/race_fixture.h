// race_fixture.h: the set-up that every headless race test program shares.
//
// One environment per program: the physics and the statue grid exist for the
// whole run, the built data is the game folder (data folders of the
// program's own, unless use_data is 0), and the race's "Track" setting is the
// given function. At the end the demos close, the bikes go, the track is
// unloaded and the physics shut down.
#pragma once

#include <gtest/gtest.h>

#include "assets/path.h"
#include "assets/present.h"
#include "race/demo.h"
#include "race/race.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/statue.h"
#include "world/track.h"

class race_test_environment : public ::testing::Environment {
public:
    explicit race_test_environment(const char *(*track)(), int use_data = 1) : track(track), use_data(use_data) {}
    test_data_folders folders;

    void SetUp() override
    {
        ASSERT_TRUE(bike_physics_init());
        statue_grid_create();
        if (use_data)
            folders = test_use_data_folders(KV_BUILD_DIR);
        present.track_setting = track;
    }
    void TearDown() override
    {
        demo_play_close();
        demo_record_close();
        race_free_bikes();
        race_unload_track();
        track_set_dir(nullptr);
        statue_grid_destroy();
        bike_physics_shutdown();
        path_reset();
    }

private:
    const char *(*track)();
    int use_data;
};
