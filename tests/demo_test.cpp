// demo_test.cpp: recorded demos on the sample track - the file layout, a
// recorded race read back, old and refused headers, seeking, names, the
// time trial's lap and ghost files, and that recording and playback are
// deterministic across processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/str.h"
#include "race/demo.h"
#include "race/history.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"
#include "support/race_fixture.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_frame.h"
#include "world/collide.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/terrain.h"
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

std::vector<int> lineup(std::initializer_list<int> first)
{
    std::vector<int> l(RACE_SLOTS, 0);
    int i = 0;
    for (int k : first)
        l[i++] = k;
    return l;
}

std::string home_file(const std::string &name)
{
    return folders.home + name;
}

const std::string default_demo = "demos/default.kvdemo";

struct demo_fixture : ::testing::Test {
    void SetUp() override
    {
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no generated data";
        demo_accurate_skip = 0;
        demo_roost_frequency = nullptr;
        present.demo_volume = nullptr;
        demo_play_path = nullptr;
        race_tick = 0;
    }
    void TearDown() override
    {
        demo_play_close();
        demo_record_close();
        demo_play_path = nullptr;
        present.demo_volume = nullptr;
    }
};

// The frame of the rider at rest on the sample track, as a base for
// made-up demos.
std::vector<uint8_t> resting_frame()
{
    EXPECT_EQ(race_start(lineup({2}).data(), 0, 0, 0, 3, 0, nullptr), 1);
    std::vector<uint8_t> f(BIKE_FRAME_BYTES);
    bike_pack_frame(race_slot_bike[0], f.data());
    return f;
}

// A made-up frame whose frame-body x tells its tick.
void mark_tick(uint8_t *frame, long long t)
{
    uint32_t u = (uint32_t)(1000000 + (t % 100000) * 100);
    frame[0] = (uint8_t)u;
    frame[1] = (uint8_t)(u >> 8);
    frame[2] = (uint8_t)(u >> 16);
}

// The tick a bike's pose was taken from (see mark_tick).
long long posed_tick(const bike *b)
{
    double x = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME])[0];
    double u = x / track_terrain->extent * 16777215.0;
    return std::llround((u - 1000000) / 100);
}

// 1 when the bike stands in the pose the frame gives (the frame decoded
// into a bike of the same model; the encoder rounds down, so packing the
// pose again need not give the same bytes).
int posed_as(const bike *b, const std::string &frame)
{
    bike *scratch = bike_create(bike_get_model_name(b), RACE_SLOTS - 1, "0", nullptr, nullptr, nullptr, nullptr);
    bike_unpack_frame(scratch, (const uint8_t *)frame.data(), 5, 0);
    int same = 1;
    for (int k = 0; k < BIKE_BODY_COUNT; k++) {
        const dReal *p = dBodyGetPosition(b->bodies[k]), *q = dBodyGetPosition(scratch->bodies[k]);
        for (int i = 0; i < 3; i++)
            same = same && p[i] == q[i];
    }
    bike_destroy(scratch);
    return same;
}

std::string header(const char *first_line, int riders, const char *track = "tracks/ashgrove")
{
    std::string h = std::string(first_line) + "\n" + track + "\n";
    for (int i = 0; i < riders; i++)
        h += "kx125||||\n" + std::to_string(20 + i) + "\n";
    return h;
}

// A demo of the given riders and ticks in format 5 (39-byte) or 4 (26-byte)
// frames, each marked with its tick.
std::string made_up_demo(const std::string &head, int riders, int ticks, const std::vector<uint8_t> &base,
                         int size = BIKE_FRAME_BYTES)
{
    std::string d = head;
    std::vector<uint8_t> f(base.begin(), base.begin() + size);
    if (size == BIKE_FRAME_V4_BYTES)
        f[20] = 128, f[21] = f[22] = 0, f[23] = 0, f[24] = f[25] = 0;
    for (int t = 0; t < ticks; t++)
        for (int i = 0; i < riders; i++) {
            mark_tick(f.data(), t);
            d.append((const char *)f.data(), f.size());
        }
    return d;
}

// Plays the demo file at the data name from its start; 1 when it opened.
int play(const std::string &data_name, std::vector<int> l = lineup({}))
{
    std::string path = "@" + data_name;
    race_start(l.data(), 1, 0, 0, 10, 0, path.c_str());
    return demo_playing();
}

} // namespace

// ---------------------------------------------------------------------------
// Layout

TEST_F(demo_fixture, HeaderLinesAddUpToTheFramesOffset)
{
    const std::string path = home_file("layout.kvdemo");
    file_stream *f = file_open(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    demo_header_rider riders[2] = {{"kx125", nullptr, nullptr, nullptr, nullptr, "20"},
                                   {"kx125", "", "", "", "", "20"}};
    ASSERT_EQ(demo_write_header(f, 2, 0, 3, 1700, "tracks/mx1", riders), 1);
    file_close(f);
    const std::string h = test_read_file(path);
    EXPECT_EQ(h, "KV05 2 0 3 1700\ntracks/mx1\nkx125||||\n20\nkx125||||\n20\n");
    EXPECT_EQ(h.size(), 53u);
}

TEST_F(demo_fixture, RaceStartWritesTheFirstTickAndTheStepTheOthers)
{
    ASSERT_EQ(race_start(lineup({1, 0, 2}).data(), 0, 1, 0, 3, 0, nullptr), 1);
    ASSERT_TRUE(demo_recording());
    const std::string path = home_file(default_demo);
    std::string file = test_read_file(path);
    // Offline the local and computer riders are recorded, in slot order.
    const std::string head = "KV05 2 0 3 " + std::to_string(race_gate_drop_tick) + "\ntracks/ashgrove\n";
    ASSERT_EQ(file.compare(0, head.size(), head), 0) << file.substr(0, 80);
    size_t H = 0;
    for (int lines = 0; lines < 2 + 2 * 2; lines++)
        H = file.find('\n', H) + 1;
    const int R = 2;
    ASSERT_EQ(file.size(), H + R * 39) << "race start writes tick 0";
    std::vector<std::vector<uint8_t>> expected;
    for (int tick = 0; tick < 3; tick++) {
        if (tick > 0)
            race_step();
        for (int s : {0, 2}) {
            std::vector<uint8_t> f(BIKE_FRAME_BYTES);
            bike_pack_frame(race_slot_bike[s], f.data());
            expected.push_back(f);
        }
    }
    file = test_read_file(path);
    printf("header %zu bytes, after ticks 0-2 %zu bytes, tick 2 rider 1 at byte %zu\n", H, file.size(),
           H + (2 * R + 1) * 39);
    ASSERT_EQ(file.size(), H + 3 * R * 39);
    // Tick t of rider i at H + (t R + i) 39.
    for (int t = 0; t < 3; t++)
        for (int i = 0; i < R; i++)
            EXPECT_EQ(file.substr(H + (t * R + i) * 39, 39),
                      std::string((const char *)expected[t * R + i].data(), 39))
                << "tick " << t << " rider " << i;
}

TEST_F(demo_fixture, TheOnlineRecorderWritesTheHistory127TicksLate)
{
    ASSERT_EQ(race_start(lineup({1, 2}).data(), 0, 1, 0, 3, 0, nullptr), 1);
    const std::string path = home_file(default_demo);
    const size_t start = test_read_file(path).size(); // the header and tick 0
    history_reset();
    uint8_t a[BIKE_FRAME_BYTES], b[BIKE_FRAME_BYTES];
    for (int i = 0; i < BIKE_FRAME_BYTES; i++)
        a[i] = (uint8_t)(i + 1), b[i] = (uint8_t)(200 - i);
    ASSERT_EQ(history_append(0, 173, a), 1);
    ASSERT_EQ(history_append(1, 173, b), 1);
    int newest[RACE_SLOTS] = {};
    race_tick = 126;
    demo_record_frame_online(0, newest);
    EXPECT_EQ(test_read_file(path).size(), start); // nothing before tick 127
    // Tick 300 writes the frames of tick 173; slot 1's newest state is 2 s
    // old, so its position and engine bytes are zeroed; slot 0 is our own.
    race_tick = 300;
    newest[0] = newest[1] = 300 - 256;
    demo_record_frame_online(0, newest);
    std::string file = test_read_file(path);
    ASSERT_EQ(file.size(), start + 2 * 39);
    std::string b_stale((const char *)b, 39);
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 37, 38})
        b_stale[i] = 0;
    EXPECT_EQ(file.substr(start, 39), std::string((const char *)a, 39));
    EXPECT_EQ(file.substr(start + 39), b_stale);
    history_reset();
}

// ---------------------------------------------------------------------------
// Reading a recording back

TEST_F(demo_fixture, ARecordedRaceReadsBackWhole)
{
    ASSERT_EQ(race_start(lineup({2, 1, 2}).data(), 0, 1, 7680, 3, 0, nullptr), 1);
    std::vector<std::string> models, numbers, gear;
    for (int s = 0; s < 3; s++) {
        models.push_back(bike_get_model_name(race_slot_bike[s]));
        numbers.push_back(bike_get_number(race_slot_bike[s]));
        const char *g = bike_get_rider_texture_name(race_slot_bike[s]);
        gear.push_back(g ? g : "");
    }
    const int drop = race_gate_drop_tick;
    std::string frames;
    auto take = [&] {
        for (int s = 0; s < 3; s++) {
            uint8_t f[BIKE_FRAME_BYTES];
            bike_pack_frame(race_slot_bike[s], f);
            frames.append((const char *)f, sizeof f);
        }
    };
    take();
    for (int i = 0; i < 200; i++) {
        bike_set_throttle(race_slot_bike[1], 0.5f);
        race_step();
        take();
    }

    ASSERT_EQ(play(default_demo), 1);
    EXPECT_EQ(demo_play_version, 5);
    EXPECT_EQ(demo_play_riders, 3);
    EXPECT_EQ(race_duration, 7680);
    EXPECT_EQ(race_laps, 3);
    EXPECT_EQ(race_gate_drop_tick, drop);
    EXPECT_EQ(demo_play_track, str_intern("tracks/ashgrove"));
    EXPECT_EQ(track_dir, demo_play_track);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(demo_rider_bike[k], str_intern(models[k].c_str())) << k;
        EXPECT_EQ(demo_rider_texture[k], gear[k].empty() ? nullptr : str_intern(gear[k].c_str())) << k;
        EXPECT_STREQ(demo_rider_number[k], numbers[k].substr(0, 3).c_str()) << k;
        // Recorded rider k rides in the k-th empty slot, driven by frames.
        ASSERT_NE(race_slot_bike[k], nullptr);
        EXPECT_EQ(race_slot_controller[k], CONTROLLER_FRAMES);
        EXPECT_STREQ(bike_get_model_name(race_slot_bike[k]), models[k].c_str());
        EXPECT_STREQ(bike_get_number(race_slot_bike[k]), numbers[k].c_str());
    }
    const std::string file = test_read_file(home_file(default_demo));
    ASSERT_EQ(file.size(), demo_play_data_offset + frames.size());
    EXPECT_TRUE(file.compare(demo_play_data_offset, std::string::npos, frames) == 0);
    // Every replayed bike takes the pose of its frame tick by tick.
    for (int t = 0; t <= 200; t++) {
        if (t > 0)
            race_step();
        for (int k = 0; k < 3; k++) {
            ASSERT_TRUE(posed_as(race_slot_bike[k], frames.substr((t * 3 + k) * 39, 39)))
                << "tick " << t << " rider " << k;
            EXPECT_EQ(demo_slot_volume[k], 1.0f);
        }
    }
    // Past the end every replayed rider falls silent.
    race_step();
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(demo_slot_volume[k], 0.0f);
}

TEST_F(demo_fixture, FormatFourPlaysWithTheDefaultGateDrop)
{
    std::vector<uint8_t> base = resting_frame();
    const std::string name = "demos/old.kvdemo";
    ASSERT_TRUE(test_write_file(home_file(name),
                                made_up_demo(header("KV04 3 76800 2", 3), 3, 400, base, BIKE_FRAME_V4_BYTES)));
    ASSERT_EQ(play(name), 1);
    EXPECT_EQ(demo_play_version, 4);
    EXPECT_EQ(race_duration, 76800);
    EXPECT_EQ(race_laps, 2);
    EXPECT_EQ(race_gate_drop_tick, 1792);
    for (int k = 0; k < 3; k++) {
        ASSERT_NE(race_slot_bike[k], nullptr);
        EXPECT_EQ(posed_tick(race_slot_bike[k]), 0);
    }
    for (int i = 0; i < 5; i++)
        race_step();
    EXPECT_EQ(posed_tick(race_slot_bike[2]), 5);
    // Seeking moves 26 bytes per rider and tick.
    race_tick = 300;
    demo_seek_relative(-1);
    EXPECT_EQ(race_tick, 172);
    EXPECT_EQ(posed_tick(race_slot_bike[0]), 171);
    EXPECT_EQ(posed_tick(race_slot_bike[2]), 171);
}

TEST_F(demo_fixture, BadHeadersAreRefused)
{
    std::vector<uint8_t> base = resting_frame();
    const std::string long_name(1100, 'a');
    const struct {
        std::string text;
        int plays;
    } cases[] = {
        {header("KV05 1 0 3 1700", 1), 1},
        {header("KV05 1 0 3 1700", 1, "tracks/ashgrove\r"), 1}, // a CR before the newline
        {header("KV05 1 0 3", 1), 1},                           // no gate-drop tick
        {header("KV05 0 0 3 1700", 0), 1},                      // nobody recorded
        {header("KV06 1 0 3 1700", 1), 0},
        {header("KV05 2", 2), 0},
        {header("KX05 1 0 3 1700", 1), 0},
        {header("KV05 -1 0 3 1700", 0), 0},
        {header("KV05 161 0 3 1700", 161), 0},
        {header("KV05 99999999999999999999 0 3 1700", 1), 0},
        {header("KV05 1 -5 3 1700", 1), 0},
        {header("KV05 1 0 3 1700", 1, "../tracks/ashgrove"), 0},
        {header("KV05 1 0 3 1700", 1, "tracks/ashgrove/../ashgrove"), 0},
        {header("KV05 1 0 3 1700", 1, "/tmp"), 0},
        {header("KV05 1 0 3 1700", 1, "tracks/nowhere"), 0},
        {header("KV05 1 0 3 1700", 1, "tracks"), 0},
        {header("KV05 1 0 3 1700", 1, ""), 0},
        {header("KV05 2 0 3 1700", 1), 0},                       // rider list cut short
        {"KV05 1 0 3 1700\ntracks/ashgrove\nkx125||||\n20", 0}, // no newline after the number
        {"KV05 1 0 3 1700\n" + long_name + "\n", 0},
        {"KV05 1 0 3 1700", 0},
        {"", 0},
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::string name = "demos/case" + std::to_string(i++) + ".kvdemo";
        ASSERT_TRUE(test_write_file(home_file(name), c.text + (c.plays ? made_up_demo("", 1, 3, base) : "")));
        demo_play_path = nullptr;
        std::string path = "@" + name;
        demo_play_path = path.c_str();
        EXPECT_EQ(demo_play_open(), c.plays) << c.text.substr(0, 60);
        if (!c.plays) {
            EXPECT_EQ(demo_play_track, nullptr);
            EXPECT_EQ(demo_rider_bike[0], nullptr);
            EXPECT_FALSE(demo_playing());
        } else {
            EXPECT_EQ(demo_play_track, str_intern("tracks/ashgrove"));
            EXPECT_EQ(demo_play_data_offset, (long long)c.text.size());
        }
        demo_play_close();
        demo_play_path = nullptr;
    }
    // A refused demo falls back to the lineup's own track and riders.
    ASSERT_EQ(race_start(lineup({2}).data(), 1, 0, 0, 3, 0, "@demos/case4.kvdemo"), 1);
    EXPECT_FALSE(demo_playing());
    EXPECT_EQ(race_slot_controller[0], CONTROLLER_ROBOT);
}

TEST_F(demo_fixture, RiderFieldsSplitAtBars)
{
    std::vector<uint8_t> base = resting_frame();
    const std::string text = "KV05 3 0 3 1700\ntracks/ashgrove\n"
                             "crf250|@rider_body-alt1.png|@crf250-alt1.png|@wheels-alt1.png|@rider_head-alt2.png|x\n"
                             "12345\n"
                             "kx125|@rider_body-alt2.png\n7\n"
                             "\n\n";
    ASSERT_TRUE(test_write_file(home_file("demos/fields.kvdemo"), text + made_up_demo("", 3, 3, base)));
    ASSERT_EQ(play("demos/fields.kvdemo"), 1);
    EXPECT_STREQ(demo_rider_bike[0], "crf250");
    EXPECT_STREQ(demo_rider_texture[0], "@rider_body-alt1.png");
    EXPECT_STREQ(demo_bike_texture[0], "@crf250-alt1.png");
    EXPECT_STREQ(demo_wheel_texture[0], "@wheels-alt1.png");
    EXPECT_STREQ(demo_head_texture[0], "@rider_head-alt2.png"); // a sixth field is cut off
    EXPECT_STREQ(demo_rider_number[0], "123");
    EXPECT_STREQ(demo_rider_texture[1], "@rider_body-alt2.png");
    EXPECT_EQ(demo_bike_texture[1], nullptr);
    EXPECT_EQ(demo_head_texture[1], nullptr);
    EXPECT_EQ(demo_rider_bike[2], nullptr);
    // Old model names ride as their current models; an empty one falls back.
    EXPECT_STREQ(bike_get_model_name(race_slot_bike[0]), "crf250(2008)");
    EXPECT_STREQ(bike_get_model_name(race_slot_bike[1]), "kx125");
    EXPECT_NE(race_slot_bike[2], nullptr);
}

// ---------------------------------------------------------------------------
// Seeking

TEST_F(demo_fixture, RewindAndSkipLandTwoTicksAfterTheFirstFrameRead)
{
    std::vector<uint8_t> base = resting_frame();
    const std::string name = "demos/long.kvdemo";
    ASSERT_TRUE(test_write_file(home_file(name), made_up_demo(header("KV05 2 0 3 1700", 2), 2, 5200, base)));
    ASSERT_EQ(play(name), 1);
    bike *b = race_slot_bike[1];
    ASSERT_NE(b, nullptr);
    const struct {
        int from;
        double seconds;
        int tick, last_frame;
    } cases[] = {
        {5000, -1, 4872, 4871},  // Rewind: frames of ticks 4870 and 4871
        {5000, 1, 5128, 5127},   // Skip
        {5000, -2000.0 / 128, 3000, 2999},
        {100, -5, 2, 1},         // before the start: ticks 0 and 1
        {0, -1, 2, 1},
    };
    for (const auto &c : cases) {
        race_tick = c.from;
        demo_seek_relative(c.seconds);
        EXPECT_EQ(race_tick, c.tick) << c.from << " " << c.seconds;
        EXPECT_EQ(posed_tick(b), c.last_frame) << c.from << " " << c.seconds;
        // The next step plays on from there.
        race_step();
        EXPECT_EQ(posed_tick(b), c.last_frame + 1);
    }
    // Nothing seeks while the player rides along.
    ASSERT_EQ(play(name, lineup({1})), 1);
    race_tick = 400;
    demo_seek_relative(-1);
    EXPECT_EQ(race_tick, 400);
}

TEST_F(demo_fixture, RewindTakesBackLaterGatesAndOpensTheResults)
{
    std::vector<uint8_t> base = resting_frame();
    ASSERT_TRUE(test_write_file(home_file("demos/gates.kvdemo"),
                                made_up_demo(header("KV05 2 0 3 1700", 2), 2, 5200, base)));
    ASSERT_EQ(play("demos/gates.kvdemo"), 1);
    bike *a = race_slot_bike[0], *c = race_slot_bike[1];
    const int ticks[] = {1000, 2000, 2999, 3000, 3001, 4000};
    for (int n = 0; n < 6; n++)
        race_gate_record(a, n, ticks[n]);
    race_gate_reset(a, 6);
    race_gate_record(c, 0, 1500);
    race_gate_record(c, 1, -1); // skipped after a kept gate
    race_gate_reset(c, 2);
    race_results_final = 1;
    race_tick = 5000;
    demo_seek_relative(-2000.0 / 128);
    EXPECT_EQ(race_tick, 3000);
    EXPECT_EQ(race_gate_count(a), 4); // up to the gate passed at 3000
    EXPECT_EQ(race_gate_tick(a, 3), 3000);
    EXPECT_EQ(race_gate_count(c), 1);
    EXPECT_EQ(race_results_final, 0);
    EXPECT_EQ(standings[0].slot, 0);
    EXPECT_EQ(standings[0].gates, 4);
    // A skip forward takes nothing away.
    race_results_final = 1;
    demo_seek_relative(1);
    EXPECT_EQ(race_gate_count(a), 4);
    EXPECT_EQ(race_results_final, 1);
}

TEST_F(demo_fixture, AFrameThatCannotBeReadMutesItsRider)
{
    std::vector<uint8_t> base = resting_frame();
    // Ten ticks of two riders, then tick 10 holds only the first rider.
    std::string d = made_up_demo(header("KV05 2 0 3 1700", 2), 2, 10, base);
    d.append((const char *)base.data(), 39);
    ASSERT_TRUE(test_write_file(home_file("demos/cut.kvdemo"), d));
    ASSERT_EQ(play("demos/cut.kvdemo"), 1);
    race_tick = 11 + 128;
    demo_seek_relative(-1); // frames of ticks 9 and 10
    EXPECT_EQ(race_tick, 11);
    EXPECT_EQ(demo_slot_volume[0], 1.0f);
    EXPECT_EQ(demo_slot_volume[1], 0.0f);
    // Back where both frames are: heard again.
    demo_seek_relative(-0.04);
    EXPECT_EQ(race_tick, 5);
    EXPECT_EQ(demo_slot_volume[1], 1.0f);
}

int roost_during_skip = -1;
int roost_setting = 7;

TEST_F(demo_fixture, AccurateSkipRunsTheRaceAndRestoresTheRoost)
{
    std::vector<uint8_t> base = resting_frame();
    ASSERT_TRUE(test_write_file(home_file("demos/skip.kvdemo"),
                                made_up_demo(header("KV05 1 0 3 1700", 1), 1, 600, base)));
    ASSERT_EQ(play("demos/skip.kvdemo"), 1);
    demo_accurate_skip = 1;
    roost_setting = 7;
    demo_roost_frequency = &roost_setting;
    present.demo_volume = [](int, float) { roost_during_skip = roost_setting; };
    race_tick = 10;
    demo_seek_relative(1);
    EXPECT_EQ(race_tick, 10 + 128);
    EXPECT_EQ(roost_during_skip, 0);
    EXPECT_EQ(roost_setting, 7);
    // Every tick on the way was played: the frames follow from tick 0.
    EXPECT_EQ(posed_tick(race_slot_bike[0]), 128);
    // Rewind still seeks.
    demo_seek_relative(-0.5);
    EXPECT_EQ(race_tick, 10 + 128 - 64);
    demo_accurate_skip = 0;
    demo_roost_frequency = nullptr;
}

TEST_F(demo_fixture, FramesPastTwoGibibytesAreFound)
{
    std::vector<uint8_t> base = resting_frame();
    const std::string name = "demos/huge.kvdemo";
    const std::string head = header("KV05 1 0 3 1700", 1);
    ASSERT_TRUE(test_write_file(home_file(name), head));
    const long long T = (1LL << 31) / 39 + 1000; // a frame past 2^31 bytes
    const long long at = (long long)head.size() + T * 39;
    int fd = open(home_file(name).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> f = base;
    for (long long t = T; t < T + 2; t++) {
        mark_tick(f.data(), t);
        ASSERT_EQ(pwrite(fd, f.data(), 39, (off_t)(head.size() + t * 39)), 39);
    }
    close(fd);
    ASSERT_GT(at, 1LL << 31);
    ASSERT_EQ(play(name), 1);
    race_tick = (int)(T + 2 + 128);
    demo_seek_relative(-1);
    EXPECT_EQ(race_tick, T + 2);
    EXPECT_EQ(posed_tick(race_slot_bike[0]), (T + 1) % 100000);
    EXPECT_EQ(demo_slot_volume[0], 1.0f);
    unlink(home_file(name).c_str());
}

// ---------------------------------------------------------------------------
// Names

TEST_F(demo_fixture, APlainNameRenamesTheRecordingButNeverReplacesADemo)
{
    const struct {
        const char *name;
        int ok;
    } names[] = {{"race one", 1}, {"heat-2_b.kvdemo", 1}, {"", 0}, {".hidden", 0}, {"../x", 0},
                 {"a/b", 0},      {"a\\b", 0},            {"tab\there", 0}, {nullptr, 0}};
    for (const auto &n : names)
        EXPECT_EQ(demo_set_name(n.name), n.ok) << (n.name ? n.name : "(null)");
    EXPECT_STREQ(demo_save_name(), "heat-2_b.kvdemo");

    ASSERT_EQ(demo_set_name("first"), 1);
    ASSERT_EQ(race_start(lineup({2}).data(), 0, 1, 0, 3, 0, nullptr), 1);
    race_step();
    const std::string recorded = test_read_file(home_file(default_demo));
    demo_record_close();
    EXPECT_EQ(test_read_file(home_file("demos/first.kvdemo")), recorded);
    EXPECT_FALSE(test_exists(home_file(default_demo)));
    EXPECT_STREQ(demo_save_name(), "");

    // The same name again: the first demo stays, the new one keeps the
    // default name.
    ASSERT_EQ(demo_set_name("first.kvdemo"), 1);
    ASSERT_EQ(race_start(lineup({2, 2}).data(), 0, 1, 0, 3, 0, nullptr), 1);
    demo_record_close();
    EXPECT_EQ(test_read_file(home_file("demos/first.kvdemo")), recorded);
    EXPECT_TRUE(test_exists(home_file(default_demo)));
    unlink(home_file("demos/first.kvdemo").c_str());
}

// ---------------------------------------------------------------------------
// Time trial

namespace {

// Rides slot 0 of a time trial across the lap line: every gate of the lap
// after the lap line passed at ticks after `from`, the bike just before the
// line, then the step that crosses it.
void cross_lap_line(int from)
{
    bike *b = race_slot_bike[0];
    int G0 = gate_first_lap_count, GL = gate_lap_count, last = G0 + GL - 1;
    const timing_gate &g = gate_checkpoints[race_gate_checkpoint(last)];
    race_drop_bike(b, g.centre[0] + 3 * g.direction[0], g.centre[2] + 3 * g.direction[2],
                   atan2f(-g.direction[0], -g.direction[2]));
    dJointGroupEmpty(bike_contacts);
    for (int n = 0; n < last; n++)
        race_gate_record(b, n, n < G0 - 1 ? 39000 : from + (n - G0 + 1));
    race_gate_reset(b, last);
    race_step();
}

} // namespace

TEST_F(demo_fixture, TimeTrialRecordsEveryLapAndRidesTheFastestAsTheGhost)
{
    const std::string fast = folders.home + "tracks/ashgrove/fastlap.kvdemo";
    const std::string last = folders.home + "tracks/ashgrove/lastlap.kvdemo";
    unlink(fast.c_str());
    unlink(last.c_str());
    ASSERT_EQ(race_start(nullptr, 0, 0, 0, 0, 0, nullptr), 1);
    const int G0 = gate_first_lap_count, GL = gate_lap_count;
    ASSERT_GT(GL, 0);

    // The first time over the line starts the first recorded lap; there is
    // no fast lap yet, so no ghost.
    cross_lap_line(race_tick - 1000);
    EXPECT_TRUE(demo_recording());
    EXPECT_FALSE(demo_playing());
    EXPECT_EQ(race_slot_bike[1], nullptr);
    const std::string head = test_read_file(last);
    ASSERT_EQ(head.compare(0, 7, "KV05 1 "), 0);

    // Lap 1: 300 ticks recorded; it becomes the ghost.
    int lap_start = race_gate_tick(race_slot_bike[0], G0 - 1);
    ASSERT_GT(lap_start, 0);
    for (int i = 0; i < 299; i++)
        race_step();
    EXPECT_EQ(test_read_file(last).size(), head.size() + 299 * 39);
    cross_lap_line(lap_start);
    int lap1 = race_last_lap_ticks;
    EXPECT_GT(lap1, 0);
    EXPECT_EQ(race_best_lap_ticks, lap1);
    const std::string lap1_demo = test_read_file(fast);
    EXPECT_EQ(lap1_demo.size(), head.size() + 300 * 39);
    EXPECT_FALSE(test_exists(fast + ".tmp"));
    EXPECT_FALSE(test_exists(fast + ".~1~"));
    // The ghost rides in slot 1 from the first frame of the fast lap.
    bike *ghost = race_slot_bike[1];
    ASSERT_NE(ghost, nullptr);
    EXPECT_EQ(race_slot_controller[1], CONTROLLER_FRAMES);
    EXPECT_STREQ(bike_get_model_name(ghost), bike_get_model_name(race_slot_bike[0]));
    EXPECT_EQ(race_gate_count(ghost), G0 - 1);
    EXPECT_EQ(test_read_file(last).size(), head.size()); // a new lap is being recorded
    race_step();
    EXPECT_TRUE(posed_as(ghost, lap1_demo.substr(head.size(), 39)));

    // Lap 2, slower and behind the ghost: recorded, but the ghost stays.
    lap_start = race_gate_tick(race_slot_bike[0], G0 - 1);
    for (int i = 0; i < 400; i++)
        race_step();
    race_gate_reset(race_slot_bike[1], G0 + GL + 1); // the ghost is ahead
    cross_lap_line(lap_start);
    EXPECT_GT(race_last_lap_ticks, lap1);
    EXPECT_EQ(race_best_lap_ticks, lap1);
    EXPECT_EQ(test_read_file(fast), lap1_demo);
    ASSERT_NE(race_slot_bike[1], nullptr);

    // Lap 3, ahead of the ghost: the new fast lap.
    lap_start = race_gate_tick(race_slot_bike[0], G0 - 1);
    for (int i = 0; i < 99; i++)
        race_step();
    race_gate_reset(race_slot_bike[1], G0);
    const std::string lap3 = test_read_file(last);
    cross_lap_line(lap_start);
    EXPECT_LT(race_last_lap_ticks, lap1);
    EXPECT_EQ(race_best_lap_ticks, race_last_lap_ticks);
    EXPECT_EQ(test_read_file(fast).size(), head.size() + 100 * 39);
    EXPECT_EQ(test_read_file(fast).substr(0, lap3.size()), lap3);
    EXPECT_FALSE(test_exists(fast + ".~1~"));
    race_time_trial_restart();
    EXPECT_FALSE(demo_recording());
    EXPECT_FALSE(demo_playing());
}
