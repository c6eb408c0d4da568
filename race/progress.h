// progress.h: each bike's progress through the gate sequence of the loaded
// track - the crossing of the next checkpoints every tick, the tick of every
// crossing, laps completed, lap times and the finish.
//
// Gate n of the race is sequence entry n when n < G0 (the first lap's gate
// count), else entry G0 + (n - G0) mod GL (GL: a later lap's count). A
// lap-line entry is the last gate of the first lap or of any later lap; it
// can never be skipped. The progress lives in the bike record
// (bike::progress, with bike::down as the down flag) and is read and written
// only here.
#pragma once

struct bike;

// Tick at which entry n was passed; -1 when n lies outside the recorded
// ticks or the entry was skipped.
int race_gate_tick(const bike *b, int n);
// Gates passed: the index of the next gate to pass.
int race_gate_count(const bike *b);
// Stores the tick of entry n, growing the array first (new entries -1);
// nothing is stored when n < 0 or the array cannot grow.
void race_gate_record(bike *b, int n, int tick);
// Gates passed = n; the ticks are cut to at most n entries; a count below the
// old one clears the finished flag; the down flag is cleared.
void race_gate_reset(bike *b, int n);
// Laps completed (0 without timing gates).
int race_lap_and_gate(const bike *b);
// Gates passed within the lap being ridden (the lap line counts as the first
// gate of the new lap); 0 without timing gates.
int race_gate_in_lap(const bike *b);
// Seconds taken by lap L (1 = the first lap, timed from the gate drop;
// L < 0: the last completed lap); 0 when unknown.
float race_lap_time(const bike *b, int lap);
// 1 when the bike has finished (latching the flag), else 0.
int race_check_finished(bike *b);
// The per-tick crossing step of one bike.
void race_progress_step(bike *b);

// Sequence arithmetic of the loaded track.
// The checkpoint index of race gate n, -1 without timing gates.
int race_gate_checkpoint(int n);
// 1 when entry n is the last gate of a lap.
int race_gate_is_lap_line(int n);
// Laps completed for a gate count c.
int race_laps_for_count(int c);
// Index of the last gate of lap L (L >= 1).
int race_lap_end_index(int lap);

// The live leader: most gates passed, then the earliest tick of the last
// gate, then the lowest slot; null when no slot has a bike.
bike *race_leader();
