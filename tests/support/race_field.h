// race_field.h: a headless race of computer riders on the loaded data, with
// the figures that judge how a field of them rides.
//
// The race is ridden through race_start and race_step, as the game rides it;
// the caller has set up the physics, the statue grid, the data folders and
// present.track_setting. One race at a time: race state is module state.
#pragma once

#include <cstdio>
#include <vector>

struct bike;

struct race_field_figures {
    int robots = 0, finished = 0, crashes = 0, laps = 0;
    std::vector<double> clean_laps; // laps after the first without a crash, seconds
    std::vector<double> lap_times;  // every lap after the first, seconds
    double chain = 0;               // the planned normal lap of plan type 0, seconds
    double winner_total = 0;        // the first finisher's race time, seconds (0: none)
    double slowest_total = 0;       // the last finisher's race time, seconds
    double longest_stuck = 0;       // the longest time any robot went without progress, seconds
    int longest_stuck_slot = -1;
    double longest_stuck_up = 0;    // the same, not counting the time robots lay crashed
    int set_backs = 0;              // times robots were set back on their last gate
    std::vector<std::vector<int>> gate_ticks; // per robot, slot order
};

struct race_field_options {
    int skill = 0;      // robot skill of the race start (the line library)
    int robots = 8;
    int laps = 5;
    int learn = 0;      // lines_learn during the race
    int seed_tick = 0;  // race_tick before the start: the roster order and the drop
    int spread = 1;     // 1: every third starting-gate slot, 0: the first slots
    FILE *crash_log = nullptr; // one line per crash, and every 2 s of a robot stuck for 10 s, when set
};

// The planned normal lap of plan type t: the recorded section times of the
// chosen lines, seconds.
double race_field_chain_seconds(int t);

// Rides one race until every robot finished or a generous time passed.
// 0 when the race could not start.
int race_field_ride(const race_field_options &o, race_field_figures *f);

// The median of the values, 0 when there are none.
double race_field_median(std::vector<double> v);
