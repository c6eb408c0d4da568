// tire.h: the tyre against the ground. A tyre is a torus (a ring of radius R
// about the axle through the wheel centre, with a tube of section radius r);
// the ground is the height grid's triangle mesh. The torus tests find how
// deep a tyre reaches into one triangle; the terrain search keeps the deepest
// triangle under a wheel, and the contact turns it into the wheel's one soft
// contact joint of the tick, with the tile's friction and rolling resistance.
#pragma once

#include "world/bike.h"

struct terrain;

// Ring centre O, axle direction A (any non-zero length), ring radius R,
// section radius r and a triangle whose (V1 - V0) x (V2 - V0) points up.
// The result is the depth (> 0 on penetration) with the contact point and a
// normal pointing out of the ground (not necessarily of unit length).
// Everything is computed in single precision.
float torus_triangle_test(float point[3], float normal[3], const float O[3], const float A[3],
                          float R, float r, const float triangle[3][3]);
// The same, face contacts only (no edge or vertex contact: depth 0).
float torus_triangle_test_quick(float point[3], float normal[3], const float O[3],
                                const float A[3], float R, float r, const float triangle[3][3]);
// The smallest distance between the ring circle and the triangle's edges and
// vertices, with the point and normal of that contact. N is the face normal.
float torus_edge_test(float point[3], float normal[3], const float O[3], const float A[3], float R,
                      float r, const float triangle[3][3], const float N[3]);
// The point of the ring circle nearest to P.
void ring_closest_point(float out[3], const float O[3], const float A[3], float R,
                        const float P[3]);
// The line P0 + t D against the plane through Q0 with normal N: 1 with the
// intersection, 0 (out = P0) when the line is parallel to the plane.
int line_plane_intersect(float out[3], const float P0[3], const float D[3], const float Q0[3],
                         const float N[3]);

// The deepest contact of the wheel's tyre with the terrain triangles under
// it: 1 with point, unit normal and depth, 0 when none is penetrated.
int tire_terrain_test(const terrain *t, const wheel *w, float point[3], float normal[3],
                      float *depth);
// The same with face contacts only (the roost emitter's cheap test).
int tire_terrain_test_quick(const terrain *t, const wheel *w, float point[3], float normal[3],
                            float *depth);

// The wheel's contact of this tick: writes the wheel's contact state, makes
// one contact joint in bike_contacts with the tile's friction (times
// friction_scale) and adds the tile's rolling resistance. 1 on contact.
int wheel_terrain_contact(const terrain *t, wheel *w, float friction_scale);

// The tile friction coefficient at squared speed q and the rolling
// resistance pair at plain speed w, as the contact reads them.
float tire_tile_friction(const terrain *t, int tile, float q);
// The tile-map index under a ground point (0 without a tile map).
int tire_tile_at(const terrain *t, const float point[3]);
void tire_tile_roll_resist(const terrain *t, int tile, float w, float out[2]);
