// world.h: the simulation clock that everything in the world reads, and
// the finish test the world asks of whoever runs the race.
#pragma once

struct bike;

// Ticks since the race load (38400 at a time trial's start): the race step
// advances it once per tick. The race knows it as race_tick.
extern int world_tick;
// The tick at which the starting gate drops (race_gate_drop_tick).
extern int world_gate_drop_tick;

// 1 when the bike has finished the race; set by the race. While null no
// bike counts as finished.
extern int (*world_bike_finished)(bike *b);
// The computer riders' point to steer toward (set by the race; the dab's
// pivot of a stopped rider turns toward it).
extern void (*world_target_point)(bike *b, float out[3], int depth);
