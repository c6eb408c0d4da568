// ride_support.cpp: generated ground and bike set-up for the riding tests.
#include "support/ride_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "assets/file.h"
#include "race/progress.h"
#include "race/race.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/gate.h"
#include "world/shape.h"
#include "world/terrain.h"
#include "world/tileinfo.h"

namespace ride {

// Gives riding tests a world made in memory: a height grid set into the global track terrain,
// collision shapes built from balls, and a scripted rider. A ground must outlive all use of the
// terrain, which keeps bare pointers into its vectors, so one ground is in force at a time. A bike
// gets its shapes, is posed by place, then set moving by set_speed, which reads the axes that
// place left. The rider functions only set controls, so call them again as the race moves on.
ground::ground(int level, float spacing, float (*h)(float, float))
{
    terrain &t = track_terrain_data;
    // A tile spans two by two height cells: level 1 gives 2 tiles and 4 cells a side, hence 5
    // heights. With spacing 2 the tile size is 4 and the extent 8.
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

ground::~ground()
{
    // The vectors are freed right after this body, so the terrain has to let go of them first.
    track_terrain_data.heights = nullptr;
    track_terrain_data.tilemap = nullptr;
    track_terrain_data.side = 0;
}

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

// Only the body position is subtracted, with no turn, so the body's axes must be parallel to the
// bike's. A ball at height 2.9 on a body at height 2.5 gets local height 0.4.
shape *part_shape(const char *name, const std::vector<std::vector<float>> &world_balls,
                  const float body[3], float friction, float k, float c)
{
    std::vector<std::vector<float>> local;
    for (auto b : world_balls)
        local.push_back({b[0] - body[0], b[1] - body[1], b[2] - body[2], b[3]});
    return shape_from_text(name, shape_text(local, friction, k, c));
}

shape *shape_from_text(const char *name, const std::string &text)
{
    // Reachable to the end, like the shape cache.
    static std::vector<shape *> *bases = new std::vector<shape *>;
    file_stream *f = file_open_memory(text.data(), text.size(), 0);
    shape *base = f ? shape_read(f, name) : nullptr;
    file_close(f);
    if (!base)
        return nullptr;
    bases->push_back(base);
    return shape_copy(base);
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
        // Eight balls stand 45 degrees apart in the plane x = 0, since the axle is the x axis: i =
        // 0 lies at (0, 0, R), i = 2 at (0, R, 0).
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
    // This product applies the roll first, so the bike leans about its own long axis whatever its
    // heading.
    dMultiply0(r, ry, rz, 3, 3, 3);
    for (dBodyID body : b->bodies) {
        const dReal *p = dBodyGetPosition(body);
        dVector3 q;
        // Positions turn about the world origin, so the bike must still stand where it was built;
        // a second place would swing the first offset too. With yaw pi / 2 and no roll, a body at
        // (0, 0, 2) goes to (2, 0, 0) before the offset.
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
        // Rolling without slip needs the tread to stand still at the ground. Forward is -z, so the
        // turn about +x is negative: 30 ft/s on a 1 ft radius gives -30 rad/s.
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
    return (float)maths_length(v);
}

void to_next_checkpoint(bike *b)
{
    // With no checkpoint to aim for, the controls keep their last values.
    int index = race_gate_checkpoint(race_gate_count(b));
    if (index < 0)
        return;
    const timing_gate &g = gate_checkpoints[index];
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    const dReal *R = dBodyGetRotation(b->bodies[BIKE_BODY_FRAME]);
    double tx = g.centre[0] + 15 * g.direction[0] - p[0], tz = g.centre[2] + 15 * g.direction[2] - p[2];
    double fx = -R[2], fz = -R[10];
    // The signed angle between heading and target in the ground plane. Facing -z with the target
    // at (1, -1), the cross term is -1 and the dot term 1, so err is -0.785 and the steering, 1.18
    // before the clamp, is full toward +x.
    double err = std::atan2(fz * tx - fx * tz, fx * tx + fz * tz);
    const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
    double speed = std::sqrt(v[0] * v[0] + v[2] * v[2]);
    double wanted = std::fabs(err) > 0.5 ? 18 : 30;
    bike_set_steering(b, (float)std::clamp(-1.5 * err, -1.0, 1.0));
    // Wanting 30, a speed of 25 gives throttle 0.75. The brake starts 3 ft/s above the wanted
    // speed, so the two never act together and the bike coasts in between.
    bike_set_throttle(b, (float)std::clamp(0.15 * (wanted - speed), 0.0, 1.0));
    float brake = (float)std::clamp(0.1 * (speed - wanted - 3), 0.0, 1.0);
    bike_set_front_brake(b, brake);
    bike_set_rear_brake(b, brake);
    bike_set_clutch(b, 1);
}

void to_next_checkpoint_after_the_drop(bike *b)
{
    // The drop tick itself still counts as waiting. Steering and clutch are left as they were.
    if (race_tick <= race_gate_drop_tick) {
        bike_set_throttle(b, 0);
        bike_set_front_brake(b, 1);
        bike_set_rear_brake(b, 1);
        return;
    }
    to_next_checkpoint(b);
}

} // namespace ride
