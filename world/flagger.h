// flagger.h: the track's flaggers, billboards that react to the race (the
// start flagger, the finish flagger and the section flaggers), read from the
// track's "flaggers" file. The renderer animates them.
#pragma once

#include "platform/array.h"

struct start_flagger {
    int billboard;               // index into billboards, -1 = none
    unsigned int pictures[5];    // texture_ids
    float point_a[3], point_b[3];
    float duration;              // movement duration in seconds, 1 by default
};

struct finish_flagger {
    int billboard;               // -1 = none
    unsigned int pictures[4];    // normal, half-way, last lap, finished
};

struct section_flagger {
    int billboard;
    unsigned int normal_picture, alert_picture;
    int checkpoints[4];          // checkpoint indices, -1 = none
};

extern start_flagger flagger_start;
extern finish_flagger flagger_finish;
extern growable_array flagger_sections; // section_flagger records

// Creates the section array empty (track load) and frees it (track unload).
void flagger_arrays_create();
void flagger_arrays_free();

// Resets both flagger records, then reads the "flaggers" file: the start
// flagger, the finish flagger, then section flaggers until the end. Reading
// stops at the first record that does not match; completed flaggers stay.
// Checkpoint indices are clamped to -1..gate_checkpoint_count - 1, so the
// timing gates must be read first.
void flagger_read_file(const char *path);
