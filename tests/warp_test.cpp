// warp_test.cpp: the endless restarts of --warp - the leader's completed
// laps by the standings and the lineup rotating by one gate at each restart.
#include <gtest/gtest.h>

#include <vector>

#include "assets/present.h"
#include "race/race.h"
#include "race/standings.h"
#include "shell/warp.h"
#include "world/gate.h"

namespace {

struct warp_fixture : ::testing::Test {
    int first = gate_first_lap_count, lap = gate_lap_count, finish = race_finish_lap, count = standings_count;
    const char *(*setting)() = present.track_setting;
    void TearDown() override
    {
        gate_first_lap_count = first;
        gate_lap_count = lap;
        race_finish_lap = finish;
        standings_count = count;
        present.track_setting = setting;
    }
};

} // namespace

TEST_F(warp_fixture, LeaderLapsByTheFirstStandingsEntry)
{
    gate_first_lap_count = 9;
    gate_lap_count = 8;
    const struct {
        int gates, laps;
    } cases[] = {{0, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {41, 5}};
    standings_count = 1;
    for (const auto &c : cases) {
        standings[0].gates = c.gates;
        EXPECT_EQ(warp_leader_laps(), c.laps) << c.gates;
    }
    standings_count = 0;
    EXPECT_EQ(warp_leader_laps(), 0);
}

TEST_F(warp_fixture, RestartsOnlyOnceTheLeaderIsDoneAndRotatesTheLineup)
{
    gate_first_lap_count = 9;
    gate_lap_count = 8;
    race_finish_lap = 3;
    standings_count = 1;
    std::vector<int> lineup(RACE_SLOTS, 0);
    lineup[0] = 1;
    lineup[1] = 2;
    lineup[RACE_SLOTS - 1] = 2;
    standings[0].gates = 24; // two laps
    EXPECT_EQ(warp_restart_when_done(lineup.data()), 0);
    EXPECT_EQ(lineup[0], 1);
    // Three laps: a new race (no track to load here, so it stays empty)
    // with every rider one gate further on.
    present.track_setting = nullptr;
    standings[0].gates = 25;
    EXPECT_EQ(warp_restart_when_done(lineup.data()), 1);
    EXPECT_EQ(lineup[0], 2);
    EXPECT_EQ(lineup[1], 1);
    EXPECT_EQ(lineup[2], 2);
    EXPECT_EQ(lineup[RACE_SLOTS - 1], 0);
}
