// lines_test.cpp: the racing-line library and its files: the sample track's
// three lines files, the write/read round trip, refused headers and hostile
// counts, the statistics limits, section indices, straddling and pruning.
#include "race/lines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <string>

#include <sys/resource.h>

#include "assets/file.h"
#include "assets/mem.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/track.h"

namespace {

// Counts the slots in use wherever they stand; a slot is empty when its point count is 0.
int filled(int section)
{
    int n = 0;
    for (int i = 0; i < LINES_SLOTS; i++)
        n += lines_section_slots(section)[i].count > 0;
    return n;
}

// Reads a lines file held in a string and returns the reader's result. The library must already be
// allocated, and it is emptied first, so filled() afterwards counts only what this text brought
// in, also when the read fails part of the way.
int read_text(const std::string &text)
{
    lines_clear_library();
    file_stream *f = file_open_memory(text.data(), text.size(), 0);
    int ok = lines_read_stream(f);
    file_close(f);
    return ok;
}

// Builds one record: the point count, the eight statistics (two recorded times, passes, two best
// times, two time sums, crashes), then a row for each point with its position in brackets followed
// by the speed and one more number.
std::string line_text(int count, const std::string &stats = "10 20 0 1000000 1000000 0 0 0")
{
    std::string t = std::to_string(count) + " " + stats + "\n";
    for (int i = 0; i < count; i++)
        t += "[" + std::to_string(i) + " 1 2] 30 0.1\n";
    return t;
}

class LinesFile : public test_data_fixture {
protected:
    void SetUp() override
    {
        test_data_fixture::SetUp();
        // One first-lap section and one normal-lap section, so the library has sections 0 and 1
        // and a matching file starts with "ct03 2".
        lines_alloc(1, 1);
    }
    // Runs even when an assertion ended the test early, so learning cannot stay switched on for a
    // later one.
    void TearDown() override
    {
        lines_free();
        lines_learn = 0;
        test_data_fixture::TearDown();
    }
};

// Separate from LinesFile because the size of this library comes from the track's gates and not
// from the fixture.
class LinesSample : public test_data_fixture {};

TEST_F(LinesSample, ThreeFilesLoadWithTheTracksSectionCount)
{
    data_use(KV_BUILD_DIR);
    statue_arrays_create();
    track_set_dir("tracks/ashgrove");
    // The gate file supplies the two section counts that lines_alloc takes below, so it has to be
    // read first.
    gate_read_file("@tracks/ashgrove/timing_gates");
    ASSERT_GT(gate_first_lap_sections, 0);
    ASSERT_GT(gate_lap_sections, 0);
    lines_alloc(gate_first_lap_sections, gate_lap_sections);
    EXPECT_EQ(lines_section_count, gate_first_lap_sections + gate_lap_sections);
    for (const char *name : lines_file_names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lines_read_library(name), 1);
        int lines = 0;
        for (int s = 0; s < lines_section_count; s++)
            lines += filled(s);
        EXPECT_GT(lines, 0);
        // The first slot of section 0 must hold a line with an id, since loading packs lines to
        // the front.
        EXPECT_GT(lines_section_slots(0)[0].id, 0);
    }
    // The gates, statues and track folder are globals that outlive the test, so they are put back
    // for the tests that follow.
    lines_free();
    gate_free();
    startgate_count = 0;
    statue_arrays_free();
    track_set_dir(nullptr);
}

TEST_F(LinesFile, WriteThenReadRoundTrips)
{
    track_set_dir("tt");
    // Slot 3 is used while 0 to 2 stay empty, so that the read back can show the packing.
    lines_slot *s = &lines_section_slots(1)[3];
    s->count = 3;
    // The array passes to the library along with the slot; the test does not free it.
    s->points = (lines_point *)mem_xmalloc(sizeof(lines_point) * 3);
    for (int i = 0; i < 3; i++)
        s->points[i] = {1.5f * i, 2.25f, -3.125f, i == 1 ? -40.5f : 40.5f, 0.25f};
    // All eight values differ, so a field written or read in the wrong place shows up in the
    // checks below.
    s->recorded_time1 = 100, s->recorded_time2 = 250, s->passes = 4, s->best_time1 = 90, s->best_time2 = 200;
    s->sum_time1 = 400, s->sum_time2 = 900, s->crashes = 2;

    // lines_learn is still 0 here, and a library that is not learning refuses to write.
    EXPECT_EQ(lines_write_library("lines_novice"), 0) << "written without learning";
    EXPECT_FALSE(test_exists(folders.game + "tt/lines_novice"));
    lines_learn = 1;
    ASSERT_EQ(lines_write_library("lines_novice"), 1);
    ASSERT_EQ(lines_read_library("lines_novice"), 1);

    EXPECT_EQ(filled(0), 0);
    EXPECT_EQ(filled(1), 1);
    const lines_slot *r = &lines_section_slots(1)[0]; // packed to the front
    ASSERT_EQ(r->count, 3);
    EXPECT_EQ(r->recorded_time1, 100);
    EXPECT_EQ(r->recorded_time2, 250);
    EXPECT_EQ(r->passes, 4);
    EXPECT_EQ(r->best_time1, 90);
    EXPECT_EQ(r->best_time2, 200);
    EXPECT_EQ(r->sum_time1, 400);
    EXPECT_EQ(r->sum_time2, 900);
    EXPECT_EQ(r->crashes, 2);
    // The file has no place for last_picked, so a line that was read starts as not yet picked.
    EXPECT_EQ(r->last_picked, LINES_PICKED_NONE);
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(r->points[i].x, 1.5f * i);
        EXPECT_FLOAT_EQ(r->points[i].z, -3.125f);
        EXPECT_FLOAT_EQ(r->points[i].speed, i == 1 ? -40.5f : 40.5f);
    }
    track_set_dir(nullptr);
}

// A full disk (a file size limit) stops the write half way: the old file
// stays whole, so the next run still loads every section it held.
TEST_F(LinesFile, AWriteThatFailsHalfWayLeavesTheOldFileWhole)
{
    track_set_dir("tt");
    lines_learn = 1;
    lines_slot *small = &lines_section_slots(0)[0];
    small->count = 2;
    small->points = (lines_point *)mem_xmalloc(sizeof(lines_point) * 2);
    small->points[0] = {1, 2, 3, 30, 0};
    small->points[1] = {4, 5, 6, 31, 0};
    small->recorded_time1 = small->recorded_time2 = 100;
    // The small library goes to disk before the limit is set; its bytes are the reference for the
    // comparison after the failed write.
    ASSERT_EQ(lines_write_library("lines_novice"), 1);
    std::string path = home + "tt/lines_novice";
    std::string before = test_read_file(path);
    ASSERT_FALSE(before.empty());

    // Far more than the limit below: 45 lines of 400 points in section 1.
    for (int i = 0; i < LINES_SLOTS; i++) {
        // These are 18,000 points in all, so even four bytes for each would pass the limit of
        // 65,536.
        lines_slot *s = &lines_section_slots(1)[i];
        s->count = 400;
        s->points = (lines_point *)mem_xmalloc(sizeof(lines_point) * 400);
        for (int k = 0; k < 400; k++)
            s->points[k] = {1.0f * k, 2.0f * i, -3.0f, 40.0f, 0.125f};
        s->recorded_time1 = s->recorded_time2 = 200;
    }
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process when a file grows past the limit. Ignored, it lets
    // the write call fail with an error, which lines_write_library has to notice and report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // Lowering the soft limit alone leaves the hard one as it was, so the old value can be
    // restored without special rights.
    limit.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int written = lines_write_library("lines_novice");
    // Restored before any check, so that the limit cannot cut short what the test program writes
    // later.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(written, 0);
    // The failed write may change no byte of the old file, and the partial file with the .tmp
    // ending must be gone.
    EXPECT_EQ(test_read_file(path), before);
    EXPECT_FALSE(test_exists(path + ".tmp"));

    // Reading replaces the library in memory: the 45 long lines of section 1 disappear because the
    // old file never held them.
    ASSERT_EQ(lines_read_library("lines_novice"), 1);
    EXPECT_EQ(filled(0), 1);
    EXPECT_EQ(filled(1), 0);
    track_set_dir(nullptr);
}

TEST_F(LinesFile, RefusedFilesLoadNothingOrStopAtTheBadRecord)
{
    // Each case gives the expected return value and the lines left in sections 0 and 1. A bad
    // header loads nothing. A bad record ends the read, but complete lines before it stay, as in
    // "negative point count" with 0, 1, 0. In "non-finite point" 1e39 is beyond the float range,
    // and the good line of section 1 after it is not reached.
    struct Case {
        const char *what;
        std::string text;
        int ok, first, second;
    } cases[] = {
        {"good", "ct03 2\n1\n" + line_text(2) + "1\n" + line_text(1), 1, 1, 1},
        {"header count too small", "ct03 1\n1\n" + line_text(2), 0, 0, 0},
        {"header count too large", "ct03 3\n1\n" + line_text(2) + "0\n0\n", 0, 0, 0},
        {"hostile header", "ct03 2147483647\n1\n" + line_text(2), 0, 0, 0},
        {"wrong magic", "ct02 2\n1\n" + line_text(2), 0, 0, 0},
        {"negative slot count", "ct03 2\n-1\n" + line_text(2), 0, 0, 0},
        {"hostile slot count", "ct03 2\n2000000000\n" + line_text(2), 0, 0, 0},
        {"hostile point count", "ct03 2\n1\n2000000000 10 20 0 1000000 1000000 0 0 0\n", 0, 0, 0},
        {"negative point count", "ct03 2\n1\n" + line_text(2) + "1\n-3 1 1 0 0 0 0 0 0\n", 0, 1, 0},
        {"negative passes", "ct03 2\n1\n" + line_text(2, "10 20 -5 1 1 0 0 5"), 0, 0, 0},
        {"point cut short", "ct03 2\n1\n" + line_text(2) + "1\n3 1 1 0 0 0 0 0 0\n[1 2 3] 4 5\n[1 2", 0, 1, 0},
        {"non-finite point", "ct03 2\n1\n1 1 1 0 0 0 0 0 0\n[1e39 2 3] 4 5\n1\n" + line_text(1), 0, 0, 0},
        {"record short of numbers", "ct03 2\n1\n" + line_text(2) + "1\n3 1 1\n", 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_text(c.text), c.ok);
        EXPECT_EQ(filled(0), c.first);
        EXPECT_EQ(filled(1), c.second);
    }
}

TEST_F(LinesFile, ExtraLinesOfASectionAreReadAndDropped)
{
    // Section 0 has one line more than its 45 slots. The extra one must still be read through, or
    // the count and line of section 1 would be taken from the wrong place in the text.
    std::string text = "ct03 2\n46\n";
    for (int i = 0; i < 46; i++)
        text += line_text(2);
    text += "1\n" + line_text(3);
    EXPECT_EQ(read_text(text), 1);
    EXPECT_EQ(filled(0), 45);
    EXPECT_EQ(filled(1), 1);
    EXPECT_EQ(lines_section_slots(1)[0].count, 3);
    // The 45 kept lines and the one of section 1 make 46; the dropped line takes no number.
    EXPECT_EQ(lines_load_seq, 46);
}

TEST_F(LinesFile, OversizedStatisticsAreHalvedKeepingTheMean)
{
    // Passes and sums are halved together, here twice: 200000 passes become 50000 and a sum of
    // 300000000 becomes 75000000. The mean stays at 1500, where cutting each value at its limit
    // would change it.
    EXPECT_EQ(read_text("ct03 2\n1\n" + line_text(1, "10 20 200000 5 5 300000000 300000000 70000") + "0\n"), 1);
    const lines_slot *s = &lines_section_slots(0)[0];
    EXPECT_LE(s->passes, LINES_COUNT_LIMIT);
    EXPECT_LE(s->crashes, LINES_COUNT_LIMIT);
    EXPECT_LE(s->sum_time2, LINES_SUM_LIMIT);
    EXPECT_EQ(s->sum_time2 / s->passes, 1500);
    EXPECT_EQ(s->passes, 50000);
}

TEST(LinesScore, ExpectedTime)
{
    lines_slot s = {};
    s.recorded_time2 = 1000;
    // A line without passes is judged by its recorded time plus a quarter: 1000 gives 1250.
    EXPECT_EQ(autopilot_slot_score(&s), 1250);
    s.crashes = 1;
    EXPECT_EQ(autopilot_slot_score(&s), 1250 + LINES_T5);
    s.passes = 3, s.sum_time2 = 3000;
    // With passes the mean counts, 3000 / 3 = 1000. One crash in four attempts adds a quarter of
    // LINES_T5; above, one crash in one attempt added it whole.
    EXPECT_EQ(autopilot_slot_score(&s), 1000 + LINES_T5 / 4);
    // A quarter more than 2000000000 is 2500000000, past the int limit of 2147483647.
    s.passes = 0, s.crashes = 0, s.recorded_time2 = 2000000000;
    EXPECT_GT(autopilot_slot_score(&s), 0) << "no overflow";
}

TEST(LinesStraddle, SignsDifferOnlyAcrossZero)
{
    // The first segment runs along x, so the sign of z tells the side a point is on. A point
    // exactly on the line counts with the side of up, which is why it straddles with down but not
    // with up.
    lines_point a0 = {0, 0, 0, 0, 0}, a1 = {10, 0, 0, 0, 0};
    lines_point up = {5, 0, 1, 0, 0}, down = {5, 0, -1, 0, 0}, on = {5, 0, 0, 0, 0};
    EXPECT_TRUE(lines_segments_straddle(&a0, &a1, &up, &down));
    EXPECT_FALSE(lines_segments_straddle(&a0, &a1, &up, &on)) << "0 counts with >= 0";
    EXPECT_TRUE(lines_segments_straddle(&a0, &a1, &down, &on));
    EXPECT_FALSE(lines_segments_straddle(&a0, &a1, &up, &up));
}

TEST_F(LinesFile, PruningLeavesAtMost43)
{
    // 45 lines in the first-lap section, all crossing: x from -1 to 1 at
    // varying angles, through the origin.
    std::string text = "ct03 2\n45\n";
    for (int i = 0; i < 45; i++) {
        // The angles go up to 44 * 0.06 = 2.64, less than pi, so no two lines share a direction
        // and each pair crosses at the origin.
        float a = 0.06f * i;
        char buf[200];
        text += "2 10 " + std::to_string(100 + i) + " 0 1000000 1000000 0 0 0\n";
        snprintf(buf, sizeof buf, "[%f 0 %f] 30 0\n[%f 0 %f] 30 0\n", -cosf(a), -sinf(a), cosf(a), sinf(a));
        text += buf;
    }
    text += "45\n";
    for (int i = 0; i < 45; i++)
        text += line_text(2);
    ASSERT_EQ(read_text(text), 1);
    // The gate counts are set to match the library's two sections, and cleared again at the end
    // because they are globals.
    gate_first_lap_sections = 1, gate_lap_sections = 1;
    lines_prune();
    EXPECT_LE(filled(0), 43);
    EXPECT_EQ(filled(1), 45) << "normal-lap sections are not pruned";
    gate_first_lap_sections = gate_lap_sections = 0;
}

TEST(LinesSections, IndexCountsSwitchPointsThroughRepeatedLaps)
{
    // First lap: switch, plain, switch; normal lap: switch, plain.
    int order[] = {0, 1 + GATE_NOT_SWITCH, 2, 3, 4 + GATE_NOT_SWITCH};
    // gate_order points at a local array from here on and must be cleared before the test returns.
    gate_order = order;
    gate_first_lap_count = 3, gate_lap_count = 2;
    gate_first_lap_sections = 2, gate_lap_sections = 1;
    lines_alloc(2, 1);
    // The index is the number of switch gates among the first n gates passed. After gate 4 the
    // normal lap repeats, so gate 5 is the switch of gate 3 again: a count of 5 gives 3, and a
    // count of 6 gives 4.
    const int index[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {6, 4}, {7, 4}};
    for (const auto &c : index)
        EXPECT_EQ(autopilot_section_index(c[0]), c[1]) << "gate count " << c[0];
    // Sections 0 and 1 belong to the first lap and 2 to the normal lap. Later laps share the
    // library's normal-lap section, so 3 and 9 both give 2, while a negative section stays -1.
    const int library[][2] = {{-1, -1}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {9, 2}};
    for (const auto &c : library)
        EXPECT_EQ(lines_library_section(c[0]), c[1]) << "section " << c[0];
    lines_free();
    gate_order = nullptr;
    gate_first_lap_count = gate_lap_count = 0;
    gate_first_lap_sections = gate_lap_sections = 0;
}

TEST_F(LinesFile, EvictionSparesGoodLinesAndFavoursLinesUnlikeOthers)
{
    std::string text = "ct03 2\n3\n";
    text += "1 10 1000 0 1000000 1000000 0 0 0\n[0 0 0] 1 0\n";  // 1250, near slot 1
    text += "1 10 1100 0 1000000 1000000 0 0 0\n[1 0 0] 1 0\n";  // 1375, near slot 0
    text += "1 10 1200 0 1000000 1000000 0 0 0\n[50 0 0] 1 0\n"; // 1500, alone: 1125
    text += "0\n";
    ASSERT_EQ(read_text(text), 1);
    // The highest score goes. Slot 2 has 1500, but a line with no near neighbour is counted at
    // three quarters, 1125, so slot 1 with 1375 is chosen.
    EXPECT_EQ(autopilot_choose_eviction(0), 1);
    lines_section_slots(0)[1].passes = 5; // a good line is spared while good lines are few
    lines_section_slots(0)[1].sum_time2 = 5000;
    // Slot 1 now has a mean of 5000 / 5 = 1000 and is out of the running, which leaves 1250 in
    // slot 0 against 1125 in slot 2.
    EXPECT_EQ(autopilot_choose_eviction(0), 0);
    // Section 1 is empty, so there is nothing to evict and the answer is -1.
    EXPECT_EQ(autopilot_choose_eviction(1), -1);
}

} // namespace
