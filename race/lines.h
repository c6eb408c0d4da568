// lines.h: the computer riders' racing-line library of the loaded track, its
// line sections and the lines files ("lines_novice", "lines_amateur",
// "lines_expert") that keep it between runs.
#pragma once

struct file_stream;

enum {
    LINES_SLOTS = 45,              // candidate lines per section
    LINES_TIME_NONE = 1000000,     // initial recorded and best times, ticks
    LINES_PICKED_NONE = -1000000,  // last-picked tick of a slot after race start
    LINES_MAX_POINTS = 4096,       // points per line accepted from a file (17 min)
    LINES_MAX_FILE_SLOTS = 4096,   // line records per section accepted from a file
    LINES_SUM_LIMIT = 100000000,   // upper bound of the time sums
    LINES_COUNT_LIMIT = 65535,     // upper bound of passes and crashes
    LINES_T5 = 640,                // 5 s in ticks
};

// One point of a line, taken every 32 ticks: frame body position (feet),
// speed (ft/s, negative when neither wheel touched the ground) and lean
// angle (radians).
struct lines_point {
    float x, y, z, speed, lean;
};

// One library entry; count 0 = empty. Times are in ticks.
struct lines_slot {
    lines_point *points; // owned by the slot
    int count;
    int recorded_time1, recorded_time2; // of the recording rider: own section, and with the next
    int passes;                         // clean passes by computer riders
    int best_time1, best_time2;
    int sum_time1, sum_time2;
    int crashes;
    int last_picked; // tick a robot last picked this line
    int id;          // from lines_load_seq; 0 = none
};

// (first-lap + normal-lap sections) x LINES_SLOTS slots, section-major; null
// when the track has no line sections.
extern lines_slot *lines_library;
extern int lines_section_count; // sections of lines_library
// Three arrays (plan types 0, 1, 2) of lines_section_count chosen line ids.
extern int *lines_chosen;
extern int lines_load_seq;     // ids handed out so far
extern int lines_loaded_skill; // 0..2: the skill whose library is in memory; -1 none
extern int lines_learn;        // 1: the library is written back to its file
extern const char *const lines_file_names[3];

// Allocates the library and lines_chosen for first + lap sections (both > 0),
// every slot at its initial values, and resets lines_load_seq to 0. Frees an
// older library first.
void lines_alloc(int first_sections, int lap_sections);
// Frees the library and lines_chosen (track unload).
void lines_free();
// Frees a slot's points and puts its statistics back to the initial values.
void lines_slot_clear(lines_slot *slot);
// Empties every slot of the library.
void lines_clear_library();
// Sets every slot's last-picked tick to LINES_PICKED_NONE.
void lines_reset_picked();
// The slots of library section s (0 <= s < lines_section_count).
lines_slot *lines_section_slots(int s);

// Reads one line record (nine numbers, then its points) into slot, or reads
// and drops it when slot is null. 1 when the whole record was read; 0 on a
// malformed or cut-short record (the slot is then left empty).
int lines_read_line(file_stream *stream, lines_slot *slot);
// Reads a lines file from an open stream into the emptied library. 1 when
// the header matched and every section was read; 0 otherwise (what was read
// stays).
int lines_read_stream(file_stream *stream);
// Empties the library and reads "@" + track + "/" + name; 1 when it was read
// whole.
int lines_read_library(const char *name);
// Writes the library to "@" + track + "/" + name when learning is on; 1 when
// written, 0 when not (learning off, no library or no track, or the file
// cannot be created).
int lines_write_library(const char *name);
int lines_write_stream(file_stream *stream);

// Prunes the first-lap sections that hold 44 or more lines ("Analyzing
// lines..." at race start).
void lines_prune();

// The line-section index for a gate count (counting through repeated laps),
// and the library section of a section index (-1 when s < 0 or there are no
// sections).
int autopilot_section_index(int gate_count);
int lines_library_section(int s);
// Expected time of a slot, ticks.
int autopilot_slot_score(const lines_slot *slot);
// The slot of library section s to give up, -1 when none.
int autopilot_choose_eviction(int section);
// Whether segment b0-b1 lies on both sides of the line through a0-a1 (x, z).
int lines_segments_straddle(const lines_point *a0, const lines_point *a1, const lines_point *b0,
                            const lines_point *b1);
