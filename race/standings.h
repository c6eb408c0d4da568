// standings.h: the live order of the riders, the half-way and finishing
// laps of a timed race, the end of the race, the cut-track penalties, the
// final classification and the results file "@results.txt"; also whether a
// rider is out of the running.
//
// The live standings are refreshed after every gate crossing, at race start,
// after demo seeks, online every 512 ticks and when a time-trial lap ends.
// The final classification is computed once per race; the race start clears
// race_results_final (race.h) to open it again.
#pragma once

struct bike;

// One rider in an order: its slot, gates passed and the tick of the last
// gate passed (0 when none).
struct standings_entry {
    int slot;
    int gates;
    int last_tick;
};

enum { STANDINGS_MAX = 160 };

extern standings_entry standings[STANDINGS_MAX];       // live order, entry 0 the leader
extern int standings_count;                           // live entries (the camera steps through them)
extern standings_entry standings_final[STANDINGS_MAX]; // final classification, penalties applied

// Off-course test: seconds of grace after a gate, and how many of the
// leader's split times a rider may take (the server can change both).
extern float race_off_course_bias;  // 10
extern float race_off_course_scale; // 1.5

// Refreshes the live standings; when the race is over computes the final
// classification, writes "@results.txt" and lets the points series record
// the result. Does nothing once the results are final.
void standings_update();
// More gates first, then the earlier last-gate tick, then the lower slot;
// negative when a sorts first.
int standings_compare(const standings_entry *a, const standings_entry *b);
// Average ticks the riders of the live standings needed from gate entry
// start to gate entry end (start may be -1: from the race load); 7680 (60 s)
// when nobody qualifies.
int standings_expected_stretch_time(int start, int end);
// The bike's cut-track penalty in ticks: for every run of skipped gates, how
// much faster than the field's time (plus one second) it rode that stretch.
int standings_cut_penalty(const bike *b);
// 1 when the rider is out of the running (finished, or far behind the
// leader's pace since its last gate), else 0.
int race_rider_off_course(bike *b);
