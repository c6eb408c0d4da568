// demo_replay_test.cpp: a whole race recorded and played back on the sample
// track - the same race recorded in two fresh processes gives the same file,
// and playing it back repeats every gate crossing one tick after the live
// race (the frame of a tick is applied after that tick's gate step) with the
// same finishing order in "@results.txt".
//
// Two riders lap once, steered toward the next checkpoint by the test: the
// local rider and a computer rider without a personality, which the race
// step leaves to the test's controls. (Nothing emits roost in the race
// step yet; once it does, these races must run with the roost frequency
// at 0 to stay the same.)
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "assets/path.h"
#include "race/demo.h"
#include "race/progress.h"
#include "race/race.h"
#include "support/race_fixture.h"
#include "support/ride_support.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/gate.h"
#include "world/setup.h"
#include "world/statue.h"
#include "world/track.h"

namespace {

const char *sample_track = "tracks/ashgrove";

const char *chosen()
{
    return sample_track;
}

race_test_environment *const race_env = static_cast<race_test_environment *>(
    ::testing::AddGlobalTestEnvironment(new race_test_environment(chosen)));
test_data_folders &folders = race_env->folders;


// One gate crossing: rider (in slot order of the riders), gate, tick.
using crossing = std::tuple<int, int, int>;

// Appends the crossings of this tick: every gate whose count grew.
void note_crossings(const std::vector<int> &slots, std::vector<int> *counts, std::vector<crossing> *out)
{
    for (size_t i = 0; i < slots.size(); i++) {
        bike *b = race_slot_bike[slots[i]];
        for (int n = (*counts)[i]; n < race_gate_count(b); n++)
            out->push_back({(int)i, n, race_gate_tick(b, n)});
        (*counts)[i] = race_gate_count(b);
    }
}

struct recorded_race {
    std::vector<crossing> crossings;
    int ticks = 0; // race steps taken
    int finished = 0;
};

// The race, recorded into "@demos/default.kvdemo".
recorded_race record_race()
{
    recorded_race r;
    race_tick = 0;
    dRandSetSeed(0);
    EXPECT_TRUE(race_start(std::vector<int>(RACE_SLOTS, 0).data(), 0, 0, 0, 1, 0, nullptr)); // the track
    race_tick = 0;
    std::vector<int> l(RACE_SLOTS, 0);
    int middle = startgate_count > 2 ? startgate_count / 2 : 0;
    l[middle - 2] = LINEUP_ROBOT;
    l[middle + 1] = LINEUP_HUMAN;
    EXPECT_EQ(race_start(l.data(), 0, 1, 0, 1, 0, nullptr), 1);
    std::vector<int> slots = {middle - 2, middle + 1};
    // The test steers the computer rider too, with the player's setup.
    race_slot_bike[slots[0]]->autopilot.personality = 0;
    setup_apply(race_slot_bike[slots[0]]);
    std::vector<int> counts(2, 0);
    const int limit = race_gate_drop_tick + 300 * 128;
    while (race_tick < limit && !race_results_final) {
        for (int s : slots)
            ride::to_next_checkpoint_after_the_drop(race_slot_bike[s]);
        race_step();
        r.ticks++;
        note_crossings(slots, &counts, &r.crossings);
    }
    r.finished = race_results_final;
    demo_record_close();
    return r;
}

// The race numbers of the finishers in "@results.txt", in order.
std::vector<std::string> finishing_order()
{
    std::string text = test_data_file("@results.txt");
    std::vector<std::string> order;
    size_t at = text.find("\r\n", text.find("Best Time"));
    while (at != std::string::npos && at + 2 < text.size() && text.compare(at + 2, 2, "\r\n") != 0) {
        size_t end = text.find("\r\n", at + 2);
        std::string row = text.substr(at + 2, end - at - 2);
        std::string number = row.substr(0, row.find('|'));
        number.erase(0, number.find_first_not_of(' '));
        number.erase(number.find_last_not_of(' ') + 1);
        order.push_back(number);
        at = end;
    }
    return order;
}

} // namespace

// Run by the test below in a fresh process: records the race and copies the
// file to $KV_DEMO_COPY.
TEST(DemoReplay, DISABLED_RecordOneRace)
{
    const char *copy = getenv("KV_DEMO_COPY");
    ASSERT_NE(copy, nullptr);
    recorded_race r = record_race();
    EXPECT_TRUE(r.finished);
    ASSERT_TRUE(test_write_file(copy, test_read_file(folders.home + "demos/default.kvdemo")));
}

TEST(DemoReplay, TheSameRaceRecordedInTwoProcessesIsTheSameFile)
{
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no generated data";
    std::string dir = test_temp_dir();
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::vector<std::string> files;
    for (int i = 0; i < 2; i++) {
        std::string out = dir + "/run" + std::to_string(i) + ".kvdemo";
        std::string command = "KV_DEMO_COPY='" + out + "' '" + self +
                              "' --gtest_also_run_disabled_tests "
                              "--gtest_filter=DemoReplay.DISABLED_RecordOneRace > '" +
                              dir + "/log" + std::to_string(i) + "' 2>&1";
        int status = system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test_read_file(dir + "/log0");
        files.push_back(test_read_file(out));
    }
    ASSERT_GT(files[0].size(), 10000u);
    EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " and " << files[1].size() << " bytes";
}

TEST(DemoReplay, PlaybackRepeatsEveryCrossingOneTickLaterAndTheResults)
{
    if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
        GTEST_SKIP() << "no generated data";
    recorded_race live = record_race();
    ASSERT_TRUE(live.finished);
    const std::vector<std::string> live_order = finishing_order();
    ASSERT_EQ(live_order.size(), 2u);
    // Gates of a lap for each of the two riders.
    ASSERT_EQ(live.crossings.size(), (size_t)(2 * gate_first_lap_count));

    test_write_file(folders.home + "results.txt", "");
    ASSERT_EQ(race_start(std::vector<int>(RACE_SLOTS, 0).data(), 1, 0, 0, 10, 0, "@demos/default.kvdemo"), 1);
    ASSERT_TRUE(demo_playing());
    std::vector<int> slots = {0, 1};
    std::vector<int> counts(2, 0);
    std::vector<crossing> replayed;
    for (int t = 0; t <= live.ticks; t++) {
        race_step();
        note_crossings(slots, &counts, &replayed);
    }
    ASSERT_EQ(replayed.size(), live.crossings.size());
    for (size_t i = 0; i < replayed.size(); i++) {
        auto [rider, gate, tick] = live.crossings[i];
        EXPECT_EQ(replayed[i], crossing(rider, gate, tick + 1)) << "crossing " << i;
    }
    EXPECT_TRUE(race_results_final);
    EXPECT_EQ(finishing_order(), live_order);
}
