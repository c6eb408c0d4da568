// series.h: points series - championships of a fixed field of computer
// riders over a list of events, read from ".series" files, with the
// finishing positions of every completed event kept in a standings file
// beside each series file.
//
// The series are loaded once at start-up. The menus pick a series, start its
// next event and mark it entered; when that race ends (its results become
// final, or the next race start tears it down first) the finishing order of
// the series riders is stored, the round rankings follow and the standings
// file is replaced whole.
#pragma once

struct file_stream;

enum {
    SERIES_RIDERS = 160,       // table sizes: opponents plus the player
    SERIES_TABLE_READ = 40,    // points entries read per table; the rest are 0
    SERIES_MAX_OPPONENTS = 159,
    SERIES_MAX_EVENTS = 1000,  // more is taken for a broken file
    SERIES_MAX_NUMBER = 9999999, // race numbers 0..this (seven digits, as on a plate)
    SERIES_NOVICE = 0,
    SERIES_AMATEUR = 1,
    SERIES_EXPERT = 2,
};

struct series_event {
    const char *title;  // interned
    int track;          // index into track_choice_dirs
    int minutes;        // time limit; 0 none
    int laps;           // laps after the time limit, or the whole race
    int event_points[SERIES_RIDERS];   // by finishing position, winner first
    int round_points[SERIES_RIDERS];   // by round position; a non-zero first entry closes a round
    int positions[SERIES_RIDERS];      // 0-based finish of each series rider (opponents, then the player)
    int round_positions[SERIES_RIDERS]; // 0-based rank in the round this event closes
};

struct series {
    const char *title;     // interned
    char *standings_path;  // "@" + file name + "_standings"
    int event_count;
    series_event *events;  // event_count records, owned
    int completed;         // events with stored results
    int robot_skill;       // SERIES_NOVICE .. SERIES_EXPERT
    int opponent_count;    // N, 0..159
    int opponent_numbers[SERIES_RIDERS];
};

extern series *series_list;
extern int series_count;
// The series whose next event is being raced for points, and that event's
// index; -1 when none. The result counts only while the event index equals
// the series' completed count.
extern int series_entered;
extern int series_event_entered;
// The title of the event being raced for points (the race's start caption
// names it), or null.
const char *series_entered_event_title();

// Loads every data file whose name ends in ".series" (in the order of the
// data-name list), with its standings; a file with errors is dropped with a
// log line. Frees any series loaded before. Returns 1.
int series_load_all();
// Frees every series (tests, reloads).
void series_free_all();

// Reads one series file from a stream into out (whose old contents are
// ignored); name is the file's data name without '@' (for the standings path
// and the log). 1 when the file is whole; 0 with nothing to free otherwise,
// and *why tells what was wrong.
int series_parse(file_stream *stream, const char *name, series *out, const char **why);
// Reads the stored positions: one line of N + 1 one-based positions per
// completed event. A line with more or fewer numbers, a position outside
// 1..N+1, or a place other than the last given twice, ends the reading. Sets completed and recomputes the round positions.
void series_read_standings(series *s, file_stream *stream);
// Frees what a parsed series owns.
void series_free(series *s);

// Running sums of event points over the completed events, with a ranking at
// the end of every round (ties: the better finish in the closing event, then
// the lower index).
void series_compute_rounds(series *s);
// The ticks of an event's time limit, minutes x 60 x 128 clamped to 0..INT_MAX.
int series_event_ticks(const series_event *e);

// One rider of a finishing order, for series_record_order.
struct series_finisher {
    const char *number;  // race number
    int local;           // the local player
    int counts;          // a local rider only: 1 when its place counts
};
// Stores the finishing order of the next event of s (completed + 1 events
// afterwards), recomputes the rounds and replaces the standings file. The
// local rider takes the next place only when it counts; an opponent takes
// the next place when its number matches; everyone else is last (N).
void series_record_order(series *s, const series_finisher *order, int count);
// Replaces the standings file of s with the positions of its completed
// events. 1 when written.
int series_write_standings(const series *s);

// Records the series race that is ending, if one was entered: from the
// final results when they are final, else from the live order with the
// player last unless it finished without a cut-track penalty. Called by the
// race start before the teardown and by the standings when the results
// become final.
void series_record_result();
