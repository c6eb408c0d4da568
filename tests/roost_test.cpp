// roost_test.cpp: roost particles and ruts on generated ground - the rounds
// of emission and their random draws, the roost types of a tile, the life
// of a particle and of the pool, the emissions that have no direction, and
// the ruts: the queue, its distance rule, and what the ground does under
// repeated passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "assets/rng.h"
#include "support/ride_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/billboard.h"
#include "world/collide.h"
#include "world/roost.h"
#include "world/setup.h"
#include "world/terrain.h"
#include "world/tileinfo.h"
#include "world/world.h"

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

using namespace ride;

// Flat ground at height 0 (level 6, spacing 2: 256 ft a side) with the
// track's roost pool of billboards, and an empty particle pool.
struct roost_ground : ::testing::Test {
    ground g{6, 2, flat};
    int saved_frequency = roost_frequency;
    double saved_rate = rut_erode_rate;
    void SetUp() override
    {
        billboard_arrays_create();
        roost_pool_attach(billboard_create_roost_pool());
        roost_pool_reset();
        rng_seed(1);
        world_tick = 0;
    }
    void TearDown() override
    {
        roost_pool_reset();
        billboard_arrays_free();
        roost_frequency = saved_frequency;
        rut_erode_rate = saved_rate;
    }
    roost_type &tile_roost(int k) { return track_terrain_data.tile_roost[0][k]; }
    float *erode() { return track_terrain_data.erode_params[0]; }
    float height(int column, int row) { return terrain_sample(&track_terrain_data, column, row); }
};

int free_count()
{
    int n = 0;
    for (const roost_particle *p = roost_free; p; p = p->next)
        n++;
    return n;
}

int all_finite()
{
    for (const roost_particle *p = roost_live; p; p = p->next)
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(p->position[k]) || !std::isfinite(p->velocity[k]))
                return 0;
    return 1;
}

// A wheel body of its own at (x, y, z) touching the ground below it.
struct loose_wheel {
    wheel w{};
    loose_wheel(float x, float y, float z)
    {
        w.body = dBodyCreate(bike_world);
        dBodySetPosition(w.body, x, y, z);
        w.axle[0] = 1;
        w.ring_radius = 1;
        w.section_radius = 0.2f;
        w.contact.point[0] = x;
        w.contact.point[1] = 0;
        w.contact.point[2] = z;
        w.contact.normal[1] = 1;
        w.contact.depth = 0.05f;
    }
    ~loose_wheel() { dBodyDestroy(w.body); }
    void move(float vx, float vy, float vz, float spin)
    {
        dBodySetLinearVel(w.body, vx, vy, vz);
        dBodySetAngularVel(w.body, spin, 0, 0);
        dVector3 v;
        dBodyGetPointVel(w.body, w.contact.point[0], w.contact.point[1], w.contact.point[2], v);
        for (int k = 0; k < 3; k++)
            w.contact.velocity[k] = (float)v[k];
    }
};

// A plain throw: the default roost type, thrown without drag, drawn with the
// given texture.
roost_type plain_throw(int texture)
{
    roost_type type = {};
    tileinfo_default_roost(&type);
    type.mode = 1;
    type.drag = 0;
    type.texture = texture;
    return type;
}

} // namespace

// ---------------------------------------------------------------------------
// Rounds

TEST_F(roost_ground, RoundsFollowTheFrequencyAndDrawOnceEachCall)
{
    const struct {
        int frequency, low, high;
    } cases[] = {{250, 2, 3}, {0, 0, 0}, {1000, 10, 10}, {99, 0, 1}};
    for (const auto &c : cases) {
        roost_frequency = c.frequency;
        rng_seed(7);
        std::mt19937 reference(7);
        int calls = 4000, high = 0;
        for (int i = 0; i < calls; i++) {
            int rounds = roost_rounds();
            uint32_t v = reference();
            int expected = c.frequency / 100 + ((int)(v % 100) < c.frequency % 100);
            ASSERT_EQ(rounds, expected) << c.frequency;
            high += rounds == c.high;
        }
        // Exactly one draw per call: the sequences stay together.
        EXPECT_EQ(rng_next(), reference()) << c.frequency;
        if (c.frequency == 250) {
            EXPECT_NEAR((double)high / calls, 0.5, 0.05);
        }
    }
}

TEST_F(roost_ground, ATileWhoseFirstTypeIsOffThrowsNothing)
{
    loose_wheel lw(64, 1, 64);
    lw.move(0, 0, -10, -40); // spinning faster than it rolls: the tread slides
    tile_roost(1).mode = 1;
    tile_roost(1).count = 10;
    tile_roost(0).mode = 0;
    wheel_emit_roost(&lw.w, 1, 10, 2 * pi);
    EXPECT_EQ(roost_live_count(), 0);
    // The same wheel with the first type on throws.
    tile_roost(0).mode = 1;
    wheel_emit_roost(&lw.w, 1, 10, 2 * pi);
    EXPECT_GT(roost_live_count(), 0);
}

// A bike driven by frames finds its own contact with the quick tyre test;
// off the ground its wheel's old contact counts for nothing.
TEST_F(roost_ground, AWheelWithoutStoredContactFindsItsOwn)
{
    tile_roost(0).mode = 1;
    tile_roost(0).count = 10;
    const struct {
        float height;
        int touches;
    } cases[] = {{0.9f, 1}, {2, 0}};
    for (const auto &c : cases) {
        roost_pool_reset();
        loose_wheel lw(64, c.height, 64);
        lw.w.contact.depth = 0.3f; // left from an earlier tick
        lw.move(0, 0, -10, -40);
        wheel_emit_roost(&lw.w, 0, 10, 2 * pi);
        EXPECT_EQ(lw.w.contact.depth > 0, c.touches) << c.height;
        EXPECT_EQ(roost_live_count() > 0, c.touches) << c.height;
    }
}

TEST_F(roost_ground, ThrownCountIsLimitedByTheRounds)
{
    const struct {
        int rounds, low, high;
    } cases[] = {{10, 2, 3}, {1, 0, 1}};
    loose_wheel lw(64, 1, 64);
    lw.move(0, 0, -10, -40);
    tile_roost(0).mode = 1;
    tile_roost(0).count = 2.5f;
    for (const auto &c : cases) {
        int seen[4] = {};
        for (int i = 0; i < 400; i++) {
            roost_pool_reset();
            wheel_emit_roost(&lw.w, 1, c.rounds, 2 * pi);
            int n = roost_live_count();
            ASSERT_GE(n, c.low);
            ASSERT_LE(n, c.high);
            seen[n]++;
        }
        EXPECT_GT(seen[c.high], 0) << c.rounds;
    }
}

// The angle from the bottom of a wheel of radius 1 centred 1 ft up at
// which each particle left the tread (spreading along the tick moves it
// along the ground only when the wheel does not spin).
float widest_throw()
{
    float widest = 0;
    for (const roost_particle *p = roost_live; p; p = p->next)
        widest = std::max(widest, acosf(std::min(1.0f, 1 - p->position[1])));
    return widest;
}

TEST_F(roost_ground, ABrakingWheelThrowsWithinASmallAngle)
{
    tile_roost(0).mode = 1;
    tile_roost(0).count = 50;
    loose_wheel locked(64, 1, 64);
    locked.move(0, 0, -20, 0); // the tread slides along the motion
    wheel_emit_roost(&locked.w, 1, 50, 2 * pi);
    ASSERT_EQ(roost_live_count(), 50);
    EXPECT_LE(widest_throw(), pi / 64 + 2e-3f);
}

// ---------------------------------------------------------------------------
// Particles and the pool

TEST_F(roost_ground, AParticleThrownUpIsRetiredTheFirstTickItFallsBelowTheGround)
{
    roost_type type = plain_throw(5);
    const float position[3] = {64, 0, 64}, velocity[3] = {0, 10, 0};
    ASSERT_EQ(roost_spawn(position, velocity, &type), 1);
    roost_particle *p = roost_live;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(billboard_at(p->billboard)->texture, 5u);
    int update = 0;
    while (roost_live && update < 1000) {
        roost_update();
        update++;
    }
    EXPECT_EQ(update, 82);
    EXPECT_EQ(roost_free, p);
    EXPECT_EQ(free_count(), ROOST_POOL);
    EXPECT_EQ(billboard_at(p->billboard)->texture, 0u);
}

// Shown after any number of ticks, a particle's billboard stands where the
// particle is, at the size it grew to and in the colour each channel faded
// to tick by tick, stopping at 0 and 255; a retired one stays hidden.
TEST_F(roost_ground, AShownBillboardIsWhereItsParticleHasFlownAndFaded)
{
    roost_type type = plain_throw(7);
    type.size = 0.5f;
    type.grow = 0.75f;
    type.r = 250;
    type.g = 10;
    type.b = 128;
    type.a = 200;
    type.fade_r = 3;   // reaches 255 after two ticks
    type.fade_g = -4;  // reaches 0 after three
    type.fade_b = 0;
    type.fade_a = -1;
    const float position[3] = {64, 0, 64}, velocity[3] = {1, 20, -2};
    ASSERT_EQ(roost_spawn(position, velocity, &type), 1);
    roost_particle *p = roost_live;
    billboard *bb = billboard_at(p->billboard);
    float size = type.size;
    int r = type.r, g = type.g, b = type.b, a = type.a;
    for (int tick = 1; tick <= 60; tick++) {
        roost_update();
        ASSERT_EQ(roost_live, p) << "still flying at tick " << tick;
        size += maths_tick_seconds_f * type.grow;
        r = std::min(255, r + type.fade_r);
        g = std::max(0, g + type.fade_g);
        b = b + type.fade_b;
        a = std::max(0, a + type.fade_a);
        if (tick % 7 != 0 && tick != 1)
            continue; // shown only now and then, as a frame would
        roost_show();
        SCOPED_TRACE(tick);
        EXPECT_EQ(bb->x, p->position[0]);
        EXPECT_EQ(bb->y, p->position[1]);
        EXPECT_EQ(bb->z, p->position[2]);
        EXPECT_EQ(bb->size, size);
        EXPECT_EQ((int)bb->r, r);
        EXPECT_EQ((int)bb->g, g);
        EXPECT_EQ((int)bb->b, b);
        EXPECT_EQ((int)bb->a, a);
        EXPECT_EQ(bb->texture, 7u);
    }
    while (roost_live)
        roost_update();
    roost_show();
    EXPECT_EQ(bb->texture, 0u);
}

TEST_F(roost_ground, ThePoolHolds2000AndAResetHidesEveryBillboard)
{
    roost_type type = {};
    tileinfo_default_roost(&type);
    type.texture = 9;
    const float position[3] = {64, 1, 64}, velocity[3] = {0, 5, 0};
    for (int i = 0; i < ROOST_POOL; i++)
        ASSERT_EQ(roost_spawn(position, velocity, &type), 1) << i;
    EXPECT_EQ(roost_spawn(position, velocity, &type), 0);
    EXPECT_EQ(roost_live_count(), ROOST_POOL);

    roost_pool_reset();
    EXPECT_EQ(roost_live, nullptr);
    EXPECT_EQ(free_count(), ROOST_POOL);
    int i = 0;
    for (const roost_particle *p = roost_free; p; p = p->next, i++)
        ASSERT_EQ(p, &roost_pool[i]);
    for (int b = 0; b < BILLBOARD_ROOST_POOL; b++)
        ASSERT_EQ(billboard_at(b)->texture, 0u) << b;
}

TEST_F(roost_ground, ANumberThatIsNotFiniteNeverEntersThePool)
{
    roost_type type = {};
    tileinfo_default_roost(&type);
    const float good[3] = {64, 1, 64}, bad[3] = {NAN, 0, 0}, huge[3] = {0, INFINITY, 0};
    EXPECT_EQ(roost_spawn(bad, good, &type), 0);
    EXPECT_EQ(roost_spawn(good, bad, &type), 0);
    EXPECT_EQ(roost_spawn(good, huge, &type), 0);
    EXPECT_EQ(free_count(), ROOST_POOL);
}

// Emissions without a direction make no particle at all; the thrown spread
// of a tile whose fast and slow speeds agree is the wheel's whole spread.
TEST_F(roost_ground, EmissionsWithoutADirectionThrowNothing)
{
    const struct {
        int mode;
        float vx, vy, vz;
    } cases[] = {
        {2, 0, 0, 0},  // splash from a wheel at rest
        {2, 0, -6, 0}, // splash from a wheel moving along the normal
    };
    for (const auto &c : cases) {
        loose_wheel lw(64, 1, 64);
        lw.move(c.vx, c.vy, c.vz, 0);
        tile_roost(0).mode = c.mode;
        tile_roost(0).count = 10;
        wheel_emit_roost(&lw.w, 1, 10, 2 * pi);
        EXPECT_EQ(roost_live_count(), 0) << c.vy;
    }
    loose_wheel lw(64, 1, 64);
    lw.move(0, 0, -10, -40);
    tile_roost(0).mode = 1;
    tile_roost(0).slow_speed = tile_roost(0).fast_speed = 20;
    wheel_emit_roost(&lw.w, 1, 10, pi / 8);
    EXPECT_EQ(roost_live_count(), 10);
    EXPECT_TRUE(all_finite());
    for (const roost_particle *p = roost_live; p; p = p->next)
        EXPECT_LE(p->position[1], 1 - cosf(pi / 8) + 0.5f); // the tick's spread lifts it a little
}

TEST_F(roost_ground, ABikeRestingOnASplashTileKeepsThePoolFlowing)
{
    tile_roost(0).mode = 2;
    tile_roost(0).count = 10;
    roost_frequency = 1000;
    bike *b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    setup_stability_preset(100);
    setup_apply(b);
    place(b, 128, 0.25f, 128, 0, 0);
    bike_set_dab(b, 1);
    int most = 0, empty = 0;
    for (int t = 0; t < 1000; t++) {
        bike_collide_terrain(b);
        bike_emit_roost(b, 1);
        dWorldStep(bike_world, tick);
        dJointGroupEmpty(bike_contacts);
        bike_step(b, 1);
        roost_update();
        world_tick++;
        most = std::max(most, roost_live_count());
        empty += roost_free == nullptr;
        ASSERT_TRUE(all_finite()) << t;
    }
    printf("at most %d particles live\n", most);
    EXPECT_EQ(empty, 0);
    EXPECT_LT(most, ROOST_POOL / 2);
    bike_destroy(b);
}

// ---------------------------------------------------------------------------
// Ruts

namespace {

// A bike whose frame stands at (x, z), its wheels off the ground, so that
// only the ruts put in its ring by hand are applied.
struct rut_bike {
    bike *b;
    rut_bike()
    {
        b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        b->wheels[0].contact.depth = b->wheels[1].contact.depth = 0;
        stand(200, 200);
    }
    ~rut_bike() { bike_destroy(b); }
    void stand(float x, float z) { dBodySetPosition(b->bodies[BIKE_BODY_FRAME], x, 1, z); }
    void queue(float x, float z, float fx, float fz)
    {
        b->ruts[b->rut_write] = {x, z, fx, fz};
        b->rut_write = (b->rut_write + 1) % BIKE_RUT_RING;
    }
};

} // namespace

// A push of 200 lbf along +z at (64, 64) piles its dirt at (64, 62), one
// sample behind: each pass digs 0.048828125 ft (--erode 100) with half of
// the pile's bump on top, until the pile stands more than
// displacement x max slope = 0.5 ft above the rut.
TEST_F(roost_ground, RepeatedPassesDeepenTheRutUntilThePileIsTooSteep)
{
    rut_erode_rate = 100;
    rut_bike rb;
    int last_change = 0;
    for (int pass = 1; pass <= 14; pass++) {
        float rut = height(32, 32), pile = height(32, 31);
        rb.queue(64, 64, 0, 200);
        bike_apply_ruts(rb.b);
        EXPECT_EQ(rb.b->rut_read, rb.b->rut_write);
        if (height(32, 32) != rut || height(32, 31) != pile)
            last_change = pass;
        if (pass <= 11) {
            EXPECT_FLOAT_EQ(height(32, 32) - rut, -0.0244140625f) << pass;
        }
    }
    EXPECT_EQ(last_change, 11);
    EXPECT_EQ(height(32, 32), -0.2685546875f);
    EXPECT_EQ(height(32, 31), 0.2685546875f);
}

TEST_F(roost_ground, AtMostFourRutsApplyAndANearRutBlocksTheQueue)
{
    rut_erode_rate = 100;
    rut_bike rb;
    for (int i = 0; i < 6; i++)
        rb.queue(20 + 10 * (float)i, 20, 0, 200);
    bike_apply_ruts(rb.b);
    EXPECT_EQ(rb.b->rut_read, 4);
    bike_apply_ruts(rb.b);
    EXPECT_EQ(rb.b->rut_read, 6);

    const struct {
        float distance;
        int applied;
    } cases[] = {{9, 0}, {9.99f, 0}, {10, 2}, {30, 2}};
    for (const auto &c : cases) {
        rut_bike near;
        near.queue(100, 100, 0, 200);
        near.queue(40, 40, 0, 200); // far from the bike, but queued behind
        near.stand(100 + c.distance, 100);
        bike_apply_ruts(near.b);
        EXPECT_EQ(near.b->rut_read, c.applied) << c.distance;
    }
}

// The queue keeps a contact when the push, scaled by the speed ramp from
// the off speed to the on speed, beats erode_lower.
TEST_F(roost_ground, AContactIsQueuedOnlyWhenItPushesHardEnough)
{
    const struct {
        float off, on, speed, force;
        int queued;
    } cases[] = {
        {10, 15, 15, 60, 1}, // full ramp, 60 lbf beats 50
        {10, 15, 15, 40, 0}, // too weak
        {10, 15, 5, 200, 0}, // below the off speed
        {10, 15, 12.5f, 90, 0}, // half the ramp: 45 lbf
        {10, 10, 10, 200, 0},   // equal speeds: a step, not yet on
        {10, 10, 11, 200, 1},   // and on above it
    };
    for (const auto &c : cases) {
        erode()[ERODE_OFF_SPEED] = c.off;
        erode()[ERODE_ON_SPEED] = c.on;
        rut_bike rb;
        wheel &w = rb.b->wheels[1];
        w.contact.depth = 0.1f;
        w.contact.point[0] = 64;
        w.contact.point[2] = 64;
        w.contact.feedback.f1[0] = 0;
        w.contact.feedback.f1[2] = c.force;
        dBodySetLinearVel(w.body, 0, 0, -c.speed);
        wheel_queue_rut(rb.b, &w);
        EXPECT_EQ(rb.b->rut_write, c.queued) << c.speed << " " << c.force;
        if (c.queued) {
            EXPECT_TRUE(std::isfinite(rb.b->ruts[0].fz));
        }
    }
    tileinfo_default_tile(&track_terrain_data, 0);
}

TEST_F(roost_ground, EqualForceBoundsMoveTheWholeDisplacement)
{
    rut_erode_rate = 100;
    erode()[ERODE_LOWER] = erode()[ERODE_UPPER] = 50;
    rut_bike rb;
    rb.queue(64, 64, 0, 60);
    bike_apply_ruts(rb.b);
    EXPECT_FLOAT_EQ(height(32, 32), -0.0244140625f);
    EXPECT_FLOAT_EQ(height(32, 31), 0.0244140625f);
    tileinfo_default_tile(&track_terrain_data, 0);
}

TEST_F(roost_ground, APileTooFarUphillIsConsumedWithoutDigging)
{
    rut_erode_rate = 100;
    g.heights[32 + 31 * (size_t)track_terrain_data.side] = 0.6f;
    rut_bike rb;
    rb.queue(64, 64, 0, 200);
    bike_apply_ruts(rb.b);
    EXPECT_EQ(rb.b->rut_read, 1);
    EXPECT_EQ(height(32, 32), 0.0f);
    EXPECT_EQ(height(32, 31), 0.6f);
}
