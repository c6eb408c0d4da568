// lines.cpp: the racing-line library of the loaded track, the line sections
// and the lines files.
//
// A lines file is text read with the program's scanf (whitespace free):
//   "ct03 <sections>\n"                       sections = first-lap + normal-lap
//   per section, in library order:
//     "<n>\n"                                 the number of lines that follow
//     per line:
//       "<count> <rec1> <rec2> <passes> <best1> <best2> <sum1> <sum2> <crashes>\n"
//       per point: "[<x> <y> <z>] <speed> <lean>\n"
// The last-picked tick and the id are not stored; empty slots are not
// written, so lines come back packed to the front of their section. A file
// whose section count differs from the track's loads nothing; a malformed
// record (negative or oversized counts, negative statistics, non-finite
// numbers, a cut-short line) ends the reading and keeps what was read.
//
// The module owns the library, lines_chosen and the load counter.

#include "race/lines.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "assets/file.h"
#include "assets/mem.h"
#include "platform/log.h"
#include "world/gate.h"
#include "world/track.h"

// Holds the candidate racing lines as one flat array, 45 slots to a section, and moves them
// between memory and a text file. lines_alloc sizes the array for the loaded track, and loading,
// saving and pruning then walk it section by section. A gate count becomes a running section index
// that grows with each lap, and lines_library_section folds that index back onto the stored
// sections. One score, the expected time of a line, decides which slot is given up when a section
// gets crowded. Functions that take the library as a whole return early while it is null.
lines_slot *lines_library;
int lines_section_count;
int *lines_chosen;
int lines_load_seq;
int lines_loaded_skill = -1;
int lines_learn;
const char *const lines_file_names[3] = {"lines_novice", "lines_amateur", "lines_expert"};

// Overwrites points without freeing it, so it suits fresh memory or a slot whose points were just
// freed. To empty a slot in use, call lines_slot_clear.
static void lines_slot_init(lines_slot *s)
{
    s->points = nullptr;
    s->count = 0;
    s->recorded_time1 = s->recorded_time2 = LINES_TIME_NONE;
    s->passes = 0;
    s->best_time1 = s->best_time2 = LINES_TIME_NONE;
    s->sum_time1 = s->sum_time2 = 0;
    s->crashes = 0;
    s->last_picked = LINES_PICKED_NONE;
    s->id = 0;
}

// The old library goes first, so a count of zero or less leaves the module with no library at all
// rather than with the previous track's.
void lines_alloc(int first_sections, int lap_sections)
{
    lines_free();
    if (first_sections <= 0 || lap_sections <= 0)
        return;
    lines_section_count = first_sections + lap_sections;
    // The loop below has to reach each slot before anything else does, because lines_slot_clear
    // and lines_free hand points to free.
    lines_library = (lines_slot *)mem_xmalloc(sizeof(lines_slot) * lines_section_count * LINES_SLOTS);
    for (int i = 0; i < lines_section_count * LINES_SLOTS; i++)
        lines_slot_init(&lines_library[i]);
    // Zeroed entries name no loaded line, since lines_read_line increments the counter before
    // assigning and the first id is 1.
    lines_chosen = (int *)mem_xcalloc(3 * lines_section_count, sizeof(int));
    lines_load_seq = 0;
}

// Points are freed slot by slot while lines_section_count still gives the size of the array.
// Nulling the pointers and zeroing the count makes a second call harmless, which lines_alloc
// relies on when nothing was loaded.
void lines_free()
{
    if (lines_library)
        for (int i = 0; i < lines_section_count * LINES_SLOTS; i++)
            free(lines_library[i].points);
    free(lines_library);
    free(lines_chosen);
    lines_library = nullptr;
    lines_chosen = nullptr;
    lines_section_count = 0;
}

// Keeps last_picked, so reloading a library does not forget when a slot was last used;
// lines_reset_picked is what resets it. The id goes back to 0.
void lines_slot_clear(lines_slot *slot)
{
    free(slot->points);
    int picked = slot->last_picked;
    lines_slot_init(slot);
    slot->last_picked = picked;
}

void lines_clear_library()
{
    if (lines_library)
        for (int i = 0; i < lines_section_count * LINES_SLOTS; i++)
            lines_slot_clear(&lines_library[i]);
}

void lines_reset_picked()
{
    if (lines_library)
        for (int i = 0; i < lines_section_count * LINES_SLOTS; i++)
            lines_library[i].last_picked = LINES_PICKED_NONE;
}

// Does no range check: a section index from a gate count has to pass through lines_library_section
// first.
lines_slot *lines_section_slots(int s)
{
    return &lines_library[s * LINES_SLOTS];
}

// ---- Reading ----

static int lines_read_point(file_stream *stream, lines_point *p)
{
    if (file_scanf(stream, " [ %f %f %f ] %f %f ", &p->x, &p->y, &p->z, &p->speed, &p->lean) != 5)
        return 0;
    // In standard scanf %f also accepts texts such as "nan" and "inf", so five converted numbers
    // alone do not prove a usable point.
    return std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z) && std::isfinite(p->speed) &&
           std::isfinite(p->lean);
}

// Halves passes (keeping the mean times) and crashes until the statistics
// fit, then clamps them.
static void lines_limit_stats(lines_slot *s)
{
    // Example: sum_time2 150,000,000 with 1,000 passes becomes 500 passes and 75,000,000, the mean
    // staying 150,000. With 0 or 1 passes the halving cannot lower the sums, which is why the
    // rounds are bounded and the clamps follow.
    for (int round = 0; round < 16; round++) {
        if (!(s->sum_time2 > LINES_SUM_LIMIT || s->passes > LINES_COUNT_LIMIT || s->crashes > LINES_COUNT_LIMIT))
            break;
        int h = s->passes / 2;
        if (h != 0) {
            // Dividing before multiplying keeps the product at or below the old sum, so it cannot
            // overflow. passes changes last because both sums need the old count.
            s->sum_time1 = h * (s->sum_time1 / s->passes);
            s->sum_time2 = h * (s->sum_time2 / s->passes);
            s->passes = h;
        }
        s->crashes /= 2;
    }
    if (s->sum_time1 > LINES_SUM_LIMIT)
        s->sum_time1 = LINES_SUM_LIMIT;
    if (s->sum_time2 > LINES_SUM_LIMIT)
        s->sum_time2 = LINES_SUM_LIMIT;
    if (s->passes > LINES_COUNT_LIMIT)
        s->passes = LINES_COUNT_LIMIT;
    if (s->crashes > LINES_COUNT_LIMIT)
        s->crashes = LINES_COUNT_LIMIT;
}

// The slot is emptied before its points are read and filled only once all of them are in, so a
// failure part way leaves it empty. A count of 0 is accepted: points stays null, yet the record
// still takes an id.
int lines_read_line(file_stream *stream, lines_slot *slot)
{
    int v[9];
    if (file_scanf(stream, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                   &v[7], &v[8]) != 9)
        return 0;
    // Counts and statistics are never negative; a count beyond the limit
    // would size an allocation from untrusted input.
    for (int i = 0; i < 9; i++)
        if (v[i] < 0)
            return 0;
    if (v[0] > LINES_MAX_POINTS)
        return 0;

    // The points of a dropped record are still parsed, which leaves the stream at the start of the
    // next one.
    if (!slot) {
        lines_point p;
        for (int i = 0; i < v[0]; i++)
            if (!lines_read_point(stream, &p))
                return 0;
        return 1;
    }

    lines_slot_clear(slot);
    lines_point *points = v[0] > 0 ? (lines_point *)mem_xmalloc(sizeof(lines_point) * v[0]) : nullptr;
    for (int i = 0; i < v[0]; i++)
        if (!lines_read_point(stream, &points[i])) {
            // The array does not belong to the slot yet, so nothing else would free it.
            free(points);
            return 0;
        }
    slot->points = points;
    slot->count = v[0];
    slot->recorded_time1 = v[1];
    slot->recorded_time2 = v[2];
    slot->passes = v[3];
    slot->best_time1 = v[4];
    slot->best_time2 = v[5];
    slot->sum_time1 = v[6];
    slot->sum_time2 = v[7];
    slot->crashes = v[8];
    slot->id = ++lines_load_seq;
    lines_limit_stats(slot);
    return 1;
}

// Slots beyond the number of records in the file are not touched, so the library has to be emptied
// beforehand, as lines_read_library does.
int lines_read_stream(file_stream *stream)
{
    if (!lines_library)
        return 0;
    int sections;
    if (file_scanf(stream, "ct03 %d ", &sections) != 1 || sections != lines_section_count)
        return 0;
    for (int s = 0; s < sections; s++) {
        int n;
        if (file_scanf(stream, " %d ", &n) != 1 || n < 0 || n > LINES_MAX_FILE_SLOTS)
            return 0;
        if (app_debug_level >= 1)
            vren_log("%d: %d\n", s, n);
        lines_slot *slots = lines_section_slots(s);
        // Records that find no slot are read and dropped: with n = 60, slots 0 to 44 are filled
        // and 15 records go through the null slot.
        for (int i = 0; i < n; i++)
            if (!lines_read_line(stream, i < LINES_SLOTS ? &slots[i] : nullptr))
                return 0;
    }
    return 1;
}

// Clears before any check, so a missing file leaves an empty library and not the lines of another
// skill.
int lines_read_library(const char *name)
{
    lines_clear_library();
    if (!lines_library || !track_dir)
        return 0;
    char *path = track_file_path(name);
    file_stream *f = file_open(path, "rb");
    free(path);
    if (!f)
        return 0;
    int ok = lines_read_stream(f);
    file_close(f);
    return ok;
}

// ---- Writing ----

int lines_write_stream(file_stream *stream)
{
    if (!lines_library)
        return 0;
    file_printf(stream, "ct03 %d\n", lines_section_count);
    for (int s = 0; s < lines_section_count; s++) {
        const lines_slot *slots = lines_section_slots(s);
        // The reader consumes exactly n records, so this count must use the same test as the loop
        // that writes them.
        int n = 0;
        for (int i = 0; i < LINES_SLOTS; i++)
            n += slots[i].count > 0;
        file_printf(stream, "%d\n", n);
        for (int i = 0; i < LINES_SLOTS; i++) {
            const lines_slot *l = &slots[i];
            if (l->count <= 0)
                continue;
            // The order of the nine numbers must match the v[] indices in lines_read_line.
            file_printf(stream, "%d %d %d %d %d %d %d %d %d\n", l->count, l->recorded_time1, l->recorded_time2,
                        l->passes, l->best_time1, l->best_time2, l->sum_time1, l->sum_time2, l->crashes);
            for (int k = 0; k < l->count; k++) {
                const lines_point *p = &l->points[k];
                file_printf(stream, "[%f %f %f] %f %f\n", p->x, p->y, p->z, p->speed, p->lean);
            }
        }
    }
    return 1;
}

int lines_write_library(const char *name)
{
    if (!lines_learn || !lines_library || !track_dir)
        return 0;
    // Written to a temporary beside the old file and moved over it only
    // when whole: a kill half way must not lose the learned sections.
    char *path = track_file_path(name);
    file_stream *f = file_open_replace(path, 0);
    free(path);
    if (!f) {
        vren_log("Can't write '%s'\n", name);
        return 0;
    }
    int ok = lines_write_stream(f);
    return file_close_replace(f, ok);
}

// ---- Sections ----

int autopilot_section_index(int gate_count)
{
    if (!gate_order || gate_first_lap_count <= 0 || gate_lap_count <= 0 || gate_count <= 0)
        return 0;
    int c = gate_count;
    int g0 = gate_first_lap_count, gl = gate_lap_count;
    int n = 0;
    // Within the first lap the index is the number of passed gates whose gate_order is below
    // GATE_NOT_SWITCH.
    if (c < g0) {
        for (int i = 0; i < c; i++)
            n += gate_order[i] < GATE_NOT_SWITCH;
        return n;
    }
    int rest = (c - g0) % gl;
    for (int i = 0; i < rest; i++)
        n += gate_order[g0 + i] < GATE_NOT_SWITCH;
    // Example: 10 first-lap gates, 8 per lap, 4 and 3 sections. Gate count 29 is 19 past the first
    // lap, so 2 whole laps and 3 gates: 4 + 2 * 3 + n, n counting the qualifying gates among those
    // 3.
    return gate_first_lap_sections + ((c - g0) / gl) * gate_lap_sections + n;
}

int lines_library_section(int s)
{
    // Example with 4 first-lap and 3 lap sections: index 3 stays 3, while 8 becomes 4 + 4 % 3 = 5.
    // Gate data that disagrees with the allocated section count gives -1, since the result would
    // index the wrong slots.
    int f1 = gate_first_lap_sections, l1 = gate_lap_sections;
    if (s < 0 || f1 + l1 <= 0 || f1 + l1 != lines_section_count)
        return -1;
    if (s < f1)
        return s;
    return f1 + (s - f1) % l1;
}

// ---- Scores, eviction and pruning ----

int autopilot_slot_score(const lines_slot *slot)
{
    // Lower is better. Sum 3000 over 3 passes with 1 crash gives 1000 + 640 * 1 / 4 = 1160. A line
    // without passes is charged a quarter more than its recorded time, so 1000 counts as 1250,
    // plus 640 if it ever crashed. The products can exceed an int, hence long long and the cap.
    long long score;
    if (slot->passes > 0)
        score = (long long)slot->sum_time2 / slot->passes +
                (long long)LINES_T5 * slot->crashes / (slot->passes + slot->crashes);
    else
        score = 5LL * slot->recorded_time2 / 4 + (slot->crashes > 0 ? LINES_T5 : 0);
    return score > INT_MAX ? INT_MAX : (int)score;
}

// Picks the filled slot with the highest score, the lowest index on a tie. Gives -1 when the
// section is empty or holds only protected lines.
int autopilot_choose_eviction(int section)
{
    if (!lines_library || section < 0 || section >= lines_section_count)
        return -1;
    const lines_slot *slots = lines_section_slots(section);
    int good = 0;
    for (int i = 0; i < LINES_SLOTS; i++)
        good += slots[i].passes > slots[i].crashes;
    int best = -1;
    int best_value = 0;
    for (int i = 0; i < LINES_SLOTS; i++) {
        const lines_slot *a = &slots[i];
        if (a->count <= 0)
            continue;
        // Lines with more clean passes than crashes are protected until the section has at least
        // 23 of them, so one eviction never leaves fewer than 22.
        if (a->passes > a->crashes && good <= 22)
            continue;
        int value = autopilot_slot_score(a);
        int alone = 1;
        for (int j = 0; j < LINES_SLOTS && alone; j++) {
            const lines_slot *b = &slots[j];
            if (j == i || b->count <= 0)
                continue;
            float dx = b->points[0].x - a->points[0].x, dy = b->points[0].y - a->points[0].y,
                  dz = b->points[0].z - a->points[0].z;
            if (dx * dx + dy * dy + dz * dz < 4)
                alone = 0;
        }
        // A line with no other start within 2 feet (squared distance below 4) has its score cut by
        // a quarter, say 1160 to 870, so distinct starting points tend to survive.
        if (alone)
            value = (int)(3LL * value / 4);
        if (best < 0 || value > best_value) {
            best = i;
            best_value = value;
        }
    }
    return best;
}

// Compares the signs of two cross products; height is ignored, so the test is as seen from above.
// A point exactly on the line counts as the non-negative side.
int lines_segments_straddle(const lines_point *a0, const lines_point *a1, const lines_point *b0,
                            const lines_point *b1)
{
    float dx = a1->x - a0->x, dz = a1->z - a0->z;
    float c0 = dx * (b0->z - a0->z) - dz * (b0->x - a0->x);
    float c1 = dx * (b1->z - a0->z) - dz * (b1->x - a0->x);
    return (c0 >= 0) != (c1 >= 0);
}

static int lines_polylines_cross(const lines_slot *a, const lines_slot *b)
{
    for (int i = 0; i + 1 < a->count; i++)
        for (int j = 0; j + 1 < b->count; j++) {
            const lines_point *a0 = &a->points[i], *a1 = &a->points[i + 1];
            const lines_point *b0 = &b->points[j], *b1 = &b->points[j + 1];
            // One straddle test treats the first segment as an endless line, so both directions
            // are needed to prove that the segments themselves cross.
            if (lines_segments_straddle(a0, a1, b0, b1) && lines_segments_straddle(b0, b1, a0, a1))
                return 1;
        }
    return 0;
}

// 1 when slot a is taken before slot b among slots with equally many
// crossings (b comes earlier when neither is).
static int lines_prune_beats(const lines_slot *a, const lines_slot *b)
{
    if ((a->passes > 0) != (b->passes > 0))
        return a->passes > 0;
    if (a->passes > 0)
        return a->sum_time2 / a->passes < b->sum_time2 / b->passes;
    return a->recorded_time2 < b->recorded_time2;
}

void lines_prune()
{
    if (!lines_library)
        return;
    int f1 = gate_first_lap_sections < lines_section_count ? gate_first_lap_sections : lines_section_count;
    for (int s = 0; s < f1; s++) {
        lines_slot *slots = lines_section_slots(s);
        int filled = 0;
        for (int i = 0; i < LINES_SLOTS; i++)
            filled += slots[i].count > 0;
        // A section holds at most 45 lines and filled drops by 2 whatever was cleared, so the body
        // runs once at most and ends even when neither step finds a slot.
        while (filled >= 44) {
            int crossings[LINES_SLOTS] = {};
            for (int a = 0; a < LINES_SLOTS; a++)
                for (int b = a + 1; b < LINES_SLOTS; b++)
                    if (slots[a].count >= 2 && slots[b].count >= 2 && lines_polylines_cross(&slots[a], &slots[b])) {
                        crossings[a]++;
                        crossings[b]++;
                    }
            int taken = -1;
            for (int i = 0; i < LINES_SLOTS; i++) {
                if (crossings[i] < 1)
                    continue;
                if (taken < 0 || crossings[i] > crossings[taken] ||
                    (crossings[i] == crossings[taken] && lines_prune_beats(&slots[i], &slots[taken])))
                    taken = i;
            }
            if (taken >= 0)
                lines_slot_clear(&slots[taken]);
            // Chosen after the crossing line is gone, so the protected count and the neighbour
            // test see the section as it now stands.
            int evict = autopilot_choose_eviction(s);
            if (evict >= 0)
                lines_slot_clear(&slots[evict]);
            filled -= 2;
        }
    }
}
