// progress.cpp: gate progress - which gates of the sequence each bike has
// passed, when, and what that means for laps and the finish.
//
// A gate is crossed on the tick the bike's front wheel is inside the
// checkpoint's horizontal radius and on or past its plane along the
// direction of travel; height plays no part. Each tick a bike looks at the
// entries three and two behind its count and zero to two ahead; the ones
// behind count only when a gate between them was skipped, so a rider who cut
// the course can ride back for it. Gate ticks are -1 for a skipped entry.
#include "race/progress.h"

#include <cassert>

#include "platform/array.h"
#include "platform/maths.h"
#include "race/autopilot.h"
#include "race/race.h"
#include "race/standings.h"
#include "world/bike.h"
#include "world/gate.h"

static int *progress_ticks(const bike *b)
{
    return (int *)b->progress.gate_ticks.data;
}

// ---------------------------------------------------------------------------
// Sequence arithmetic

int race_gate_checkpoint(int n)
{
    if (gate_checkpoint_count <= 0)
        return -1;
    int entry = gate_entry_of(n);
    if (entry < 0)
        return -1;
    int index = entry >= GATE_NOT_SWITCH ? entry - GATE_NOT_SWITCH : entry;
    if (index < 0 || index >= gate_checkpoint_count)
        return -1;
    return index;
}

static int progress_is_switch_point(int n)
{
    int entry = gate_entry_of(n);
    return entry >= 0 && entry < GATE_NOT_SWITCH;
}

int race_gate_is_lap_line(int n)
{
    int G0 = gate_first_lap_count, GL = gate_lap_count;
    if (GL <= 0)
        return n == G0 - 1;
    int m = n + 1 - G0;
    return m >= 0 && m % GL == 0;
}

int race_laps_for_count(int c)
{
    int G0 = gate_first_lap_count, GL = gate_lap_count;
    if (c < G0 || GL <= 0)
        return 0;
    return (c - G0) / GL + 1;
}

int race_lap_end_index(int lap)
{
    return gate_first_lap_count + (lap - 1) * gate_lap_count - 1;
}

// The entry whose tick a finish is judged by: the last gate of the finishing
// lap, 0 for a finishing lap of 0.
static int progress_finish_index()
{
    return race_finish_lap ? race_lap_end_index(race_finish_lap) : 0;
}

// ---------------------------------------------------------------------------
// Ticks

int race_gate_tick(const bike *b, int n)
{
    if (!b || n < 0 || n >= b->progress.gate_ticks.count)
        return -1;
    return progress_ticks(b)[n];
}

int race_gate_count(const bike *b)
{
    return b ? b->progress.gates_passed : 0;
}

void race_gate_record(bike *b, int n, int tick)
{
    assert(b);
    if (n < 0)
        return;
    growable_array *a = &b->progress.gate_ticks;
    if (a->element_size != (int)sizeof(int))
        return;
    static const int unknown = -1;
    while (a->count <= n)
        if (!vren_vec_append(a, &unknown))
            return;
    progress_ticks(b)[n] = tick;
}

void race_gate_reset(bike *b, int n)
{
    assert(b);
    if (n < 0)
        n = 0;
    if (n < b->progress.gates_passed)
        b->progress.finished = 0;
    b->progress.gates_passed = n;
    if (b->progress.gate_ticks.count > n)
        b->progress.gate_ticks.count = n;
    b->down = 0;
}

// ---------------------------------------------------------------------------
// Laps and the finish

int race_lap_and_gate(const bike *b)
{
    if (!b || gate_checkpoint_count <= 0)
        return 0;
    return race_laps_for_count(b->progress.gates_passed);
}

int race_gate_in_lap(const bike *b)
{
    if (!b || gate_checkpoint_count <= 0)
        return 0;
    int c = b->progress.gates_passed, G0 = gate_first_lap_count, GL = gate_lap_count;
    if (c < G0 || GL <= 0)
        return c;
    return (c - G0) % GL + 1;
}

float race_lap_time(const bike *b, int lap)
{
    if (!b || gate_checkpoint_count <= 0)
        return 0;
    int done = race_lap_and_gate(b);
    if (lap < 0)
        lap = done;
    if (lap <= 0 || lap > done)
        return 0;
    int start = lap == 1 ? race_gate_drop_tick : race_gate_tick(b, race_lap_end_index(lap - 1));
    int end = race_gate_tick(b, race_lap_end_index(lap));
    if (start == -1 || end == -1)
        return 0;
    return (float)((end - start) * maths_tick_seconds);
}

bike *race_leader()
{
    // The standings' first entry, while it still has a bike (the time trial
    // frees slots before the standings are refreshed).
    if (standings_count > 0 && standings[0].slot >= 0 && standings[0].slot < RACE_SLOTS &&
        race_slot_bike[standings[0].slot])
        return race_slot_bike[standings[0].slot];
    bike *best = nullptr;
    int best_count = 0, best_tick = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        bike *b = race_slot_bike[s];
        if (!b)
            continue;
        int c = b->progress.gates_passed;
        int t = c > 0 ? race_gate_tick(b, c - 1) : 0;
        if (!best || c > best_count || (c == best_count && t < best_tick)) {
            best = b;
            best_count = c;
            best_tick = t;
        }
    }
    return best;
}

int race_check_finished(bike *b)
{
    if (!b)
        return 0;
    if (b->progress.finished)
        return 1;
    if (gate_checkpoint_count <= 0 || gate_lap_count <= 0)
        return 0;
    int f = progress_finish_index();
    bike *leader = race_leader();
    if (!leader || leader->progress.gates_passed <= f)
        return 0;
    int T = race_gate_tick(leader, f);
    if (T == -1)
        return 0;
    int c = b->progress.gates_passed, G0 = gate_first_lap_count, GL = gate_lap_count;
    int last_line = c < G0 ? 0 : G0 + ((c - G0) / GL) * GL - 1;
    int t = race_gate_tick(b, last_line);
    if (t == -1 || t < T)
        return 0;
    b->progress.finished = 1;
    return 1;
}

// ---------------------------------------------------------------------------
// The crossing step

static int progress_tick_unknown(const bike *b, int k)
{
    return k >= b->progress.gate_ticks.count || progress_ticks(b)[k] == -1;
}

static int progress_crossed(const bike *b, int k)
{
    int index = race_gate_checkpoint(k);
    if (index < 0)
        return 0;
    const timing_gate &g = gate_checkpoints[index];
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRONT_WHEEL]);
    float dx = (float)p[0] - g.centre[0], dz = (float)p[2] - g.centre[2];
    return dx * dx + dz * dz <= g.radius * g.radius && dx * g.direction[0] + dz * g.direction[2] >= 0;
}

static void progress_handle_crossing(bike *b, int k)
{
    // 1. A fall in the section spoils its recording (line learning).
    autopilot_learn_crossing_before(b, k);
    // 2. The tick of this entry; skipped entries before it stay -1.
    race_gate_record(b, k, race_tick);
    // 3. A switch point ends the line section being learnt (line learning).
    if (progress_is_switch_point(k))
        autopilot_learn_crossing(b, k);
    // 4. The new count. Going back for a skipped gate lowers it: the ticks
    //    of the entries beyond it no longer hold and are dropped, so no
    //    stale tick is ever read back.
    b->progress.gates_passed = k + 1;
    if (b->progress.gate_ticks.count > k + 1)
        b->progress.gate_ticks.count = k + 1;
    // 5. A lap line may be the finish.
    if (race_gate_is_lap_line(k) && !b->progress.finished) {
        bike *leader = race_leader();
        if ((leader && leader->progress.gates_passed > progress_finish_index()) ||
            race_lap_and_gate(b) >= race_finish_lap)
            b->progress.finished = 1;
        // A computer rider who finished eases off.
        if (b->progress.finished)
            autopilot_finished(b);
    }
    // 6. The standings are refreshed; the down flag is cleared.
    standings_update();
    b->down = 0;
}

void race_progress_step(bike *b)
{
    // 1. Nothing to do without gates or after the finish.
    if (!b || gate_checkpoint_count <= 0 || gate_lap_count <= 0 || b->progress.finished)
        return;
    // 2-3. The line recording; a fresh fall is noted once and charged to
    //      the line a computer rider is riding.
    autopilot_learn_tick(b);

    // 4. The crossing search: three and two behind, then zero to two ahead.
    static const int offsets[5] = {-3, -2, 0, 1, 2};
    int missing = 0;
    for (int i : offsets) {
        int k = b->progress.gates_passed + i;
        if (k < 0)
            continue;
        int unknown = progress_tick_unknown(b, k);
        if (unknown)
            missing = 1;
        if (!progress_crossed(b, k)) {
            // A lap line not yet passed can never be skipped.
            if (race_gate_is_lap_line(k) && unknown)
                break;
            continue;
        }
        // A gate behind is taken again only to go back for a skipped one.
        if (i < 0 && !missing)
            continue;
        progress_handle_crossing(b, k);
        return;
    }
}
