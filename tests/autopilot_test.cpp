// autopilot_test.cpp: the computer riders' planning and driving rules on
// small fixtures - line costs, which lines may follow which, the lap plan
// (also when no chain exists), the personalities, the start sequence, the
// stall timers, the throttle slew, the courtesy toward bikes ahead and the
// way given to a bike down across the line - and
// the steering and speed controller riding a straight and a circle on flat
// generated ground.
//
// Sections: line fixtures; the lap plan; personalities; driving a bike on
// flat generated ground; the steering and speed controller; driving rules;
// learning lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/rng.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "race/autopilot.h"
#include "race/lines.h"
#include "race/race.h"
#include "support/ride_support.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/gate.h"
#include "world/setup.h"
#include "world/terrain.h"
#include "world/world.h"

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env = ::testing::AddGlobalTestEnvironment(new ode_environment);

// ---------------------------------------------------------------------------
// Line fixtures

lines_slot make_slot(int passes, int crashes, int sum1)
{
    lines_slot s{};
    s.passes = passes;
    s.crashes = crashes;
    s.sum_time1 = sum1;
    return s;
}

// A library of first + lap sections, every slot empty; freed by the test's
// end.
struct library {
    int saved_first = gate_first_lap_sections, saved_lap = gate_lap_sections;
    library(int first, int lap)
    {
        gate_first_lap_sections = first;
        gate_lap_sections = lap;
        lines_alloc(first, lap);
    }
    ~library()
    {
        lines_free();
        gate_first_lap_sections = saved_first;
        gate_lap_sections = saved_lap;
    }
};

// Puts a line of points into slot j of section s with passes and a mean
// section time; returns its id.
int put_line(int s, int j, const std::vector<lines_point> &points, int passes, int mean_time, int crashes = 0)
{
    lines_slot &slot = lines_section_slots(s)[j];
    lines_slot_clear(&slot);
    slot.points = (lines_point *)malloc(sizeof(lines_point) * points.size());
    memcpy(slot.points, points.data(), sizeof(lines_point) * points.size());
    slot.count = (int)points.size();
    slot.passes = passes;
    slot.crashes = crashes;
    slot.sum_time1 = passes * mean_time;
    slot.sum_time2 = passes * mean_time * 2;
    slot.recorded_time1 = mean_time;
    slot.recorded_time2 = 2 * mean_time;
    slot.id = ++lines_load_seq;
    return slot.id;
}

// n points from (x, z) heading (dx, dz) (unit), spaced step apart, speed v.
std::vector<lines_point> straight(float x, float z, float dx, float dz, int n, float step = 10, float v = 40)
{
    std::vector<lines_point> out;
    for (int i = 0; i < n; i++)
        out.push_back({x + dx * step * i, 0, z + dz * step * i, v, 0});
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// The lap plan

TEST(AutopilotPlan, LineCostByPlanType)
{
    const struct {
        int type, passes, crashes, sum1, cost;
    } cases[] = {
        {3, 3, 13, 0, 100000}, // far more crashes than passes: avoid
        {3, 3, 9, 0, 10000},   // x = 39: six significant bits
        {3, 0, 0, 0, 0},       // untested lines first
        {3, 1, 0, 0, 5000},
        {3, 2, 0, 0, 6000},
        {3, 3, 0, 0, 6000},
        {0, 4, 0, 400, 1000000}, // not proven yet
        {1, 4, 0, 400, 1000000},
        {0, 5, 0, 500, 100},
        {0, 5, 5, 500, 100 + 320},    // half the attempts crashed
        {1, 5, 5, 500, 100 + 365},    // 8/7 of that
        {2, 1, 0, 100, 100},          // one pass is enough
        {2, 0, 3, 0, 1000000},
        {2, 1, 1, 100, 100 + 640},    // 4 x 1/2, capped at 1
    };
    for (const auto &c : cases) {
        lines_slot s = make_slot(c.passes, c.crashes, c.sum1);
        EXPECT_EQ(autopilot_line_cost(&s, c.type), c.cost)
            << "type " << c.type << " passes " << c.passes << " crashes " << c.crashes;
    }
}

TEST(AutopilotPlan, CircleCentreThroughThreePoints)
{
    // On a circle of radius 80 about (100, 200).
    lines_point p[3];
    const float angles[3] = {0.1f, 0.5f, 1.3f};
    for (int i = 0; i < 3; i++)
        p[i] = {100 + 80 * cosf(angles[i]), 7, 200 + 80 * sinf(angles[i]), 30, 0};
    double o[3];
    autopilot_circle_centre(o, &p[0], &p[1], &p[2]);
    EXPECT_NEAR(o[0], 100, 1e-3);
    EXPECT_NEAR(o[2], 200, 1e-3);
    EXPECT_EQ(o[1], 7);
    // In a straight line the centre lies 10^6 bisectors away, beside it.
    lines_point q[3] = {{0, 0, 0, 1, 0}, {10, 0, 0, 1, 0}, {20, 0, 0, 1, 0}};
    autopilot_circle_centre(o, &q[0], &q[1], &q[2]);
    EXPECT_NEAR(o[0], 5, 1e-6);
    EXPECT_NEAR(fabs(o[2]), 1e7, 1);
}

TEST(AutopilotPlan, WhichLinesMayFollow)
{
    // Line i runs along +x to (300, 500); what starts where it ends?
    std::vector<lines_point> a = straight(280, 500, 1, 0, 3);
    const struct {
        const char *what;
        std::vector<lines_point> next;
        int compatible;
    } cases[] = {
        {"continues straight on", straight(310, 500, 1, 0, 2), 1},
        {"one foot aside", straight(310, 501, 1, 0, 2), 1},
        {"three feet aside", straight(310, 503, 1, 0, 2), 0},
        {"at right angles", straight(310, 500, 0, 1, 2), 0},
        {"heading off at 45 degrees", straight(310, 500, 0.7071f, 0.7071f, 2), 0},
        {"more than 15 ft/s slower", straight(310, 500, 1, 0, 2, 10, 24.9f), 0},
        {"much faster", straight(310, 500, 1, 0, 2, 10, 90), 1},
        {"a single point", straight(310, 500, 1, 0, 1), 0},
    };
    lines_slot i{};
    i.points = a.data();
    i.count = 3;
    for (const auto &c : cases) {
        lines_slot j{};
        j.points = const_cast<lines_point *>(c.next.data());
        j.count = (int)c.next.size();
        EXPECT_EQ(autopilot_lines_compatible(&i, &j), c.compatible) << c.what;
    }
    // A line of two points cannot lead anywhere.
    i.count = 2;
    lines_slot j{};
    std::vector<lines_point> on = straight(310, 500, 1, 0, 2);
    j.points = on.data();
    j.count = 2;
    EXPECT_EQ(autopilot_lines_compatible(&i, &j), 0);
}

TEST(AutopilotPlan, NearlyStraightLinesStayCompatibleFarFromTheOrigin)
{
    // A straight far from the origin with a wobble below a float's step:
    // the circle through it lies ~10^6 ft away, and only double arithmetic
    // keeps the test of the next line's start steady.
    int flips = 0;
    for (int k = 0; k < 200; k++) {
        float x0 = 3000 + 0.37f * k, z0 = 2500 + 0.11f * k;
        std::vector<lines_point> a = straight(x0, z0, 0.6f, 0.8f, 3, 9.75f);
        a[1].x += 1e-4f * (float)(k % 7);
        std::vector<lines_point> b = straight(x0 + 0.6f * 29.25f, z0 + 0.8f * 29.25f, 0.6f, 0.8f, 2, 9.75f);
        lines_slot i{}, j{};
        i.points = a.data();
        i.count = 3;
        j.points = b.data();
        j.count = 2;
        flips += autopilot_lines_compatible(&i, &j) != 1;
    }
    EXPECT_EQ(flips, 0);
}

TEST(AutopilotPlan, LapPlanTakesTheFastestClosedChain)
{
    // One first-lap section and two lap sections; in each section a fast
    // and a slow line that continue each other, and a fast line of the lap
    // that leads nowhere.
    library lib(1, 2);
    int first_fast = put_line(0, 0, straight(0, 0, 1, 0, 5), 5, 100);
    put_line(0, 1, straight(0, 0, 1, 0, 5), 5, 300);
    int lap1_fast = put_line(1, 0, straight(50, 0, 1, 0, 5), 5, 100);
    int lap1_slow = put_line(1, 1, straight(50, 0, 1, 0, 5), 5, 200);
    put_line(1, 2, straight(50, 0, 0, 1, 5), 5, 10); // turns off the track
    // The lap's second section wraps back onto the first: its lines end
    // where section 1 starts again.
    int lap2 = put_line(2, 0, straight(10, 0, 1, 0, 4), 5, 100);
    put_line(2, 1, straight(10, 0, 1, 0, 4), 3, 10); // fast but unproven
    autopilot_remember_lines();
    int *chosen = lines_chosen; // plan type 0
    EXPECT_EQ(chosen[0], first_fast);
    EXPECT_EQ(chosen[1], lap1_fast);
    EXPECT_EQ(chosen[2], lap2);
    (void)lap1_slow;
    // Plan type 2 takes a line with one pass, but stores ids of lines with
    // five passes only.
    int *chosen2 = lines_chosen + 2 * lines_section_count;
    EXPECT_EQ(chosen2[2], 0);
}

TEST(AutopilotPlan, NoCompatibleChainChoosesLineZeroAndStoresNothing)
{
    // Every line of the lap turns off at right angles to the next section's:
    // no chain closes. The walk meets "none" and stores id 0 everywhere.
    library lib(2, 3);
    for (int s = 0; s < 5; s++) {
        float dx = (s & 1) ? 0.0f : 1.0f, dz = (s & 1) ? 1.0f : 0.0f;
        for (int j = 0; j < 3; j++)
            put_line(s, j, straight(10.0f * j, 0, dx, dz, 4), 5, 100 + j);
    }
    autopilot_cost_matrix cost;
    std::vector<autopilot_back_table> back(3);
    autopilot_plan_lines(back.data(), cost, 2, 3, 0);
    for (int s = 0; s < 45; s++)
        for (int e = 0; e < 45; e++)
            ASSERT_EQ(cost[s][e], AUTOPILOT_IMPOSSIBLE);
    autopilot_remember_lines();
    for (int t = 0; t < 3; t++)
        for (int s = 0; s < lines_section_count; s++)
            EXPECT_EQ(lines_chosen[t * lines_section_count + s], 0) << t << " " << s;
}

TEST(AutopilotPlan, UnprovenSectionMakesEveryChainExpensive)
{
    library lib(1, 2);
    put_line(0, 0, straight(0, 0, 1, 0, 5), 5, 100);
    put_line(1, 0, straight(50, 0, 1, 0, 5), 4, 100); // four passes
    put_line(2, 0, straight(10, 0, 1, 0, 4), 5, 100);
    autopilot_cost_matrix cost;
    autopilot_plan_lines(nullptr, cost, 1, 2, 0);
    EXPECT_GE(cost[0][0], 1000000);
    EXPECT_LT(cost[0][0], AUTOPILOT_IMPOSSIBLE);
    autopilot_remember_lines();
    EXPECT_EQ(lines_chosen[1], 0);
}

// ---------------------------------------------------------------------------
// Personalities

TEST(AutopilotPersonality, TableAndNames)
{
    const struct {
        const char *name;
        int row, type, leading;
        float gap, low, high;
    } rows[] = {
        {"dorrow", 1, 0, 0, 1, 0.2f, 0.4f},
        {"quillan", 2, 2, 1, 10, 0.2f, 0.4f},
        {"bensel", 3, 1, 0, 10, 0, 0.1f},
        {"tester", 4, 3, 3, 1, 0.2f, 0.4f},
    };
    bike b{};
    for (const auto &r : rows) {
        autopilot_set_personality(&b, r.name);
        EXPECT_EQ(b.autopilot.personality, r.row) << r.name;
        const autopilot_personality &p = autopilot_personalities[r.row];
        EXPECT_EQ(p.plan_type, r.type) << r.name;
        EXPECT_EQ(p.plan_type_leading, r.leading) << r.name;
        EXPECT_EQ(p.gap, r.gap) << r.name;
        EXPECT_EQ(p.reaction_low, r.low) << r.name;
        EXPECT_EQ(p.reaction_high, r.high) << r.name;
    }
    // Row 0 is never chosen by name; an unknown name takes row 1.
    std::string log = test_temp_dir() + "/log.txt";
    vren_log_reset_for_tests();
    setenv("VREN_LOGFILE", log.c_str(), 1);
    for (const char *name : {"empty", "nobody"}) {
        b.autopilot.personality = 4;
        autopilot_set_personality(&b, name);
        EXPECT_EQ(b.autopilot.personality, 1) << name;
    }
    vren_log_close();
    unsetenv("VREN_LOGFILE");
    vren_log_reset_for_tests();
    std::string text = test_read_file(log);
    EXPECT_NE(text.find("auto pilot personality 'empty' not found"), std::string::npos);
    EXPECT_NE(text.find("auto pilot personality 'nobody' not found"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Driving a bike on flat generated ground

namespace {

using namespace ride;

float flat_ground(float, float)
{
    return 10;
}

// One bike on a flat square of 4096 ft, driven by the computer rider.
struct robot {
    ground g{7, 16, flat_ground};
    bike *b;
    explicit robot(const char *personality = "dorrow")
    {
        dRandSetSeed(0);
        world_tick = 0;
        race_gate_drop_tick = -100000; // the start is long over
        race_flagger_delay = 640;
        b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        setup_stability_preset(100);
        setup_apply(b);
        autopilot_set_personality(b, personality);
        b->progress.gates_passed = 1;
        race_slot_bike[0] = b;
        race_slot_controller[0] = CONTROLLER_ROBOT;
    }
    ~robot()
    {
        race_slot_bike[0] = nullptr;
        bike_destroy(b);
    }
    void path(const std::vector<lines_point> &points, int progress)
    {
        b->autopilot.path.count = 0;
        for (const lines_point &p : points)
            vren_vec_append(&b->autopilot.path, &p);
        b->autopilot.progress = progress;
        b->autopilot.last_advance = world_tick;
    }
    // One tick as the race runs it, with the driver before the bike step.
    void tick()
    {
        bike_collide_terrain(b);
        dWorldStep(bike_world, ride::tick);
        dJointGroupEmpty(bike_contacts);
        autopilot_step(b);
        bike_step(b, 1);
        world_tick++;
    }
    int controls_finite() const
    {
        const bike_controls &c = b->controls;
        for (float v : {c.throttle, c.clutch, c.front_brake, c.rear_brake, c.steering, c.dab})
            if (!std::isfinite(v))
                return 0;
        return 1;
    }
    float x() const { return (float)dBodyGetPosition(b->bodies[BIKE_BODY_FRAME])[0]; }
    float z() const { return (float)dBodyGetPosition(b->bodies[BIKE_BODY_FRAME])[2]; }
};

// A path along -z from (x, z) at speed v, one point every 0.25 s.
std::vector<lines_point> path_straight(float x, float z, float v, float seconds)
{
    std::vector<lines_point> out;
    for (int i = 0; i * 0.25f < seconds; i++)
        out.push_back({x, 12.25f, z - v * 0.25f * i, v, 0});
    return out;
}

// A path around the circle of radius r about (cx, cz), clockwise seen from
// above (a right turn for a rider heading -z at its west point), at v.
std::vector<lines_point> path_circle(float cx, float cz, float r, float v, float seconds)
{
    std::vector<lines_point> out;
    float lean = -atanf(v * v / (32 * r));
    for (int i = 0; i * 0.25f < seconds; i++) {
        float a = pi - v * 0.25f * i / r;
        out.push_back({cx + r * cosf(a), 12.25f, cz - r * sinf(a), v, lean});
    }
    return out;
}

struct tracking {
    double sum2 = 0, worst = 0;
    int ticks = 0, near_speed = 0, finite = 1, crashed = 0;
};

// Rides for 65 s; the last 60 s are measured.
tracking ride_path(robot &r, const std::vector<lines_point> &points, float v, double (*error)(const robot &))
{
    r.path(points, 1);
    tracking t;
    for (int i = 0; i < 65 * 128; i++) {
        r.tick();
        t.finite &= r.controls_finite();
        t.crashed |= r.b->crash_counter > 0;
        if (i < 5 * 128)
            continue;
        double e = error(r);
        t.sum2 += e * e;
        t.worst = fmax(t.worst, fabs(e));
        t.near_speed += fabs(speed(r.b->bodies[BIKE_BODY_FRAME]) - v) <= 2;
        t.ticks++;
    }
    return t;
}

} // namespace

// ---------------------------------------------------------------------------
// The steering and speed controller

TEST(AutopilotControl, FollowsAStraightAndACircle)
{
    const struct {
        const char *what;
        int circle;
        float v;
    } cases[] = {{"straight at 40 ft/s", 0, 40}, {"circle of 80 ft at 30 ft/s", 1, 30}};
    for (const auto &c : cases) {
        robot r;
        std::vector<lines_point> points;
        double (*error)(const robot &);
        if (!c.circle) {
            place(r.b, 500, 10.5f, 3900, 0, 0);
            set_speed(r.b, c.v);
            points = path_straight(500, 3900, c.v, 80);
            error = [](const robot &q) { return (double)q.x() - 500; };
        } else {
            place(r.b, 2048 - 80, 10.5f, 2048, 0, 0);
            set_speed(r.b, c.v);
            points = path_circle(2048, 2048, 80, c.v, 80);
            error = [](const robot &q) { return hypot(q.x() - 2048.0, q.z() - 2048.0) - 80; };
        }
        tracking t = ride_path(r, points, c.v, error);
        double rms = sqrt(t.sum2 / t.ticks);
        printf("%s: cross-track RMS %.2f ft, worst %.2f ft, speed within 2 ft/s on %.1f %% of ticks\n", c.what, rms,
               t.worst, 100.0 * t.near_speed / t.ticks);
        EXPECT_LE(rms, 1.0) << c.what;
        EXPECT_LE(t.worst, 4.0) << c.what;
        EXPECT_GE(t.near_speed, 0.95 * t.ticks) << c.what;
        EXPECT_FALSE(t.crashed) << c.what;
        EXPECT_TRUE(t.finite) << c.what;
    }
}

TEST(AutopilotControl, ControlsStayFiniteAtRestUpright)
{
    robot r;
    place(r.b, 500, 10.5f, 500, 0, 0);
    // Points right on the bike and straight ahead: the turn radius, the jump
    // time and the path position all meet zeros.
    r.path(path_straight(500, 500, 0, 10), 1);
    for (int i = 0; i < 256; i++) {
        r.tick();
        ASSERT_TRUE(r.controls_finite()) << i;
    }
    autopilot_drive(r.b);
    EXPECT_TRUE(r.controls_finite());
}

TEST(AutopilotControl, NonFiniteControlBecomesAHold)
{
    robot r;
    bike_set_throttle(r.b, 1);
    r.b->controls.steering = NAN;
    autopilot_guard_controls(r.b);
    EXPECT_EQ(r.b->controls.throttle, 0);
    EXPECT_EQ(r.b->controls.front_brake, 1);
    EXPECT_EQ(r.b->controls.rear_brake, 1);
    EXPECT_EQ(r.b->controls.steering, 0);
}

TEST(AutopilotControl, ThrottleSlewsAThirtySecondATick)
{
    const struct {
        int since_limit; // ticks since the lean limit cut the speed
        float previous, asked, result;
    } cases[] = {
        {1000, 1.0f, 0.0f, 31.0f / 32}, // eases off slowly
        {1000, 0.25f, 1.0f, 1.0f},      // opens at once
        {15, 0.25f, 1.0f, 0.25f + 1.0f / 32}, // just after a cut: opens slowly
        {15, 0.75f, 0.0f, 0.0f},              // and closes at once
        {16, 0.25f, 1.0f, 1.0f},              // 1/8 s later it opens again
    };
    robot r;
    for (const auto &c : cases) {
        world_tick = 5000;
        r.b->autopilot.lean_limit_tick = world_tick - c.since_limit;
        r.b->autopilot.previous_throttle = c.previous;
        EXPECT_FLOAT_EQ(autopilot_throttle_slew(r.b, c.asked), c.result) << c.since_limit << " " << c.previous;
        EXPECT_FLOAT_EQ(r.b->autopilot.previous_throttle, c.result);
    }
}

TEST(AutopilotControl, CourtesyTowardABikeAhead)
{
    // A at 30 ft/s, B 10 ft ahead at 20 ft/s, both heading -z.
    robot r;
    bike *B = bike_create("crf450(2011)", 1, "2", nullptr, nullptr, nullptr, nullptr);
    place(r.b, 500, 10.5f, 500, 0, 0);
    set_speed(r.b, 30);
    place(B, 500, 10.5f, 490, 0, 0);
    set_speed(B, 20);
    const struct {
        float seconds, limit;
    } cases[] = {
        {3, 20},           // no courtesy yet: the other's speed
        {5, 15},           // full courtesy: three quarters of it
        {100, 20 * 0.95f}, // faded to 0.2
    };
    autopilot_frame f;
    autopilot_travel_frame(r.b, &f);
    for (const auto &c : cases) {
        race_gate_drop_tick = 0;
        world_tick = (int)(c.seconds * 128);
        EXPECT_NEAR(autopilot_speed_limit(r.b, 1e6f, &f, 30, 30, B), c.limit, 0.05) << c.seconds;
    }
    // A bike far ahead and faster is no reason to slow.
    place(B, 500, 10.5f, 300, 0, 0);
    set_speed(B, 40);
    EXPECT_EQ(autopilot_speed_limit(r.b, 1e6f, &f, 30, 30, B), 30);
    bike_destroy(B);
}

// ---------------------------------------------------------------------------
// Driving rules

TEST(AutopilotDrive, GivesWayToABikeDownAcrossItsLine)
{
    // A robot at 35 ft/s along -z; 150 ft ahead a bike lies on its side
    // across the line, its rider down. The robot rides past without
    // touching it and is back on its line 60 ft further on.
    const struct {
        const char *what;
        float aside, yaw; // the fallen bike: feet right of the line, heading
    } cases[] = {
        {"square across the line", 0, pi / 2},
        {"slanted, a little to the right", 1.5f, pi / 4},
        {"slanted, a little to the left", -1.5f, -pi / 4},
    };
    for (const auto &c : cases) {
        robot r;
        bike *B = bike_create("crf450(2011)", 1, "2", nullptr, nullptr, nullptr, nullptr);
        race_slot_bike[1] = B;
        race_slot_controller[1] = CONTROLLER_LOCAL;
        const float x = 500, z = 3900, zb = z - 150;
        place(r.b, x, 10.5f, z, 0, 0);
        set_speed(r.b, 35);
        place(B, x + c.aside, 11.5f, zb, c.yaw, pi / 2);
        r.path(path_straight(x, z, 35, 12), 1);
        int touched = 0, crashed = 0, passed = 0;
        float worst_after = 0;
        for (int i = 0; i < 12 * 128 && r.z() > zb - 80; i++) {
            B->crash_counter = 512; // the rider stays down
            bike_collide_terrain(B);
            touched |= bike_collide_bikes(r.b, B, 0) != 0;
            r.tick();
            crashed |= r.b->crash_counter > 0;
            passed |= r.z() < zb - 10;
            if (r.z() < zb - 60)
                worst_after = fmaxf(worst_after, fabsf(r.x() - x));
        }
        EXPECT_TRUE(passed) << c.what;
        EXPECT_FALSE(touched) << c.what;
        EXPECT_FALSE(crashed) << c.what;
        EXPECT_LE(worst_after, 2.0f) << c.what;
        race_slot_bike[1] = nullptr;
        bike_destroy(B);
    }
}

TEST(AutopilotDrive, StallTimers)
{
    const struct {
        float stalled; // seconds since the last path point was reached
        int recovery_before, recovery_after;
        int pulled;    // pulled toward the path
        float from;    // z where the path starts (the bike stands at 500 on it)
    } cases[] = {
        // Driving past the point it rides toward, more than 60 ft behind.
        {2.9f, 0, 0, 0, 580},
        {3.1f, 0, 3, 0, 580}, // into recovery, no controls this tick
        // In recovery, the point ahead not reached.
        {7.9f, 3, 3, 0, 490},
        {8.1f, 3, 3, 1, 490}, // pulled toward the path
        {40.1f, 3, 3, 1, 490},
    };
    for (const auto &c : cases) {
        robot r;
        place(r.b, 500, 10.5f, 500, 0, 0);
        r.path(path_straight(500, c.from, 20, 20), 1);
        world_tick = 100000;
        r.b->autopilot.last_advance = world_tick - (int)(c.stalled * 128);
        r.b->autopilot.recovery = c.recovery_before;
        r.b->autopilot.rejoin_tick = c.recovery_before ? world_tick - 1 : 0;
        // Below half throttle: a bike standing still on more would be
        // taken as blocked and back away.
        bike_set_throttle(r.b, 0.25f);
        autopilot_step(r.b);
        EXPECT_EQ(r.b->autopilot.recovery, c.recovery_after) << c.stalled;
        if (c.stalled > 3 && c.recovery_before == 0)
            EXPECT_EQ(r.b->controls.throttle, 0.25f) << "no controls set in the tick recovery starts";
        if (c.pulled) {
            EXPECT_EQ(r.b->controls.throttle, 0) << c.stalled;
            EXPECT_EQ(r.b->controls.front_brake, 0) << c.stalled;
            EXPECT_EQ(r.b->controls.dab, 1) << c.stalled;
        }
        // The point ridden toward stays where it was: no jump along the path.
        EXPECT_EQ(r.b->autopilot.progress, 1) << c.stalled;
    }
}

// A rider far from its path goes into recovery at once and aims past the
// nearest point ahead; the aim slides along the path as it comes level.
TEST(AutopilotDrive, FarFromItsPathItRecoversAtOnceAndTheAimSlidesAlong)
{
    robot r;
    place(r.b, 560, 10.5f, 500, 0, 0);
    r.path(path_straight(500, 600, 20, 20), 1);
    world_tick = 100000;
    r.b->autopilot.last_advance = world_tick;
    autopilot_step(r.b);
    EXPECT_EQ(r.b->autopilot.recovery, 3) << "60 ft from the path";
    autopilot_step(r.b);
    // The path runs along -z from z = 600 in steps of 5 ft: the aim is the
    // first point past the bike.
    double z = dBodyGetPosition(r.b->bodies[BIKE_BODY_FRAME])[2];
    EXPECT_EQ(r.b->autopilot.progress, (int)floor((600 - z) / 5) + 1);
    EXPECT_EQ(r.b->autopilot.last_advance, world_tick);
}

TEST(AutopilotDrive, StartBurstsAndReactionWindows)
{
    const struct {
        const char *name;
        float low, high;
    } cases[] = {{"bensel", 0, 0.1f}, {"dorrow", 0.2f, 0.4f}, {"quillan", 0.2f, 0.4f}};
    for (const auto &c : cases)
        for (uint32_t seed = 1; seed <= 4; seed++) {
            robot r(c.name);
            rng_seed(seed);
            place(r.b, 500, 10.5f, 500, 0, 0);
            r.path(path_straight(500, 495, 30, 60), 1);
            world_tick = 0;
            race_gate_drop_tick = 1700;
            std::vector<float> bursts, pauses;
            int run = 0, on = 0, launch = -1;
            for (int i = 0; i < 2100 && launch < 0; i++) {
                r.tick();
                int now_on = r.b->controls.throttle > 0.5f;
                if (world_tick <= 640) {
                    if (now_on != on && i > 0) {
                        (on ? bursts : pauses).push_back(run / 128.0f);
                        run = 0;
                    }
                    on = now_on;
                    run++;
                }
                if (world_tick > race_gate_drop_tick && r.b->controls.clutch > 0)
                    launch = world_tick - 1;
            }
            // The first pause is the random first wait; the rest are bursts
            // of 0.25 to 0.75 s between pauses of 2 to 2.5 s.
            ASSERT_GE(bursts.size(), 1u) << c.name;
            for (float b : bursts) {
                EXPECT_GE(b, 0.25f - 0.01f) << c.name;
                EXPECT_LE(b, 0.75f + 0.01f) << c.name;
            }
            for (size_t k = 1; k < pauses.size(); k++) {
                EXPECT_GE(pauses[k], 2.0f - 0.01f) << c.name;
                EXPECT_LE(pauses[k], 2.5f + 0.01f) << c.name;
            }
            ASSERT_GE(launch, 0) << c.name;
            float reaction = (launch - race_gate_drop_tick) / 128.0f;
            EXPECT_GE(reaction, c.low - 0.01f) << c.name << " seed " << seed;
            EXPECT_LE(reaction, c.high + 0.01f) << c.name << " seed " << seed;
        }
}

TEST(AutopilotPlan, BackwardBestChainsMatchTheProgramme)
{
    // Lines that continue each other or not at random, with random
    // statistics: the best chain of each first line is the same both ways.
    library lib(3, 5);
    uint32_t r = 12345;
    auto next = [&]() { return (r = r * 1664525u + 1013904223u) >> 8; };
    for (int s = 0; s < 8; s++)
        for (int j = 0; j < 12; j++) {
            float z = (float)(next() % 5);
            float turn = next() % 4 == 0 ? 1.0f : 0.0f;
            put_line(s, j, straight(0, z, 1 - turn, turn, 3 + (int)(next() % 3)), (int)(next() % 8),
                     100 + (int)(next() % 50), (int)(next() % 3));
        }
    for (int type = 0; type < 4; type++)
        for (int a : {0, 2, 5, 7}) {
            autopilot_cost_matrix cost;
            autopilot_plan_lines(nullptr, cost, a, AUTOPILOT_PLAN_SECTIONS, type);
            int best[45];
            autopilot_plan_best(best, a, AUTOPILOT_PLAN_SECTIONS, type);
            for (int j = 0; j < 45; j++) {
                int row = AUTOPILOT_IMPOSSIBLE;
                for (int e = 0; e < 45; e++)
                    row = std::min(row, cost[j][e]);
                EXPECT_EQ(best[j], row) << "type " << type << " from " << a << " line " << j;
            }
        }
}

TEST(AutopilotDrive, SectionWithoutLinesHoldsAndRetriesAndAOnePointLineIsTaken)
{
    library lib(1, 1);
    robot r;
    place(r.b, 500, 10.5f, 500, 0, 0);
    world_tick = 1000;
    autopilot_step(r.b);
    // Nothing to ride: on the brakes, tried again 32 ticks later.
    EXPECT_EQ(r.b->autopilot.path.count, 0);
    EXPECT_EQ(r.b->controls.front_brake, 1);
    EXPECT_EQ(r.b->controls.throttle, 0);
    EXPECT_EQ(r.b->autopilot.pick_retry_tick, 1032);
    EXPECT_EQ(r.b->autopilot.planned_section, 0);
    // A line of a single point arrives: it is the only one with points, so
    // it is taken once the retry is due (and nothing reads past it).
    put_line(0, 7, straight(500, 480, 0, -1, 1), 5, 100);
    world_tick = 1031;
    autopilot_step(r.b);
    EXPECT_EQ(r.b->autopilot.path.count, 0);
    world_tick = 1032;
    autopilot_step(r.b);
    EXPECT_EQ(r.b->autopilot.path.count, 6);
    EXPECT_EQ(r.b->autopilot.planned_section, 1);
    EXPECT_EQ(r.b->autopilot.picked_ids[0], lines_section_slots(0)[7].id);
    // No point lies 10 ft from the first: the start goes to the last.
    EXPECT_EQ(r.b->autopilot.progress, 5);
}

TEST(AutopilotDrive, WhenNoLineScoresTheHighestWeightLineIsTakenNotAnEmptyLineZero)
{
    // Slot 0 is empty (evictions and pruning empty any slot); the two lines
    // were both picked this very tick and start far from the bike, so
    // neither scores above 0. Line 0 has no points to splice: the line of
    // the highest weight is taken (the first of equal weights).
    library lib(1, 1);
    robot r;
    place(r.b, 500, 10.5f, 500, 0, 0);
    world_tick = 5000;
    int third = put_line(0, 3, straight(900, 900, 0, -1, 6), 5, 100);
    put_line(0, 5, straight(920, 900, 0, -1, 6), 5, 300);
    for (int j : {3, 5})
        lines_section_slots(0)[j].last_picked = world_tick;
    ASSERT_EQ(lines_section_slots(0)[0].count, 0);
    autopilot_step(r.b);
    EXPECT_EQ(r.b->autopilot.picked_ids[0], third);
    EXPECT_EQ(r.b->autopilot.path.count, 5 + 6);
    EXPECT_EQ(r.b->autopilot.planned_section, 1);
}

// ---------------------------------------------------------------------------
// Learning lines

TEST(AutopilotLearn, IdZeroIsNeverChargedOrCredited)
{
    library lib(1, 1);
    put_line(0, 0, straight(0, 0, 1, 0, 4), 5, 100);
    lines_section_slots(0)[1].id = 0; // an empty slot
    autopilot_charge_crash(0, 0);
    EXPECT_EQ(lines_section_slots(0)[0].crashes, 0);
    EXPECT_EQ(lines_section_slots(0)[1].crashes, 0);
    autopilot_charge_crash(0, lines_section_slots(0)[0].id);
    EXPECT_EQ(lines_section_slots(0)[0].crashes, 1);
}

TEST(AutopilotLearn, ARecordingLongerThanTheFilesLimitIsDropped)
{
    library lib(1, 1);
    robot r;
    r.b->autopilot.personality = 0; // a rider who teaches
    place(r.b, 500, 10.5f, 500, 0, 0);
    int saved = gate_checkpoint_count;
    gate_checkpoint_count = 1;
    lines_point p{500, 12, 500, 20, 0};
    while (r.b->lines[0].count < LINES_MAX_POINTS)
        ASSERT_TRUE(vren_vec_append(&r.b->lines[0], &p));
    world_tick = 64;
    autopilot_learn_tick(r.b);
    EXPECT_EQ(r.b->lines[0].count, 0);
    // The section's recording stays worthless: nothing more is taken, and
    // nothing is offered.
    world_tick = 96;
    autopilot_learn_tick(r.b);
    EXPECT_EQ(r.b->lines[0].count, 0);
    EXPECT_EQ(autopilot_offer_recording(0, r.b, 100, 200), 0);
    gate_checkpoint_count = saved;
}
