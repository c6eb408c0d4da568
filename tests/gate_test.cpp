// gate_test.cpp: the "timing_gates" reader and writer: angle wrapping,
// sequence normalisation, validation, the start-gate statues, entries past
// a section's limit, the fixed order of the sections, checkpoints without a
// direction and the debug log line.
#include "world/gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "assets/msg.h"
#include "assets/path.h"
#include "platform/log.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/statue.h"
#include "world/track.h"

// Feeds small track files through the gate reader and checks the global tables it fills, and for
// two tests the file the writer produces from them. A test builds its text, has the fixture write
// it to the game directory and load it, then looks at the counts, the checkpoint array, the joined
// lap sequence, the statues or the message ring. These are process-wide, so the fixture creates
// the statue arrays before a read and releases gates and statues afterwards; table-driven tests do
// the same between cases.
void vren_log_reset_for_tests();

namespace {

class TimingGates : public test_data_fixture {
protected:
    // The statue arrays have to exist before a read, because each start slot read adds a statue to
    // them.
    void SetUp() override
    {
        test_data_fixture::SetUp();
        track_set_dir("tt");
        statue_arrays_create();
        msg_ring_clear();
    }
    void TearDown() override
    {
        gate_free();
        startgate_count = 0;
        statue_arrays_free();
        track_set_dir(nullptr);
        test_data_fixture::TearDown();
    }
    // A failed write ends only this helper, as a fatal assertion returns from the function it
    // stands in. The calling test then goes on with whatever gates were loaded before.
    void read(const std::string &text)
    {
        ASSERT_TRUE(test_write_file(game + "tt/timing_gates", text));
        gate_read_file("@tt/timing_gates");
    }
    // A file and what reading it must give.
    struct read_case {
        const char *label;
        std::string text;
        // The two lap fields count sequence entries, not distinct checkpoints, so "0 1 0" counts
        // as 3.
        int startgates, checkpoints, first_lap, lap;
    };
    // Reads each case's file afresh and checks its counts.
    void read_cases(const std::vector<read_case> &cases)
    {
        for (const read_case &c : cases) {
            msg_ring_clear();
            read(c.text);
            EXPECT_EQ(startgate_count, c.startgates) << c.label;
            EXPECT_EQ(gate_checkpoint_count, c.checkpoints) << c.label;
            EXPECT_EQ(gate_first_lap_count, c.first_lap) << c.label;
            EXPECT_EQ(gate_lap_count, c.lap) << c.label;
            // Gates and statues are dropped after each case, so the slots of one case do not pile
            // up in the statue arrays of the next.
            gate_free();
            statue_arrays_free();
            statue_arrays_create();
        }
    }
    // Searches the whole ring for a substring, so a message left by an earlier read matches too.
    // Clear the ring first when only the latest read should count.
    static int message_shown(const char *text)
    {
        for (int i = 0; i < MSG_RING_LINES; i++)
            if (strstr(msg_ring[i], text))
                return 1;
        return 0;
    }
};

// Each record is radius, centre, direction of travel. The two differ in radius, position and axis,
// so a test can tell index 0 from index 1.
const char *two_checkpoints = "checkpoints:\n"
                              "10 [100 0 100] [1 0 0]\n"
                              "12 [200 0 100] [0 0 1]\n";

TEST_F(TimingGates, StartAngleIsWrappedAndWrittenWrapped)
{
    // The first angle lies beyond pi and comes back a full turn lower, 4.0 - 6.283185 = -2.283185;
    // the second is already in range and must stay as it is.
    read(std::string("startinggate:\n[10 0 20] 4.0\n[30 0 20] -0.5\n") + two_checkpoints +
         "firstlap:\n0 1\nnormallap:\n0\n");
    ASSERT_EQ(startgate_count, 2);
    EXPECT_NEAR(startgate_angle[0], 4.0 - 2 * M_PI, 1e-5);
    EXPECT_FLOAT_EQ(startgate_angle[1], -0.5f);
    EXPECT_FLOAT_EQ(gate_wrap_angle(-4.0f), gate_wrap_angle(-4.0f + 2 * (float)M_PI));
    // An infinite angle has no equivalent within a turn, so the result is plain zero.
    EXPECT_EQ(gate_wrap_angle(INFINITY), 0.0f);
    ASSERT_TRUE(gate_write_file());
    std::string written = test_read_file(home + "tt/timing_gates");
    // The writer puts out the wrapped value with six decimals, not the 4.0 that was read.
    EXPECT_NE(written.find("[10.000000 0.000000 20.000000] -2.283185\n"), std::string::npos) << written;
}

TEST_F(TimingGates, EachSlotGetsAStartGateStatueBehindIt)
{
    read("startinggate:\n[10 2 20] 0.5\n[40 0 20] 0\n");
    ASSERT_EQ(startgate_count, 2);
    EXPECT_EQ(gate_checkpoint_count, 0); // no checkpoints: a starting gate only
    ASSERT_EQ(statues.count, 2);
    // startgate_statue maps a slot to its index in the statue arrays, so the second slot below
    // holds 1.
    const statue *s = statue_at(startgate_statue[0]);
    // The statue stands 3 units back along the heading (sin, cos). For angle 0.5 that is x = 10 -
    // 1.438 = 8.562 and z = 20 - 2.633 = 17.367, while height and angle are the slot's own.
    EXPECT_FLOAT_EQ(s->x, 10.0f - 3.0f * sinf(0.5f));
    EXPECT_FLOAT_EQ(s->z, 20.0f - 3.0f * cosf(0.5f));
    EXPECT_FLOAT_EQ(s->y, 2.0f);
    EXPECT_FLOAT_EQ(s->angle, 0.5f);
    EXPECT_STREQ(s->model_name, "@startgate.tq");
    EXPECT_STREQ(s->texture_name, "@startgate.ppm");
    EXPECT_STREQ(s->shape_name, "@startgate.shp");
    EXPECT_EQ(startgate_statue[1], 1);
}

TEST_F(TimingGates, SequenceEntriesAreNormalised)
{
    // With two checkpoints the valid indices are 0 and 1. The results are 100003 to 100001, -5 to
    // 0, 7 to 1 and 200000 to 100000: the index is brought into range and the 100000 offset is
    // kept.
    read(std::string(two_checkpoints) + "firstlap:\n100003 -5 7 1\nnormallap:\n200000 1\n");
    ASSERT_EQ(gate_checkpoint_count, 2);
    ASSERT_EQ(gate_first_lap_count, 4);
    ASSERT_EQ(gate_lap_count, 2);
    // Both laps share one array: four first-lap entries, then two normal-lap entries directly
    // after them.
    const int want[6] = {100001, 0, 1, 1, 100000, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(gate_order[i], want[i]) << i;
    // Entries of 100000 and up are not counted as sections. The first lap has 0, 1 and 1 below
    // that, hence 3; the normal lap has a single 1.
    EXPECT_EQ(gate_first_lap_sections, 3);
    EXPECT_EQ(gate_lap_sections, 1);
    EXPECT_EQ(gate_checkpoints[1].radius, 12.0f);
    EXPECT_EQ(gate_checkpoints[1].direction[2], 1.0f);
    EXPECT_EQ(gate_checkpoints[1].rider_down, 0);
    // Gate n of the race: the first lap, then the normal lap over and over.
    EXPECT_EQ(gate_entry_of(3), 1);
    EXPECT_EQ(gate_entry_of(4), 100000);
    // Past the first lap's four entries the normal lap repeats: (7 - 4) % 2 = 1, its second entry,
    // which is 1.
    EXPECT_EQ(gate_entry_of(7), 1);
}

TEST_F(TimingGates, UnusableSequencesLeaveNoTimingGates)
{
    const char *cases[] = {
        "firstlap:\n100000 100001\nnormallap:\n0\n", // first lap without a switch point
        "firstlap:\n0 1\nnormallap:\n100001\n",      // normal lap without a switch point
        "firstlap:\n0 1\n",                           // no normal lap
        "normallap:\n0\n",                            // no first lap
    };
    for (const char *laps : cases) {
        read(std::string("startinggate:\n[1 0 1] 0\n") + two_checkpoints + laps);
        EXPECT_EQ(gate_checkpoint_count, 0) << laps;
        // The arrays must be gone as well as the counts being zero.
        EXPECT_EQ(gate_checkpoints, nullptr) << laps;
        EXPECT_EQ(gate_order, nullptr) << laps;
        EXPECT_EQ(gate_first_lap_count + gate_lap_count, 0) << laps;
        EXPECT_EQ(startgate_count, 1) << laps; // the starting gate stays
        statue_arrays_create();
    }
}

TEST_F(TimingGates, MissingFileClearsEverything)
{
    read(std::string("startinggate:\n[1 0 1] 0\n") + two_checkpoints + "firstlap:\n0\nnormallap:\n1\n");
    ASSERT_EQ(gate_checkpoint_count, 2);
    gate_read_file("@tt/nothere");
    EXPECT_EQ(gate_checkpoint_count, 0);
    // A missing file also removes the starting gate, unlike an unusable sequence, which keeps it.
    EXPECT_EQ(startgate_count, 0);
    EXPECT_EQ(gate_order, nullptr);
}

TEST_F(TimingGates, ReadThenWrittenReproducesTheFile)
{
    // The text is already in the writer's own form: six decimals, a space after each lap entry,
    // angles within pi and indices in range. Anything the reader normalises would make the
    // comparison fail.
    const std::string text = "startinggate:\n"
                             "[10.000000 0.000000 20.000000] 1.500000\n"
                             "[15.000000 0.500000 20.000000] -3.000000\n"
                             "checkpoints:\n"
                             "10.000000 [100.000000 1.000000 100.000000] [1.000000 0.000000 0.000000]\n"
                             "12.500000 [200.000000 0.000000 100.000000] [0.000000 0.000000 -1.000000]\n"
                             "8.000000 [150.000000 2.000000 300.000000] [-0.707107 0.000000 0.707107]\n"
                             "firstlap:\n"
                             "100000 1 2 \n"
                             "normallap:\n"
                             "0 100001 2 \n";
    read(text);
    ASSERT_EQ(gate_checkpoint_count, 3);
    ASSERT_TRUE(gate_write_file());
    EXPECT_EQ(test_read_file(home + "tt/timing_gates"), text);
}

// Each section ends at its limit: what follows the last entry it takes is
// read as the next section's word. One entry past the limit therefore
// costs the track its timing gates (the starting gate stays).
TEST_F(TimingGates, EntriesPastASectionsLimitAreReadAsTheNextWord)
{
    // Slot i stands at x = i, so a position tells which slot was kept.
    auto slots = [](int n) {
        std::string text = "startinggate:\n";
        for (int i = 0; i < n; i++)
            text.append("[").append(std::to_string(i)).append(" 0 5] 0\n");
        return text;
    };
    auto checkpoints = [](int n) {
        std::string text = "checkpoints:\n";
        for (int i = 0; i < n; i++)
            text.append("10 [").append(std::to_string(i * 20)).append(" 0 100] [1 0 0]\n");
        return text;
    };
    auto entries = [](int n) {
        std::string text;
        for (int i = 0; i < n; i++)
            text += std::to_string(i % 2) + " ";
        return text + "\n";
    };
    const std::string laps = "firstlap:\n0 1\nnormallap:\n0\n";
    // With 161 slots, the leftover "[160" is taken for the word after the starting gate, and the
    // checkpoints are lost. Nothing is read after the normal lap, so its 257th entry costs nothing
    // and 256 remain.
    read_cases({
        {"160 slots", slots(160) + two_checkpoints + laps, 160, 2, 2, 1},
        {"161 slots", slots(161) + two_checkpoints + laps, 160, 0, 0, 0},
        {"163 slots", slots(163) + two_checkpoints + laps, 160, 0, 0, 0},
        {"256 checkpoints", checkpoints(256) + laps, 0, 256, 2, 1},
        {"257 checkpoints", checkpoints(257) + laps, 0, 0, 0, 0},
        {"256 first-lap entries", std::string(two_checkpoints) + "firstlap:\n" + entries(256) + "normallap:\n0\n", 0,
         2, 256, 1},
        {"257 first-lap entries", std::string(two_checkpoints) + "firstlap:\n" + entries(257) + "normallap:\n0\n", 0,
         0, 0, 0},
        {"257 normal-lap entries", std::string(two_checkpoints) + "firstlap:\n0 1\nnormallap:\n" + entries(257), 0, 2,
         2, 256},
    });
    read(slots(161) + two_checkpoints + laps);
    // Index 159 is the last slot that fits, and its x shows that the surplus one did not overwrite
    // it.
    EXPECT_FLOAT_EQ(startgate_pos[159][0], 159.0f);
    EXPECT_TRUE(message_shown("timing_gates warning: '[160' where 'checkpoints:' was expected; no timing gates"));
}

// Sections are recognised only in their fixed order: a word that is not the
// next section's leaves it empty and is compared with the one after it.
TEST_F(TimingGates, SectionsAreRecognisedOnlyInTheirFixedOrder)
{
    const std::string laps = "firstlap:\n0 1\nnormallap:\n1\n";
    // In "checkpoints before the starting gate", the checkpoints are reached by leaving the
    // starting gate empty. "startinggate:" then turns up where "firstlap:" is due, so its slot is
    // never read and the gates are dropped.
    read_cases({
        {"in order", "startinggate:\n[1 0 1] 0\n" + std::string(two_checkpoints) + laps, 1, 2, 2, 1},
        {"no starting gate", two_checkpoints + laps, 0, 2, 2, 1},
        {"first lap first", "firstlap:\n0 1\nstartinggate:\n[1 0 1] 0\nnormallap:\n1\n" + std::string(two_checkpoints),
         0, 0, 0, 0},
        {"checkpoints before the starting gate",
         two_checkpoints + std::string("startinggate:\n[1 0 1] 0\n") + laps, 0, 0, 0, 0},
        {"normal lap before the first lap", two_checkpoints + std::string("normallap:\n1\nfirstlap:\n0 1\n"), 0, 0, 0,
         0},
        {"a second first lap", two_checkpoints + std::string("firstlap:\n0\nfirstlap:\n1\nnormallap:\n1\n"), 0, 0, 0,
         0},
        {"an unknown section", two_checkpoints + std::string("laps:\n0\n") + laps, 0, 0, 0, 0},
        {"sections after the normal lap are not read", two_checkpoints + laps + "firstlap:\n1\n", 0, 2, 2, 1},
        {"slots without their word", "[1 0 1] 0\n" + std::string(two_checkpoints) + laps, 0, 0, 0, 0},
    });
    msg_ring_clear();
    read(two_checkpoints + std::string("laps:\n0\n") + laps);
    EXPECT_TRUE(message_shown("timing_gates warning: reading stopped at 'laps:'"));
}

// A checkpoint without a direction of travel is kept in its place, so the
// sequence names the same checkpoints as in any other reader of the file.
TEST_F(TimingGates, CheckpointWithoutDirectionIsKeptWithAWarning)
{
    // Were checkpoint 1 dropped, entry 1 would name the one at x = 200 and entry 2 would be out of
    // range.
    read("checkpoints:\n"
         "10 [100 0 100] [1 0 0]\n"
         "10 [150 0 100] [0 0 0]\n"
         "10 [200 0 100] [0 0 1]\n"
         "firstlap:\n0 1 2\nnormallap:\n100001 2 100002\n");
    // Checkpoints are numbered from 0 in the warning, as in the lap sequences.
    EXPECT_TRUE(message_shown("timing_gates warning: checkpoint 1 has no direction of travel"));
    ASSERT_EQ(gate_checkpoint_count, 3);
    EXPECT_FLOAT_EQ(gate_checkpoints[1].centre[0], 150.0f);
    EXPECT_FLOAT_EQ(gate_checkpoints[2].centre[0], 200.0f);
    ASSERT_EQ(gate_first_lap_count, 3);
    ASSERT_EQ(gate_lap_count, 3);
    const int want[6] = {0, 1, 2, 100001, 2, 100002};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(gate_order[i], want[i]) << i;
}

TEST_F(TimingGates, DebugLogLineCountsGatesAndLaps)
{
    std::string log = root + "/lastlog.txt";
    // The path is set before the log is reset, so that the debug line lands in this test's own
    // file.
    setenv("VREN_LOGFILE", log.c_str(), 1);
    vren_log_reset_for_tests();
    app_debug_level = 1;
    read(std::string(two_checkpoints) + "firstlap:\n0 1 0\nnormallap:\n1\n");
    // Debug level and environment outlive the test, so they are put back before the check, which
    // may fail.
    app_debug_level = 0;
    vren_log_reset_for_tests();
    unsetenv("VREN_LOGFILE");
    // The match starts at the bracket, ignoring the line's prefix, and runs to the newline, so
    // that a count such as 10 cannot pass for 1.
    EXPECT_NE(test_read_file(log).find("] Found 2 timing gates, first lap has 3 gates, normal lap has 1\n"),
              std::string::npos);
}

} // namespace
