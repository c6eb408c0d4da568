// roost_race_test.cpp: roost and ruts in a race on the sample track - a
// scripted rider throws roost from his wheels, cuts ruts only with erosion
// on, and the next race start empties the particle pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "assets/path.h"
#include "race/progress.h"
#include "race/race.h"
#include "support/race_fixture.h"
#include "support/ride_support.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/billboard.h"
#include "world/gate.h"
#include "world/roost.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

namespace {

const char *sample_track()
{
    return "tracks/ashgrove";
}

race_test_environment *const race_env = static_cast<race_test_environment *>(
    ::testing::AddGlobalTestEnvironment(new race_test_environment(sample_track)));


struct ride_result {
    int most_live;
    int ruts_applied;
    int terrain_changes;
    float deepest; // the most any sample went down
};

// One rider from the middle of the gate, 12 s past the drop.
ride_result ride_for_a_while(double erode)
{
    rut_erode_rate = erode;
    roost_frequency = 1000;
    std::vector<int> lineup(RACE_SLOTS, 0);
    race_tick = 0;
    EXPECT_EQ(race_start(lineup.data(), 0, 0, 0, 3, 0, nullptr), 1); // loads the track
    lineup[startgate_count > 0 ? startgate_count / 2 : 0] = 1;
    EXPECT_EQ(race_start(lineup.data(), 0, 0, 0, 3, 0, nullptr), 1);
    ride_result r = {};
    bike *b = race_slot_bike[app_camera_slot];
    if (!b)
        return r;
    int changes = track_terrain->change_counter;
    std::vector<float> before(track_terrain->heights,
                              track_terrain->heights + (size_t)track_terrain->side * track_terrain->side);
    int applied = 0;
    while (race_tick < race_gate_drop_tick + 12 * 128) {
        ride::to_next_checkpoint_after_the_drop(b);
        int read = b->rut_read;
        race_step();
        applied += (b->rut_read - read + BIKE_RUT_RING) % BIKE_RUT_RING;
        r.most_live = std::max(r.most_live, roost_live_count());
    }
    r.ruts_applied = applied;
    r.terrain_changes = track_terrain->change_counter - changes;
    for (size_t k = 0; k < before.size(); k++)
        r.deepest = std::max(r.deepest, before[k] - track_terrain->heights[k]);
    return r;
}

} // namespace

TEST(RoostRace, WheelsThrowRoostAndCutRutsOnlyWithErosion)
{
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no generated data";
    int saved_frequency = roost_frequency;
    double saved_rate = rut_erode_rate;

    ride_result off = ride_for_a_while(0);
    bike *b = race_slot_bike[app_camera_slot];
    ASSERT_NE(b, nullptr);
    EXPECT_GT(off.most_live, 0);
    EXPECT_EQ(b->rut_read, 0);
    EXPECT_EQ(b->rut_write, 0);
    EXPECT_EQ(off.terrain_changes, 0);
    EXPECT_EQ(off.deepest, 0);

    ride_result on = ride_for_a_while(100);
    printf("particles at most %d; ruts applied %d, terrain changes %d, deepest %.3f ft\n", on.most_live,
           on.ruts_applied, on.terrain_changes, on.deepest);
    EXPECT_GT(on.ruts_applied, 0);
    // Each rut digs and piles, or leaves the ground alone when the pile
    // would stand too steep.
    EXPECT_GT(on.terrain_changes, 0);
    EXPECT_LE(on.terrain_changes, 2 * on.ruts_applied);
    EXPECT_EQ(on.terrain_changes % 2, 0);

    // The next start lands every particle.
    std::vector<int> lineup(RACE_SLOTS, 0);
    lineup[0] = 2;
    ASSERT_EQ(race_start(lineup.data(), 0, 0, 0, 3, 0, nullptr), 1);
    EXPECT_EQ(roost_live, nullptr);
    for (int i = 0; i < BILLBOARD_ROOST_POOL; i++)
        ASSERT_EQ(billboard_at(i)->texture, 0u) << i;

    roost_frequency = saved_frequency;
    rut_erode_rate = saved_rate;
}
