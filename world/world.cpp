// world.cpp: the simulation clock and the finish test hook.
#include "world/world.h"

int world_tick;
int world_gate_drop_tick;
int (*world_bike_finished)(bike *b);
void (*world_target_point)(bike *b, float out[3], int depth);
