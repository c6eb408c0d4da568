// gate.cpp: the starting gate, the checkpoints and the gate sequence of the
// loaded track, and their file "timing_gates".
//
// "timing_gates" is text read with the program's scanf. Each section is
// introduced by its word; the editor writes them in this order:
//   startinggate:   up to 160 entries  [ x y z ] angle
//   checkpoints:    up to 256 entries  radius [ cx cy cz ] [ dx dy dz ]
//   firstlap:       up to 256 entries  index
//   normallap:      up to 256 entries  index
// A lap entry is a checkpoint index, plus 100000 when the gate is not a
// switch point of the computer riders' racing lines. A malformed entry ends
// its section. Sections found out of that order, entries beyond a section's
// limit and checkpoints without a direction are reported and skipped over
// rather than silently costing the track all of its gates.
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
    int checkpoint_map[GATE_MAX_CHECKPOINTS]; // file index -> kept index, -1 = rejected
    int checkpoints_read;                     // entries in the file, rejected ones included
    int checkpoints_kept;
    int laps[2][GATE_MAX_LAP_ENTRIES];
    int lap_counts[2];
};

static void gate_read_startgates(file_stream *f)
{
    float x, y, z, a;
    int extra = 0;
    while (file_scanf(f, " [ %f %f %f ] %f ", &x, &y, &z, &a) == 4) {
        if (startgate_count == GATE_MAX_STARTGATES) {
            extra++;
            continue;
        }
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
    if (extra)
        gate_warn("timing_gates warning: %d starting-gate slots beyond %d ignored\n", extra, GATE_MAX_STARTGATES);
}

static void gate_read_checkpoints(file_stream *f, gate_reading *r)
{
    timing_gate g = {};
    int extra = 0;
    while (file_scanf(f, "%f [ %f %f %f ] [ %f %f %f ] ", &g.radius, &g.centre[0], &g.centre[1], &g.centre[2],
                      &g.direction[0], &g.direction[1], &g.direction[2]) == 7) {
        if (r->checkpoints_read == GATE_MAX_CHECKPOINTS) {
            extra++;
            continue;
        }
        int index = r->checkpoints_read++;
        g.rider_down = 0;
        // A gate without a direction of travel would count as passed from
        // either side anywhere within its radius.
        if (g.direction[0] == 0 && g.direction[1] == 0 && g.direction[2] == 0) {
            gate_warn("timing_gates warning: checkpoint %d has no direction, ignored\n", index);
            r->checkpoint_map[index] = -1;
            continue;
        }
        r->checkpoint_map[index] = r->checkpoints_kept;
        r->checkpoints[r->checkpoints_kept++] = g;
    }
    if (extra)
        gate_warn("timing_gates warning: %d checkpoints beyond %d ignored\n", extra, GATE_MAX_CHECKPOINTS);
}

static void gate_read_lap(file_stream *f, gate_reading *r, int lap)
{
    int entry, extra = 0;
    while (file_scanf(f, "%d", &entry) == 1) {
        if (r->lap_counts[lap] == GATE_MAX_LAP_ENTRIES) {
            extra++;
            continue;
        }
        r->laps[lap][r->lap_counts[lap]++] = entry;
    }
    if (extra)
        gate_warn("timing_gates warning: %d %s entries beyond %d ignored\n", extra,
                  gate_section_words[GATE_SECTION_FIRST_LAP + lap], GATE_MAX_LAP_ENTRIES);
}

// Reads the sections in whatever order they come; each may appear once.
// Returns 1 when a checkpoint section was found.
static int gate_read_sections(file_stream *f, gate_reading *r)
{
    char word[81];
    int seen[GATE_SECTIONS] = {};
    int expected = 0;
    while (file_scanf(f, " %80s ", word) == 1) {
        int section = 0;
        while (section < GATE_SECTIONS && strcmp(word, gate_section_words[section]) != 0)
            section++;
        if (section == GATE_SECTIONS) {
            gate_warn("timing_gates warning: unexpected '%.80s', the rest of the file is ignored\n", word);
            break;
        }
        if (seen[section]) {
            gate_warn("timing_gates warning: second '%s' section, the rest of the file is ignored\n", word);
            break;
        }
        if (section < expected)
            gate_warn("timing_gates warning: section '%s' out of order\n", word);
        else
            expected = section + 1;
        seen[section] = 1;
        switch (section) {
        case GATE_SECTION_START: gate_read_startgates(f); break;
        case GATE_SECTION_CHECKPOINTS: gate_read_checkpoints(f, r); break;
        case GATE_SECTION_FIRST_LAP: gate_read_lap(f, r, 0); break;
        case GATE_SECTION_LAP: gate_read_lap(f, r, 1); break;
        }
    }
    return seen[GATE_SECTION_CHECKPOINTS];
}

// Normalises one lap in place: negative entries become switch point 0, the
// index is limited to the file's last checkpoint and then renumbered past
// rejected checkpoints (entries naming one are dropped). Returns the number
// of switch points.
static int gate_normalise_lap(gate_reading *r, int lap)
{
    int kept = 0, switches = 0;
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
        if (index > r->checkpoints_read - 1)
            index = r->checkpoints_read - 1;
        if (index < 0 || r->checkpoint_map[index] < 0)
            continue;
        r->laps[lap][kept++] = r->checkpoint_map[index] + flag;
        if (!flag)
            switches++;
    }
    r->lap_counts[lap] = kept;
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
    if (r->checkpoints_kept > 0 && r->lap_counts[0] > 0 && r->lap_counts[1] > 0 && first_switches > 0 &&
        lap_switches > 0) {
        gate_checkpoint_count = r->checkpoints_kept;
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
