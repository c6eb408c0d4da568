// history.h: the frame history of remote riders. Every rider slot keeps the
// last 128 packed frames (format 5) received for it, each with the server
// tick it belongs to, so that remote riders can be shown at a fixed delay,
// moved ahead by dead reckoning, and recorded into online demos.
//
// The network client appends (every received state, and this client's own
// bike every tick) and resets the rings when a connection starts or ends and
// when the server announces a new track; the race step and the online demo
// recorder look frames up.
#pragma once

#include <cstdint>

#include "world/bike_frame.h"

enum {
    HISTORY_SLOTS = 160,
    HISTORY_LENGTH = 128,          // entries per slot
    HISTORY_REPLAY_DELAY = 127,    // ticks a watching client stays behind
    HISTORY_EXTRAPOLATE_MAX = 64,  // most ticks of dead reckoning
};

// The rings: frames, their ticks (-1 = empty) and the newest index per slot.
extern uint8_t history_frames[HISTORY_SLOTS][HISTORY_LENGTH][BIKE_FRAME_BYTES];
extern int history_ticks[HISTORY_SLOTS][HISTORY_LENGTH];
extern int history_newest[HISTORY_SLOTS];

// Empties every slot's ring (newest index 0, every tick -1).
void history_reset();

// Stores a frame with its tick as the slot's newest entry, overwriting the
// oldest when the ring is full. 1 when stored; 0 (the ring unchanged) for a
// slot outside 0..159, a negative tick, or a tick not newer than the slot's
// newest (a duplicate or a late, out-of-order state).
int history_append(int slot, int tick, const uint8_t frame[BIKE_FRAME_BYTES]);

// The tick of the slot's newest entry; -1 when the ring is empty or the slot
// is outside 0..159.
int history_newest_tick(int slot);

// Writes the slot's frame at tick T: a stored entry, the interpolation of
// the two entries around T, the newest entry when T is newer than all of
// them, or the slot's bike's current state when T is older than all (39
// zero bytes without a bike or for a slot outside 0..159).
void history_frame_at_tick(int slot, uint8_t out[BIKE_FRAME_BYTES], int T);

// The frame between a and b at weight t (0 gives a, 1 gives b; t outside
// 0..1 is clamped, not a number counts as 0). out may be a or b.
void history_lerp_frames(uint8_t out[BIKE_FRAME_BYTES], const uint8_t a[BIKE_FRAME_BYTES],
                         const uint8_t b[BIKE_FRAME_BYTES], double t);

// A watching client's remote rider: poses the slot's bike from its frame at
// tick - HISTORY_REPLAY_DELAY, with velocities from a one-tick difference.
// 0 when the slot has no bike.
int history_replay(int slot, int tick);

// A racing client's remote rider: with n = tick - newest_tick (the tick of
// the slot's newest received state), moves the bike min(n, 64) ticks ahead
// of its last pose when n > 0. 0 when the slot has no bike.
int history_extrapolate(int slot, int tick, int newest_tick);
