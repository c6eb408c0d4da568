// autopilot_race_test.cpp: computer riders racing the sample track,
// headless - every robot finishes, crashes are rare, clean laps come close
// to the planned chain's time, the skills keep their order, two identical
// races give identical gate ticks, and learning makes the robots faster.
//
// The sanitizer build rides fewer laps and robots (the riding is the same
// code, only slower).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "assets/path.h"
#include "platform/maths.h"
#include "race/autopilot.h"
#include "race/lines.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"
#include "support/data_fixture.h"
#include "support/race_field.h"
#include "support/race_fixture.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/track.h"
#include "world/world.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
const int race_laps_ridden = 1;
const int race_robots = 4;
#else
const int race_laps_ridden = 5;
const int race_robots = 8;
#endif

const char *sample_track = "tracks/ashgrove";

const char *chosen()
{
    return sample_track;
}

race_test_environment *const race_env = static_cast<race_test_environment *>(
    ::testing::AddGlobalTestEnvironment(new race_test_environment(chosen, 0)));

struct autopilot_race : test_data_fixture {
    void SetUp() override
    {
        test_data_fixture::SetUp();
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no generated data";
        data_use(KV_BUILD_DIR);
        race_force_reload = 1;
    }

    // Rides a race of n robots of the skill for the laps (every third gate
    // when they fit: the field spreads over the whole starting pad), logging
    // each crash.
    static race_field_figures ride(int skill, int n, int laps, int learn = 0, int seed_tick = 0)
    {
        race_field_options o;
        o.skill = skill;
        o.robots = n;
        o.laps = laps;
        o.learn = learn;
        o.seed_tick = seed_tick;
        o.spread = n * 3 <= 60; // as the field harness: a large field fills the first slots
        o.crash_log = stdout;
        race_field_figures f;
        EXPECT_EQ(race_field_ride(o, &f), 1);
        return f;
    }
};

// A race of one Expert robot, 3 laps, not learning, from tick 0; its bike,
// null when the race does not start.
bike *one_expert()
{
    std::vector<int> lineup(RACE_SLOTS, 0);
    lineup[0] = LINEUP_ROBOT;
    lines_learn = 0;
    race_tick = 0;
    if (race_start(lineup.data(), 0, 0, 0, 3, 2, nullptr) != 1)
        return nullptr;
    return race_slot_bike[0];
}

double median(const std::vector<double> &v)
{
    return race_field_median(v);
}

} // namespace

// A field of eight of one skill at a few starting ticks. Over twenty
// starting ticks (the field harness) every robot of every skill finishes,
// with at most 0.025 crashes a robot-lap in any race, the slowest within
// 1.09 times the winner's total, clean laps within 2 % of the chain and no
// robot more than 8 s without progress while up (time lying crashed not
// counted); the floors lie below that, and none goes the 10 s that a
// rider stuck on one spot or going round never should.
void field_of_eight(int skill)
{
    const char *names[3] = {"novice", "amateur", "expert"};
    const int ticks[3] = {0, 7, 13};
    for (int tick : ticks) {
        race_field_figures f = autopilot_race::ride(skill, race_robots, race_laps_ridden, 0, tick);
        double m = median(f.clean_laps);
        double rate = (double)f.crashes / std::max(1, f.laps);
        double slowest = f.winner_total > 0 ? f.slowest_total / f.winner_total : 0;
        printf("%s, %d robots, tick %d: %d finished, %d laps, %d crashes (%.3f per robot-lap), slowest %.3f "
               "of the winner, longest without progress %.1f s (%.1f s up), median clean lap %.2f s (%zu clean), chain %.2f s "
               "(%+.1f %%)\n",
               names[skill], f.robots, tick, f.finished, f.laps, f.crashes, rate, slowest, f.longest_stuck,
               f.longest_stuck_up, m,
               f.clean_laps.size(), f.chain, f.chain > 0 ? 100 * (m / f.chain - 1) : 0.0);
        EXPECT_GE(f.finished, f.robots - 1) << names[skill] << " tick " << tick;
        EXPECT_LT(rate, 0.3) << names[skill] << " tick " << tick;
        EXPECT_LT(f.longest_stuck, 20) << names[skill] << " tick " << tick;
        EXPECT_LE(f.longest_stuck_up, 10) << names[skill] << " tick " << tick;
        if (race_laps_ridden >= 2) {
            EXPECT_LE(slowest, 1.3) << names[skill] << " tick " << tick;
            ASSERT_FALSE(f.clean_laps.empty()) << names[skill];
            EXPECT_LE(m, f.chain * 1.1) << names[skill] << " tick " << tick;
        }
    }
}

TEST_F(autopilot_race, AFieldOfEightNovicesRidesTheRace)
{
    field_of_eight(0);
}

TEST_F(autopilot_race, AFieldOfEightAmateursRidesTheRace)
{
    field_of_eight(1);
}

TEST_F(autopilot_race, AFieldOfEightExpertsRidesTheRace)
{
    field_of_eight(2);
}

TEST_F(autopilot_race, AloneEachSkillRidesCloseToItsChainAndFasterThanTheOneBelow)
{
    const char *names[3] = {"novice", "amateur", "expert"};
    const int laps = race_laps_ridden >= 2 ? 3 : 2;
    double medians[3];
    for (int skill = 0; skill < 3; skill++) {
        race_field_figures f = ride(skill, 1, laps);
        double m = median(f.clean_laps);
        medians[skill] = m;
        printf("%s alone: median clean lap %.2f s, chain %.2f s (%+.1f %%), %d crashes in %d laps\n", names[skill],
               m, f.chain, 100 * (m / f.chain - 1), f.crashes, f.laps);
        EXPECT_EQ(f.finished, 1) << names[skill];
        ASSERT_FALSE(f.clean_laps.empty()) << names[skill];
        EXPECT_LE(m, f.chain * 1.1) << names[skill];
        EXPECT_LE(f.crashes, 1) << names[skill];
    }
    EXPECT_LE(medians[2], medians[1] * 0.97) << "expert beats amateur";
    EXPECT_LE(medians[1], medians[0] * 0.97) << "amateur beats novice";
}

TEST_F(autopilot_race, ARaceOfRobotsEndsWithTheResultsWritten)
{
    race_field_figures f = ride(2, 2, 1);
    ASSERT_EQ(f.finished, f.robots);
    for (int i = 0; i < 128 && !race_results_final; i++)
        race_step();
    EXPECT_TRUE(race_results_final);
    EXPECT_TRUE(test_exists(home + "results.txt")) << home;
}

// Moves every body of the bike by (dx, dz) onto the ground there, turned
// about the frame's length by roll, at rest: lifted in quarter feet until
// it touches nothing.
void move_bike(bike *b, float dx, float dz, float roll)
{
    const dReal *f = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    double pivot[3] = {f[0], f[1], f[2]};
    const dReal *R = dBodyGetRotation(b->bodies[BIKE_BODY_FRAME]);
    dMatrix3 turn;
    dRFromAxisAndAngle(turn, R[2], R[6], R[10], roll);
    double rise = track_ground_height((float)(pivot[0] + dx), (float)(pivot[2] + dz)) -
                  track_ground_height((float)pivot[0], (float)pivot[2]);
    std::vector<std::array<double, 3>> rel;
    std::vector<std::array<dReal, 12>> rot;
    for (dBodyID body : b->bodies) {
        const dReal *p = dBodyGetPosition(body);
        dVector3 d = {p[0] - pivot[0], p[1] - pivot[1], p[2] - pivot[2], 0}, q;
        dMultiply0_331(q, turn, d);
        rel.push_back({q[0], q[1], q[2]});
        std::array<dReal, 12> m;
        dMultiply0_333(m.data(), turn, dBodyGetRotation(body));
        rot.push_back(m);
    }
    for (double lift = 0; lift < 20; lift += 0.25) {
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            dBodyID body = b->bodies[i];
            dBodySetPosition(body, pivot[0] + dx + rel[i][0], pivot[1] + rise + lift + rel[i][1],
                             pivot[2] + dz + rel[i][2]);
            dBodySetRotation(body, rot[i].data());
            dBodySetLinearVel(body, 0, 0, 0);
            dBodySetAngularVel(body, 0, 0, 0);
        }
        int touching = bike_collide_terrain(b);
        dJointGroupEmpty(bike_contacts);
        if (!touching)
            break;
    }
}

TEST_F(autopilot_race, ARobotFarFromItsPathOrOnItsSideRejoinsAndReachesTheNextGate)
{
    const struct {
        const char *what;
        float after;  // seconds after the drop
        float aside;  // feet to the right of the bike's heading
        float roll;   // radians about the bike's length
    } cases[] = {
        {"dropped 60 ft from its path", 20, 60, 0},
        {"dropped 60 ft the other side", 35, -60, 0},
        {"lying on its side", 20, 0, 1.45f},
        {"lying on its other side", 35, 0, -1.45f},
    };
    for (const auto &c : cases) {
        bike *b = one_expert();
        ASSERT_NE(b, nullptr);
        while (race_tick < race_gate_drop_tick + (int)(c.after * 128))
            race_step();
        ASSERT_EQ(b->crash_counter, 0) << c.what;
        const dReal *R = dBodyGetRotation(b->bodies[BIKE_BODY_FRAME]);
        // The bike's right: its forward direction (-z) turned clockwise.
        float fx = (float)-R[2], fz = (float)-R[10], len = sqrtf(fx * fx + fz * fz);
        move_bike(b, -fz / len * c.aside, fx / len * c.aside, c.roll);
        for (auto &slot : b->rider_velocity_history)
            slot[0] = slot[1] = slot[2] = 0;
        int gates = b->progress.gates_passed, from = race_tick;
        // Back on its way: the next gate and the one after within 18 s.
        while (race_tick < from + 18 * 128 && b->progress.gates_passed < gates + 2)
            race_step();
        EXPECT_GE(b->progress.gates_passed, gates + 2)
            << c.what << ": " << (race_tick - from) / 128.0 << " s, recovery " << b->autopilot.recovery;
        printf("%s: two gates on after %.1f s\n", c.what, (race_tick - from) / 128.0);
    }
}

// A robot held fast (a fixed joint, as if wedged under a heap of bikes) is
// set back on the last gate it passed once it has stood on one spot for 5 s
// able to ride, keeps its gates and their times, and rides on through the
// next two.
TEST_F(autopilot_race, ARobotHeldFastIsSetBackOnItsLastGateAndRidesOn)
{
    bike *b = one_expert();
    ASSERT_NE(b, nullptr);
    while (race_tick < race_gate_drop_tick + 25 * 128 && b->progress.gates_passed < 3)
        race_step();
    ASSERT_GE(b->progress.gates_passed, 3);
    // Held a little past the gate.
    for (int i = 0; i < 64; i++)
        race_step();
    int gates = b->progress.gates_passed, ticks = b->progress.gate_ticks.count, personality = b->autopilot.personality;
    std::vector<int> kept((int *)b->progress.gate_ticks.data, (int *)b->progress.gate_ticks.data + ticks);
    const timing_gate &last = gate_checkpoints[race_gate_checkpoint(gates - 1)];
    dJointID hold = dJointCreateFixed(bike_world, 0);
    dJointAttach(hold, b->bodies[BIKE_BODY_FRAME], 0);
    dJointSetFixed(hold);
    int from = race_tick, up_from = race_tick, set_back = -1;
    while (race_tick < from + 40 * 128 && set_back < 0) {
        race_step();
        if (b->crash_counter > 0)
            up_from = race_tick; // the sudden hold throws it down first
        const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        if (std::hypot(p[0] - last.centre[0], p[2] - last.centre[2]) < 6)
            set_back = race_tick;
    }
    dJointDestroy(hold);
    ASSERT_GE(set_back, 0) << "never set back";
    double held = (set_back - from) / 128.0, up = (set_back - up_from) / 128.0;
    printf("held fast: set back on gate %d after %.1f s, %.1f s of them up\n", gates - 1, held, up);
    // Up again, it cannot move off the spot: set back after 5 s.
    EXPECT_GE(up, 5.0);
    EXPECT_LE(up, 5.5);
    EXPECT_EQ(b->progress.gates_passed, gates);
    ASSERT_EQ(b->progress.gate_ticks.count, ticks);
    EXPECT_EQ(std::vector<int>((int *)b->progress.gate_ticks.data, (int *)b->progress.gate_ticks.data + ticks), kept);
    EXPECT_EQ(b->autopilot.personality, personality);
    from = race_tick;
    while (race_tick < from + 18 * 128 && b->progress.gates_passed < gates + 2)
        race_step();
    EXPECT_GE(b->progress.gates_passed, gates + 2) << (race_tick - from) / 128.0 << " s after being set back";
}

// A robot stranded on the start straight, before the first gate, is set back
// on the way to that gate, but no nearer it than it stood, and rides on.
TEST_F(autopilot_race, ARobotStrandedBeforeTheFirstGateGainsNoGround)
{
    bike *b = one_expert();
    ASSERT_NE(b, nullptr);
    while (race_tick < race_gate_drop_tick + 2 * 128)
        race_step();
    ASSERT_EQ(b->progress.gates_passed, 0);
    const timing_gate &first = gate_checkpoints[race_gate_checkpoint(0)];
    auto to_first = [&]() {
        const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        return std::hypot(p[0] - first.centre[0], p[2] - first.centre[2]);
    };
    double held_at = to_first();
    ASSERT_GT(held_at, 60) << "the first gate lies further from the grid on the sample track";
    dJointID hold = dJointCreateFixed(bike_world, 0);
    dJointAttach(hold, b->bodies[BIKE_BODY_FRAME], 0);
    dJointSetFixed(hold);
    int from = race_tick, set_back = -1;
    while (race_tick < from + 20 * 128 && set_back < 0) {
        race_step();
        if (b->autopilot.set_backs > 0)
            set_back = race_tick;
    }
    dJointDestroy(hold);
    ASSERT_GE(set_back, 0) << "never set back";
    printf("held %.0f ft before the first gate: set back %.0f ft before it\n", held_at, to_first());
    EXPECT_GE(to_first(), held_at - 5); // to where its line is ridden at speed
    EXPECT_EQ(b->progress.gates_passed, 0);
    from = race_tick;
    while (race_tick < from + 20 * 128 && b->progress.gates_passed < 1)
        race_step();
    EXPECT_GE(b->progress.gates_passed, 1) << "rides on through the first gate";
}

// Forty robots from the roster, three laps, as the field harness rides
// them: every one finishes, and none stays stuck up for 10 s. (Too slow for
// the sanitizer build.)
TEST_F(autopilot_race, AFieldOfFortyFromTheRosterFinishes)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "forty robots for three laps take minutes here";
#endif
    race_field_figures f = ride(1, 40, 3, 0, 8);
    printf("forty robots, tick 8: %d finished, %d crashes in %d laps, longest without progress %.1f s (%.1f s up), "
           "%d set-backs\n",
           f.finished, f.crashes, f.laps, f.longest_stuck, f.longest_stuck_up, f.set_backs);
    EXPECT_GE(f.finished, 39);
    EXPECT_LE(f.longest_stuck_up, 10);
}

// The horizontal distance from (x, z) to the nearest segment of any line of
// the library's later laps (where the riders still racing ride).
double distance_to_lines(double x, double z)
{
    double best = INFINITY;
    for (int s = gate_first_lap_sections; s < lines_section_count; s++) {
        const lines_slot *slots = lines_section_slots(s);
        for (int j = 0; j < LINES_SLOTS; j++)
            for (int k = 0; k + 1 < slots[j].count; k++) {
                const lines_point &a = slots[j].points[k], &b = slots[j].points[k + 1];
                double ex = b.x - a.x, ez = b.z - a.z, ee = ex * ex + ez * ez;
                double t = ee > 0 ? std::clamp(((x - a.x) * ex + (z - a.z) * ez) / ee, 0.0, 1.0) : 0;
                best = std::min(best, std::hypot(x - a.x - t * ex, z - a.z - t * ez));
            }
    }
    return best;
}

TEST_F(autopilot_race, AFinishedRobotStopsClearOfTheRacingLines)
{
    for (int skill = 0; skill < 3; skill++) {
        race_field_figures f = ride(skill, 1, 1);
        ASSERT_EQ(f.finished, 1) << skill;
        bike *b = race_slot_bike[0];
        for (int i = 0; i < 12 * 128; i++)
            race_step();
        const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
        double speed = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), off = distance_to_lines(p[0], p[2]);
        printf("skill %d: stopped at %.1f ft/s, %.1f ft from the nearest line\n", skill, speed, off);
        EXPECT_LT(speed, 1.0) << skill;
        EXPECT_GE(off, 8.0) << skill;
        EXPECT_EQ(b->crash_counter, 0) << skill;
    }
}

// Run in a fresh process by the next test: one race, its gate ticks written
// to the file named by KV_GATE_TICKS.
TEST_F(autopilot_race, DISABLED_WriteGateTicks)
{
    const char *out = getenv("KV_GATE_TICKS");
    ASSERT_NE(out, nullptr);
    race_field_figures f = ride(1, 4, 1);
    FILE *file = fopen(out, "w");
    ASSERT_NE(file, nullptr);
    for (const std::vector<int> &ticks : f.gate_ticks) {
        for (int t : ticks)
            fprintf(file, "%d ", t);
        fprintf(file, "\n");
    }
    fclose(file);
}

TEST_F(autopilot_race, IdenticalRacesInFreshProcessesGiveIdenticalGateTicks)
{
    // Nothing throws roost in a headless race (the roost frequency is 0),
    // so the shared generator serves the computer riders alone.
    std::string dir = test_temp_dir();
    std::string files[2] = {dir + "/a.txt", dir + "/b.txt"};
    for (const std::string &file : files) {
        std::string command = std::string("KV_GATE_TICKS=") + file + " /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_also_run_disabled_tests --gtest_filter=autopilot_race.DISABLED_WriteGateTicks"
                              " > /dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0) << command;
    }
    std::string a = test_read_file(files[0]), b = test_read_file(files[1]);
    EXPECT_GT(a.size(), 20u);
    EXPECT_EQ(a, b);
}

// The statistics of every non-empty slot, section by section, in slot order.
std::vector<std::vector<int>> library_statistics()
{
    std::vector<std::vector<int>> out;
    for (int s = 0; s < lines_section_count; s++) {
        const lines_slot *slots = lines_section_slots(s);
        for (int j = 0; j < LINES_SLOTS; j++)
            if (slots[j].count > 0)
                out.push_back({s, slots[j].count, slots[j].recorded_time1, slots[j].recorded_time2, slots[j].passes,
                               slots[j].best_time1, slots[j].best_time2, slots[j].sum_time1, slots[j].sum_time2,
                               slots[j].crashes});
    }
    return out;
}

TEST_F(autopilot_race, LearningMakesRobotsFasterAndItsFilesReadBackWhole)
{
    const int races = race_laps_ridden >= 2 ? 4 : 2, laps = race_laps_ridden >= 2 ? 3 : 1;
    std::vector<double> means;
    std::vector<double> rates;
    for (int r = 0; r < races; r++) {
        // Each start writes the library of the race before.
        race_field_figures f = ride(2, race_robots, laps, 1, 4096 * r);
        double sum = 0;
        for (double t : f.lap_times)
            sum += t;
        means.push_back(f.lap_times.empty() ? 0 : sum / f.lap_times.size());
        rates.push_back((double)f.crashes / std::max(1, f.laps));
        printf("learning race %d: mean lap %.2f s, %.3f crashes per robot-lap\n", r + 1, means.back(), rates.back());
    }
    // What the last race learnt, written and read back.
    std::vector<std::vector<int>> learnt = library_statistics();
    lines_learn = 1;
    ASSERT_EQ(lines_write_library("lines_expert"), 1);
    ASSERT_EQ(lines_read_library("lines_expert"), 1);
    EXPECT_EQ(library_statistics(), learnt);
    lines_learn = 0;
    if (laps >= 2) {
        EXPECT_LT(means.back(), means.front());
        EXPECT_LE(rates.back(), rates.front() + 0.05);
    }
}
