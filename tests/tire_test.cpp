// tire_test.cpp: the torus versus triangle tests, the tyre's terrain search
// and the tyre contact with its tile friction and rolling resistance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "assets/file.h"
#include "assets/msg.h"
#include "platform/maths.h"
#include "support/data_fixture.h"
#include "support/ride_support.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/tileinfo.h"
#include "world/tire.h"
#include "world/world.h"

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

const float R = 1.0f, r = 0.3f;
const float axle_x[3] = {1, 0, 0};

// A large level triangle at height 0 with an upward face normal.
const float level[3][3] = {{-10, 0, -10}, {-10, 0, 10}, {10, 0, -10}};

bool finite3(const float v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A flat level-3 ground at height 1 (spacing 2 ft) with tile 0 at its
// defaults.
struct flat_ground {
    std::unique_ptr<terrain> t{new terrain()};
    std::vector<float> heights;
    std::vector<unsigned char> tiles;
    flat_ground()
    {
        int side = 17, W = 8;
        heights.assign((size_t)side * side, 1.0f);
        tiles.assign((size_t)W * W, 0);
        t->heights = heights.data();
        t->tilemap = tiles.data();
        t->side = side;
        t->level = 3;
        t->spacing = 2;
        tileinfo_default_tile(t.get(), 0);
    }
};

struct wheel_body {
    wheel w{};
    wheel_body(float x, float y, float z)
    {
        w.body = dBodyCreate(bike_world);
        dMass m;
        dMassSetSphereTotal(&m, 1, 1);
        dBodySetMass(w.body, &m);
        dBodySetPosition(w.body, x, y, z);
        w.axle[0] = 1;
        w.ring_radius = R;
        w.section_radius = r;
    }
    ~wheel_body()
    {
        dJointGroupEmpty(bike_contacts);
        dBodyDestroy(w.body);
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Torus against one triangle

TEST(TorusTriangle, TubeAboveALevelFace)
{
    float p[3], n[3];
    const float O[3] = {-3, R + 0.1f, -3};  // lowest ring point 0.1 ft above the face
    float depth = torus_triangle_test(p, n, O, axle_x, R, r, level);
    EXPECT_NEAR(depth, r - 0.1f, 1e-5f);
    EXPECT_NEAR(n[1], 1, 1e-6f);
    EXPECT_NEAR(p[1], 0.1f - r, 1e-5f);
    EXPECT_NEAR(torus_triangle_test_quick(p, n, O, axle_x, R, r, level), r - 0.1f, 1e-5f);
}

TEST(TorusTriangle, RingCrossingTheFaceAndSunkBelowIt)
{
    float p[3], n[3];
    const float crossing[3] = {-3, 0.5f, -3};
    EXPECT_NEAR(torus_triangle_test(p, n, crossing, axle_x, R, r, level), r + 0.5f, 1e-5f);
    EXPECT_NEAR(n[1], 1, 1e-6f);

    const float sunk[3] = {-3, -R - 1, -3};
    EXPECT_FLOAT_EQ(torus_triangle_test(p, n, sunk, axle_x, R, r, level), 2 * R);
    EXPECT_FLOAT_EQ(n[1], 1);
    EXPECT_NEAR(p[1], -2 * R - 1, 1e-5f);
}

TEST(TorusTriangle, VertexInsideTheDiscPushesAlongTheAxle)
{
    // A steep triangle with one corner 0.1 ft beside the wheel centre.
    const float tri[3][3] = {{0.1f, 1, 0}, {3, 0, 2}, {3, 0, -2}};
    const float O[3] = {0, 1, 0};
    float p[3], n[3];
    float depth = torus_triangle_test(p, n, O, axle_x, R, r, tri);
    EXPECT_NEAR(depth, r - 0.1f, 1e-4f);
    EXPECT_FLOAT_EQ(n[0], -1);  // away from the corner's side
    EXPECT_FLOAT_EQ(p[0], 0.1f);
    // Only faces count in the quick test.
    EXPECT_EQ(torus_triangle_test_quick(p, n, O, axle_x, R, r, tri), 0);
}

TEST(TorusTriangle, EdgeBesideTheTyre)
{
    // A level triangle ending 0.1 ft short of the wheel's plane: the ring
    // dips below the face's height beyond its edge, so the nearest the ring
    // comes to the edge is 0.1 ft (where it crosses the height 0).
    const float tri[3][3] = {{0.1f, 0, -5}, {0.1f, 0, 5}, {5, 0, 0}};
    const float O[3] = {0, R - 0.05f, 0};
    float p[3], n[3];
    float depth = torus_triangle_test(p, n, O, axle_x, R, r, tri);
    // At most four Newton steps from the two starts 1 ft either side: close,
    // not exact.
    EXPECT_NEAR(depth, r - 0.1f, 0.005f);
    EXPECT_LE(depth, r - 0.1f);
    EXPECT_TRUE(finite3(p) && finite3(n));
    EXPECT_GT(n[1], 0);
}

TEST(TorusTriangle, WheelLyingFlatGivesNumbers)
{
    // The axle parallel to the face normal: no lowest direction on the ring.
    const float up[3] = {0, 1, 0};
    const float O[3] = {-3, 0.2f, -3};
    float p[3], n[3];
    float depth = torus_triangle_test(p, n, O, up, R, r, level);
    EXPECT_NEAR(depth, r - 0.2f, 1e-5f);
    EXPECT_TRUE(finite3(p) && finite3(n));
    EXPECT_NEAR(n[1], 1, 1e-6f);
    const float sunk[3] = {-3, -0.5f, -3};
    depth = torus_triangle_test(p, n, sunk, up, R, r, level);
    EXPECT_TRUE(std::isfinite(depth) && finite3(p) && finite3(n));
}

TEST(TorusTriangle, RingClosestPointOnTheAxle)
{
    const float O[3] = {0, 0, 0}, on_axle[3] = {0, 0, 3}, along_z[3] = {0, 0, 1};
    float out[3];
    ring_closest_point(out, O, along_z, 2, on_axle);
    EXPECT_FLOAT_EQ(out[0], 2);
    EXPECT_FLOAT_EQ(out[1], 0);
    const float on_x[3] = {5, 0, 0};
    ring_closest_point(out, O, axle_x, 2, on_x);  // the axle along x: the y axis
    EXPECT_FLOAT_EQ(out[0], 0);
    EXPECT_FLOAT_EQ(out[1], 2);
}

TEST(TorusTriangle, LinePlaneIntersection)
{
    const float P0[3] = {0, 5, 0}, D[3] = {0, -2, 0}, Q0[3] = {1, 1, 1}, N[3] = {0, 3, 0};
    float out[3];
    EXPECT_EQ(line_plane_intersect(out, P0, D, Q0, N), 1);
    EXPECT_FLOAT_EQ(out[1], 1);
    const float flat_dir[3] = {1, 0, 0};
    EXPECT_EQ(line_plane_intersect(out, P0, flat_dir, Q0, N), 0);
    EXPECT_FLOAT_EQ(out[1], 5);
}

// ---------------------------------------------------------------------------
// Tile curves

TEST(TireTile, FrictionInterpolatesInSquaredSpeed)
{
    flat_ground g;
    terrain *t = g.t.get();
    for (int i = 0; i < TILE_POINTS; i++)
        t->tile_friction_keys[0][i] = 0;
    t->tile_friction_keys[0][0] = 10;
    t->tile_friction_keys[0][1] = 20;
    t->tile_friction[0][0] = 1.0f;
    t->tile_friction[0][1] = 0.5f;
    struct {
        float speed, mu;
    } cases[] = {{0, 1.0f}, {5, 1.0f}, {15, 1.0f + (225.0f - 100) / 300 * -0.5f}, {20, 0.5f}, {40, 0.5f}};
    for (const auto &c : cases)
        EXPECT_NEAR(tire_tile_friction(t, 0, c.speed * c.speed), c.mu, 1e-5f) << c.speed;

    // Only the first key set: value 0 below and beyond it.
    t->tile_friction_keys[0][1] = 0;
    t->tile_friction[0][1] = 0.2f;
    EXPECT_FLOAT_EQ(tire_tile_friction(t, 0, 0.25f), 1.0f);
    EXPECT_FLOAT_EQ(tire_tile_friction(t, 0, 400), 1.0f);
}

TEST(TireTile, RollResistanceInterpolatesInSpeed)
{
    flat_ground g;
    terrain *t = g.t.get();
    t->tile_roll_resist_keys[0][0] = 2;
    t->tile_roll_resist_keys[0][1] = 6;
    t->tile_roll_resist[0][0][0] = 4;
    t->tile_roll_resist[0][0][1] = 8;
    t->tile_roll_resist[0][1][0] = 12;
    t->tile_roll_resist[0][1][1] = 16;
    float pair[2];
    tire_tile_roll_resist(t, 0, 1, pair);
    EXPECT_FLOAT_EQ(pair[0], 4);
    tire_tile_roll_resist(t, 0, 4, pair);
    EXPECT_FLOAT_EQ(pair[0], 8);
    EXPECT_FLOAT_EQ(pair[1], 12);
    tire_tile_roll_resist(t, 0, 9, pair);
    EXPECT_FLOAT_EQ(pair[1], 16);
}

// ---------------------------------------------------------------------------
// The terrain search and the contact

TEST(TireTerrain, DeepestTriangleOnFlatGround)
{
    flat_ground g;
    wheel_body wb(7.3f, 1 + R + r - 0.05f, 9.1f);
    float p[3], n[3], depth;
    ASSERT_EQ(tire_terrain_test(g.t.get(), &wb.w, p, n, &depth), 1);
    EXPECT_NEAR(depth, 0.05f, 1e-4f);
    EXPECT_NEAR(n[1], 1, 1e-6f);
    EXPECT_NEAR(p[0], 7.3f, 1e-4f);
    EXPECT_NEAR(p[1], 1 - 0.05f, 1e-4f);
    ASSERT_EQ(tire_terrain_test_quick(g.t.get(), &wb.w, p, n, &depth), 1);
    EXPECT_NEAR(depth, 0.05f, 1e-4f);

    // Beyond the grid the border heights carry on.
    wheel_body outside(-20, 1 + R + r - 0.1f, 50);
    ASSERT_EQ(tire_terrain_test(g.t.get(), &outside.w, p, n, &depth), 1);
    EXPECT_NEAR(depth, 0.1f, 1e-4f);
}

TEST(TireContact, HoveringWheelMakesNothing)
{
    flat_ground g;
    wheel_body wb(5, 1 + R + r + 0.1f, 5);
    wb.w.contact.depth = 0.7f;
    dBodySetLinearVel(wb.w.body, 0, 0, 10);
    EXPECT_EQ(wheel_terrain_contact(g.t.get(), &wb.w, 1), 0);
    EXPECT_EQ(wb.w.contact.depth, 0);
    EXPECT_EQ(dBodyGetNumJoints(wb.w.body), 0);
    const dReal *f = dBodyGetForce(wb.w.body);
    EXPECT_EQ(f[0] * f[0] + f[1] * f[1] + f[2] * f[2], 0);
}

TEST(TireContact, OneJointAndRollingResistance)
{
    flat_ground g;
    wheel_body wb(5, 1 + R + r - 0.1f, 5);
    dBodySetLinearVel(wb.w.body, 0, 0, 10);
    ASSERT_EQ(wheel_terrain_contact(g.t.get(), &wb.w, 1), 1);
    EXPECT_EQ(dBodyGetNumJoints(wb.w.body), 1);
    EXPECT_NEAR(wb.w.contact.depth, 0.1f, 1e-4f);
    EXPECT_NEAR(wb.w.contact.velocity[2], 10, 1e-4f);
    // Defaults: (5, 15) blended by the compression 0.1 / 0.3, against the
    // unit direction of motion.
    const dReal *f = dBodyGetForce(wb.w.body);
    EXPECT_NEAR(f[2], -(5 + 10 * (0.1f / r)), 1e-3);
    EXPECT_NEAR(f[0], 0, 1e-6);

    // Slower than 1 ft/s the force shrinks with the speed.
    wheel_body slow(9, 1 + R + r - 0.1f, 5);
    dBodySetLinearVel(slow.w.body, 0.5, 0, 0);
    ASSERT_EQ(wheel_terrain_contact(g.t.get(), &slow.w, 1), 1);
    EXPECT_NEAR(dBodyGetForce(slow.w.body)[0], -0.5 * (5 + 10 * (0.1f / r)), 1e-3);
}

TEST(TireContact, StillWheelStaysSupported)
{
    // A wheel at rest (friction direction from the axle) sinks to where the
    // soft contact carries its weight, and stays finite.
    flat_ground g;
    wheel_body wb(5, 1 + R + r - 0.01f, 5);
    for (int i = 0; i < 256; i++) {
        wheel_terrain_contact(g.t.get(), &wb.w, 1);
        dWorldStep(bike_world, maths_tick_seconds);
        dJointGroupEmpty(bike_contacts);
    }
    const dReal *p = dBodyGetPosition(wb.w.body);
    EXPECT_TRUE(std::isfinite(p[1]));
    EXPECT_GT(wb.w.contact.depth, 0);
    EXPECT_LT(wb.w.contact.depth, r);
    EXPECT_LT(fabs(dBodyGetLinearVel(wb.w.body)[1]), 0.01);
    EXPECT_NEAR(wb.w.contact.feedback.f1[1], 32, 1);
}

TEST(TireTerrain, SearchEqualsTestingEveryTriangleInOrder)
{
    // Bumpy ground, wheels at many poses and depths: the search's result is
    // exactly that of the plain loop over the cells' triangles.
    flat_ground g;
    terrain *t = g.t.get();
    for (int row = 0; row < t->side; row++)
        for (int col = 0; col < t->side; col++)
            g.heights[(size_t)col + (size_t)row * t->side] =
                1 + 0.7f * sinf(col * 1.3f) * cosf(row * 0.9f) + 0.2f * (float)((col * 7 + row * 3) % 5);
    wheel_body wb(0, 0, 0);
    unsigned seed = 12345;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (float)((seed >> 8) & 0xffff) / 65535.0f;
    };
    int contacts = 0;
    for (int n = 0; n < 400; n++) {
        float x = 4 + 24 * next(), z = 4 + 24 * next();
        float y = terrain_height_at(t, x, z) + (R + r) * (0.3f + 1.0f * next());
        dBodySetPosition(wb.w.body, x, y, z);
        dMatrix3 rot;
        dRFromEulerAngles(rot, 2 * next() - 1, 6.3f * next(), 0.8f * (2 * next() - 1));
        dBodySetRotation(wb.w.body, rot);

        const dReal *p = dBodyGetPosition(wb.w.body);
        float O[3] = {(float)p[0], (float)p[1], (float)p[2]};
        dVector3 ax;
        dBodyGetRelPointPos(wb.w.body, 1, 0, 0, ax);
        float A[3] = {(float)ax[0] - O[0], (float)ax[1] - O[1], (float)ax[2] - O[2]};
        float Rt = R + r, s = t->spacing;
        float best = 0, bp[3] = {0, 0, 0}, bn[3] = {0, 1, 0};
        for (int j = (int)floorf((O[2] - Rt) / s); j <= (int)ceilf((O[2] + Rt) / s) - 1; j++)
            for (int i = (int)floorf((O[0] - Rt) / s); i <= (int)ceilf((O[0] + Rt) / s) - 1; i++) {
                float tris[2][3][3];
                terrain_cell_triangles(t, i, j, tris);
                for (int k = 0; k < 2; k++) {
                    float cp[3], cn[3];
                    float d = torus_triangle_test(cp, cn, O, A, R, r, tris[k]);
                    if (d > best) {
                        best = d;
                        memcpy(bp, cp, sizeof bp);
                        memcpy(bn, cn, sizeof bn);
                    }
                }
            }
        float point[3], normal[3], depth;
        int hit = tire_terrain_test(t, &wb.w, point, normal, &depth);
        ASSERT_EQ(hit, best > 0 ? 1 : 0) << n;
        if (!hit)
            continue;
        contacts++;
        EXPECT_EQ(depth, best) << n;
        EXPECT_EQ(0, memcmp(point, bp, sizeof bp)) << n;
        float len = sqrtf(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        EXPECT_NEAR(len, 1, 1e-5f) << n;
        EXPECT_GE(normal[1], 0) << n;
    }
    EXPECT_GT(contacts, 200);
}

TEST(TireTerrain, SearchStaysBoundedOnAnySpacing)
{
    // A record built by hand may hold any spacing: the cell range is worked
    // out without overflowing an int, and a tyre on a very fine grid still
    // finds the flat ground under it from the cells around its centre.
    struct {
        float spacing;
        int hit;
    } cases[] = {{1e-30f, 0}, {1e-6f, 1}, {0.001f, 1}, {0.1f, 1}, {2, 1}, {1000, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spacing);
        flat_ground g;
        g.t->spacing = c.spacing;
        // Over the grid's fifth cell, or half a foot out on the flat
        // border's extension when the spacing is extreme.
        float x = c.spacing >= 1e-3f && c.spacing <= 2 ? c.spacing * 4 : 0.5f;
        wheel_body wb(x, 1 + R + r - 0.1f, x);
        float point[3], normal[3], depth;
        int hit = tire_terrain_test(g.t.get(), &wb.w, point, normal, &depth);
        EXPECT_EQ(hit, c.hit);
        if (hit) {
            EXPECT_NEAR(depth, 0.1f, 1e-3f);
            EXPECT_NEAR(normal[1], 1, 1e-5f);
        }
        EXPECT_EQ(tire_terrain_test_quick(g.t.get(), &wb.w, point, normal, &depth), c.hit);
    }
}

// ---------------------------------------------------------------------------
// Hostile track data: the sample track with one file replaced by a copy in
// the home folder, and a bike dropped onto it.

namespace {

class HostileTrack : public test_data_fixture {
  protected:
    void SetUp() override
    {
        test_data_fixture::SetUp();
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no generated data archive";
        data_use(KV_BUILD_DIR);
        statue_arrays_create();
        statue_grid_create();
        statue_grid_cells_create();
    }
    void TearDown() override
    {
        statue_grid_cells_free();
        statue_grid_destroy();
        statue_arrays_free();
        terrain_free(track_terrain);
        test_data_fixture::TearDown();
    }
    // The home folder's copy of a file of the sample track.
    void replace(const std::string &name, const std::string &bytes)
    {
        ASSERT_TRUE(test_write_file(home + "tracks/ashgrove/" + name, bytes));
    }
    // The shipped terrain.hf with its header replaced.
    std::string heights_with_header(const std::string &header)
    {
        std::string hf = test_data_file("@tracks/ashgrove/terrain.hf");
        size_t colon = hf.find(':');
        return colon == std::string::npos ? header : header + hf.substr(colon);
    }
    // A bike dropped just above the middle of the loaded ground at 30 ft/s,
    // ridden for some ticks as the race does; 1 when every body stayed a
    // finite number throughout.
    int drop_bike(int ticks)
    {
        terrain *t = track_terrain;
        dRandSetSeed(0);
        world_tick = 0;
        world_gate_drop_tick = 0;
        bike *b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        float x = t->extent / 2, z = t->extent / 2;
        ride::place(b, x, terrain_height_at(t, x, z) + 0.3f, z, 0, 0);
        ride::set_speed(b, 30);
        bike_set_throttle(b, 1);
        int finite = 1;
        for (int i = 0; i < ticks && finite; i++) {
            statue_grid_collide_bike(b);
            dWorldStep(bike_world, ride::tick);
            dJointGroupEmpty(bike_contacts);
            finite = bike_bodies_finite(b);
            if (finite)
                bike_step(b, 1);
            world_tick++;
        }
        bike_destroy(b);
        return finite;
    }
};

} // namespace

TEST_F(HostileTrack, HeightFieldHeadersOutsideTheBoundsAreRefused)
{
    // Each header is made of finite numbers, yet would give ground that is
    // not a number (the height range overflows) or a search of millions of
    // cells under each tyre.
    const char *headers[] = {
        "7 3 -3e38 3e38 ",
        "7 3 -2e6 10 ",
        "7 3 0 2e6 ",
        "7 1e-30 0 10 ",
        "7 0.001 0 10 ",
        "7 0.05 0 10 ",
        "7 1e30 0 10 ",
    };
    for (const char *header : headers) {
        SCOPED_TRACE(header);
        replace("terrain.hf", heights_with_header(header));
        int mark = msg_ring_next;
        EXPECT_EQ(terrain_load(track_terrain, "@tracks/ashgrove", 1), 0);
        EXPECT_EQ(track_terrain->heights, nullptr);
        // One of the lines names the file.
        int named = 0;
        for (int k = mark; k != msg_ring_next; k = (k + 1) % MSG_RING_LINES)
            named |= strstr(msg_ring[k], "terrain.hf") != nullptr;
        EXPECT_TRUE(named);
        // Had it loaded, the ground would still have to carry a bike.
        if (track_terrain->heights) {
            EXPECT_TRUE(drop_bike(64));
            terrain_free(track_terrain);
        }
    }
}

TEST_F(HostileTrack, HeightFieldHeadersAtTheBoundsRide)
{
    // The extremes a track may use load, and the ground they give can be
    // ridden (the bike lands and stays a number).
    const char *headers[] = {
        "7 3 -1e6 1e6 ",
        "7 3 999990 1e6 ",
        "7 0.1 0 10 ",
        "7 1000 0 10 ",
    };
    for (const char *header : headers) {
        SCOPED_TRACE(header);
        replace("terrain.hf", heights_with_header(header));
        ASSERT_EQ(terrain_load(track_terrain, "@tracks/ashgrove", 1), 1);
        EXPECT_TRUE(std::isfinite(track_terrain->extent));
        EXPECT_TRUE(drop_bike(128));
        terrain_free(track_terrain);
    }
}

TEST_F(HostileTrack, TileValuesBeyondTheBoundsAreRefusedAndTheBikeStaysANumber)
{
    // Every tile of the track given the same statement: a refused one
    // leaves the tile at its defaults, one at the bounds is ridden.
    struct {
        const char *statement;
        int refused;
    } cases[] = {
        {"roll_resist 1e10 1e10 1e10", 1},
        {"roll_resist 5 1e10 10", 1},
        {"roll_resist 5 15 1e30", 1},
        {"friction 1e30 4", 1},
        {"friction 1 1e30", 1},
        {"roll_resist 1000 1000 10000", 0},
        {"friction 100 10000", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.statement);
        std::string tiles;
        for (const char *name : {"grass.png", "dirt.png", "berm.png", "start.png"})
            tiles += std::string("texture @tracks/ashgrove/") + name + "\n" + c.statement + "\naddtile\n";
        replace("tileinfo", tiles);
        int mark = msg_ring_next;
        ASSERT_EQ(terrain_load(track_terrain, "@tracks/ashgrove", 1), 1);
        const terrain *t = track_terrain;
        ASSERT_EQ(t->tile_count, 4);
        int warned = 0;
        for (int k = mark; k != msg_ring_next; k = (k + 1) % MSG_RING_LINES)
            warned += strncmp(msg_ring[k], "tileinfo warning: bad ", 22) == 0;
        EXPECT_EQ(warned, c.refused ? 4 : 0);
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < TILE_POINTS; k++) {
                EXPECT_LE(t->tile_roll_resist[i][k][0], 1000);
                EXPECT_LE(t->tile_roll_resist[i][k][1], 1000);
                EXPECT_LE(t->tile_roll_resist_keys[i][k], 10000);
                EXPECT_LE(t->tile_friction[i][k], 100);
                EXPECT_LE(t->tile_friction_keys[i][k], 10000);
            }
        EXPECT_TRUE(drop_bike(256));
        terrain_free(track_terrain);
    }
}

TEST_F(HostileTrack, HugeStatueSphereIsRefusedAndTheBikeStaysANumber)
{
    ASSERT_TRUE(test_write_file(home + "hostile/ball.shp", "1\n0 0 0 1e30 1 25000 2500\n"));
    ASSERT_EQ(terrain_load(track_terrain, "@tracks/ashgrove", 1), 1);
    const terrain *t = track_terrain;
    int mark = msg_ring_next;
    statue_create(t->extent / 2 + 2, 0, t->extent / 2, 0, nullptr, nullptr, "@hostile/ball.shp");
    EXPECT_EQ(statue_at(0)->shape, nullptr);
    int named = 0;
    for (int k = mark; k != msg_ring_next; k = (k + 1) % MSG_RING_LINES)
        named |= strstr(msg_ring[k], "hostile/ball.shp") != nullptr;
    EXPECT_TRUE(named);
    statue_grid_rebuild();
    EXPECT_TRUE(drop_bike(64));
}
