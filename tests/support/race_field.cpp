// race_field.cpp: a headless race of computer riders and its figures.
#include "support/race_field.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/maths.h"
#include "race/autopilot.h"
#include "race/lines.h"
#include "race/progress.h"
#include "race/race.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/gate.h"
#include "world/world.h"

// Adds up, section by section from gate_first_lap_sections on, the mean time of the line chosen
// for t, found by matching its id among the section's slots. A section whose chosen id has no used
// slot with passes adds nothing, so the sum can cover less than a whole lap.
double race_field_chain_seconds(int t)
{
    double sum = 0;
    for (int s = gate_first_lap_sections; s < lines_section_count; s++) {
        int id = lines_chosen[t * lines_section_count + s];
        const lines_slot *slots = lines_section_slots(s);
        // The passes test guards the division, and the cast keeps the fraction: 641 ticks over 5
        // passes count as 128.2. The sum stays in ticks until the return.
        for (int j = 0; j < LINES_SLOTS; j++)
            if (slots[j].count > 0 && slots[j].id == id && slots[j].passes > 0)
                sum += (double)slots[j].sum_time1 / slots[j].passes;
    }
    return sum * maths_tick_seconds;
}

// Takes its own copy of the values, so sorting leaves the caller's order alone.
double race_field_median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the two middle values, not their mean: 1, 2, 3, 4
    // gives index 2, the value 3.
    return v[v.size() / 2];
}

// One line per crash: when and where, how fast, and how near the other
// bikes were (the nearest one, and the last touch of any).
static void race_field_log_crash(FILE *out, int slot, const bike *b)
{
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
    // With no other bike in the race these starting values are printed as they are: slot -1 at an
    // infinite distance.
    double nearest = INFINITY;
    int other = -1;
    for (int o = 0; o < RACE_SLOTS; o++) {
        const bike *ob = race_slot_bike[o];
        if (!ob || ob == b)
            continue;
        const dReal *q = dBodyGetPosition(ob->bodies[BIKE_BODY_FRAME]);
        double d = sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
        if (d < nearest) {
            nearest = d;
            other = o;
        }
    }
    char touch[48] = "never touched a bike";
    // A negative contact tick means no touch so far, and the default text stays.
    if (b->last_bike_contact_tick >= 0)
        snprintf(touch, sizeof touch, "touched a bike %d ticks ago", world_tick - b->last_bike_contact_tick);
    fprintf(out,
            "  crash: %.2f s after the drop, slot %d, section %d, %.1f ft/s, %s, nearest bike slot %d at %.1f ft, "
            "%s, at (%.0f, %.0f, %.0f)\n",
            (race_tick - race_gate_drop_tick) * maths_tick_seconds, slot,
            autopilot_section_index(b->progress.gates_passed), sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]),
            b->autopilot.recovery ? "in recovery" : "driving", other, nearest, touch, p[0], p[1], p[2]);
}

// Horizontal distance from the bike to the centre of the next gate it has to
// pass, -1 when there is none.
static double race_field_gate_distance(const bike *b)
{
    // The count of gates passed picks the next gate; a negative index means there is none left to
    // ride to.
    int index = race_gate_checkpoint(race_gate_count(b));
    if (index < 0)
        return -1;
    const timing_gate &g = gate_checkpoints[index];
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    double dx = g.centre[0] - p[0], dz = g.centre[2] - p[2];
    return sqrt(dx * dx + dz * dz);
}

// Runs one race to its end or to a time limit, watching each bike after every step, then reads the
// totals from the bikes' progress records. Returns 0 when the race cannot start, with the figures
// already reset to their defaults.
int race_field_ride(const race_field_options &o, race_field_figures *out)
{
    race_field_figures &f = *out;
    f = race_field_figures();
    lines_learn = o.learn;
    std::vector<int> lineup(RACE_SLOTS, 0);
    // Spread robots take every third slot, so 4 of them stand in 0, 3, 6 and 9. When three times
    // their number exceeds RACE_SLOTS they fill neighbouring slots from 0 instead, and robots
    // beyond RACE_SLOTS are left out.
    for (int i = 0; i < o.robots && i < RACE_SLOTS; i++)
        lineup[o.spread && 3 * o.robots <= RACE_SLOTS ? 3 * i : i] = LINEUP_ROBOT;
    race_tick = o.seed_tick;
    if (!race_start(lineup.data(), 0, 0, 0, o.laps, o.skill, nullptr))
        return 0;
    // Read before the first step, so the figure describes the lines as they stood at the start.
    f.chain = race_field_chain_seconds(0);

    // Progress: a robot makes progress when it passes a gate or comes a foot
    // nearer the next gate than it ever was since the last one. Being set
    // back on its last gate ends a time without progress (the time up to it
    // counts); from there it is measured afresh. The same measure up: the
    // time a robot lies crashed (when its bike cannot move) restarts it.
    std::vector<int> was_crashed(RACE_SLOTS, 0), gates(RACE_SLOTS, 0), since(RACE_SLOTS, 0), set_backs(RACE_SLOTS, 0);
    std::vector<int> since_up(RACE_SLOTS, 0);
    std::vector<double> nearest(RACE_SLOTS, INFINITY);
    std::vector<std::vector<int>> crash_ticks(RACE_SLOTS);
    // For 3 laps the limit is (60 + 270) * 128 = 42240 ticks after the drop. It ends the loop when
    // some robot never finishes.
    int limit = race_gate_drop_tick + (int)((60.0 + 90.0 * o.laps) * 128);
    int longest = 0, longest_up = 0;
    while (race_tick < limit) {
        race_step();
        int all = 1;
        for (int s = 0; s < RACE_SLOTS; s++) {
            bike *b = race_slot_bike[s];
            if (!b)
                continue;
            int crashed = b->crash_counter > 0;
            // Only the change from riding to crashed counts, so a bike lying for many ticks is one
            // crash. This comes before the drop and finish test below, so crashes before the drop
            // or after the finish count too.
            if (crashed && !was_crashed[s]) {
                f.crashes++;
                crash_ticks[s].push_back(race_tick);
                if (o.crash_log)
                    race_field_log_crash(o.crash_log, s, b);
            }
            was_crashed[s] = crashed;
            all &= b->progress.finished;
            // Waiting at the gate and rolling on after the finish are not time without progress,
            // so both clocks are kept at the present tick.
            if (race_tick <= race_gate_drop_tick || b->progress.finished) {
                since[s] = since_up[s] = race_tick;
                continue;
            }
            double d = race_field_gate_distance(b);
            int set_back = b->autopilot.set_backs != set_backs[s];
            f.set_backs += b->autopilot.set_backs - set_backs[s];
            set_backs[s] = b->autopilot.set_backs;
            // The nearest distance moves only after a gain of more than a foot, so slow creeping
            // still adds up: from 40 ft, 39.5 changes nothing and 38.9 restarts the clocks. It
            // starts infinite, so the first tick after the drop always sets it.
            if (set_back || b->progress.gates_passed != gates[s] || d < nearest[s] - 1) {
                gates[s] = b->progress.gates_passed;
                nearest[s] = d;
                since[s] = since_up[s] = race_tick;
            }
            if (crashed)
                since_up[s] = race_tick;
            // Read once per process; changing the variable later has no effect.
            static const char *trace = getenv("KV_FIELD_TRACE");
            if (trace && atoi(trace) == s && race_tick % 64 == 0) {
                const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
                const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
                const lines_point *P = (const lines_point *)b->autopilot.path.data;
                int k = b->autopilot.progress;
                // The path index can lie outside the path, so the point is printed as 0 0 then
                // instead of being read.
                fprintf(stderr, "  trace %.2f: (%.0f %.0f %.0f) %.1f ft/s lean %.2f crash %d rec %d pt %d/%d (%.0f %.0f) "
                        "thr %.2f clu %.2f brk %.2f dab %.2f steer %.2f gear %d rpm %.0f depth %.2f %.2f gates %d\n",
                        (race_tick - race_gate_drop_tick) * maths_tick_seconds, p[0], p[1], p[2],
                        sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), bike_lean_angle(b->bodies[BIKE_BODY_FRAME]),
                        b->crash_counter, b->autopilot.recovery, k, b->autopilot.path.count,
                        k >= 0 && k < b->autopilot.path.count ? P[k].x : 0, k >= 0 && k < b->autopilot.path.count ? P[k].z : 0,
                        b->controls.throttle, b->controls.clutch, b->controls.front_brake, b->controls.dab,
                        b->controls.steering, b->gear, b->engine_speed * 9.5493, b->wheels[0].contact.depth,
                        b->wheels[1].contact.depth, b->progress.gates_passed);
                int gi = race_gate_checkpoint(race_gate_count(b));
                if (gi >= 0)
                    fprintf(stderr, "    next gate %d: (%.0f %.0f) radius %.0f direction (%.2f %.2f) lap line %d\n", gi,
                            gate_checkpoints[gi].centre[0], gate_checkpoints[gi].centre[2], gate_checkpoints[gi].radius,
                            gate_checkpoints[gi].direction[0], gate_checkpoints[gi].direction[2],
                            race_gate_is_lap_line(race_gate_count(b)));
            }
            // The first report comes at 1536 ticks, the first multiple of 256 above 1280, and
            // repeats every 256 ticks until the robot makes progress.
            if (o.crash_log && race_tick - since[s] > 10 * 128 && (race_tick - since[s]) % 256 == 0) {
                const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
                const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
                fprintf(o.crash_log,
                        "  stuck %.0f s: %.2f s after the drop, slot %d at (%.0f, %.0f, %.0f), %.1f ft/s, lean %.2f, "
                        "crash %d, recovery %d, path point %d of %d, gates %d, %.0f ft from the next\n",
                        (race_tick - since[s]) * maths_tick_seconds, (race_tick - race_gate_drop_tick) * maths_tick_seconds,
                        s, p[0], p[1], p[2], sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]),
                        bike_lean_angle(b->bodies[BIKE_BODY_FRAME]), b->crash_counter, b->autopilot.recovery,
                        b->autopilot.progress, b->autopilot.path.count, b->progress.gates_passed, d);
            }
            // Measured on every tick, so a stretch that a later set-back ends has already been
            // counted. On a tie the slot that reached the length first is kept.
            if (race_tick - since[s] > longest) {
                longest = race_tick - since[s];
                f.longest_stuck_slot = s;
            }
            longest_up = std::max(longest_up, race_tick - since_up[s]);
        }
        // Empty slots do not hold the race open; it ends once every bike present has finished.
        if (all)
            break;
    }
    f.longest_stuck = longest * maths_tick_seconds;
    f.longest_stuck_up = longest_up * maths_tick_seconds;

    for (int s = 0; s < RACE_SLOTS; s++) {
        bike *b = race_slot_bike[s];
        if (!b)
            continue;
        f.robots++;
        f.finished += b->progress.finished;
        int laps_done = race_lap_and_gate(b);
        f.laps += laps_done;
        // One entry per bike present, in slot order, so an entry's index is not its slot when
        // slots are empty.
        f.gate_ticks.emplace_back((int *)b->progress.gate_ticks.data,
                                  (int *)b->progress.gate_ticks.data + b->progress.gate_ticks.count);
        if (b->progress.finished) {
            int end = race_gate_tick(b, race_lap_end_index(o.laps));
            double total = (end - race_gate_drop_tick) * maths_tick_seconds;
            if (end > 0) {
                // A winner's total of 0 stands for none yet, so the first finisher sets it and
                // later ones can only lower it: 92 then 90 gives 90, with 92 as the slowest.
                f.winner_total = f.winner_total > 0 ? std::min(f.winner_total, total) : total;
                f.slowest_total = std::max(f.slowest_total, total);
            }
        }
        // Laps after the first without a crash.
        for (int L = 2; L <= laps_done; L++) {
            // Lap L runs from the end of lap L - 1 to its own end, which is why the loop starts at
            // 2.
            int from = race_gate_tick(b, race_lap_end_index(L - 1)), to = race_gate_tick(b, race_lap_end_index(L));
            int clean = from > 0 && to > from;
            // Both ends are included: a crash on the very tick a lap ends spoils that lap and the
            // next.
            for (int t : crash_ticks[s])
                clean &= t < from || t > to;
            if (clean)
                f.clean_laps.push_back((to - from) * maths_tick_seconds);
            // Taken for crashed laps as well, so lap_times can be longer than clean_laps and their
            // indices do not match.
            f.lap_times.push_back(race_lap_time(b, L));
        }
    }
    return 1;
}
