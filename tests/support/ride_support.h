// ride_support.h: generated ground and bike set-up for the riding tests.
//
// The track terrain as a generated grid, generic collision shapes for every
// part, and helpers that pose a bike and set it moving.
#pragma once

#include <ode/ode.h>

#include <string>
#include <vector>

#include "platform/maths.h"

struct bike;
struct shape;

namespace ride {

constexpr double tick = maths_tick_seconds;
constexpr float pi = 3.14159265f;

// The track terrain as a generated grid: level L, spacing s, height h(x, z).
struct ground {
    std::vector<float> heights;
    std::vector<unsigned char> tiles;
    ground(int level, float spacing, float (*h)(float, float));
    ~ground();
};

float flat(float, float);

// The text of a ".shp" file holding the balls {x, y, z, radius}.
std::string shape_text(const std::vector<std::vector<float>> &balls, float friction, float k, float c);
// A private copy of the shape the text of a ".shp" file describes, read
// from memory (the program reads shape files by data name only); its base
// stays for the rest of the run, as a cached shape does. Null when the text
// is malformed.
shape *shape_from_text(const char *name, const std::string &text);
// A shape from balls given in bike coordinates, relative to a body at body.
shape *part_shape(const char *name, const std::vector<std::vector<float>> &world_balls, const float body[3],
                  float friction, float k, float c);
// Generic shapes for every part of the bike.
void give_shapes(bike *b);
// A bike at rest pose turned by yaw (about y) after a roll (about the
// bike's z axis, positive = top to the left), then moved by (x, y, z).
void place(bike *b, float x, float y, float z, float yaw, float roll);
// Every body moving along the heading at speed v, the wheels rolling.
void set_speed(bike *b, float v);
float speed(dBodyID body);

// A scripted rider for races on a track: toward the next checkpoint of the
// bike's gate sequence, aiming 15 ft past its centre along the gate so the
// wheels cross its plane near the middle, at about 30 ft/s (18 ft/s while
// the heading is more than half a radian off), with the clutch in.
void to_next_checkpoint(bike *b);
// The same, holding the brakes with the throttle shut until the gate drops.
void to_next_checkpoint_after_the_drop(bike *b);

} // namespace ride
