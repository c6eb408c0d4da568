// fuzz_ride.h: what the game does with a fuzzed ground or shape: a bike
// from the built game data dropped onto the track terrain and ridden for a
// few ticks as the race step rides it. A body that stops being a finite
// number (or an abort inside the physics) is a crash the fuzzer reports.
#pragma once

#include <ode/ode.h>

#include <cstdlib>
#include <string>

#include "assets/path.h"
#include "platform/maths.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/world.h"

// Data folders for a fuzz target: the built game data (KV_BUILD_DIR, where
// "zzzz.saf" is generated) as the game folder, and a home folder under the
// target's own temporary root, so names in the input find real models,
// shapes and textures and nothing is ever written into the build.
static inline void fuzz_use_game_data(const std::string &root)
{
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    setenv("KV_HOME", KV_BUILD_DIR, 1);
    path_reset();
}

// The physics world, made once for the whole run.
static inline int fuzz_physics_ready()
{
    static int ready = bike_physics_init();
    return ready;
}

// The bike at its rest pose moved by (x, y, z), every body moving along -z
// at the given speed and the engine at full throttle.
static inline void fuzz_ride_place(bike *b, float x, float y, float z, float speed)
{
    bike_reset(b);
    for (dBodyID body : b->bodies) {
        const dReal *p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + x, p[1] + y, p[2] + z);
        dBodySetLinearVel(body, 0, 0, -speed);
        dBodySetAngularVel(body, 0, 0, 0);
    }
    bike_set_throttle(b, 1);
}

// Rides the bike for some ticks: its collisions (the statues' too when
// asked), the world step, the emptying of the contact group, the bike step.
static inline void fuzz_ride_ticks(bike *b, int ticks, int with_statues)
{
    for (int i = 0; i < ticks; i++) {
        if (with_statues)
            statue_grid_collide_bike(b);
        else
            bike_collide_terrain(b);
        dWorldStep(bike_world, maths_tick_seconds);
        dJointGroupEmpty(bike_contacts);
        if (!bike_bodies_finite(b))
            abort();
        bike_step(b, 1);
        world_tick++;
    }
}
