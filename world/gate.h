// gate.h: the starting gate, the timing gates (checkpoints) and the gate
// sequence of the loaded track, read from and written to "timing_gates".
#pragma once

struct file_stream;

enum {
    GATE_MAX_STARTGATES = 160,
    GATE_MAX_CHECKPOINTS = 256,
    GATE_MAX_LAP_ENTRIES = 256,
    GATE_NOT_SWITCH = 100000, // added to a sequence entry that is not a line switch point
};

struct timing_gate {
    float centre[3];
    float direction[3]; // direction of travel, as read from the file
    float radius;       // half-width of the gate, feet
    int rider_down;     // set by the renderer for the next checkpoint of a fallen rider
};

extern timing_gate *gate_checkpoints;
extern int gate_checkpoint_count; // 0: the track has no timing gates
// The entries of the first lap, then those of one later lap: a checkpoint
// index, plus GATE_NOT_SWITCH when the gate is not a switch point.
extern int *gate_order;
extern int gate_first_lap_count, gate_lap_count;
extern int gate_first_lap_sections, gate_lap_sections; // switch points per lap

extern float startgate_pos[GATE_MAX_STARTGATES][3];
extern float startgate_angle[GATE_MAX_STARTGATES]; // radians in [-pi, pi]
extern int startgate_statue[GATE_MAX_STARTGATES];
extern int startgate_count;

// Reads the timing gates of the track from the data name path. Never fails:
// a missing or unusable file leaves the track without timing gates. Creates
// one start-gate statue per starting-gate slot.
void gate_read_file(const char *path);

// Writes the gates of the current track to its "timing_gates"; 1 on success,
// 0 after "Can't open 'timing_gates'\n".
int gate_write_file();
// The same statements into an open stream; 0 when a write failed.
int gate_write_stream(file_stream *f);

// Frees the checkpoints and the sequence (track unload).
void gate_free();

// Wraps an angle outside [-pi, pi] into it, each step rounded to float.
float gate_wrap_angle(float angle);

// The gate-sequence entry of gate n of the race (n >= 0); -1 without gates.
int gate_entry_of(int n);
