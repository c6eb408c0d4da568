// crash.h: crashes and rider tethers. A thrown rider is a free body held to
// the bike by soft tethers, with two loose foot points, until he has lain
// still long enough to be pulled back onto the seat.
#pragma once

#include <ode/ode.h>

#include "world/bike.h"

void bike_start_crash(bike *b);
void bike_rider_impact_step(bike *b);
// A contact joint drawing B's point b toward A's point a once they are more
// than D apart (a and b in their bodies' coordinates).
void bike_soft_tether(dBodyID A, const float a[3], dBodyID B, const float b[3], float D);
void bike_rider_reattach_step(bike *b);
void rider_loose_points_step(bike *b);
void rider_point_rope_constraint(dBodyID body, const float anchor[3], float L, float point[3],
                                 float velocity[3]);
void rider_point_plane_constraint(dBodyID body, const float Q[3], const float n[3], float point[3],
                                  float velocity[3]);
