// autopilot_learn.cpp: the racing-line library learning from every race.
//
// Riders that are not computer riders record their path, one point every 32
// ticks, into two recorders (section s fills recorder s mod 2); a section
// ridden cleanly is offered to the library when the next switch point is
// crossed, and kept when it is new and promising. Computer riders report on
// the lines they picked: a clean pass on the line adds a timed pass to its
// statistics, a crash or leaving the line adds a crash.
//
// A recorder stops at the lines files' point limit: a longer recording
// would be written and then stop the next load from reading the file, so
// the section's recording is dropped instead.
#include "race/autopilot.h"

#include <cmath>
#include <cstring>

#include "assets/mem.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "race/lines.h"
#include "race/progress.h"
#include "race/race.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/gate.h"

// Negative entries count as switch points so that the backward searches in learn_switch_points
// stop at the start of the race.
static int learn_is_switch_point(int n)
{
    if (n < 0)
        return 1;
    int entry = gate_entry_of(n);
    return entry >= 0 && entry < GATE_NOT_SWITCH;
}

// Entries before the first count as tick 0, so times taken from them run from the start of the
// race clock.
static int learn_tick(const bike *b, int n)
{
    return n < 0 ? 0 : race_gate_tick(b, n);
}

// Returns null for id 0 and for a line replaced since it was picked: a replacement gets a new id,
// so a late report never lands on the wrong line. Empty slots are passed over whatever id they
// hold.
static lines_slot *learn_slot_by_id(int s, int id)
{
    int L = lines_library_section(s);
    if (id == 0 || L < 0 || !lines_library)
        return nullptr;
    lines_slot *slots = lines_section_slots(L);
    for (int j = 0; j < LINES_SLOTS; j++)
        if (slots[j].count > 0 && slots[j].id == id)
            return &slots[j];
    return nullptr;
}

void autopilot_charge_crash(int s, int id)
{
    if (lines_slot *slot = learn_slot_by_id(s, id))
        if (slot->crashes < LINES_COUNT_LIMIT)
            slot->crashes++;
}

// Takes and clears the picked id of section s, and charges it a crash.
static void learn_charge_picked(bike *b, int s)
{
    if (s < 0)
        return;
    // The picks sit in a ring of four indexed by the low two bits of the section. Zeroing the
    // entry through the reference makes a second charge for the same pick do nothing.
    int &id = b->autopilot.picked_ids[s & 3];
    autopilot_charge_crash(s, id);
    id = 0;
}

static void learn_clear_picked(bike *b)
{
    for (int &id : b->autopilot.picked_ids)
        id = 0;
}

void autopilot_clear_recorders(bike *b)
{
    b->lines[0].count = 0;
    b->lines[1].count = 0;
}

void autopilot_learn_tick(bike *b)
{
    // Crash charging.
    if (b->down == 1) {
        // Moving down from 1 to 2 makes one fall count once, however many ticks the bike stays
        // down.
        b->down = 2;
        if (b->autopilot.personality != 0) {
            int c = b->progress.gates_passed;
            learn_charge_picked(b, autopilot_section_index(c));
            // A fall less than a second after the last gate is also charged to the section of that
            // gate, since the line leading up to it may be the cause. If both gates lie in one
            // section, the first call has already zeroed the pick and this one adds nothing.
            int last = race_gate_tick(b, c - 1);
            if (c > 0 && last > 0 && (race_tick - last) * maths_tick_seconds < 1)
                learn_charge_picked(b, autopilot_section_index(c - 1));
            learn_clear_picked(b);
        }
    }
    // Recording.
    if (b->autopilot.personality != 0 || gate_checkpoint_count <= 0 || b->progress.finished || (race_tick & 31))
        return;
    int s = autopilot_section_index(b->progress.gates_passed);
    growable_array &rec = b->lines[s & 1];
    if (b->lines_bookkeeping & (1 << (s & 1)))
        return; // already worthless
    // Emptying the recorder is not enough: without the spoiled bit it would start filling again
    // and offer only the tail of the section.
    if (rec.count >= LINES_MAX_POINTS) {
        rec.count = 0;
        b->lines_bookkeeping |= 1 << (s & 1);
        return;
    }
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    const dReal *p = dBodyGetPosition(frame), *v = dBodyGetLinearVel(frame);
    lines_point point;
    point.x = (float)p[0];
    point.y = (float)p[1];
    point.z = (float)p[2];
    point.speed = (float)sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A negative speed marks a point with both wheels off the ground. autopilot_drive looks for
    // two such points in a row to find a jump, so the sign must survive; readers that want the
    // speed take fabsf.
    if (b->wheels[0].contact.depth <= 0 && b->wheels[1].contact.depth <= 0)
        point.speed = -point.speed;
    point.lean = bike_lean_angle(frame);
    vren_vec_append(&rec, &point);
}

// A bike that is down at a gate spoils the recorder of the section leading to that gate, which is
// offered one switch point later.
void autopilot_learn_crossing_before(bike *b, int k)
{
    if (b->down != 0)
        b->lines_bookkeeping |= 1 << (autopilot_section_index(k) & 1);
}

// The switch points that time the sections before entry k.
static void learn_switch_points(int k, int *j0, int *j1)
{
    // With switch points at 2, 5 and 9, crossing 9 gives j1 = 5 and j0 = 2. When none are left the
    // results run on to -1 and -2, which learn_tick reads as 0.
    int n = k - 1;
    while (!learn_is_switch_point(n))
        n--;
    *j1 = n;
    n--;
    while (!learn_is_switch_point(n))
        n--;
    *j0 = n;
}

// A tick of -1 marks a gate without a recorded crossing; one of these in the range makes its times
// unusable.
static int learn_all_known(const bike *b, int from, int to)
{
    for (int n = from < 0 ? 0 : from; n <= to; n++)
        if (race_gate_tick(b, n) == -1)
            return 0;
    return 1;
}

// A computer rider reports on the lines of the sections behind it.
static void learn_evaluate_pass(bike *b, int e, int j0, int j1, int j2)
{
    const bike_autopilot &ap = b->autopilot;
    int n = ap.path.count;
    int on_line = 0;
    if (n > 0) {
        int p = (int)autopilot_path_progress(b);
        const lines_point *P = (const lines_point *)ap.path.data;
        // Before the first point or past the last, clamping makes A and B the same point. The
        // length test below then skips the projection, and the distance to that point is used.
        const lines_point &A = P[maths_clamp(p - 1, 0, n - 1)], &B = P[maths_clamp(p, 0, n - 1)];
        const dReal *pos = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        const dReal *vel = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
        double ab[3] = {(double)B.x - A.x, (double)B.y - A.y, (double)B.z - A.z};
        double ap3[3] = {pos[0] - A.x, pos[1] - A.y, pos[2] - A.z};
        double l2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
        double d2 = ap3[0] * ap3[0] + ap3[1] * ap3[1] + ap3[2] * ap3[2];
        if (l2 > 1e-12) {
            double t = (ap3[0] * ab[0] + ap3[1] * ab[1] + ap3[2] * ab[2]);
            // Pythagoras: the squared distance to A less the squared part along AB leaves the
            // squared distance from the line through A and B.
            d2 -= t * t / l2;
        }
        double speed = sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
        // On the line means within 4 ft of it and not much faster than it was recorded: at 48 ft/s
        // one of the two points must have at least 45.
        on_line = d2 <= 16 && (fabs(A.speed) >= 0.9375 * speed || fabs(B.speed) >= 0.9375 * speed);
    }
    if (!on_line) {
        // The charge goes to the section just finished, and dropping all picks keeps the next
        // crossings from crediting lines the rider has left.
        learn_charge_picked(b, e);
        learn_clear_picked(b);
        return;
    }
    for (int m = j0 + 1; m <= j1; m++)
        if (m >= 0 && race_gate_tick(b, m) == -1) {
            learn_charge_picked(b, autopilot_section_index(m));
            learn_clear_picked(b);
            return;
        }
    // A gap elsewhere in the range, such as in the latest section, gives neither a pass nor a
    // crash.
    if (!learn_all_known(b, j0, j2))
        return;
    // time1 covers section e - 1 alone and time2 adds the section after it, so a line that is
    // quick but leaves the bike badly placed shows up in time2.
    int time1 = learn_tick(b, j1) - learn_tick(b, j0), time2 = learn_tick(b, j2) - learn_tick(b, j0);
    if (lines_slot *slot = learn_slot_by_id(e - 1, ap.picked_ids[(e - 1) & 3])) {
        if (slot->passes < LINES_COUNT_LIMIT)
            slot->passes++;
        slot->best_time1 = time1 < slot->best_time1 ? time1 : slot->best_time1;
        slot->best_time2 = time2 < slot->best_time2 ? time2 : slot->best_time2;
        // The sum is formed in double and capped before it returns to int, so it cannot overflow.
        slot->sum_time1 = (int)fmin((double)slot->sum_time1 + time1, LINES_SUM_LIMIT);
        slot->sum_time2 = (int)fmin((double)slot->sum_time2 + time2, LINES_SUM_LIMIT);
    }
}

// Points match within 1/16 ft and 1/16 in speed; lean is not compared. The signed speeds keep a
// ridden point at 30 apart from an airborne one at -30.
static int learn_same_line(const lines_slot *slot, const growable_array *rec)
{
    if (slot->count != rec->count)
        return 0;
    const lines_point *r = (const lines_point *)rec->data;
    for (int i = 0; i < slot->count; i++) {
        const lines_point &a = slot->points[i], &c = r[i];
        float dx = a.x - c.x, dy = a.y - c.y, dz = a.z - c.z;
        if (fabsf(a.speed - c.speed) > 0.0625f || dx * dx + dy * dy + dz * dz > 1.0f / 256)
            return 0;
    }
    return 1;
}

int autopilot_offer_recording(int m, const bike *b, int time1, int time2)
{
    int L = lines_library_section(m);
    if (L < 0 || !lines_library)
        return 0;
    const growable_array &R = b->lines[m & 1];
    if (R.count == 0 || (b->lines_bookkeeping & (1 << (m & 1)))) {
        if (app_debug_level >= 1)
            vren_log("auto pilot: %d canceled\n", L);
        return 0;
    }
    lines_slot *slots = lines_section_slots(L);
    for (int j = 0; j < LINES_SLOTS; j++)
        if (slots[j].count > 0 && learn_same_line(&slots[j], &R)) {
            if (app_debug_level >= 1)
                vren_log("auto pilot: %d rejected (duplicate)\n", L);
            return 0;
        }
    int slot = -1;
    for (int j = 0; j < LINES_SLOTS && slot < 0; j++)
        if (slots[j].count == 0)
            slot = j;
    // Eviction is considered only when no slot is empty; a negative choice means nothing may be
    // replaced.
    if (slot < 0)
        slot = autopilot_choose_eviction(L);
    if (slot < 0)
        return 0;
    lines_slot &c = slots[slot];
    int X = autopilot_slot_score(&c);
    // The slot's score must be at least 1.25 times the new time2: for 1000 ticks, 1200 is refused
    // and 1250 gives way. The wide type keeps the product from overflowing.
    if ((long long)X < (long long)time2 * 5 / 4) {
        if (app_debug_level >= 1)
            vren_log("auto pilot: %d rejected (too slow)\n", L);
        return 0;
    }
    if (app_debug_level >= 1) {
        double t = maths_tick_seconds;
        vren_log("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", L,
                 c.recorded_time1 * t, c.recorded_time2 * t, c.passes, c.crashes,
                 c.passes ? (double)c.sum_time1 / c.passes * t : 0.0,
                 c.passes ? (double)c.sum_time2 / c.passes * t : 0.0, time1 * t, time2 * t);
    }
    // last_picked belongs to the slot rather than the line, so it is carried across the clear.
    int picked = c.last_picked;
    lines_slot_clear(&c);
    // The slot needs its own copy because the recorder's storage is reused for a later section.
    c.points = (lines_point *)mem_xmalloc(sizeof(lines_point) * (size_t)R.count);
    memcpy(c.points, R.data, sizeof(lines_point) * (size_t)R.count);
    c.count = R.count;
    c.recorded_time1 = time1;
    c.recorded_time2 = time2;
    c.last_picked = picked;
    // The fresh id cuts off riders still holding the id of the replaced line.
    c.id = ++lines_load_seq;
    autopilot_lines_changed(L);
    return 1;
}

void autopilot_learn_crossing(bike *b, int k)
{
    if (!learn_is_switch_point(k))
        return;
    int e = autopilot_section_index(k);
    int j0, j1, j2 = k;
    learn_switch_points(k, &j0, &j1);
    int time1 = learn_tick(b, j1) - learn_tick(b, j0), time2 = learn_tick(b, j2) - learn_tick(b, j0);
    if (b->autopilot.personality != 0) {
        // Section 0 has no section before it to report on.
        if (e > 0 && lines_library)
            learn_evaluate_pass(b, e, j0, j1, j2);
        autopilot_clear_recorders(b);
        return;
    }
    // Other riders: only a crossing of the expected gate teaches.
    if (b->progress.gates_passed != k) {
        autopilot_clear_recorders(b);
        return;
    }
    if (e > 0 && lines_library && learn_all_known(b, j0, j2))
        autopilot_offer_recording(e - 1, b, time1, time2);
    // This is the recorder just offered, so it may be emptied only now. At e = 5 section 4 was
    // offered from recorder 0, which now takes section 6, while recorder 1 keeps section 5 for the
    // next switch point.
    growable_array &next = b->lines[(e + 1) & 1];
    next.count = 0;
    b->lines_bookkeeping &= ~(1 << ((e + 1) & 1));
}
