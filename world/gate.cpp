// gate.cpp: the starting gate, the checkpoints and the gate sequence of the
// loaded track, and their file "timing_gates".
//
// "timing_gates" is text read with the program's scanf. Each section is
// introduced by its word, in this fixed order:
//   startinggate:   optional, up to 160 entries  [ x y z ] angle
//   checkpoints:    up to 256 entries  radius [ cx cy cz ] [ dx dy dz ]
//   firstlap:       optional, up to 256 entries  index
//   normallap:      optional, up to 256 entries  index
// A section's entries end at the first one that does not match or at its
// limit; then the next word is read. A word that is not the next section's
// leaves that section empty and is compared with the one after it, so a
// section out of order ends the reading, and without "checkpoints:" the
// track has no timing gates. A lap entry is a checkpoint index, plus 100000
// when the gate is not a switch point of the computer riders' racing lines.
// Every program that reads the file this way sees the same gates.
//
// The module owns the checkpoint array, the sequence and the start-gate
// tables; each starting-gate slot gets a start-gate statue.

#include "world/gate.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/file.h"
#include "assets/mem.h"
#include "assets/msg.h"
#include "platform/log.h"
#include "world/statue.h"
#include "world/track.h"

timing_gate *gate_checkpoints;
int gate_checkpoint_count;
int *gate_order;
int gate_first_lap_count, gate_lap_count;
int gate_first_lap_sections, gate_lap_sections;

float startgate_pos[GATE_MAX_STARTGATES][3];
float startgate_angle[GATE_MAX_STARTGATES];
int startgate_statue[GATE_MAX_STARTGATES];
int startgate_count;

enum { GATE_SECTION_START, GATE_SECTION_CHECKPOINTS, GATE_SECTION_FIRST_LAP, GATE_SECTION_LAP, GATE_SECTIONS };
static const char *const gate_section_words[GATE_SECTIONS] = {"startinggate:", "checkpoints:", "firstlap:",
                                                              "normallap:"};

static constexpr double gate_pi = 3.14159265358979323846;

static void gate_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void gate_warn(const char *format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    msg_print(line);
}

float gate_wrap_angle(float angle)
{
    if (angle >= -(float)gate_pi && angle <= (float)gate_pi)
        return angle;
    if (!std::isfinite(angle)) // an overflowing number in the file: face north
        return 0.0f;
    float a = (float)(angle + gate_pi);
    a = (float)(a * (1.0 / (2.0 * gate_pi)));
    a = a - floorf(a);
    a = (float)(a * (2.0 * gate_pi));
    a = (float)(a - gate_pi);
    return a;
}

void gate_free()
{
    free(gate_checkpoints);
    free(gate_order);
    gate_checkpoints = nullptr;
    gate_order = nullptr;
    gate_checkpoint_count = 0;
    gate_first_lap_count = gate_lap_count = 0;
    gate_first_lap_sections = gate_lap_sections = 0;
}

int gate_entry_of(int n)
{
    if (!gate_order || n < 0 || gate_first_lap_count + gate_lap_count <= 0)
        return -1;
    if (n < gate_first_lap_count)
        return gate_order[n];
    if (gate_lap_count <= 0)
        return -1;
    return gate_order[gate_first_lap_count + (n - gate_first_lap_count) % gate_lap_count];
}

// Everything read from the file before it is checked and published.
struct gate_reading {
    timing_gate checkpoints[GATE_MAX_CHECKPOINTS];
    int checkpoint_count;
    int laps[2][GATE_MAX_LAP_ENTRIES];
    int lap_counts[2];
};

// Reading of each section stops at the first entry that does not match or
// after its limit; then the next word is read.
static void gate_read_startgates(file_stream *f)
{
    float x, y, z, a;
    while (startgate_count < GATE_MAX_STARTGATES && file_scanf(f, " [ %f %f %f ] %f ", &x, &y, &z, &a) == 4) {
        int slot = startgate_count++;
        a = gate_wrap_angle(a);
        startgate_pos[slot][0] = x;
        startgate_pos[slot][1] = y;
        startgate_pos[slot][2] = z;
        startgate_angle[slot] = a;
        // The gate model stands 3 feet behind the slot, facing the same way.
        startgate_statue[slot] = statue_create(x - 3.0f * sinf(a), y, z - 3.0f * cosf(a), a, "@startgate.tq",
                                               "@startgate.ppm", "@startgate.shp");
    }
}

static void gate_read_checkpoints(file_stream *f, gate_reading *r)
{
    timing_gate g = {};
    while (r->checkpoint_count < GATE_MAX_CHECKPOINTS &&
           file_scanf(f, "%f [ %f %f %f ] [ %f %f %f ] ", &g.radius, &g.centre[0], &g.centre[1], &g.centre[2],
                      &g.direction[0], &g.direction[1], &g.direction[2]) == 7) {
        g.rider_down = 0;
        // Kept as it is, since every reader of the file must see the same
        // gates; without a direction it counts from either side.
        if (g.direction[0] == 0 && g.direction[2] == 0)
            gate_warn("timing_gates warning: checkpoint %d has no direction of travel\n", r->checkpoint_count);
        r->checkpoints[r->checkpoint_count++] = g;
    }
}

static void gate_read_lap(file_stream *f, gate_reading *r, int lap)
{
    int entry;
    while (r->lap_counts[lap] < GATE_MAX_LAP_ENTRIES && file_scanf(f, "%d", &entry) == 1)
        r->laps[lap][r->lap_counts[lap]++] = entry;
}

// The next word of the file into word; 0 at the end.
static int gate_read_word(file_stream *f, char word[81])
{
    word[0] = 0;
    return file_scanf(f, " %80s ", word) == 1;
}

// The sections in their fixed order. A section whose word is not the one
// read is empty, and the same word is compared with the next section's;
// without "checkpoints:" reading ends after the starting gate. Returns 1
// when the checkpoints were read.
static int gate_read_sections(file_stream *f, gate_reading *r)
{
    char word[81];
    int have = gate_read_word(f, word);
    if (have && strcmp(word, gate_section_words[GATE_SECTION_START]) == 0) {
        gate_read_startgates(f);
        have = gate_read_word(f, word);
    }
    if (!have || strcmp(word, gate_section_words[GATE_SECTION_CHECKPOINTS]) != 0) {
        if (have)
            gate_warn("timing_gates warning: '%.80s' where 'checkpoints:' was expected; no timing gates\n", word);
        return 0;
    }
    gate_read_checkpoints(f, r);
    have = gate_read_word(f, word);
    for (int lap = 0; lap < 2 && have; lap++) {
        if (strcmp(word, gate_section_words[GATE_SECTION_FIRST_LAP + lap]) != 0)
            continue;
        gate_read_lap(f, r, lap);
        have = gate_read_word(f, word);
    }
    if (have)
        gate_warn("timing_gates warning: reading stopped at '%.80s'\n", word);
    return 1;
}

// Normalises one lap in place: a negative entry becomes switch point 0, an
// entry above 99999 keeps the flag and its index is taken modulo 100000,
// and the index is limited to the last checkpoint. Returns the number of
// switch points.
static int gate_normalise_lap(gate_reading *r, int lap)
{
    int switches = 0;
    for (int i = 0; i < r->lap_counts[lap]; i++) {
        int entry = r->laps[lap][i];
        int flag = 0, index;
        if (entry < 0) {
            index = 0;
        } else if (entry > GATE_NOT_SWITCH - 1) {
            flag = GATE_NOT_SWITCH;
            index = entry % GATE_NOT_SWITCH;
        } else {
            index = entry;
        }
        if (index > r->checkpoint_count - 1)
            index = r->checkpoint_count - 1;
        if (index < 0)
            index = 0;
        r->laps[lap][i] = index + flag;
        if (!flag)
            switches++;
    }
    return switches;
}

void gate_read_file(const char *path)
{
    gate_free();
    startgate_count = 0;
    file_stream *f = file_open(path, "rb");
    if (!f)
        return;

    gate_reading *r = (gate_reading *)mem_xcalloc(1, sizeof(gate_reading));
    if (!gate_read_sections(f, r)) {
        // A starting gate without timing gates.
        file_close(f);
        free(r);
        return;
    }

    int first_switches = gate_normalise_lap(r, 0);
    int lap_switches = gate_normalise_lap(r, 1);
    if (r->checkpoint_count > 0 && r->lap_counts[0] > 0 && r->lap_counts[1] > 0 && first_switches > 0 &&
        lap_switches > 0) {
        gate_checkpoint_count = r->checkpoint_count;
        gate_checkpoints = (timing_gate *)mem_xmalloc(sizeof(timing_gate) * gate_checkpoint_count);
        memcpy(gate_checkpoints, r->checkpoints, sizeof(timing_gate) * gate_checkpoint_count);
        gate_first_lap_count = r->lap_counts[0];
        gate_lap_count = r->lap_counts[1];
        gate_first_lap_sections = first_switches;
        gate_lap_sections = lap_switches;
        gate_order = (int *)mem_xmalloc(sizeof(int) * (gate_first_lap_count + gate_lap_count));
        memcpy(gate_order, r->laps[0], sizeof(int) * gate_first_lap_count);
        memcpy(gate_order + gate_first_lap_count, r->laps[1], sizeof(int) * gate_lap_count);
    }
    file_close(f);
    free(r);
    if (app_debug_level >= 1)
        vren_log("Found %d timing gates, first lap has %d gates, normal lap has %d\n", gate_checkpoint_count,
                 gate_first_lap_count, gate_lap_count);
}

int gate_write_file()
{
    char *path = track_file_path("timing_gates");
    file_stream *f = file_open(path, "wb");
    free(path);
    if (!f) {
        msg_print("Can't open 'timing_gates'\n");
        return 0;
    }
    gate_write_stream(f);
    file_close(f);
    return 1;
}

int gate_write_stream(file_stream *f)
{
    int ok = 1;
    if (startgate_count > 0) {
        ok &= 0 < file_printf(f, "startinggate:\n");
        for (int i = 0; i < startgate_count; i++) {
            ok &= 0 < file_printf(f, "[%f %f %f]", startgate_pos[i][0], startgate_pos[i][1], startgate_pos[i][2]);
            ok &= 0 < file_printf(f, " %f\n", startgate_angle[i]);
        }
    }
    if (gate_checkpoint_count > 0) {
        ok &= 0 < file_printf(f, "checkpoints:\n");
        for (int i = 0; i < gate_checkpoint_count; i++) {
            const timing_gate *g = &gate_checkpoints[i];
            ok &= 0 < file_printf(f, "%f ", g->radius);
            ok &= 0 < file_printf(f, "[%f %f %f]", g->centre[0], g->centre[1], g->centre[2]);
            ok &= 0 < file_printf(f, " ");
            ok &= 0 < file_printf(f, "[%f %f %f]", g->direction[0], g->direction[1], g->direction[2]);
            ok &= 0 < file_printf(f, "\n");
        }
    }
    if (gate_first_lap_count > 0) {
        ok &= 0 < file_printf(f, "firstlap:\n");
        for (int i = 0; i < gate_first_lap_count; i++)
            ok &= 0 < file_printf(f, "%d ", gate_order[i]);
        ok &= 0 < file_printf(f, "\n");
    }
    if (gate_lap_count > 0) {
        ok &= 0 < file_printf(f, "normallap:\n");
        for (int i = 0; i < gate_lap_count; i++)
            ok &= 0 < file_printf(f, "%d ", gate_order[gate_first_lap_count + i]);
        ok &= 0 < file_printf(f, "\n");
    }
    return ok;
}
