// shape_test.cpp: ".shp" loading and the cache, and the sphere contacts
// against triangles, the terrain, other spheres, shapes and tyres.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/path.h"
#include "platform/maths.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/shape.h"
#include "world/terrain.h"

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const float origin[3] = {0, 0, 0};

// Writes a shape file into a folder of its own inside the game folder; its
// data name (shapes are read by data name only). The file table is taken
// while the folder is still empty, so only exact names find the files.
std::string shape_file(const std::string &name, const std::string &text)
{
    static test_data_folders folders;
    static int files = 0;
    if (folders.game.empty()) {
        folders = test_use_data_folders();
        file_table_build();
    }
    std::string data_name = "s" + std::to_string(files++) + "/" + name;
    EXPECT_TRUE(test_write_file(folders.game + data_name, text));
    return "@" + data_name;
}

shape_sphere sphere_at(float x, float y, float z, float r, float stiffness = 5000,
                       float damping = 100, float friction = 1)
{
    return shape_sphere{{x, y, z}, r, friction, stiffness, damping};
}

// Each test gets fresh bodies and an empty contact group.
class ContactTest : public ::testing::Test {
  protected:
    std::vector<dBodyID> bodies;

    dBodyID body_at(double x, double y, double z)
    {
        dBodyID b = dBodyCreate(bike_world);
        dMass m;
        dMassSetSphereTotal(&m, 1, 0.5);
        dBodySetMass(b, &m);
        dBodySetPosition(b, x, y, z);
        bodies.push_back(b);
        return b;
    }
    void TearDown() override
    {
        dJointGroupEmpty(bike_contacts);
        for (dBodyID b : bodies)
            dBodyDestroy(b);
    }
};

// A flat terrain of side x side samples at the given height, or one whose
// heights come from a function of (column, row).
struct test_terrain {
    std::unique_ptr<terrain> t{new terrain()};
    std::vector<float> heights;
    test_terrain(int side, float spacing, float (*height)(int, int))
    {
        heights.resize((size_t)side * side);
        for (int r = 0; r < side; r++)
            for (int c = 0; c < side; c++)
                heights[(size_t)c + (size_t)r * side] = height(c, r);
        t->heights = heights.data();
        t->side = side;
        t->spacing = spacing;
        t->level = 1;
    }
};

float flat_height(int, int)
{
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Files and the cache

TEST(ShapeLoad, ReadsSpheresAndCachesByName)
{
    std::string path = shape_file("two.shp", "2\n 0 1 0  0.5 0.8 5000 100\n3 0\n4 1 0.9 25000 250\n");
    shape *s = shape_load(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(s->base, nullptr);
    EXPECT_STREQ(shape_name(s), path.c_str());
    EXPECT_FLOAT_EQ(s->spheres[1].centre[0], 3);
    EXPECT_FLOAT_EQ(s->spheres[1].centre[2], 4);
    EXPECT_FLOAT_EQ(s->spheres[1].stiffness, 25000);
    EXPECT_FLOAT_EQ(s->spheres[0].friction, 0.8f);
    EXPECT_FLOAT_EQ(shape_bound_radius(s), 6);  // |(3, 0, 4)| + 1
    EXPECT_EQ(shape_load(path.c_str()), s);

    shape *a = shape_instance(path.c_str());
    shape *b = shape_instance(path.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->base, s);
    EXPECT_NE(a->spheres, s->spheres);
    EXPECT_NE(a->name, s->name);
    EXPECT_STREQ(a->name, s->name);
    EXPECT_EQ(memcmp(a->spheres, s->spheres, 2 * sizeof(shape_sphere)), 0);
    EXPECT_FLOAT_EQ(shape_bound_radius(a), 6);
    free(a);
    free(b);

    // The cache matches names exactly.
    std::string upper = path.substr(0, path.size() - 7) + "TWO.shp";
    EXPECT_EQ(shape_load(upper.c_str()), nullptr);
}

TEST(ShapeLoad, BadCountsAreRefusedAndNotCached)
{
    struct {
        const char *file, *text;
    } cases[] = {
        {"short.shp", "2\n0 0 0 1 1 1 1\n"},
        {"cut.shp", "1\n0 0 0 1 1 1\n"},
        {"negative.shp", "-1\n"},
        {"huge.shp", "2000000000\n0 0 0 1 1 1 1\n"},
        {"letters.shp", "1\n0 0 zero 1 1 1 1\n"},
        {"nocount.shp", "\n"},
        {"nan.shp", "1\n0 0 0 nan 1 1 1\n"},
        // Finite, but beyond what a shape can mean.
        {"vast.shp", "1\n0 0 0 1e30 1 25000 2500\n"},
        {"wide.shp", "1\n0 0 0 1000.5 1 25000 2500\n"},
        {"inside_out.shp", "1\n0 0 0 -1 1 25000 2500\n"},
        {"far.shp", "2\n0 0 0 1 1 25000 2500\n0 2e4 0 1 1 25000 2500\n"},
        {"sticky.shp", "1\n0 0 0 1 1e30 25000 2500\n"},
        {"slippery.shp", "1\n0 0 0 1 -1 25000 2500\n"},
        {"rigid.shp", "1\n0 0 0 1 1 1e30 2500\n"},
        {"spring.shp", "1\n0 0 0 1 1 -5 2500\n"},
        {"syrup.shp", "1\n0 0 0 1 1 25000 1e10\n"},
        {"push.shp", "1\n0 0 0 1 1 25000 -1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = shape_file(c.file, c.text);
        EXPECT_EQ(shape_load(path.c_str()), nullptr);
        EXPECT_EQ(shape_instance(path.c_str()), nullptr);
    }
    EXPECT_EQ(shape_load("/nonexistent/none.shp"), nullptr);

    // A failed name was not cached: once the file is whole it loads.
    std::string path = shape_file("short.shp", "2\n0 0 0 1 1 1 1\n1 1 1 1 1 1 1\n");
    shape *s = shape_load(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 2);

    // No spheres is a shape of its own, bound 0.
    std::string empty = shape_file("empty.shp", "0\n");
    shape *e = shape_load(empty.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count, 0);
    EXPECT_EQ(shape_bound_radius(e), 0);
}

TEST(ShapeLoad, SphereValuesAtTheBoundsLoad)
{
    std::string path = shape_file("bounds.shp", "2\n1e4 -1e4 0 1000 100 1e9 1e9\n0 0 0 0 0 0 0\n");
    shape *s = shape_load(path.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(s->spheres[0].radius, 1000);
    EXPECT_TRUE(std::isfinite(shape_bound_radius(s)));
}

TEST(ShapeLoad, ManyShapesKeepTheirCachedPointers)
{
    std::vector<shape *> loaded;
    std::vector<std::string> paths;
    for (int i = 0; i < 40; i++) {
        paths.push_back(shape_file("many" + std::to_string(i) + ".shp",
                                   "1\n" + std::to_string(i) + " 0 0 1 1 1 1\n"));
        loaded.push_back(shape_load(paths.back().c_str()));
        ASSERT_NE(loaded.back(), nullptr);
    }
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(shape_load(paths[i].c_str()), loaded[i]);
        EXPECT_FLOAT_EQ(loaded[i]->spheres[0].centre[0], (float)i);
    }
}

// ---------------------------------------------------------------------------
// Sphere against a triangle

TEST(SphereTriangle, FaceEdgeCornerAndBelow)
{
    // A flat triangle at y = 0 whose normal points up.
    const float tri[3][3] = {{0, 0, 0}, {0, 0, 2}, {2, 0, 0}};
    float p[3], n[3];

    const float above[3] = {0.5f, 0.4f, 0.5f};
    EXPECT_NEAR(sphere_triangle_test(p, n, above, 0.5f, tri), 0.1f, 1e-6);
    EXPECT_NEAR(n[1], 1, 1e-6);
    EXPECT_NEAR(p[1], -0.1f, 1e-6);

    const float sunk[3] = {0.5f, -1.5f, 0.5f};  // three radii below, still over it
    EXPECT_NEAR(sphere_triangle_test(p, n, sunk, 0.5f, tri), 2.0f, 1e-6);
    EXPECT_NEAR(n[1], 1, 1e-6);

    const float sunk_outside[3] = {-0.5f, -1.5f, 0.5f};
    EXPECT_LE(sphere_triangle_test(p, n, sunk_outside, 0.5f, tri), 0);

    // Beside edge 0 (x = 0): the normal points from the edge to the centre.
    const float beside[3] = {-0.3f, 0, 1};
    EXPECT_NEAR(sphere_triangle_test(p, n, beside, 0.5f, tri), 0.2f, 1e-6);
    EXPECT_NEAR(n[0], -1, 1e-6);
    EXPECT_NEAR(p[0], 0.2f, 1e-6);

    // Past corner 0 (the centre also projects onto the far edge 1, which
    // is not the nearest feature).
    const float corner[3] = {-0.3f, 0, -0.4f};
    EXPECT_NEAR(sphere_triangle_test(p, n, corner, 1, tri), 0.5f, 1e-6);
    EXPECT_NEAR(n[0], -0.6f, 1e-6);
    EXPECT_NEAR(n[2], -0.8f, 1e-6);

    const float far_away[3] = {10, 0, 10};
    EXPECT_LE(sphere_triangle_test(p, n, far_away, 1, tri), 0);
}

TEST(SphereTriangle, NoNotANumberFromDegenerateCases)
{
    const float tri[3][3] = {{0, 0, 0}, {0, 0, 2}, {2, 0, 0}};
    float p[3], n[3];
    // A centre exactly on an edge of the outer region.
    const float on_edge[3] = {0, 0, 1};
    float d = sphere_triangle_test(p, n, on_edge, 0.5f, tri);
    EXPECT_TRUE(std::isfinite(d));
    for (float v : n)
        EXPECT_TRUE(std::isfinite(v));
    // A centre on the edge line outside another edge plane: zero distance.
    const float edge_line[3] = {1, 0, 1};
    d = sphere_triangle_test(p, n, edge_line, 0.5f, tri);
    EXPECT_TRUE(std::isfinite(d));
    for (float v : n)
        EXPECT_TRUE(std::isfinite(v));
    // A triangle with no area touches nothing.
    const float flat[3][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const float c[3] = {1, 0.1f, 0};
    EXPECT_EQ(sphere_triangle_test(p, n, c, 0.5f, flat), 0);
}

// ---------------------------------------------------------------------------
// Sphere against the terrain

TEST(SphereTerrain, FlatGroundAtAVertex)
{
    test_terrain g(9, 2, flat_height);
    const float c[3] = {4, 1.4f, 6};
    float p[3], n[3], depth;
    ASSERT_EQ(sphere_terrain_test(g.t.get(), c, 0.5f, p, n, &depth), 1);
    EXPECT_NEAR(depth, 0.1f, 1e-5);
    EXPECT_NEAR(n[0], 0, 1e-6);
    EXPECT_NEAR(n[1], 1, 1e-6);
    EXPECT_NEAR(n[2], 0, 1e-6);
    EXPECT_NEAR(p[1], 0.9f, 1e-5);

    const float high[3] = {4, 1.6f, 6};
    EXPECT_EQ(sphere_terrain_test(g.t.get(), high, 0.5f, p, n, &depth), 0);
    // Beyond the grid the border heights carry on.
    const float outside[3] = {-30, 1.2f, 50};
    EXPECT_EQ(sphere_terrain_test(g.t.get(), outside, 0.5f, p, n, &depth), 1);
    EXPECT_NEAR(depth, 0.3f, 1e-5);
    const float nan_centre[3] = {NAN, 1, 1};
    EXPECT_EQ(sphere_terrain_test(g.t.get(), nan_centre, 0.5f, p, n, &depth), 0);
}

TEST(SphereTerrain, SlopedGroundFollowsTheTriangle)
{
    // Heights rise along x: h = column x spacing x 0.5.
    test_terrain g(9, 1, [](int c, int) { return c * 0.5f; });
    const float c[3] = {4.3f, 2.15f + 0.3f, 4.6f};  // 0.3 above the slope
    float p[3], n[3], depth;
    ASSERT_EQ(sphere_terrain_test(g.t.get(), c, 0.5f, p, n, &depth), 1);
    float len = sqrtf(1 + 0.25f);
    EXPECT_NEAR(n[0], -0.5f / len, 1e-5);
    EXPECT_NEAR(n[1], 1 / len, 1e-5);
    EXPECT_NEAR(depth, 0.5f - 0.3f / len, 1e-5);
}

TEST_F(ContactTest, TerrainContactJoinsTheBodyToTheWorld)
{
    test_terrain g(9, 2, flat_height);
    dBodyID b = body_at(4, 1.4, 6);
    const float c[3] = {4, 1.4f, 6};
    EXPECT_EQ(sphere_terrain_contact(g.t.get(), c, 0.5f, 0.9f, nullptr), 1);
    EXPECT_EQ(dBodyGetNumJoints(b), 0);
    EXPECT_EQ(sphere_terrain_contact(g.t.get(), c, 0.5f, 0.9f, b), 1);
    ASSERT_EQ(dBodyGetNumJoints(b), 1);
    dJointID j = dBodyGetJoint(b, 0);
    EXPECT_EQ(dJointGetType(j), dJointTypeContact);
    EXPECT_EQ(dJointGetBody(j, 0), b);
    EXPECT_EQ(dJointGetBody(j, 1), nullptr);

    const float dir[3] = {0, 1, 0};  // parallel to the normal: no second direction
    EXPECT_EQ(sphere_terrain_contact_dir(g.t.get(), c, 0.5f, 0.9f, 0.1f, dir, b), 1);
    const float side[3] = {1, 0, 0};
    EXPECT_EQ(sphere_terrain_contact_dir(g.t.get(), c, 0.5f, 0.9f, 0.1f, side, b), 1);
    EXPECT_EQ(dBodyGetNumJoints(b), 3);

    // The ground pushes the body up on the next step.
    dWorldSetGravity(bike_world, 0, 0, 0);
    dWorldStep(bike_world, maths_tick_seconds);
    dWorldSetGravity(bike_world, 0, -32, 0);
    EXPECT_GT(dBodyGetLinearVel(b)[1], 0);
}

TEST_F(ContactTest, ShapeAgainstTerrain)
{
    test_terrain g(9, 2, flat_height);
    std::string path = shape_file("ground.shp", "2\n0 0 0 0.5 0.7 5000 100\n0 3 0 0.5 0.7 5000 100\n");
    shape *s = shape_instance(path.c_str());
    ASSERT_NE(s, nullptr);
    dBodyID b = body_at(4, 1.3, 4);
    const float pos[3] = {4, 1.3f, 4};
    EXPECT_EQ(shape_terrain_collide(s, nullptr, pos, identity, g.t.get()), 1);
    EXPECT_EQ(shape_terrain_collide(s, b, pos, identity, g.t.get()), 1);
    EXPECT_EQ(dBodyGetNumJoints(b), 1);  // only the lower sphere touches
    EXPECT_FLOAT_EQ(s->spheres[1].centre[1], 4.3f);  // working copy in world coordinates
    const float lifted[3] = {4, 2, 4};
    EXPECT_EQ(shape_terrain_collide(s, b, lifted, identity, g.t.get()), 0);
    free(s);

    // A cached shape is never rewritten.
    shape *cached = shape_load(path.c_str());
    EXPECT_EQ(shape_terrain_collide(cached, nullptr, pos, identity, g.t.get()), 0);
    EXPECT_FLOAT_EQ(cached->spheres[1].centre[1], 3);
}

// ---------------------------------------------------------------------------
// Sphere against sphere

TEST_F(ContactTest, SphereSphereInTheThreeModes)
{
    dBodyID b1 = body_at(0, 0, 0), b2 = body_at(0.8, 0, 0);
    shape_sphere s1 = sphere_at(0, 0, 0, 0.5f, 2000, 100, 0.9f);
    shape_sphere s2 = sphere_at(0.8f, 0, 0, 0.5f, 25000, 300, 0.4f);
    dBodySetLinearVel(b1, 2, 0, 0);

    // Test only: the record, no joint and no force.
    wheel_contact out;
    ASSERT_EQ(sphere_sphere_contact(&s1, b1, &s2, b2, SHAPE_TEST_ONLY, &out), 1);
    EXPECT_NEAR(out.depth, 0.2f, 1e-6);
    EXPECT_NEAR(out.normal[0], 1, 1e-6);
    EXPECT_NEAR(out.point[0], 0.4f, 1e-6);
    EXPECT_NEAR(out.velocity[0], 2, 1e-6);
    EXPECT_EQ(dBodyGetNumJoints(b1), 0);
    EXPECT_EQ(dBodyGetForce(b1)[0], 0);

    // Contact joint: body 2 first.
    ASSERT_EQ(sphere_sphere_contact(&s1, b1, &s2, b2, SHAPE_CONTACT_JOINT, nullptr), 1);
    ASSERT_EQ(dBodyGetNumJoints(b1), 1);
    dJointID j = dBodyGetJoint(b1, 0);
    EXPECT_EQ(dJointGetBody(j, 0), b2);
    EXPECT_EQ(dJointGetBody(j, 1), b1);

    // Penalty: the smaller stiffness and damping; equal and opposite forces.
    ASSERT_EQ(sphere_sphere_contact(&s1, b1, &s2, b2, SHAPE_PENALTY, nullptr), 1);
    float expected = 2 * 100 + 0.2f * 2000;
    EXPECT_NEAR(dBodyGetForce(b2)[0], expected, 1e-3);
    EXPECT_NEAR(dBodyGetForce(b1)[0], -expected, 1e-3);

    // Far apart: nothing.
    shape_sphere s3 = sphere_at(2, 0, 0, 0.5f);
    EXPECT_EQ(sphere_sphere_contact(&s1, b1, &s3, b2, SHAPE_PENALTY, &out), 0);
}

TEST_F(ContactTest, PenaltyForceIsLimited)
{
    dBodyID b1 = body_at(0, 0, 0), b2 = body_at(0.1, 0, 0);
    shape_sphere s1 = sphere_at(0, 0, 0, 1, 25000, 2500);
    shape_sphere s2 = sphere_at(0.1f, 0, 0, 1, 25000, 2500);
    dBodySetLinearVel(b2, -50, 0, 0);
    ASSERT_EQ(sphere_sphere_contact(&s1, b1, &s2, b2, SHAPE_PENALTY, nullptr), 1);
    EXPECT_NEAR(dBodyGetForce(b2)[0], 1000, 1e-3);
    EXPECT_NEAR(dBodyGetForce(b1)[0], -1000, 1e-3);

    // A disabled body gets no force.
    dBodySetForce(b1, 0, 0, 0);
    dBodyDisable(b1);
    sphere_sphere_contact(&s1, b1, &s2, b2, SHAPE_PENALTY, nullptr);
    EXPECT_EQ(dBodyGetForce(b1)[0], 0);
}

TEST_F(ContactTest, CoincidentCentresPushAlongUp)
{
    dBodyID b1 = body_at(1, 1, 1), b2 = body_at(1, 1, 1);
    shape_sphere s = sphere_at(1, 1, 1, 0.5f);
    wheel_contact out;
    ASSERT_EQ(sphere_sphere_contact(&s, b1, &s, b2, SHAPE_PENALTY, &out), 1);
    EXPECT_EQ(out.normal[0], 0);
    EXPECT_EQ(out.normal[1], 1);
    EXPECT_EQ(out.normal[2], 0);
    EXPECT_FLOAT_EQ(out.depth, 1);
    for (int k = 0; k < 3; k++) {
        EXPECT_TRUE(std::isfinite(out.point[k]));
        EXPECT_TRUE(std::isfinite(dBodyGetForce(b1)[k]));
    }
    EXPECT_NEAR(dBodyGetForce(b2)[1], 1000, 1e-3);
}

TEST_F(ContactTest, StatueShapeAgainstBikePartJoinsTheWorld)
{
    std::string path = shape_file("ball.shp", "1\n0 0 0 1 1 5000 100\n");
    shape *statue = shape_instance(path.c_str());
    shape *part = shape_instance(path.c_str());
    ASSERT_NE(statue, nullptr);
    dBodyID b = body_at(1.5, 0, 0);
    const float statue_pos[3] = {0, 0, 0}, part_pos[3] = {1.5f, 0, 0};
    EXPECT_EQ(shape_shape_collide(statue, nullptr, statue_pos, identity, part, b, part_pos, identity,
                                  SHAPE_CONTACT_JOINT),
              1);
    ASSERT_EQ(dBodyGetNumJoints(b), 1);
    dJointID j = dBodyGetJoint(b, 0);
    EXPECT_EQ(dJointGetBody(j, 0), b);
    EXPECT_EQ(dJointGetBody(j, 1), nullptr);

    const float far_pos[3] = {2.5f, 0, 0};
    EXPECT_EQ(shape_shape_collide(statue, nullptr, statue_pos, identity, part, b, far_pos, identity,
                                  SHAPE_CONTACT_JOINT),
              0);
    free(statue);
    free(part);
}

TEST_F(ContactTest, ShapeAgainstAnotherBikesTyre)
{
    dBodyID wheel_body = body_at(0, 1, 0);
    wheel w{};
    w.body = wheel_body;
    w.axle[0] = 1;
    w.ring_radius = 0.75f;
    w.section_radius = 0.333333f;
    std::string path = shape_file("knee.shp", "1\n0 0 0 0.3 1 5000 100\n");
    shape *s = shape_instance(path.c_str());
    ASSERT_NE(s, nullptr);
    dBodyID b = body_at(0, 2.2, 0);

    // A sphere just above the tyre ring: contact recorded on the wheel.
    const float above[3] = {0, 2.2f, 0};
    EXPECT_EQ(shape_wheel_collide(s, b, above, identity, &w, SHAPE_TEST_ONLY), 1);
    EXPECT_NEAR(w.contact.depth, 0.75f + 0.333333f + 0.3f - 1.2f, 1e-5);
    EXPECT_NEAR(w.contact.normal[1], 1, 1e-6);

    // A wheel already touching the ground keeps its own contact.
    w.contact.depth = 0.01f;
    shape_wheel_collide(s, b, above, identity, &w, SHAPE_TEST_ONLY);
    EXPECT_FLOAT_EQ(w.contact.depth, 0.01f);

    // A sphere on the axle itself still finds a direction.
    w.contact.depth = 0;
    std::string hub_path = shape_file("hub.shp", "1\n0 0 0 0.6 1 5000 100\n");
    shape *hub = shape_instance(hub_path.c_str());
    ASSERT_NE(hub, nullptr);
    const float on_axle[3] = {0.2f, 1, 0};
    EXPECT_EQ(shape_wheel_collide(hub, b, on_axle, identity, &w, SHAPE_TEST_ONLY), 1);
    free(hub);
    for (float v : w.contact.normal)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(w.contact.depth, 0);

    const float far_pos[3] = {0, 5, 0};
    EXPECT_EQ(shape_wheel_collide(s, b, far_pos, identity, &w, SHAPE_TEST_ONLY), 0);
    free(s);
}

TEST(ShapeCollide, PairTestUsesTheRotation)
{
    std::string path = shape_file("stick.shp", "1\n0 0 -2 0.5 1 5000 100\n");
    shape *a = shape_instance(path.c_str());
    shape *b = shape_instance(path.c_str());
    ASSERT_NE(a, nullptr);
    // Turned 90 degrees about y, a's sphere sits at x = -2... (rows of R).
    const float turn[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    const float pa[3] = {0, 0, 0}, pb[3] = {-2, 0, 2};
    EXPECT_EQ(shape_shape_collide(a, nullptr, pa, turn, b, nullptr, pb, identity, SHAPE_TEST_ONLY), 1);
    EXPECT_FLOAT_EQ(a->spheres[0].centre[0], -2);
    EXPECT_FLOAT_EQ(a->spheres[0].centre[2], 0);
    EXPECT_EQ(shape_shape_collide(a, nullptr, pa, identity, b, nullptr, pb, identity, SHAPE_TEST_ONLY), 0);
    free(a);
    free(b);
}
