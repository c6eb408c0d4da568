// shape.h: collision shapes made of spheres (".shp" files), their cache and
// per-object copies, and the sphere contacts against the terrain, other
// spheres, shapes and tyres. Contacts become ODE contact joints in
// bike_contacts or penalty forces; ODE's own collision detection is unused.
#pragma once

#include <ode/ode.h>

#include "world/bike.h"

struct file_stream;
struct terrain;

struct shape_sphere {
    float centre[3];
    float radius;
    float friction;
    float stiffness;  // lbf/ft
    float damping;    // lbf s/ft
};

// One allocation: this header, then the sphere array, then the name. In a
// cached shape the centres are in the shape's own coordinates; in a copy the
// array is working storage that every collision call overwrites with the
// world positions of the base shape's centres.
struct shape {
    const char *name;
    int count;
    shape_sphere *spheres;
    shape *base;         // the cached shape this is a copy of; null for a cached shape
    float bound_radius;  // max over the spheres of |centre| + radius
    // A copy's centres are world positions for this pose (position, then
    // the row-major rotation) while posed is set: placing it again at the
    // same pose changes nothing, so it is skipped.
    int posed;
    float pose[12];
};

enum {
    SHAPE_MAX_SPHERES = 4096,  // larger counts are refused as malformed
};

// Surface modes of the contact joints (the same bits as ODE's named flags).
constexpr int shape_contact_mode =
    dContactApprox1_1 | dContactApprox1_2 | dContactSoftCFM | dContactSoftERP;
constexpr int shape_contact_mode_dir = shape_contact_mode | dContactMu2 | dContactFDir1;
static_assert(shape_contact_mode == 0x3018 && shape_contact_mode_dir == 0x301b);

// Sphere-pair modes.
enum { SHAPE_TEST_ONLY = -1, SHAPE_CONTACT_JOINT = 0, SHAPE_PENALTY = 1 };

// The cached shape for a data name, loaded and cached on first request;
// null when the file is missing or malformed (nothing is cached then).
shape *shape_load(const char *name);
// A private copy of the cached shape (freed by its owner with free()).
shape *shape_instance(const char *name);
// A private copy of the given shape, which must outlive it.
shape *shape_copy(shape *base);
// Reads one shape from an open stream without caching it (heap block).
shape *shape_read(file_stream *stream, const char *name);

const char *shape_name(const shape *s);
float shape_bound_radius(const shape *s);

// Sphere against one triangle (corners in order); the result is the depth,
// > 0 on contact, with the contact point and unit normal written.
float sphere_triangle_test(float point[3], float normal[3], const float centre[3], float radius,
                           const float triangle[3][3]);

// Sphere against the terrain's triangles under it: 1 on contact.
int sphere_terrain_test(const terrain *t, const float centre[3], float radius, float point[3],
                        float normal[3], float *depth);
// As the test, and on contact a joint between body and the world (kp 2500,
// kd 250); a null body only tests.
int sphere_terrain_contact(const terrain *t, const float centre[3], float radius, float friction,
                           dBodyID body);
// As above with a second friction along normal x direction when that is not 0.
int sphere_terrain_contact_dir(const terrain *t, const float centre[3], float radius,
                               float friction, float friction2, const float direction[3],
                               dBodyID body);

// Two spheres; bodies may be null (the world). mode: SHAPE_TEST_ONLY, a
// contact joint (SHAPE_CONTACT_JOINT) or penalty forces (any other value).
int sphere_sphere_contact(const shape_sphere *s1, dBodyID b1, const shape_sphere *s2, dBodyID b2,
                          int mode, wheel_contact *out);

// Positions are float[3]; rotations row-major float[9] (ODE's rotation in
// floats). The shapes given must be copies (shape_instance).
int shape_shape_collide(shape *s1, dBodyID b1, const float p1[3], const float r1[9], shape *s2,
                        dBodyID b2, const float p2[3], const float r2[9], int mode);
int shape_wheel_collide(shape *s, dBodyID body, const float position[3], const float rotation[9],
                        wheel *w, int mode);
int shape_terrain_collide(shape *s, dBodyID body, const float position[3],
                          const float rotation[9], const terrain *t);
