// series_test.cpp: reading series files and their standings, the points and
// round rankings, and recording a series race from the standings of a field
// of bike records that carry only a number and their gate progress.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/path.h"
#include "platform/array.h"
#include "platform/log.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/series.h"
#include "race/standings.h"
#include "support/data_fixture.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/gate.h"
#include "world/track.h"

namespace {

const char *const installed[] = {"tracks/ashgrove", "tracks/other"};

// 40 points: 25, 22, 20, 18, 16, 15, ... down to 1, then zeros.
std::string points_table()
{
    static const int top[] = {25, 22, 20, 18, 16};
    std::string out;
    for (int i = 0; i < 40; i++) {
        int p = i < 5 ? top[i] : (15 - (i - 5) > 0 ? 15 - (i - 5) : 0);
        out += std::to_string(p) + " ";
    }
    return out + "\n";
}

std::string zeros()
{
    std::string out;
    for (int i = 0; i < 40; i++)
        out += "0 ";
    return out + "\n";
}

std::string event(const char *title, bool closes, const char *track = "tracks/ashgrove", int minutes = 0,
                  int laps = 3)
{
    return std::string(title) + " " + track + " " + std::to_string(minutes) + " " + std::to_string(laps) + "\n" +
           points_table() + (closes ? points_table() : zeros());
}

// The series of the worked example: three opponents, two events, the second
// closing a round.
std::string example_series()
{
    return "\"Summer Cup\"\n3 Amateur\n20 21 22\n2\n" + event("\"Round 1 Moto 1\"", false) +
           event("Moto2", true);
}

struct PointsSeries : test_data_fixture {
    void SetUp() override
    {
        test_data_fixture::SetUp();
        track_choice_dirs = installed;
        track_choice_count = 2;
        gate_first_lap_count = 1;
        gate_lap_count = 1;
        race_results_final = 0;
        standings_count = 0;
    }
    void TearDown() override
    {
        for (int s = 0; s < RACE_SLOTS; s++) {
            if (bike *b = race_slot_bike[s]) {
                array_free(&b->progress.gate_ticks);
                delete b;
            }
            race_slot_bike[s] = nullptr;
            race_slot_controller[s] = CONTROLLER_FRAMES;
        }
        series_free_all();
        track_choice_dirs = nullptr;
        track_choice_count = 0;
        gate_first_lap_count = gate_lap_count = 0;
        standings_count = 0;
        race_results_final = 0;
        test_data_fixture::TearDown();
    }
    void put(const std::string &name, const std::string &text) { ASSERT_TRUE(test_write_file(game + name, text)); }
    // Loads every series, with the log in a file of the test's own; returns
    // what was logged.
    std::string load()
    {
        std::string log = root + "/lastlog.txt";
        setenv("VREN_LOGFILE", log.c_str(), 1);
        vren_log_reset_for_tests();
        path_reset();
        series_load_all();
        vren_log_reset_for_tests();
        unsetenv("VREN_LOGFILE");
        return test_read_file(log);
    }
    // A field in standings order: race numbers, "P" the local player; every
    // rider has passed one gate and finished unless unfinished holds it.
    void field(const std::vector<std::string> &order, int final, const std::string &unfinished = "")
    {
        for (int s = 0; s < RACE_SLOTS; s++) {
            if (bike *b = race_slot_bike[s]) {
                array_free(&b->progress.gate_ticks);
                delete b;
            }
            race_slot_bike[s] = nullptr;
        }
        standings_count = (int)order.size();
        for (int j = 0; j < (int)order.size(); j++) {
            bike *b = new bike();
            array_init(&b->progress.gate_ticks, (int)sizeof(int));
            int local = order[j] == "P";
            snprintf(b->number, sizeof b->number, "%s", local ? "7" : order[j].c_str());
            b->slot = j;
            race_gate_record(b, 0, 1000 + j);
            race_gate_reset(b, 1);
            b->progress.finished = order[j] != unfinished;
            race_slot_bike[j] = b;
            race_slot_controller[j] = local ? CONTROLLER_LOCAL : CONTROLLER_ROBOT;
            standings_entry e = {j, 1, 1000 + j};
            standings[j] = e;
            standings_final[j] = e;
        }
        race_results_final = final;
    }
    void enter(int s)
    {
        series_entered = s;
        series_event_entered = series_list[s].completed;
    }
    static std::vector<int> positions(const series_event &e, int n)
    {
        return std::vector<int>(e.positions, e.positions + n + 1);
    }
    static std::vector<int> rounds(const series_event &e, int n)
    {
        return std::vector<int>(e.round_positions, e.round_positions + n + 1);
    }
};

TEST_F(PointsSeries, WorkedExampleRecordsTwoEventsAndRanksTheRound)
{
    put("cup.series", example_series());
    load();
    ASSERT_EQ(series_count, 1);
    series &s = series_list[0];
    EXPECT_STREQ(s.title, "Summer Cup");
    EXPECT_STREQ(s.standings_path, "@cup.series_standings");
    EXPECT_EQ(s.robot_skill, SERIES_AMATEUR);
    ASSERT_EQ(s.opponent_count, 3);
    EXPECT_EQ(s.completed, 0);
    ASSERT_EQ(s.event_count, 2);
    EXPECT_STREQ(s.events[0].title, "Round 1 Moto 1");
    EXPECT_EQ(s.events[0].round_points[0], 0);
    EXPECT_EQ(s.events[1].round_points[0], 25);

    enter(0);
    field({"20", "21", "22", "P"}, 1);
    series_record_result();
    EXPECT_EQ(series_entered, -1);
    EXPECT_EQ(series_event_entered, -1);
    enter(0);
    field({"P", "22", "21", "20"}, 1);
    series_record_result();

    ASSERT_EQ(s.completed, 2);
    EXPECT_EQ(positions(s.events[0], 3), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(positions(s.events[1], 3), (std::vector<int>{3, 2, 1, 0}));
    // Sums 43, 42, 42, 43: the level pairs go by the closing event's places.
    EXPECT_EQ(rounds(s.events[1], 3), (std::vector<int>{1, 3, 2, 0}));
    EXPECT_EQ(test_read_file(home + "cup.series_standings"), "1 2 3 4 \n4 3 2 1 \n");

    // The stored places survive a reload.
    load();
    ASSERT_EQ(series_count, 1);
    EXPECT_EQ(series_list[0].completed, 2);
    EXPECT_EQ(rounds(series_list[0].events[1], 3), (std::vector<int>{1, 3, 2, 0}));
}

TEST_F(PointsSeries, FileFieldsAndLimits)
{
    auto with = [](int n, const char *skill) {
        std::string text = "Open\n" + std::to_string(n) + " " + skill + "\n";
        for (int i = 0; i < n; i++)
            text += std::to_string(20 + i) + " ";
        // Event points 100 down to 61 (exactly 40 read), round points all 5.
        text += "\n1\nE tracks/other 10 2\n";
        for (int i = 0; i < 40; i++)
            text += std::to_string(100 - i) + " ";
        for (int i = 0; i < 40; i++)
            text += "5 ";
        return text + "\n";
    };
    put("a.series", with(159, "expert"));
    put("b.series", with(160, "Amateur"));
    put("c.series", with(0, "Novice"));
    put("d.series", with(2, "Amateur"));
    put("e.series.txt", with(2, "Amateur"));
    std::string log = load();
    ASSERT_EQ(series_count, 3);
    EXPECT_EQ(series_list[0].opponent_count, 159);
    EXPECT_EQ(series_list[0].robot_skill, SERIES_EXPERT); // "expert" matches no word exactly
    EXPECT_EQ(series_list[1].robot_skill, SERIES_NOVICE);
    EXPECT_EQ(series_list[2].robot_skill, SERIES_AMATEUR);
    const series_event &e = series_list[0].events[0];
    EXPECT_EQ(e.track, 1);
    EXPECT_EQ(e.minutes, 10);
    EXPECT_EQ(e.laps, 2);
    EXPECT_EQ(series_event_ticks(&e), 10 * 60 * 128);
    EXPECT_EQ(e.event_points[0], 100);
    EXPECT_EQ(e.event_points[39], 61);
    EXPECT_EQ(e.round_points[0], 5);
    EXPECT_EQ(e.round_points[39], 5);
    for (int i = 40; i < SERIES_RIDERS; i++) {
        ASSERT_EQ(e.event_points[i], 0) << i;
        ASSERT_EQ(e.round_points[i], 0) << i;
    }
    EXPECT_NE(log.find("series b.series dropped: opponent count out of range"), std::string::npos) << log;
}

TEST_F(PointsSeries, HostileFilesAreDroppedWithALogLine)
{
    struct hostile {
        const char *name;
        std::string text;
        const char *why;
    };
    const std::string head = "T\n1 Expert\n20\n";
    const hostile cases[] = {
        {"negative.series", "T\n-1 Expert\n2\n" + event("E", true), "opponent count out of range"},
        {"huge.series", head + "1000000000\n" + event("E", true), "event count out of range"},
        {"claims.series", head + "900\n" + event("E", true), "events cut short"},
        {"negevents.series", head + "-3\n", "event count out of range"},
        {"number.series", "T\n1 Expert\n-5\n1\n" + event("E", true), "race number out of range"},
        {"track.series", head + "1\n" + event("E", true, "tracks/missing"), "track not installed"},
        {"empty.series", "", "no title"},
        {"count.series", "T\nlots Expert\n", "no opponent count and skill"},
        {"cut.series", head + "1\nE tracks/ashgrove 0 3 25 22\n", "events cut short"},
    };
    for (const hostile &h : cases)
        put(h.name, h.text);
    std::string log = load();
    EXPECT_EQ(series_count, 0);
    EXPECT_EQ(series_list, nullptr);
    for (const hostile &h : cases)
        EXPECT_NE(log.find(std::string("series ") + h.name + " dropped: " + h.why), std::string::npos)
            << h.name << "\n"
            << log;
}

TEST_F(PointsSeries, StandingsLinesThatCannotBeReadEndTheReading)
{
    struct standings_case {
        const char *text;
        int completed;
    };
    const standings_case cases[] = {
        {"1 2 3 4 \n4 3 2 1 \n", 2},
        {"1 2 3 4 \n4 3 2\n", 1},     // a short last line is ignored
        {"1 2 3 4 \n4 3 2 5 \n", 1},  // place above N + 1
        {"0 2 3 4 \n", 0},            // place below 1
        {"-2147483648 1 1 1\n", 0},
        {"1 2 3 4 4 3 2 1 1 2 3 4 ", 0}, // one line is one event: three events' numbers are no line
        {"1 2 3 4 4 3 2 1\n", 0},        // two events on one line
        {"1 2\n3 4 \n4 3 2 1 \n", 0},    // one event over two lines
        {"1 2 3 4 5\n", 0},              // a number too many
        {"1 2 3 4 \n\n4 3 2 1 \n", 1},   // an empty line ends the reading
        {"1 1 3 4 \n", 0},               // two riders first
        {"4 4 4 1 \n", 1},               // the last place is shared by every rider not placed
        {"1 2 x 4 \n", 0},
        {"1 2 3 4 \r\n4 3 2 1\r\n", 2},  // CR LF line ends and no space before them
        {"1\t2 3  4\n4 3 2 1", 2},       // any blank space between, no line feed at the end
        {"", 0},
    };
    put("cup.series", example_series());
    for (const standings_case &c : cases) {
        ASSERT_TRUE(test_write_file(home + "cup.series_standings", c.text));
        load();
        ASSERT_EQ(series_count, 1);
        EXPECT_EQ(series_list[0].completed, c.completed) << c.text;
    }
    // Every completed line's places as written.
    ASSERT_TRUE(test_write_file(home + "cup.series_standings", "4 4 4 1 \n"));
    load();
    ASSERT_EQ(series_count, 1);
    EXPECT_EQ(positions(series_list[0].events[0], 3), (std::vector<int>{3, 3, 3, 0}));
}

// The single line "1 1 1 1 1 1 1 2 3 4 5 6" of a series of five opponents
// is no standings at all: not two events with every rider first.
TEST_F(PointsSeries, RepeatedPlacesOnOneLineAreNoStandings)
{
    std::string text = "Five\n5 Expert\n20 21 22 23 24\n3\n" + event("A", false) + event("B", false) +
                       event("C", true);
    put("five.series", text);
    ASSERT_TRUE(test_write_file(home + "five.series_standings", "1 1 1 1 1 1 1 2 3 4 5 6\n"));
    load();
    ASSERT_EQ(series_count, 1);
    EXPECT_EQ(series_list[0].completed, 0);
    ASSERT_TRUE(test_write_file(home + "five.series_standings", "1 2 3 4 5 6 \n6 5 4 3 2 1 \n"));
    load();
    ASSERT_EQ(series_count, 1);
    EXPECT_EQ(series_list[0].completed, 2);
    EXPECT_EQ(positions(series_list[0].events[1], 5), (std::vector<int>{5, 4, 3, 2, 1, 0}));
}

// Names of up to 1023 bytes are read whole; a longer one drops the file for
// that reason instead of being cut and its rest read as the next field.
TEST_F(PointsSeries, OverlongNamesAreRefusedAsSuch)
{
    const std::string head = "\n1 Expert\n20\n1\n";
    const std::string longest(1023, 't'), over(1024, 't');
    put("quoted.series", "\"" + longest + "\"" + head + event("E", true));
    put("word.series", longest + head + event("E", true));
    put("longquoted.series", "\"" + over + "\"" + head + event("E", true));
    put("longword.series", over + head + event("E", true));
    // Cut after 1023 bytes, this title's last byte would be read as a count
    // of five opponents.
    put("longnumbers.series", longest + "5 Expert\n20 21 22 23 24\n1\n" + event("E", true));
    put("longevent.series", "T" + head + event(("\"" + over + "\"").c_str(), true));
    put("longtrack.series", "T" + head + event("E", true, ("tracks/" + over).c_str()));
    put("longskill.series", "T\n1 " + over + "\n20\n1\n" + event("E", true));
    std::string log = load();
    ASSERT_EQ(series_count, 2);
    EXPECT_EQ(series_list[0].title, std::string(longest));
    EXPECT_EQ(series_list[1].title, std::string(longest));
    const char *const refused[][2] = {{"longquoted.series", "title longer than 1023 bytes"},
                                      {"longword.series", "title longer than 1023 bytes"},
                                      {"longnumbers.series", "title longer than 1023 bytes"},
                                      {"longevent.series", "event title longer than 1023 bytes"},
                                      {"longtrack.series", "track name longer than 1023 bytes"},
                                      {"longskill.series", "skill word longer than 1023 bytes"}};
    for (const auto &r : refused)
        EXPECT_NE(log.find(std::string("series ") + r[0] + " dropped: " + r[1] + "\n"), std::string::npos)
            << r[0] << "\n"
            << log;
}

TEST_F(PointsSeries, RoundRankingGivesEveryRiderOnePlace)
{
    // Negative points sink the sums below any marker; huge ones pass 32 bits.
    struct points_case {
        int first, second;
        std::vector<int> want; // round places of opponent 0 and the player
    };
    const points_case cases[] = {
        {-5000000, -6000000, {0, 1}},
        {2000000000, 1000000000, {0, 1}},   // 4e9 against 2e9
        {-2000000000, -1000000000, {1, 0}}, // -4e9 against -2e9
    };
    for (const points_case &c : cases) {
        series s = {};
        series_event events[2] = {};
        s.opponent_count = 1;
        s.events = events;
        s.event_count = 2;
        s.completed = 2;
        for (series_event &e : events) {
            e.event_points[0] = c.first;
            e.event_points[1] = c.second;
            e.positions[0] = 0;
            e.positions[1] = 1;
        }
        events[1].round_points[0] = 1;
        series_compute_rounds(&s);
        EXPECT_EQ(rounds(events[1], 1), c.want) << c.first;
    }
}

TEST_F(PointsSeries, EventTicksAreClamped)
{
    series_event e = {};
    const int cases[][2] = {{0, 0}, {3, 3 * 7680}, {INT_MAX / 7680, INT_MAX / 7680 * 7680},
                            {INT_MAX / 7680 + 1, INT_MAX}, {INT_MAX, INT_MAX}, {-5, 0}, {INT_MIN, 0}};
    for (const auto &c : cases) {
        e.minutes = c[0];
        EXPECT_EQ(series_event_ticks(&e), c[1]) << c[0];
    }
}

TEST_F(PointsSeries, AbandonedRaceUsesTheLiveOrder)
{
    put("cup.series", example_series());
    load();
    series &s = series_list[0];
    // Unfinished, the player is last whatever its place.
    enter(0);
    field({"P", "21", "20", "22"}, 0, "P");
    series_record_result();
    EXPECT_EQ(positions(s.events[0], 3), (std::vector<int>{1, 0, 2, 3}));
    // Finished cleanly, its place counts.
    s.completed = 0;
    enter(0);
    field({"P", "21", "20", "22"}, 0);
    series_record_result();
    EXPECT_EQ(positions(s.events[0], 3), (std::vector<int>{2, 1, 3, 0}));
    // Finished after cutting the track (gate 0 skipped, gate 1 passed at
    // once): last again.
    s.completed = 0;
    enter(0);
    field({"P", "21", "20", "22"}, 0);
    gate_first_lap_count = 2;
    bike *player = race_slot_bike[0];
    race_gate_reset(player, 0);
    race_gate_record(player, 0, -1);
    race_gate_record(player, 1, 900);
    race_gate_reset(player, 2);
    for (int j = 1; j < 4; j++) {
        race_gate_record(race_slot_bike[j], 1, 100000);
        race_gate_reset(race_slot_bike[j], 2);
    }
    player->progress.finished = 1;
    ASSERT_GT(standings_cut_penalty(player), 0);
    series_record_result();
    EXPECT_EQ(positions(s.events[0], 3), (std::vector<int>{1, 0, 2, 3}));
}

TEST_F(PointsSeries, RidersOutsideTheSeriesAndMissingOnesAreLast)
{
    put("cup.series", example_series());
    load();
    enter(0);
    // 21 is not in the race, 55 is not a series rider; the player carries
    // an opponent's number and still takes only its own place.
    field({"55", "22", "P", "20"}, 1);
    snprintf(race_slot_bike[2]->number, sizeof race_slot_bike[2]->number, "21");
    series_record_result();
    EXPECT_EQ(positions(series_list[0].events[0], 3), (std::vector<int>{2, 3, 0, 1}));
}

TEST_F(PointsSeries, MismatchedEventRecordsNothing)
{
    put("cup.series", example_series());
    load();
    series_entered = 0;
    series_event_entered = 1; // the points were reset meanwhile
    field({"20", "21", "22", "P"}, 1);
    series_record_result();
    EXPECT_EQ(series_list[0].completed, 0);
    EXPECT_EQ(series_entered, -1);
    EXPECT_EQ(series_event_entered, -1);
    EXPECT_FALSE(test_exists(home + "cup.series_standings"));
    // Nothing entered: nothing happens.
    series_record_result();
    EXPECT_EQ(series_list[0].completed, 0);
}

TEST_F(PointsSeries, FailedWriteKeepsTheStoredStandings)
{
    put("cup.series", example_series());
    ASSERT_TRUE(test_write_file(home + "cup.series_standings", "1 2 3 4 \n"));
    load();
    ASSERT_EQ(series_list[0].completed, 1);
    // The temporary file cannot be made: a folder with a file in it stands
    // in its place.
    ASSERT_TRUE(test_write_file(home + "cup.series_standings.tmp/keep", "x"));
    enter(0);
    field({"P", "22", "21", "20"}, 1);
    series_record_result();
    EXPECT_EQ(series_list[0].completed, 2); // this run keeps the result
    EXPECT_EQ(test_read_file(home + "cup.series_standings"), "1 2 3 4 \n");
}

TEST_F(PointsSeries, FinalResultsReachTheSeriesThroughTheStandings)
{
    put("cup.series", example_series());
    load();
    enter(0);
    field({"20", "21", "22", "P"}, 0);
    race_tick = 5000;
    race_duration = 0;
    race_laps = 1;
    race_finish_lap = 1;
    standings_update();
    EXPECT_EQ(race_results_final, 1);
    ASSERT_EQ(series_list[0].completed, 1);
    EXPECT_EQ(test_read_file(home + "cup.series_standings"), "1 2 3 4 \n");
}

} // namespace

namespace {

TEST_F(PointsSeries, ShippedDataHasAnAmateurAndAnExpertSeries)
{
    data_use(KV_BUILD_DIR);
    load();
    ASSERT_EQ(series_count, 2);
    int skills = 0;
    for (int i = 0; i < series_count; i++) {
        const series &s = series_list[i];
        skills |= 1 << s.robot_skill;
        EXPECT_GE(s.event_count, 2) << s.title;
        EXPECT_GT(s.opponent_count, 0) << s.title;
        EXPECT_NE(s.events[s.event_count - 1].round_points[0], 0) << s.title; // the last event closes a round
        for (int k = 0; k < s.event_count; k++)
            EXPECT_EQ(s.events[k].track, 0) << s.title; // tracks/ashgrove
    }
    EXPECT_EQ(skills, (1 << SERIES_AMATEUR) | (1 << SERIES_EXPERT));
}

} // namespace
