// collide_test.cpp: a bike's collisions with other bikes and with statues
// through the object grid: the bump timers of a head-on hit, the one
// contact-joint pair per bike and tick, and the rider's crash against a
// statue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/shape.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/tileinfo.h"

namespace {

class ode_environment : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(bike_physics_init()); }
    void TearDown() override { bike_physics_shutdown(); }
};

[[maybe_unused]] ::testing::Environment *const ode_env =
    ::testing::AddGlobalTestEnvironment(new ode_environment);

constexpr double tick = 1.0 / 128.0;
constexpr float pi = 3.14159265f;

// The track terrain as a generated grid: level L, spacing s, height h(x, z).
struct ground {
    std::vector<float> heights;
    std::vector<unsigned char> tiles;
    ground(int level, float spacing, float (*h)(float, float))
    {
        terrain &t = track_terrain_data;
        int side = (1 << (level + 1)) + 1, W = 1 << level;
        heights.resize((size_t)side * side);
        for (int r = 0; r < side; r++)
            for (int c = 0; c < side; c++)
                heights[(size_t)c + (size_t)r * side] = h(c * spacing, r * spacing);
        tiles.assign((size_t)W * W, 0);
        t.heights = heights.data();
        t.tilemap = tiles.data();
        t.side = side;
        t.level = level;
        t.spacing = spacing;
        t.tile_size = 2 * spacing;
        t.extent = spacing * (float)(side - 1);
        t.tile_count = 1;
        tileinfo_default_tile(&t, 0);
    }
    ~ground()
    {
        track_terrain_data.heights = nullptr;
        track_terrain_data.tilemap = nullptr;
        track_terrain_data.side = 0;
    }
};

float flat(float, float)
{
    return 0;
}

// The generic part shapes in each body's coordinates.
std::string shape_text(const std::vector<std::vector<float>> &balls, float friction, float k, float c)
{
    std::string s = std::to_string(balls.size()) + "\n";
    for (const auto &b : balls)
        s += std::to_string(b[0]) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]) + " " +
             std::to_string(b[3]) + " " + std::to_string(friction) + " " + std::to_string(k) + " " +
             std::to_string(c) + "\n";
    return s;
}

shape *part_shape(const char *name, const std::vector<std::vector<float>> &world_balls,
                  const float body[3], float friction, float k, float c)
{
    std::vector<std::vector<float>> local;
    for (auto b : world_balls)
        local.push_back({b[0] - body[0], b[1] - body[1], b[2] - body[2], b[3]});
    std::string path = test_temp_dir() + "/" + name;
    EXPECT_TRUE(test_write_file(path, shape_text(local, friction, k, c)));
    return shape_instance(path.c_str());
}

void give_shapes(bike *b)
{
    const bike_info &m = b->info;
    static const float origin[3] = {0, 0, 0};
    auto set = [&](int part, shape *s) {
        free(b->parts[part].collision);
        b->parts[part].collision = s;
    };
    set(BIKE_PART_FRAME_SHAPE, part_shape("frame.shp",
                                          {{0, 1.5f, 3.5f, 0.45f}, {0, 2.6f, 2.9f, 0.42f}, {0, 2.8f, 4.2f, 0.35f},
                                           {0, 2.8f, 5.2f, 0.3f}, {0.3f, 2.4f, 5.0f, 0.2f}},
                                          m.frame_position, 0.6f, 5000, 250));
    set(BIKE_PART_FORK_UPPER_SHAPE,
        part_shape("fork_upper.shp", {{0, 2.9f, 2.16f, 0.3f}, {1, 4.045f, 2.913f, 0.2f}, {-1, 4.045f, 2.913f, 0.2f}},
                   m.fork_upper_position, 0.6f, 5000, 250));
    set(BIKE_PART_FORK_LOWER_SHAPE,
        part_shape("fork_lower.shp", {{0.4167f, 1.6f, 1.45f, 0.15f}, {-0.4167f, 1.6f, 1.45f, 0.15f}, {0, 2.4f, 1, 0.2f}},
                   m.fork_lower_position, 0.6f, 5000, 250));
    set(BIKE_PART_SWINGARM_SHAPE,
        part_shape("swingarm.shp",
                   {{0.3f, 1.45f, 4.6f, 0.18f}, {-0.3f, 1.45f, 4.6f, 0.18f}, {0.3f, 1.2f, 5.5f, 0.18f}, {-0.3f, 1.2f, 5.5f, 0.18f}},
                   m.swingarm_position, 0.6f, 5000, 250));
    for (int w = 0; w < 2; w++) {
        std::vector<std::vector<float>> ring;
        float R = w == 0 ? m.front_wheel.ring_radius : m.rear_wheel.ring_radius;
        for (int i = 0; i < 8; i++)
            ring.push_back({0, R * sinf(pi * i / 4), R * cosf(pi * i / 4), 0.333333f});
        set(w == 0 ? BIKE_PART_FRONT_WHEEL_SHAPE : BIKE_PART_REAR_WHEEL_SHAPE,
            part_shape(w == 0 ? "front_wheel.shp" : "rear_wheel.shp", ring, origin, 1, 25000, 2500));
    }
    set(BIKE_PART_RIDER_SHAPE, part_shape("rider.shp",
                                          {{0, 0.808383f, -0.943369f, 0.45f}, {0, 0.45f, -0.55f, 0.5f}, {0, 0, 0, 0.5f},
                                           {0.269f, -0.570887f, 0.670607f, 0.4f}, {-0.269f, -0.570887f, 0.670607f, 0.4f}},
                                          origin, 0.5f, 5000, 250));
}

// A bike at rest pose turned by yaw (about y) after a roll (about the
// bike's z axis, positive = top to the left), then moved by (x, y, z).
void place(bike *b, float x, float y, float z, float yaw, float roll)
{
    dMatrix3 ry, rz, r;
    dRFromAxisAndAngle(ry, 0, 1, 0, yaw);
    dRFromAxisAndAngle(rz, 0, 0, 1, roll);
    dMultiply0(r, ry, rz, 3, 3, 3);
    for (dBodyID body : b->bodies) {
        const dReal *p = dBodyGetPosition(body);
        dVector3 q;
        dMultiply0(q, r, p, 3, 3, 1);
        dBodySetPosition(body, q[0] + x, q[1] + y, q[2] + z);
        dMatrix3 turned;
        const dReal *old = dBodyGetRotation(body);
        dMultiply0_333(turned, r, old);
        dBodySetRotation(body, turned);
    }
}

// Every body moving along the heading at speed v, the wheels rolling.
void set_speed(bike *b, float v)
{
    float z[3];
    bike_body_axis(b->bodies[BIKE_BODY_FRAME], 2, z);
    for (dBodyID body : b->bodies)
        dBodySetLinearVel(body, -v * z[0], -v * z[1], -v * z[2]);
    const bike_info &m = b->info;
    float radii[2] = {m.front_wheel.ring_radius + m.front_wheel.section_radius,
                      m.rear_wheel.ring_radius + m.rear_wheel.section_radius};
    for (int w = 0; w < 2; w++) {
        float x[3];
        bike_body_axis(b->wheels[w].body, 0, x);
        float spin = -v / radii[w];
        dBodySetAngularVel(b->wheels[w].body, spin * x[0], spin * x[1], spin * x[2]);
    }
    // The rider has been moving like this for a while: no felt impact.
    for (auto &slot : b->rider_velocity_history)
        for (int k = 0; k < 3; k++)
            slot[k] = -v * z[k];
}

float speed(dBodyID body)
{
    const dReal *v = dBodyGetLinearVel(body);
    return (float)sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// One tick as the race runs it offline: every bike against the ground and
// the statues near it, then the pairs fastest first, the world step, the
// emptying of the contact group and the bike steps.
void race_like_tick(std::vector<bike *> bikes)
{
    for (bike *b : bikes)
        statue_grid_collide_bike(b);
    std::stable_sort(bikes.begin(), bikes.end(), [](bike *a, bike *b) {
        return speed(a->bodies[BIKE_BODY_FRAME]) > speed(b->bodies[BIKE_BODY_FRAME]);
    });
    for (size_t i = 0; i < bikes.size(); i++)
        for (size_t j = i + 1; j < bikes.size(); j++)
            bike_collide_bikes(bikes[i], bikes[j], 0);
    dWorldStep(bike_world, tick);
    dJointGroupEmpty(bike_contacts);
    for (bike *b : bikes)
        bike_step(b, 1);
    race_tick++;
}

struct track {
    ground g{6, 2, flat};
    track()
    {
        dRandSetSeed(0);
        race_tick = 0;
        race_gate_drop_tick = 0;
        statue_arrays_create();
        statue_grid_create();
        statue_grid_cells_create();
    }
    ~track()
    {
        statue_grid_cells_free();
        statue_grid_destroy();
        statue_arrays_free();
    }
};

struct bikes_holder {
    std::vector<bike *> all;
    bike *add()
    {
        bike *b = bike_create("crf450(2011)", (int)all.size(), "1", nullptr, nullptr, nullptr, nullptr);
        give_shapes(b);
        all.push_back(b);
        return b;
    }
    ~bikes_holder()
    {
        for (bike *b : all)
            bike_destroy(b);
    }
};

int owner_of(const std::vector<bike *> &bikes, dBodyID body)
{
    for (size_t i = 0; i < bikes.size(); i++)
        for (dBodyID own : bikes[i]->bodies)
            if (own == body)
                return (int)i;
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------
// Bike against bike

TEST(CollideBikes, HeadOnBumpsAt12FeetPerSecondNotAt9)
{
    struct {
        float speed;
        float bump;
    } cases[] = {{12, 192}, {9, 0}};
    for (const auto &c : cases) {
        track t;
        bikes_holder h;
        bike *a = h.add(), *b = h.add();
        place(a, 128, 0, 140, 0, 0);
        place(b, 128, 0, 134, pi, 0);  // facing a, front tyres 5.9 ft apart
        set_speed(a, c.speed);
        set_speed(b, c.speed);
        float most[2] = {0, 0};
        int met = -1;
        for (int i = 0; i < 128 && met < 0; i++) {
            race_like_tick(h.all);
            if (a->last_bike_contact_tick >= 0)
                met = i;
            most[0] = std::max(most[0], a->bump_timer);
            most[1] = std::max(most[1], b->bump_timer);
        }
        ASSERT_GE(met, 0) << c.speed;
        EXPECT_EQ(a->last_bike_contact_tick, b->last_bike_contact_tick);
        // The timer is set in the collisions and decays by one in the step.
        EXPECT_NEAR(most[0], c.bump, 1.01f) << c.speed;
        EXPECT_NEAR(most[1], c.bump, 1.01f) << c.speed;
        EXPECT_LE(a->bump_timer, 192);
        EXPECT_GE(a->bump_timer, 0);
    }
}

TEST(CollideBikes, ThreeBikesTouchingUseJointsForOnePairPerBike)
{
    track t;
    bikes_holder h;
    // Side by side, 0.9 ft apart: neighbours overlap, and the outer two
    // touch through the bars.
    for (int i = 0; i < 3; i++)
        place(h.add(), 128 + 0.9f * i, 0, 128, 0, 0);
    race_tick = 100;
    for (bike *b : h.all)
        bike_collide_terrain(b);
    int touched[3][3] = {};
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++)
            touched[i][j] = bike_collide_bikes(h.all[i], h.all[j], 0);
    EXPECT_NE(touched[0][1], 0);
    EXPECT_NE(touched[0][2], 0);
    EXPECT_NE(touched[1][2], 0);

    // Contact joints between bodies of two bikes: only the first pair.
    std::set<std::pair<int, int>> joined;
    for (int i = 0; i < 3; i++)
        for (dBodyID body : h.all[i]->bodies)
            for (int k = 0; k < dBodyGetNumJoints(body); k++) {
                dJointID j = dBodyGetJoint(body, k);
                if (dJointGetType(j) != dJointTypeContact)
                    continue;
                int o1 = owner_of(h.all, dJointGetBody(j, 0)), o2 = owner_of(h.all, dJointGetBody(j, 1));
                if (o1 >= 0 && o2 >= 0 && o1 != o2)
                    joined.insert({std::min(o1, o2), std::max(o1, o2)});
            }
    EXPECT_EQ(joined, (std::set<std::pair<int, int>>{{0, 1}}));
    for (bike *b : h.all)
        EXPECT_EQ(b->last_bike_contact_tick, 100);
    dJointGroupEmpty(bike_contacts);

    // A few whole ticks later the pack has pushed itself apart and stays sound.
    for (int i = 0; i < 64; i++)
        race_like_tick(h.all);
    for (bike *b : h.all)
        EXPECT_TRUE(bike_bodies_finite(b));
}

// ---------------------------------------------------------------------------
// Statues

TEST(CollideStatues, RiderHittingAStatueCrashesAbove20FeetPerSecond)
{
    struct {
        float speed;
        int crash;
    } cases[] = {{21, 1}, {19, 0}};
    for (const auto &c : cases) {
        track t;
        bikes_holder h;
        // A ball at head height, 6 ft ahead of the rider.
        std::string path = test_temp_dir() + "/ball.shp";
        ASSERT_TRUE(test_write_file(path, "1\n0 5.2 0 0.4 0.5 5000 250\n"));
        int index = statue_create(128, 0, 138, 0, nullptr, nullptr, nullptr);
        statue *s = statue_at(index);
        ASSERT_NE(s, nullptr);
        s->shape = shape_instance(path.c_str());
        ASSERT_NE(s->shape, nullptr);
        s->last_contact_tick = -1;
        statue_grid_rebuild();

        bike *b = h.add();
        place(b, 128, 0, 140, 0, 0);
        set_speed(b, c.speed);
        int crashed = 0;
        for (int i = 0; i < 64 && !crashed; i++) {
            race_like_tick(h.all);
            crashed = b->crash_counter > 0;
        }
        EXPECT_GE(s->last_contact_tick, 0) << c.speed;
        EXPECT_EQ(crashed, c.crash) << c.speed;
    }
}

TEST(CollideBikes, FrontWheelIntoAnotherBikesSideMarksRammerAndRammed)
{
    struct {
        float target_speed;
        float rammer, rammed;
    } cases[] = {{6, 256, -640}, {0, 0, 0}};
    for (const auto &c : cases) {
        track t;
        bikes_holder h;
        bike *a = h.add(), *b = h.add();
        // b stands across a's path 6 ft ahead, heading -x.
        place(a, 128, 0, 140, 0, 0);
        place(b, 128 - 3.5f, 0, 133.5f, pi / 2, 0);
        set_speed(a, 15);
        set_speed(b, c.target_speed);
        float most = 0, least = 0;
        int met = -1;
        for (int i = 0; i < 128 && met < 0; i++) {
            race_like_tick(h.all);
            if (a->last_bike_contact_tick >= 0)
                met = i;
            most = std::max(most, a->bump_timer);
            least = std::min(least, b->bump_timer);
        }
        ASSERT_GE(met, 0) << c.target_speed;
        EXPECT_NEAR(most, c.rammer, 1.01f) << c.target_speed;
        EXPECT_NEAR(least, c.rammed, 1.01f) << c.target_speed;
        // The rammed rider cannot crash while his timer is below 0.
        if (c.rammed < 0) {
            EXPECT_EQ(b->crash_counter, 0);
        }
    }
}
