// standings.cpp: the live order of the riders, the laps that end a timed
// race, the end of the race, the cut-track penalties, the final
// classification and the results file.
//
// Order: more gates passed first, then the earlier tick of the last gate,
// then the lower slot. The slot makes the order total, so the unstable heap
// sort always gives the same result whatever order the entries came in.
//
// Cut track: a run of skipped gates ending at a gate passed is a stretch the
// rider rode without being timed in between. The field's average time for
// that stretch plus one second is what it is allowed; riding it faster costs
// the difference. A penalty of more than a best lap is paid in whole laps
// first, as long as the rider keeps the first lap's gates.
//
// "@results.txt", written once per race when the winner has finished; every
// line ends CR LF:
//   Time=<time limit, s, %.2f>|Laps=<laps>|Track=<track folder>|Date=<calendar time, s>
//    No. |         Bike | Laps | Total Time | BLap |  Best Time
//   per finished rider, in final order:
//   <number %4s> | <bike %12s> | <laps %4d> | <m %3d>:<ss>.<mmm> | <best lap %4d> | <m %3d>:<ss>.<mmm>
//   then per finished rider, in final order:
//   <empty line>
//   <gates passed>
//   its gate times in seconds after the drop ("%8.3f", or "%8d" -1 for a
//   missed gate), separated by spaces, one line per lap.
#include "race/standings.h"

#include <ctime>

#include "assets/file.h"
#include "assets/sort.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "race/net.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/series.h"
#include "world/bike.h"
#include "world/gate.h"
#include "world/track.h"

static const int standings_one_second = (int)(1.0 / maths_tick_seconds);
static const int standings_one_minute = (int)(60.0 / maths_tick_seconds);

standings_entry standings[STANDINGS_MAX];
int standings_count;
standings_entry standings_final[STANDINGS_MAX];

float race_off_course_bias = 10.0f;
float race_off_course_scale = 1.5f;

// ---------------------------------------------------------------------------
// Entries and order

static bike *standings_bike_of(const standings_entry &e)
{
    return e.slot >= 0 && e.slot < RACE_SLOTS ? race_slot_bike[e.slot] : nullptr;
}

int standings_compare(const standings_entry *a, const standings_entry *b)
{
    if (a->gates != b->gates)
        return a->gates > b->gates ? -1 : 1;
    if (a->last_tick != b->last_tick)
        return a->last_tick < b->last_tick ? -1 : 1;
    if (a->slot != b->slot)
        return a->slot < b->slot ? -1 : 1;
    return 0;
}

static int standings_compare_void(const void *a, const void *b)
{
    return standings_compare((const standings_entry *)a, (const standings_entry *)b);
}

// One entry per slot with a bike, in slot order; returns the count.
static int standings_fill(standings_entry *out)
{
    int n = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        const bike *b = race_slot_bike[s];
        if (!b)
            continue;
        int c = race_gate_count(b);
        out[n++] = {s, c, c > 0 ? race_gate_tick(b, c - 1) : 0};
    }
    return n;
}

static void standings_sort(standings_entry *entries, int count)
{
    sort_heap(entries, count, (int)sizeof(standings_entry), standings_compare_void);
}

// ---------------------------------------------------------------------------
// Online state

static int standings_online()
{
    return net_online();
}

// Online without a gate slot: the client only watches the race.
static int standings_watching()
{
    return standings_online() && net_race_slot == NET_NO_SLOT;
}

// A rider the end of the race need not wait for: online, a remote rider
// whose newest state is a second old or more, or our own rider while we only
// watch. Offline nobody is gone.
static int standings_rider_gone(int slot)
{
    if (!standings_online())
        return 0;
    if (race_slot_controller[slot] == CONTROLLER_LOCAL)
        return standings_watching();
    return net_rider_stale(slot);
}

// ---------------------------------------------------------------------------
// Stretch times and penalties

// Ticks the bike took from entry start (-1: from the race load, tick 0) to
// entry end, when both and every entry between them are known and the time
// is not negative; else 0 is returned and nothing stored.
static int standings_stretch_of(const bike *b, int start, int end, long long *ticks)
{
    int s = start < 0 ? 0 : race_gate_tick(b, start);
    int e = race_gate_tick(b, end);
    if (s == -1 || e == -1)
        return 0;
    for (int n = start + 1; n < end; n++)
        if (race_gate_tick(b, n) == -1)
            return 0;
    if (e - s < 0)
        return 0;
    *ticks = e - s;
    return 1;
}

int standings_expected_stretch_time(int start, int end)
{
    int G0 = gate_first_lap_count, GL = gate_lap_count;
    int watching = standings_watching();
    long long sum = 0;
    int counted = 0;
    for (int i = 0; i < standings_count; i++) {
        const bike *b = standings_bike_of(standings[i]);
        if (!b)
            continue;
        if (watching && race_slot_controller[standings[i].slot] == CONTROLLER_LOCAL)
            continue;
        long long t;
        if (start < G0) {
            // A stretch of the first lap is ridden once.
            if (standings_stretch_of(b, start, end, &t)) {
                sum += t;
                counted++;
            }
            continue;
        }
        if (GL <= 0)
            continue;
        // A stretch of a later lap: the same stretch in every lap the rider
        // has ridden it, averaged.
        int from = G0 + (start - G0) % GL;
        int to = end + from - start;
        long long lap_sum = 0;
        int laps = 0;
        for (; to < race_gate_count(b); from += GL, to += GL) {
            if (standings_stretch_of(b, from, to, &t)) {
                lap_sum += t;
                laps++;
            }
        }
        if (laps > 0 && lap_sum / laps >= 0) {
            sum += lap_sum / laps;
            counted++;
        }
    }
    return counted ? (int)(sum / counted) : standings_one_minute;
}

int standings_cut_penalty(const bike *b)
{
    if (!b)
        return 0;
    long long penalty = 0;
    int prev = 0, run = 0;
    int c = race_gate_count(b);
    for (int m = 0; m < c; m++) {
        int t = race_gate_tick(b, m);
        if (t == -1) {
            run++;
            continue;
        }
        if (run > 0) {
            long long allowed = (long long)standings_expected_stretch_time(m - run - 1, m) + standings_one_second;
            long long taken = (long long)t - prev;
            if (allowed > taken)
                penalty += allowed - taken;
        }
        prev = t;
        run = 0;
    }
    return penalty > 0x3fffffff ? 0x3fffffff : (int)penalty;
}

// The best lap: 0 with fewer than two laps completed; lap 1 never counts;
// a lap without a time gives way to any later one; ties keep the earlier.
static int standings_best_lap(const bike *b)
{
    int done = race_lap_and_gate(b);
    if (done <= 1)
        return 0;
    int best = 2;
    for (int i = 3; i <= done; i++) {
        float best_time = race_lap_time(b, best);
        if (best_time == 0) {
            best = i;
        } else {
            float t = race_lap_time(b, i);
            if (t != 0 && t < best_time)
                best = i;
        }
    }
    return best;
}

// The penalised entry of one bike: penalty paid in laps of its best lap's
// length while it exceeds one and the rider keeps more than the first lap,
// the rest added to its last-gate tick.
static void standings_apply_penalty(standings_entry *e, const bike *b)
{
    long long penalty = standings_cut_penalty(b);
    int G0 = gate_first_lap_count, GL = gate_lap_count;
    int best = standings_best_lap(b);
    if (best > 1 && GL > 0) {
        int end = race_gate_tick(b, race_lap_end_index(best));
        int start = race_gate_tick(b, race_lap_end_index(best - 1));
        // A lap without a known time cannot be traded: it would be worth
        // nothing and strip every lap.
        if (end != -1 && start != -1 && end - start > 0) {
            long long lap = end - start;
            while (penalty > lap && e->gates > G0) {
                e->gates -= GL;
                penalty -= lap;
            }
        }
    }
    long long tick = (long long)e->last_tick + penalty;
    e->last_tick = tick > 0x7fffffff ? 0x7fffffff : (int)tick;
}

// ---------------------------------------------------------------------------
// The results file

// Splits seconds into minutes, seconds and milliseconds (truncated).
static void standings_split_time(float seconds, int *minutes, int *secs, int *ms)
{
    int total = (int)(seconds * 1000.0f);
    *minutes = total / 60000;
    *secs = (total / 1000) % 60;
    *ms = total % 1000;
}

static void standings_write_results()
{
    // Replaced whole: a kill while writing leaves the last race's results.
    file_stream *f = file_open_replace("@results.txt", 0);
    if (!f) {
        vren_log("Can't write @results.txt\n");
        return;
    }
    file_printf(f, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", race_duration * maths_tick_seconds, race_laps,
                track_dir ? track_dir : "", (long)time(nullptr));
    file_printf(f, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time", "BLap",
                "Best Time");

    for (int i = 0; i < standings_count; i++) {
        const standings_entry &e = standings_final[i];
        bike *b = standings_bike_of(e);
        if (!b || !race_check_finished(b))
            continue;
        const char *model = bike_get_model_name(b);
        int m, s, ms;
        standings_split_time((float)((e.last_tick - race_gate_drop_tick) * maths_tick_seconds), &m, &s, &ms);
        file_printf(f, "%4s | %12s | %4d | %3d:%02d.%03d | ", bike_get_number(b), model ? model : "",
                    race_laps_for_count(e.gates), m, s, ms);
        int best = standings_best_lap(b);
        standings_split_time(race_lap_time(b, best), &m, &s, &ms);
        file_printf(f, "%4d | %3d:%02d.%03d\r\n", best, m, s, ms);
    }

    for (int i = 0; i < standings_count; i++) {
        bike *b = standings_bike_of(standings_final[i]);
        if (!b || !race_check_finished(b))
            continue;
        int c = race_gate_count(b);
        file_printf(f, "\r\n%d\r\n", c);
        for (int n = 0; n < c; n++) {
            int t = race_gate_tick(b, n);
            if (t == -1)
                file_printf(f, "%8d", -1);
            else
                file_printf(f, "%8.3f", (t - race_gate_drop_tick) * maths_tick_seconds);
            // One line per lap: the lap line ends it.
            int last = n + 1 == c || race_laps_for_count(n + 1) != race_laps_for_count(n);
            file_puts(f, last ? "\r\n" : " ");
        }
    }
    file_close_replace(f, 1);
}

// ---------------------------------------------------------------------------
// The update

// The final classification: every rider with its penalty, in final order.
static void standings_finalise()
{
    int n = standings_fill(standings_final);
    for (int i = 0; i < n; i++)
        standings_apply_penalty(&standings_final[i], standings_bike_of(standings_final[i]));
    standings_sort(standings_final, n);
}

void standings_update()
{
    // 1. Nothing changes once the results are final.
    if (race_results_final)
        return;

    // 2. The live order.
    standings_count = standings_fill(standings);
    standings_sort(standings, standings_count);
    int leader_laps = standings_count ? race_laps_for_count(standings[0].gates) : 0;

    // 3. Half-way: the lap after the one the leader completed by half time.
    if (race_half_lap == RACE_NOT_FIXED && race_tick >= race_duration / 2)
        race_half_lap = leader_laps + 1;

    // 4. Finishing lap, once time is up (at once without a time limit): the
    //    lap in progress plus the extra laps. A crossing counted late can show
    //    that the leader had completed that lap before time ran out; then one
    //    more lap is ridden.
    if (race_tick >= race_duration) {
        if (race_finish_lap == RACE_NOT_FIXED) {
            race_finish_lap = leader_laps + race_laps + 1;
        } else {
            int g = race_finish_lap == race_laps
                        ? 0
                        : gate_first_lap_count + (race_finish_lap - race_laps - 1) * gate_lap_count - 1;
            for (int i = 0; i < standings_count; i++) {
                int t = race_gate_tick(standings_bike_of(standings[i]), g);
                if (t > 0 && t < race_duration) {
                    race_finish_lap++;
                    break;
                }
            }
        }
    }

    // 5. The race is over when nobody is still riding it.
    for (int i = 0; i < standings_count; i++) {
        bike *b = standings_bike_of(standings[i]);
        if (!race_check_finished(b) && !standings_rider_gone(standings[i].slot))
            return;
    }

    // 6-7. The final classification.
    standings_finalise();

    // 8. The results file, when the winner has finished.
    if (standings_count > 0 && race_check_finished(standings_bike_of(standings_final[0])))
        standings_write_results();

    // 9. Final; the points series records the result.
    race_results_final = 1;
    series_record_result();
}

// ---------------------------------------------------------------------------
// Out of the running

int race_rider_off_course(bike *b)
{
    if (!b)
        return 0;
    const double h = maths_tick_seconds;
    int c = race_gate_count(b);
    int last = c > 0 ? race_gate_tick(b, c - 1) : race_gate_drop_tick;
    double now = race_tick * h;
    // 1. A gate passed less than the grace time ago.
    if (last * h + race_off_course_bias > now)
        return 0;
    // 2. Finished riders are out of the running.
    if (race_check_finished(b))
        return 1;
    // 3-4. Far behind the leader's time for the gate it is heading for.
    if (standings_count <= 1)
        return 0;
    const bike *leader = standings_bike_of(standings[0]);
    if (!leader || race_gate_count(leader) <= c)
        return 0;
    int t0 = race_gate_tick(leader, c - 1), t1 = race_gate_tick(leader, c);
    if (t0 == -1 || t1 == -1)
        return 0;
    double split = (double)(t1 - t0);
    return last * h + split * h * race_off_course_scale + race_off_course_bias <= now;
}
