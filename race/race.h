// race.h: the rider slots, the race globals every part of the race reads,
// the computer-rider roster, the race start and the race step.
//
// A slot (0..159, 160 = none) holds at most one bike and names who drives
// it. Bikes are created and destroyed only by the race start, the time-trial
// restart and the time-trial lap logic of the race step. Slot 0 is the local
// player offline.
#pragma once

struct bike;

enum {
    RACE_SLOTS = 160,
    RACE_NO_SLOT = 160,
    RACE_ROSTER_SIZE = 80,
    RACE_NOT_FIXED = 1000000, // a lap number not yet fixed
};

enum controller_kind {
    CONTROLLER_LOCAL = 0,  // the local player's controls
    CONTROLLER_FRAMES = 1, // packed frames from the network, a demo or a ghost
    CONTROLLER_ROBOT = 2,  // the computer-rider driver
};

// Lineup kinds (one int per slot).
enum {
    LINEUP_EMPTY = 0,    // during demo playback: the next recorded rider
    LINEUP_HUMAN = 1,    // the local player (only the first one counts)
    LINEUP_ROBOT = 2,    // the next rider of the shuffled roster
    LINEUP_ROBOT_2T = 3, // a roster rider on a two-stroke ("125")
    LINEUP_ROBOT_4T = 4, // a roster rider on a four-stroke ("250")
    LINEUP_REMOTE = 5,   // an online remote rider
    LINEUP_NUMBER = 1000 // 1000 + n: the roster rider with race number n
};

extern bike *race_slot_bike[RACE_SLOTS];
extern int race_slot_controller[RACE_SLOTS];

// Race globals, all reset by race_start.
// The race's names for the world clock (world_tick, world_gate_drop_tick):
// the race step advances it and everything in the world reads it.
extern int &race_tick;           // ticks since the race load (38400 at a time trial's start)
extern int &race_gate_drop_tick; // tick at which the starting gate drops
extern int race_flagger_delay;  // 5 s in ticks
extern int race_duration;       // time limit in ticks, 0 = laps only
extern int race_laps;           // laps after the time limit, or the whole race
extern int race_half_lap, race_finish_lap; // RACE_NOT_FIXED until fixed
extern int race_time_trial;
extern int race_best_lap_ticks, race_last_lap_ticks; // 0 = none
extern float race_start_position[3]; // where the local rider was placed
extern int race_false_start_hold;    // ticks
extern int race_results_final;
extern int app_camera_slot; // the slot the camera and HUD follow

// Frees the racing-line library, then unloads the track (restarts and
// shutdown).
void race_unload_track();

// The starting gate's fall angle per gate slot: 1 standing .. 0 down.
extern float startgate_fall_angle[160];

// One row of the built-in roster: race number, personality, bike model, then
// riding gear, helmet, bike and wheel graphics (null = the default).
struct race_roster_row {
    const char *number;
    const char *personality;
    const char *bike;
    const char *rider_texture;
    const char *head_texture;
    const char *bike_texture;
    const char *wheel_texture;
};
extern const race_roster_row race_roster[RACE_ROSTER_SIZE];
// The roster order of the race in progress: shuffled rows, taken in order.
extern int race_roster_order[RACE_ROSTER_SIZE];

// The current model name for an old one ("crf250" -> "crf250(2008)" and so
// on); any other name is returned as it is.
const char *race_bike_alias(const char *name);

// What the race start takes from the shell. The hooks may be null.
extern int race_practice;                          // --practice: computer riders use "tester"
extern int race_force_reload;                      // the console asked for a track reload
extern float race_freecam_pos[3];                  // the free camera's start, set by the race start

// Starts a race: lineup of 160 kinds (null: a time trial), demo playback and
// recording flags, time limit in ticks (0 none), laps, robot skill 0..2 and
// the demo file to play (null when none). 1 when the race stands on a track;
// 0 when the track could not be loaded (then there is no track and no bike).
int race_start(const int *lineup, int play_demo, int record_demo, int duration_ticks, int laps,
               int robot_skill, const char *demo_path);
// Ends one time-trial attempt and puts slot 0 back on the track.
void race_time_trial_restart();
// Frees every slot's bike (shutdown, a failed start).
void race_free_bikes();
// Frees slot s's bike and its engine sound; the slot becomes driven by
// frames.
void race_free_slot(int s);

// The engine sound of a slot (present.slot_sound) is told of the bike right
// after the race makes it (a time-trial ghost too), and of null before the
// slot's bike is freed.

// The start point of slot m offline: (x, z) and heading angle a.
void race_slot_start_point(int m, float *x, float *z, float *a);
// Drops the bike at (x, z) turned by a: from the terrain height under it
// upward in steps of 0.25 ft until it touches nothing.
void race_drop_bike(bike *b, float x, float z, float a);

// One fixed tick of the whole race.
void race_step();

// Per-step time of the race step (steady clock, nanoseconds), summed over
// the ticks since the last clear; for the benchmark.
enum {
    RACE_STEP_PART_COLLIDE,
    RACE_STEP_PART_ROOST,
    RACE_STEP_PART_WORLD,
    RACE_STEP_PART_RIDERS,
    RACE_STEP_PART_GATES,
    RACE_STEP_PART_REST,
    RACE_STEP_PART_CONTACTS, // the emptying of the contact group after the world step
    RACE_STEP_PARTS
};
extern int race_step_timing;  // 0: no timing (the default)
extern long long race_step_part_ns[RACE_STEP_PARTS];
