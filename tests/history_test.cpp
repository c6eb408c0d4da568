// history_test.cpp: the frame history of remote riders: appending and its
// refusals, lookups between, before and after the stored entries, the frame
// interpolation, replay at the fixed delay across the ring's wrap, the cap
// on dead reckoning, and hostile ticks and slots.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "race/history.h"
#include "race/race.h"
#include "world/bike.h"
#include "world/bike_frame.h"
#include "world/bike_step.h"
#include "world/terrain.h"

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

constexpr double E = 1024, ground_min = -10;
constexpr uint32_t M24 = 16777215;
constexpr int slot = 3;

uint32_t get_le(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> 8 * i);
}

struct frame {
    uint8_t bytes[BIKE_FRAME_BYTES];
    bool operator==(const frame &o) const { return memcmp(bytes, o.bytes, sizeof bytes) == 0; }
};

// A level bike 20 ft above the ground whose x field is k x 40000, so every
// k gives a distinct frame and a distinct position along x.
frame frame_for(int k)
{
    frame f{};
    put_le(f.bytes + 0, (uint32_t)k * 40000u % M24, 3);
    put_le(f.bytes + 3, (uint32_t)((20 - ground_min) / E * M24), 3);
    put_le(f.bytes + 6, M24 / 2, 3);
    const uint32_t identity[4] = {65535, 32768, 32768, 32768};
    for (int i = 0; i < 4; i++) {
        put_le(f.bytes + 9 + 2 * i, identity[i], 2);
        put_le(f.bytes + 26 + 2 * i, identity[i], 2);
    }
    f.bytes[17] = 128;
    f.bytes[18] = 200;
    f.bytes[19] = 200;
    for (int i = 0; i < 3; i++)
        put_le(f.bytes + 20 + 2 * i, 32768 + 300 * (uint32_t)i, 2);
    f.bytes[34] = (uint8_t)(k * 7);
    f.bytes[35] = (uint8_t)(k * 5);
    f.bytes[36] = 0x52;  // throttle 5/15, gear 2
    put_le(f.bytes + 37, 10000, 2);
    return f;
}

frame lookup(int s, int T)
{
    frame f;
    history_frame_at_tick(s, f.bytes, T);
    return f;
}

// A flat 1024 ft track at height 0 (recorded minimum -10 ft) and a bike in
// the test slot; the rings start empty.
class History : public ::testing::Test {
  protected:
    std::vector<float> heights;
    bike *b = nullptr;
    void SetUp() override
    {
        heights.assign(129 * 129, 0.0f);
        track_terrain = &track_terrain_data;
        track_terrain_data.heights = heights.data();
        track_terrain_data.side = 129;
        track_terrain_data.level = 6;
        track_terrain_data.spacing = 8;
        track_terrain_data.extent = (float)E;
        track_terrain_data.min_height = (float)ground_min;
        track_terrain_data.max_height = 50;
        race_tick = 0;
        b = bike_create("crf450(2011)", slot, "7", nullptr, nullptr, nullptr, nullptr);
        race_slot_bike[slot] = b;
        race_slot_controller[slot] = CONTROLLER_FRAMES;
        history_reset();
    }
    void TearDown() override
    {
        race_slot_bike[slot] = nullptr;
        bike_destroy(b);
        history_reset();
        track_terrain_data.heights = nullptr;
        track_terrain_data.side = 0;
        track_terrain_data.extent = 0;
        track_terrain_data.min_height = 0;
        track_terrain_data.max_height = 0;
        race_tick = 0;
    }
    frame current() const
    {
        frame f;
        bike_pack_frame(b, f.bytes);
        return f;
    }
    double frame_x() const { return dBodyGetPosition(b->bodies[BIKE_BODY_FRAME])[0]; }
};

// ---------------------------------------------------------------------------
// Appending

struct append_op {
    int slot, tick, stored;
};
struct append_case {
    const char *name;
    std::vector<append_op> ops;
    int newest_tick;  // of the test slot afterwards
};

TEST_F(History, AppendKeepsTicksRisingAndRefusesTheRest)
{
    const append_case cases[] = {
        {"first entry", {{slot, 100, 1}}, 100},
        {"tick 0 is a real tick", {{slot, 0, 1}}, 0},
        {"rising", {{slot, 100, 1}, {slot, 104, 1}, {slot, 105, 1}}, 105},
        {"duplicate", {{slot, 100, 1}, {slot, 100, 0}}, 100},
        {"late state", {{slot, 100, 1}, {slot, 108, 1}, {slot, 104, 0}}, 108},
        {"far past", {{slot, 5000, 1}, {slot, 1, 0}}, 5000},
        {"negative ticks", {{slot, -1, 0}, {slot, INT_MIN, 0}, {slot, 7, 1}, {slot, -5, 0}}, 7},
        {"far future blocks until reached",
         {{slot, 100, 1}, {slot, INT_MAX, 1}, {slot, 200, 0}, {slot, INT_MAX, 0}}, INT_MAX},
        {"bad slots", {{-1, 10, 0}, {160, 10, 0}, {INT_MAX, 10, 0}, {INT_MIN, 10, 0}}, -1},
        {"other slot apart", {{slot + 1, 50, 1}, {slot, 40, 1}, {slot + 1, 45, 0}}, 40},
    };
    for (const append_case &c : cases) {
        SCOPED_TRACE(c.name);
        history_reset();
        frame f = frame_for(1);
        for (const append_op &op : c.ops)
            EXPECT_EQ(history_append(op.slot, op.tick, f.bytes), op.stored) << "tick " << op.tick;
        EXPECT_EQ(history_newest_tick(slot), c.newest_tick);
    }
    EXPECT_EQ(history_newest_tick(-1), -1);
    EXPECT_EQ(history_newest_tick(160), -1);
}

TEST_F(History, ResetEmptiesEverySlot)
{
    frame f = frame_for(2);
    ASSERT_TRUE(history_append(0, 10, f.bytes));
    ASSERT_TRUE(history_append(159, 10, f.bytes));
    history_reset();
    for (int s = 0; s < HISTORY_SLOTS; s++) {
        EXPECT_EQ(history_newest[s], 0);
        for (int i = 0; i < HISTORY_LENGTH; i++)
            ASSERT_EQ(history_ticks[s][i], -1);
    }
    // The same tick is taken again after the reset.
    EXPECT_TRUE(history_append(0, 10, f.bytes));
}

// ---------------------------------------------------------------------------
// Lookup

TEST_F(History, LookupTable)
{
    frame f100 = frame_for(100), f104 = frame_for(104), f108 = frame_for(108);
    frame halfway;
    history_lerp_frames(halfway.bytes, f100.bytes, f104.bytes, 0.5);
    frame quarter;
    history_lerp_frames(quarter.bytes, f104.bytes, f108.bytes, 0.25);
    ASSERT_TRUE(history_append(slot, 100, f100.bytes));
    ASSERT_TRUE(history_append(slot, 104, f104.bytes));
    ASSERT_TRUE(history_append(slot, 108, f108.bytes));

    struct {
        int T;
        frame expected;
    } cases[] = {
        {108, f108},    {109, f108},     {INT_MAX, f108}, {104, f104},
        {102, halfway}, {105, quarter},  {100, f100},     {99, current()},
        {0, current()}, {-1, current()}, {INT_MIN, current()},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(lookup(slot, c.T) == c.expected) << "T " << c.T;

    // Halfway between x fields of 4000000 and 4160000.
    EXPECT_NEAR((double)get_le(halfway.bytes, 3), 4080000, 1);
}

TEST_F(History, EmptyRingGivesTheBikesStateOrZeros)
{
    EXPECT_TRUE(lookup(slot, 500) == current());
    EXPECT_TRUE(lookup(slot, -500) == current());
    frame zero{};
    EXPECT_TRUE(lookup(slot + 1, 500) == zero);  // no bike there
    EXPECT_TRUE(lookup(-1, 500) == zero);
    EXPECT_TRUE(lookup(160, 500) == zero);
    EXPECT_TRUE(lookup(INT_MIN, 500) == zero);
}

TEST_F(History, FullRingKeepsTheLast128)
{
    const int count = 1000;
    for (int k = 0; k < count; k++)
        ASSERT_TRUE(history_append(slot, 10 + 3 * k, frame_for(k).bytes));
    for (int k = count - HISTORY_LENGTH; k < count; k++)
        ASSERT_TRUE(lookup(slot, 10 + 3 * k) == frame_for(k)) << "k " << k;
    // Older than every stored entry: the bike itself.
    int oldest = 10 + 3 * (count - HISTORY_LENGTH);
    EXPECT_TRUE(lookup(slot, oldest - 1) == current());
    EXPECT_TRUE(lookup(slot, INT_MIN) == current());
    EXPECT_TRUE(lookup(slot, INT_MAX) == frame_for(count - 1));
}

TEST_F(History, HugeTickGapsInterpolateWithoutOverflow)
{
    ASSERT_TRUE(history_append(slot, 0, frame_for(0).bytes));
    ASSERT_TRUE(history_append(slot, INT_MAX, frame_for(200).bytes));
    frame mid = lookup(slot, INT_MAX / 2 + 1);
    EXPECT_NEAR((double)get_le(mid.bytes, 3), 100 * 40000.0, 2);
    EXPECT_TRUE(lookup(slot, INT_MAX) == frame_for(200));
}

// ---------------------------------------------------------------------------
// Interpolation

TEST_F(History, LerpEndsAndOddWeights)
{
    frame a = frame_for(10), b2 = frame_for(20), out;
    for (double t : {0.0, -1.0, std::nan("")}) {
        history_lerp_frames(out.bytes, a.bytes, b2.bytes, t);
        EXPECT_TRUE(out == a) << "t " << t;
    }
    history_lerp_frames(out.bytes, a.bytes, b2.bytes, 7.0);  // clamped to 1
    EXPECT_NEAR((double)get_le(out.bytes, 3), get_le(b2.bytes, 3), 1);
    // In place.
    frame c = a;
    history_lerp_frames(c.bytes, c.bytes, b2.bytes, 0.5);
    EXPECT_NEAR((double)get_le(c.bytes, 3), 15 * 40000.0, 1);
    // Status: a's high nibble, the low nibble between.
    a.bytes[36] = 0x31;
    b2.bytes[36] = 0xa5;
    history_lerp_frames(out.bytes, a.bytes, b2.bytes, 0.5);
    EXPECT_EQ(out.bytes[36], 0x33);
}

TEST_F(History, WheelAnglesWrapForward)
{
    // A whole turn is 255 steps: 255 and 0 are the same angle.
    auto turn_distance = [](double r, double e) {
        double d = std::fmod(std::fabs(r - e), 255.0);
        return std::fmin(d, 255.0 - d);
    };
    frame a = frame_for(0), b2 = frame_for(0), out;
    struct {
        uint8_t a, b;
        double t, expected;
    } cases[] = {
        {250, 5, 0.5, 0},      // through 255 and 0, not back through 128
        {250, 5, 0.25, 252.5}, // still before the wrap
        {10, 20, 0.5, 15},     // plain forward
        {20, 10, 0.5, 15},     // a small step back stays a step back
        {5, 250, 0.5, 0},      // a small step back across 0
        {100, 50, 0.5, 202.5}, // a long step back is a wrap forward
    };
    for (const auto &c : cases) {
        a.bytes[34] = c.a;
        b2.bytes[34] = c.b;
        history_lerp_frames(out.bytes, a.bytes, b2.bytes, c.t);
        EXPECT_LE(turn_distance(out.bytes[34], c.expected), 1.0)
            << (int)c.a << " -> " << (int)c.b << " gave " << (int)out.bytes[34];
    }
}

TEST_F(History, OppositeSignQuaternionsKeepTheOrientation)
{
    // A quarter turn about y, stored with both signs.
    double q[4] = {std::sqrt(0.5), 0, std::sqrt(0.5), 0};
    frame a = frame_for(0), b2 = frame_for(0), out;
    for (int i = 0; i < 4; i++) {
        put_le(a.bytes + 9 + 2 * i, (uint32_t)std::lround((q[i] + 1) / 2 * 65535), 2);
        put_le(b2.bytes + 9 + 2 * i, (uint32_t)std::lround((-q[i] + 1) / 2 * 65535), 2);
    }
    history_lerp_frames(out.bytes, a.bytes, b2.bytes, 0.5);
    double r[4], dot = 0, length = 0;
    for (int i = 0; i < 4; i++) {
        r[i] = 2 * (get_le(out.bytes + 9 + 2 * i, 2) / 65535.0) - 1;
        dot += r[i] * q[i];
        length += r[i] * r[i];
    }
    EXPECT_NEAR(std::sqrt(length), 1.0, 1e-3);
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-3);
}

// ---------------------------------------------------------------------------
// Driving the bike

TEST_F(History, ReplayRunsTheDelayBehindAcrossTheWrap)
{
    // States every 4 ticks; 200 of them wrap the ring. Entry k sits at index
    // (k + 1) mod 128, so k = 126 and k = 127 straddle the wrap from 127 to 0.
    for (int k = 0; k < 200; k++)
        ASSERT_TRUE(history_append(slot, 1000 + 4 * k, frame_for(k).bytes));
    ASSERT_EQ(history_ticks[slot][127], 1000 + 4 * 126);
    ASSERT_EQ(history_ticks[slot][0], 1000 + 4 * 127);

    auto x_of = [](double k) { return k * 40000 / M24 * E; };
    int T = 1000 + 4 * 126 + 2;  // halfway between them
    race_tick = T + HISTORY_REPLAY_DELAY;
    ASSERT_TRUE(history_replay(slot, race_tick));
    EXPECT_NEAR(frame_x(), x_of(126.5), 1e-3);

    // One tick later: a quarter further, with the velocity of that tick.
    race_tick += 1;
    ASSERT_TRUE(history_replay(slot, race_tick));
    EXPECT_NEAR(frame_x(), x_of(126.75), 1e-3);
    double v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME])[0];
    EXPECT_NEAR(v, (x_of(126.75) - x_of(126.5)) * 128, 0.5);

    // Exactly on an entry after the wrap.
    race_tick = 1000 + 4 * 130 + HISTORY_REPLAY_DELAY;
    ASSERT_TRUE(history_replay(slot, race_tick));
    EXPECT_NEAR(frame_x(), x_of(130), 1e-3);

    // A slot without a bike, or outside the table, replays nothing.
    EXPECT_FALSE(history_replay(slot + 1, race_tick));
    EXPECT_FALSE(history_replay(-1, race_tick));
    EXPECT_FALSE(history_replay(160, race_tick));
    // The delay taken from the lowest tick does not wrap around.
    EXPECT_TRUE(history_replay(slot, INT_MIN));
}

TEST_F(History, ExtrapolationIsCappedAt64Ticks)
{
    frame start = frame_for(100);
    struct {
        int tick, newest, ticks_ahead;
    } cases[] = {
        {1010, 1000, 10},     {1064, 1000, 64},    {1065, 1000, 64},
        {500000, 1000, 64},   {1000, 1000, 0},     {990, 1000, 0},
        {1000, 0, 64},        {INT_MAX, INT_MIN, 64}, {INT_MIN, INT_MAX, 0},
    };
    for (const auto &c : cases) {
        race_tick = 0;  // pose only, no velocities from the frame
        ASSERT_TRUE(bike_unpack_frame(b, start.bytes, 5, 0));
        double x0 = frame_x();
        dBodySetLinearVel(b->bodies[BIKE_BODY_FRAME], 12.8, 0, 0);
        ASSERT_TRUE(history_extrapolate(slot, c.tick, c.newest));
        EXPECT_NEAR(frame_x() - x0, 12.8 * c.ticks_ahead / 128, 1e-4)
            << c.tick << " - " << c.newest;
    }
    EXPECT_FALSE(history_extrapolate(slot + 1, 1010, 1000));
    EXPECT_FALSE(history_extrapolate(-1, 1010, 1000));
    EXPECT_FALSE(history_extrapolate(160, 1010, 1000));
}

}  // namespace
