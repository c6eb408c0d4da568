// autopilot.cpp: computer riders driving a normal bike.
//
// Sections: small helpers; choosing and splicing the next line; the start
// sequence; recovery back to a line; the tick; the target point and the
// finish.
//
// A computer rider follows its path, a list of line points it extends one
// library line at a time as it nears the end of what it has. Each tick:
// the path point it heads for moves on once it is near; near the end of the
// path the next section's line is picked (the planned chain, how well the
// line continues the path, how recently it was used) and spliced on with a
// smoothed joint; then the controls: the start sequence at the gate, the
// recovery of a rider that stopped making progress, or the steering and
// speed controller (autopilot_control.cpp).
//
// The random draws of the start sequence come from the race's MT19937, which
// the roost shares, so a race repeats only with the same roost settings.
#include "race/autopilot.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "assets/rng.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "race/lines.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/gate.h"
#include "world/shape.h"
#include "world/statue.h"

const autopilot_personality autopilot_personalities[5] = {
    {"empty", 0, 0, 0, 0, 0},
    {"dorrow", 0, 0, 1, 0.2f, 0.4f},
    {"quillan", 2, 1, 10, 0.2f, 0.4f},
    {"bensel", 1, 0, 10, 0, 0.1f},
    {"tester", 3, 3, 1, 0.2f, 0.4f},
};

static const double ap_dt = maths_tick_seconds;

// Library sections already reported as having no lines in this race.
static std::vector<char> ap_reported;

void autopilot_reset_reports()
{
    ap_reported.clear();
}

void autopilot_set_personality(bike *b, const char *name)
{
    for (int i = 1; i < 5; i++)
        if (name && strcmp(name, autopilot_personalities[i].name) == 0) {
            b->autopilot.personality = i;
            return;
        }
    vren_log("auto pilot personality '%s' not found\n", name ? name : "(null)");
    b->autopilot.personality = 1;
}

// ---------------------------------------------------------------------------
// Small helpers

static lines_point *ap_points(const bike *b)
{
    return (lines_point *)b->autopilot.path.data;
}

static void ap_position(const bike *b, float out[3])
{
    maths_from_ode(out, dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]));
}

static void ap_forward(const bike *b, float out[3])
{
    bike_body_axis(b->bodies[BIKE_BODY_FRAME], 2, out);
    for (int k = 0; k < 3; k++)
        out[k] = -out[k];
}

static float ap_dist2(const lines_point *p, const float q[3])
{
    float dx = p->x - q[0], dy = p->y - q[1], dz = p->z - q[2];
    return dx * dx + dy * dy + dz * dz;
}

static float ap_hdist2(const lines_point *p, const float q[3])
{
    float dx = p->x - q[0], dz = p->z - q[2];
    return dx * dx + dz * dz;
}

// A fresh draw in [0, 1) from the race's generator.
static float ap_draw()
{
    return (float)((double)(rng_next() & 0x7fffffffu) * (1.0 / 2147483648.0));
}

static int ap_crashed(const bike *b)
{
    return b->crash_counter > 0;
}

// Second gear when the model has one, else first.
static void ap_launch_gear(bike *b)
{
    bike_set_gear(b, b->info.gear_ratios[1] > 0 ? 1 : 0);
}

static void ap_hold(bike *b)
{
    b->flags &= (unsigned char)~BIKE_FLAG_AUTO_SHIFT;
    bike_set_dab(b, ap_crashed(b) ? 0 : 1);
    bike_set_clutch(b, 0);
    bike_set_front_brake(b, 1);
    bike_set_rear_brake(b, 1);
    bike_set_steering(b, 0);
    ap_launch_gear(b);
}

void autopilot_guard_controls(bike *b)
{
    bike_controls &c = b->controls;
    const float values[6] = {c.throttle, c.clutch, c.front_brake, c.rear_brake, c.steering, c.dab};
    for (float v : values)
        if (!std::isfinite(v)) {
            bike_set_throttle(b, 0);
            bike_set_front_brake(b, 1);
            bike_set_rear_brake(b, 1);
            bike_set_steering(b, 0);
            if (!std::isfinite(c.clutch))
                bike_set_clutch(b, 0);
            if (!std::isfinite(c.dab))
                bike_set_dab(b, 1);
            b->autopilot.previous_throttle = 0;
            return;
        }
    if (!std::isfinite(b->autopilot.previous_throttle))
        b->autopilot.previous_throttle = 0;
}

// ---------------------------------------------------------------------------
// Choosing and splicing the next line

// The plan type for this pick: the leading one once the lead is larger than
// the personality's gap.
static int ap_plan_type(const bike *b)
{
    const autopilot_personality &p = autopilot_personalities[b->autopilot.personality];
    if (standings_count < 2 || standings[0].slot != b->slot)
        return p.plan_type;
    int second_slot = standings[1].slot;
    bike *second = second_slot >= 0 && second_slot < RACE_SLOTS ? race_slot_bike[second_slot] : nullptr;
    int lead = 0;
    if (second) {
        int g = second->progress.gates_passed - 1;
        int t2 = race_gate_tick(second, g), t1 = race_gate_tick(b, g);
        if (t2 > 0 && t1 > 0 && t1 < t2)
            lead = t2 - t1;
    }
    return p.gap < lead * ap_dt ? p.plan_type_leading : p.plan_type;
}

static int ap_append(bike *b, const lines_point *p)
{
    return vren_vec_append(&b->autopilot.path, p);
}

// Smooths the joint between the old path (up to X) and the line appended at
// W: a cubic from X to W with the path's tangents, speeds capped by the
// straight blend of the two, leans blended.
static void ap_smooth_joint(bike *b, int X, int W)
{
    int n = b->autopilot.path.count;
    lines_point *P = ap_points(b);
    if (W + 1 >= n || X >= W || X < 0 || P[X].speed < 0 || P[W].speed < 0)
        return;
    float span = (float)(W - X);
    float P0[3], T0[3], P1[3] = {P[W].x, P[W].y, P[W].z}, T1[3];
    if (X == 0) {
        ap_position(b, P0);
        float f[3];
        ap_forward(b, f);
        for (int k = 0; k < 3; k++)
            T0[k] = f[k] * 7.5f * W;
    } else {
        P0[0] = P[X].x, P0[1] = P[X].y, P0[2] = P[X].z;
        T0[0] = (P[X].x - P[X - 1].x) * span;
        T0[1] = (P[X].y - P[X - 1].y) * span;
        T0[2] = (P[X].z - P[X - 1].z) * span;
    }
    T1[0] = (P[W + 1].x - P1[0]) * span;
    T1[1] = (P[W + 1].y - P1[1]) * span;
    T1[2] = (P[W + 1].z - P1[2]) * span;
    float c2[3], c3[3];
    for (int k = 0; k < 3; k++) {
        c2[k] = 3 * (P1[k] - P0[k]) - 2 * T0[k] - T1[k];
        c3[k] = 2 * (P0[k] - P1[k]) + T0[k] + T1[k];
    }
    float sX = P[X].speed, sW = P[W].speed, lX = P[X].lean, lW = P[W].lean;
    for (int j = X + 1; j < W; j++) {
        float u = (j - X) / span;
        float q[3];
        for (int k = 0; k < 3; k++)
            q[k] = P0[k] + T0[k] * u + c2[k] * u * u + c3[k] * u * u * u;
        P[j].x = q[0], P[j].y = q[1], P[j].z = q[2];
        float cap = sX + (sW - sX) * u;
        if (P[j].speed > cap)
            P[j].speed = cap;
        P[j].lean = lX + (lW - lX) * u;
    }
}

static void ap_splice(bike *b, int s, const lines_slot *line)
{
    bike_autopilot &ap = b->autopilot;
    ap.picked_ids[s & 3] = line->id;
    ap.planned_section = s + 1;
    if (ap.progress > 30) {
        int drop = ap.progress - 30;
        if (drop > ap.path.count)
            drop = ap.path.count;
        memmove(ap.path.data, ap_points(b) + drop, sizeof(lines_point) * (size_t)(ap.path.count - drop));
        ap.path.count -= drop;
        ap.progress = 30;
    }
    if (ap.path.count == 0)
        for (int k = 0; k < 5; k++)
            ap_append(b, &line->points[0]);
    int X = ap.path.count - 5 > ap.progress ? ap.path.count - 5 : ap.progress;
    int W = ap.path.count;
    for (int k = 0; k < line->count; k++)
        if (!ap_append(b, &line->points[k]))
            break;
    if (line->count >= 2)
        ap_smooth_joint(b, X, W);
    if (s == 0) {
        const lines_point *P = ap_points(b);
        int n = ap.path.count, k = 0;
        float first[3] = {P[0].x, P[0].y, P[0].z};
        while (k < n - 1 && ap_dist2(&P[k], first) <= 100)
            k++;
        ap.progress = k;
        ap.last_advance = (int)(30 / ap_dt);
    }
}

// Match of line j with the end of the path: how well it continues it.
static float ap_match(const bike *b, const lines_slot *line, int have_circle, const double O[3], double rho, float v)
{
    if (line->count <= 0)
        return 0;
    if (!have_circle) {
        float pos[3];
        ap_position(b, pos);
        float d = sqrtf(ap_dist2(&line->points[0], pos));
        float u = maths_clamp((100 - d) / 96, 0.0f, 1.0f);
        return 10 * u * u * u;
    }
    if (line->count < 2)
        return 0;
    auto hd = [&](const lines_point &p) {
        double dx = p.x - O[0], dz = p.z - O[2];
        return sqrt(dx * dx + dz * dz);
    };
    double r0 = hd(line->points[0]), r1 = hd(line->points[1]);
    double a = maths_clamp((fabs(line->points[0].speed) + 15 - v) / 5, 0.0, 1.0);
    double x = maths_clamp((5 - fabs(rho - r0)) * 2 / 7, 0.0, 1.0) * maths_clamp((3 - fabs(r1 - r0)) / 2, 0.0, 1.0);
    return (float)(a * x * x * x);
}

static void ap_next_line(bike *b)
{
    bike_autopilot &ap = b->autopilot;
    int s = ap.planned_section;
    int L = lines_library_section(s);
    if (L < 0 || race_tick < ap.pick_retry_tick)
        return;
    lines_slot *slots = lines_section_slots(L);
    int any = 0;
    for (int j = 0; j < LINES_SLOTS; j++)
        any |= slots[j].count > 0;
    if (!any) {
        // Tried again a little later; a section without lines leaves the
        // rider on its brakes once the path runs out.
        ap.pick_retry_tick = race_tick + 32;
        if (ap_reported.size() != (size_t)lines_section_count)
            ap_reported.assign(lines_section_count, 0);
        if (!ap_reported[L]) {
            ap_reported[L] = 1;
            vren_log("auto pilot: no lines for section %d\n", L);
        }
        return;
    }

    // 1-2. The best chain of eight sections from each line.
    int type = ap_plan_type(b);
    float weight[45];
    int c[45], cmin = AUTOPILOT_IMPOSSIBLE;
    autopilot_plan_best(c, s, AUTOPILOT_PLAN_SECTIONS, type);
    for (int j = 0; j < 45; j++)
        if (slots[j].count > 0 && c[j] < cmin)
            cmin = c[j];
    for (int j = 0; j < 45; j++)
        weight[j] = c[j] < 1 ? 1.0f : (float)cmin / (float)c[j];

    // 3. The lap plan takes over from 40 s into the race.
    if (type <= 2 && lines_chosen) {
        int id = lines_chosen[type * lines_section_count + L];
        float t = (float)(race_tick * ap_dt);
        float bl = maths_clamp((t - 40) * 0.05f, 0.0f, 1.0f);
        for (int j = 0; id != 0 && j < 45; j++)
            if (slots[j].id == id && slots[j].count > 0)
                weight[j] += bl * (1 - weight[j]);
    }
    // 4. The first section after the start.
    if (L == 0)
        for (float &w : weight)
            w = 0.2f * w + 0.8f;

    // 5. How well each line continues the path.
    int n = ap.path.count;
    const lines_point *P = ap_points(b);
    double O[3] = {0, 0, 0}, rho = 0;
    float v = 0;
    int have_circle = n >= 3;
    if (have_circle) {
        autopilot_circle_centre(O, &P[n - 3], &P[n - 2], &P[n - 1]);
        double dx = P[n - 1].x - O[0], dz = P[n - 1].z - O[2];
        rho = sqrt(dx * dx + dz * dz);
        v = fabsf(P[n - 1].speed);
    }

    // 6. The score; only lines of two points or more compete.
    int pick = -1, fallback = -1;
    float best = 0, best_match = 0;
    for (int j = 0; j < 45; j++) {
        if (slots[j].count <= 0)
            continue;
        if (fallback < 0 || weight[j] > weight[fallback])
            fallback = j;
        if (slots[j].count < 2)
            continue;
        float match = ap_match(b, &slots[j], have_circle, O, rho, v);
        float since = maths_clamp((float)((race_tick - slots[j].last_picked) * ap_dt / 3), 0.0f, 1.0f);
        float score = match + since * weight[j];
        if (score > best) {
            best = score;
            pick = j;
            best_match = match;
        }
    }
    // None scores above 0 (every line was just picked, or none continues
    // the path): the line of the highest weight, not line 0, which may be
    // empty or a single point after an eviction or the pruning.
    if (pick < 0)
        pick = fallback;
    if (app_debug_level >= 1)
        vren_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", pick, weight[pick], best_match,
                 (race_tick - slots[pick].last_picked) * ap_dt);

    // 7. The picked line and its near twins rest for a while.
    const lines_slot &chosen = slots[pick];
    const lines_point &end = chosen.points[chosen.count - 1];
    float e3[3] = {end.x, end.y, end.z};
    for (int j = 0; j < 45; j++)
        if (j == pick || (slots[j].count > 0 && ap_dist2(&slots[j].points[slots[j].count - 1], e3) < 9))
            slots[j].last_picked = race_tick;

    // 8. Spliced onto the path.
    ap_splice(b, s, &chosen);
}

// ---------------------------------------------------------------------------
// Start sequence

void autopilot_start_launch(bike *b, float x)
{
    float a = 4 * x;
    if (a < 0) {
        a = 0;
        b->flags &= (unsigned char)~BIKE_FLAG_AUTO_SHIFT;
        ap_launch_gear(b);
    } else if (a >= 0.75f) {
        b->flags |= BIKE_FLAG_AUTO_SHIFT;
        if (a > 1)
            a = 1;
    } else {
        b->flags &= (unsigned char)~BIKE_FLAG_AUTO_SHIFT;
        ap_launch_gear(b);
    }
    int crashed = ap_crashed(b);
    bike_set_throttle(b, crashed ? 0 : 1);
    bike_set_dab(b, crashed ? 0 : 1 - a);
    bike_set_clutch(b, a);
    bike_set_front_brake(b, 0);
    bike_set_rear_brake(b, 0);
    bike_set_steering(b, 0);
}

static void ap_recovery(bike *b);

// 1 when the start sequence set the controls this tick.
static int ap_start_sequence(bike *b)
{
    bike_autopilot &ap = b->autopilot;
    float now = (float)(race_tick * ap_dt), drop = (float)(race_gate_drop_tick * ap_dt);
    float five = (float)(race_flagger_delay * ap_dt);
    int crashed = ap_crashed(b);
    float &R = ap.launch_timer;
    if (R == 0)
        R = 2 * ap_draw();
    if (now < five) {
        // Revving on the line in bursts.
        ap_hold(b);
        if (R < 0) {
            bike_set_throttle(b, crashed ? 0 : 1);
            if (now > -R)
                R = fminf(now + 2 + 0.5f * ap_draw(), five);
        } else {
            bike_set_throttle(b, 0);
            if (now > R)
                R = -(now + 0.25f + 0.5f * ap_draw());
        }
        return 1;
    }
    if (R <= five)
        R = five + 0.125f + 0.375f * ap_draw();
    if (R < drop) {
        if (R > now) {
            ap_hold(b);
            bike_set_throttle(b, 0);
            return 1;
        }
        const autopilot_personality &p = autopilot_personalities[ap.personality];
        R = drop + p.reaction_low + ap_draw() * (p.reaction_high - p.reaction_low);
    }
    if (R > now) {
        ap_hold(b);
        bike_set_throttle(b, crashed ? 0 : 1);
        return 1;
    }
    if (now < R + 2) {
        autopilot_start_launch(b, now - R);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Recovery: back to a line
//
// A rider that lost its path - 25 ft from it, lying on its side, no path
// point reached for 3 s, or not down and no nearer its next gate for 4 s -
// first stands up (the dab rights a stopped bike) and backs away from
// whatever blocks it, then takes the line of its current or next section
// whose point ahead of it lies nearest, and rides slowly toward that line,
// aiming a little further along it so it meets the line at an angle
// instead of circling a point beside it, round a statue in the way, and
// waiting while a bike is about to go by there. The aim slides along the
// line as the rider comes level with it. Back on the line (near it and
// heading along it) it drives normally from there.

static const float ap_lost_offset = 25;       // feet from the path: lost
static const float ap_no_gate_seconds = 4;    // upright and no nearer the next gate: lost
static const float ap_rejoined_offset = 8;    // feet from the line ...
static const float ap_rejoined_heading = 0.7f; // ... and radians off its direction: back on it
static const float ap_pull_seconds = 8;       // no nearer the line for this long: pulled toward it

static const float ap_drop_seconds = 8;       // no nearer the next gate, or not back on a line, this long: set back on the last gate
static const float ap_still_seconds = 5;      // upright, able to ride and within ...
static const float ap_still_room = 6;         // ... this many feet of one spot this long: set back on the last gate too
static const float ap_drop_aside = 12;        // feet to either side of the gate's middle, when that is taken
static const float ap_drop_first_speed = 15;  // ft/s: the slowest point of a start line a rider is set on
static const int ap_drop_rows = 3;            // rows of such spots: on the gate, then further back ...
static const float ap_drop_row_gap = 25;      // ... this many feet apart
static const float ap_drop_clear = 12;        // feet around that gate kept free of other bikes ...
static const float ap_drop_warning = 1.5f;    // ... and the seconds a bike coming onto it needs
static const float ap_pivot_bearing = 1.2f;   // radians: G further off the nose than this, a slow rider walks round
static const float ap_blocked_seconds = 1;    // standing still on the throttle this long: blocked
static const float ap_back_up_seconds = 2;    // then backing away this long

// The aim moved round the nearest statue that stands in the way from the
// bike to G: to a point beside it, on the side the straight way passes.
static void ap_round_statues(const float pos[3], float G[3])
{
    float dx = G[0] - pos[0], dz = G[2] - pos[2];
    float len = sqrtf(dx * dx + dz * dz);
    if (len < 1e-3f)
        return;
    float ux = dx / len, uz = dz / len;
    const statue *in_way = nullptr;
    float nearest = len, across = 0, clear = 0;
    for (int i = 0; i < statues.count; i++) {
        const statue *st = statue_at(i);
        if (!st || !st->shape)
            continue;
        float r = st->shape->bound_radius + 4;
        float sx = st->x - pos[0], sz = st->z - pos[2];
        float along = sx * ux + sz * uz, aside = sx * -uz + sz * ux;
        if (along <= 0 || along - r > len || fabsf(aside) >= r || along >= nearest)
            continue;
        in_way = st;
        nearest = along;
        across = aside;
        clear = r;
    }
    if (!in_way)
        return;
    // Beside the statue, away from the side its centre lies on.
    float side = across > 0 ? -1.0f : 1.0f;
    G[0] = in_way->x + side * -uz * (clear + 2);
    G[2] = in_way->z + side * ux * (clear + 2);
}

// Squared horizontal distance from q to the segment a-b.
static float ap_segment_hdist2(const lines_point &a, const lines_point &b, const float q[3])
{
    float ex = b.x - a.x, ez = b.z - a.z, qx = q[0] - a.x, qz = q[2] - a.z;
    float ee = ex * ex + ez * ez;
    float t = ee > 1e-6f ? maths_clamp((qx * ex + qz * ez) / ee, 0.0f, 1.0f) : 0.0f;
    float dx = qx - t * ex, dz = qz - t * ez;
    return dx * dx + dz * dz;
}

// Horizontal distance from the bike to its path around the progress.
static float ap_path_offset(const bike *b, const float pos[3])
{
    int n = b->autopilot.path.count;
    const lines_point *P = ap_points(b);
    if (n <= 0)
        return 0;
    // The point ridden toward may lie 60 ft ahead: the window reaches back
    // past the bike.
    int lo = maths_clamp(b->autopilot.progress - 12, 0, n - 1), hi = maths_clamp(b->autopilot.progress + 12, 0, n - 1);
    float best = ap_hdist2(&P[lo], pos);
    for (int i = lo; i < hi; i++)
        best = fminf(best, ap_segment_hdist2(P[i], P[i + 1], pos));
    return sqrtf(best);
}

// The direction of the line at point k (horizontal, not normalised).
static void ap_line_direction(const lines_point *P, int n, int k, float *dx, float *dz)
{
    int a = k + 1 < n ? k : k - 1;
    *dx = a >= 0 ? P[a + 1].x - P[a].x : 0;
    *dz = a >= 0 ? P[a + 1].z - P[a].z : 0;
}

// The point of P[from..to) nearest the bike (horizontally) that lies ahead
// of it in the line's direction; -1 when none does.
static int ap_nearest_ahead(const lines_point *P, int n, int from, int to, const float pos[3], float *d2)
{
    int best = -1;
    for (int k = from < 0 ? 0 : from; k < to && k < n; k++) {
        float dx, dz;
        ap_line_direction(P, n, k, &dx, &dz);
        if (dx * (P[k].x - pos[0]) + dz * (P[k].z - pos[2]) <= 0)
            continue;
        float e = ap_hdist2(&P[k], pos);
        if (best < 0 || e < *d2) {
            best = k;
            *d2 = e;
        }
    }
    return best;
}

// The line of the current or next section whose point ahead of the bike
// lies nearest (its section, that point and its squared distance); null
// when neither section has a line of two points or more.
static const lines_slot *ap_rejoin_find(const bike *b, int *out_s, int *out_k, float *out_d2)
{
    if (!lines_library)
        return nullptr;
    float pos[3];
    ap_position(b, pos);
    int cur = autopilot_section_index(b->progress.gates_passed);
    const lines_slot *best = nullptr;
    int best_s = 0, best_k = 0;
    float best_d2 = 0;
    for (int s = cur; s <= cur + 1; s++) {
        int L = lines_library_section(s);
        if (L < 0)
            continue;
        const lines_slot *slots = lines_section_slots(L);
        for (int j = 0; j < LINES_SLOTS; j++) {
            if (slots[j].count < 2)
                continue;
            float d2 = 0;
            int k = ap_nearest_ahead(slots[j].points, slots[j].count, 0, slots[j].count, pos, &d2);
            if (k >= 0 && (!best || d2 < best_d2)) {
                best = &slots[j];
                best_s = s;
                best_k = k;
                best_d2 = d2;
            }
        }
    }
    *out_s = best_s;
    *out_k = best_k;
    *out_d2 = best_d2;
    return best;
}

// That line taken into the path whole, the point ridden toward its point
// ahead nearest the bike; 0 when there is none (the path stays as it was).
static int ap_rejoin_take_line(bike *b)
{
    int best_s = 0, best_k = 0;
    float best_d2 = 0;
    const lines_slot *best = ap_rejoin_find(b, &best_s, &best_k, &best_d2);
    if (!best)
        return 0;
    bike_autopilot &ap = b->autopilot;
    ap.path.count = 0;
    for (int k = 0; k < best->count; k++)
        if (!ap_append(b, &best->points[k]))
            break;
    if (ap.path.count == 0)
        return 0;
    ap.progress = best_k < ap.path.count ? best_k : ap.path.count - 1;
    ap.planned_section = best_s + 1;
    // Not a pass of the line: nothing is credited to it.
    ap.picked_ids[best_s & 3] = 0;
    ap.rejoin_tick = race_tick;
    ap.last_advance = race_tick;
    return 1;
}


// The measure of the nearest approach to the next gate, kept every tick
// while racing: the tick it last came a foot nearer, passed a gate or lay
// crashed (a crashed rider cannot move), and the tick it last moved a few
// feet from where it stood.
static void ap_gate_watch(bike *b)
{
    bike_autopilot &ap = b->autopilot;
    float pos[3];
    ap_position(b, pos);
    int index = race_gate_checkpoint(b->progress.gates_passed);
    float d = 0;
    if (index >= 0) {
        const timing_gate &g = gate_checkpoints[index];
        float dx = g.centre[0] - pos[0], dz = g.centre[2] - pos[2];
        d = sqrtf(dx * dx + dz * dz);
    }
    int passed = b->progress.gates_passed != ap.gate_seen;
    if (ap.gate_near_tick == 0 || ap_crashed(b) || passed || d < ap.gate_nearest - 1) {
        ap.gate_nearest = d;
        ap.gate_near_tick = race_tick;
    }
    // Lying crashed stops the clock but keeps the nearest approach: a rider
    // thrown back by a fall has to win back what it lost before it counts
    // as getting anywhere.
    if (ap.drop_near_tick == 0 || passed || d < ap.drop_nearest - 1) {
        ap.drop_nearest = d;
        ap.drop_near_tick = race_tick;
    } else if (ap_crashed(b)) {
        ap.drop_near_tick = race_tick;
    }
    ap.gate_seen = b->progress.gates_passed;
    float mx = pos[0] - ap.moved_from[0], mz = pos[2] - ap.moved_from[1];
    if (ap.moving_tick == 0 || ap_crashed(b) || mx * mx + mz * mz > ap_still_room * ap_still_room) {
        ap.moved_from[0] = pos[0];
        ap.moved_from[1] = pos[2];
        ap.moving_tick = race_tick;
    }
}

// Whether a bike set down at (x, z) stands clear of every statue.
static int ap_clear_of_statues(float x, float z)
{
    for (int i = 0; i < statues.count; i++) {
        const statue *st = statue_at(i);
        if (!st || !st->shape)
            continue;
        float r = st->shape->bound_radius + 4, dx = st->x - x, dz = st->z - z;
        if (dx * dx + dz * dz < r * r)
            return 0;
    }
    return 1;
}

// The last resort. A rider that came no nearer its next gate for
// ap_drop_seconds, whatever recovery tried (wedged in a heap of bikes, or on
// the wrong side of the gate it missed), or that stayed on one spot for
// ap_still_seconds though it could ride (wedged on a bank, rocking back and
// forth), is set back on the gate it passed last (one that passed none, on
// the way to the first), facing along it, as a
// marshal lifts a stranded bike back onto the track; it keeps its gates and
// times, and rides on from the line there. Not while another bike is on or
// coming onto that spot: tried again the next tick. 1 when it was set back.
static int ap_drop_back(bike *b)
{
    int first = b->progress.gates_passed == 0;
    int index = race_gate_checkpoint(first ? 0 : b->progress.gates_passed - 1);
    if (index < 0)
        return 0;
    const timing_gate &g = gate_checkpoints[index];
    // The spots to try, in order: the middle of the gate, else a spot to
    // either side of it (the gate is wide; a heap of bikes or the traffic may
    // fill one part); with all three taken (riders down on the gate), the
    // same a little way back along the track. One that passed no gate goes
    // onto a line of the start, no nearer the first gate than it stood (from
    // the back of the grid anything nearer would be a short cut), where the
    // line is already ridden at speed (at the grid it stands still).
    float cx[3 * ap_drop_rows], cz[3 * ap_drop_rows], ca[3 * ap_drop_rows];
    int n = 0;
    if (first) {
        float pos[3];
        ap_position(b, pos);
        float stood = hypotf(g.centre[0] - pos[0], g.centre[2] - pos[2]);
        int L = lines_library ? lines_library_section(0) : -1;
        const lines_slot *slots = L >= 0 ? lines_section_slots(L) : nullptr;
        for (int j = 0; slots && j < LINES_SLOTS && n < 3 * ap_drop_rows; j++) {
            const lines_point *P = slots[j].points;
            // The last point ridden at speed still as far from the gate as
            // the rider stood; with none, the first ridden at speed.
            int k = -1;
            for (int i = 0; i + 1 < slots[j].count; i++) {
                if (fabsf(P[i].speed) < ap_drop_first_speed)
                    continue;
                if (hypotf(g.centre[0] - P[i].x, g.centre[2] - P[i].z) < stood) {
                    if (k < 0)
                        k = i;
                    break;
                }
                k = i;
            }
            if (k < 0)
                continue;
            cx[n] = P[k].x;
            cz[n] = P[k].z;
            ca[n++] = atan2f(-(P[k + 1].x - P[k].x), -(P[k + 1].z - P[k].z));
        }
    } else {
        float a = atan2f(-g.direction[0], -g.direction[2]);
        float aside = fminf(ap_drop_aside, g.radius - 5);
        const float sides[3] = {0, aside, -aside};
        for (int i = 0; i < 3 * ap_drop_rows; i++) {
            if (i % 3 != 0 && aside <= 0)
                continue; // a narrow gate has its middle only
            float along = (float)(i / 3) * ap_drop_row_gap, side = sides[i % 3];
            cx[n] = g.centre[0] - along * g.direction[0] - side * g.direction[2];
            cz[n] = g.centre[2] - along * g.direction[2] + side * g.direction[0];
            ca[n++] = a;
        }
    }
    float x = 0, z = 0, a = 0;
    int clear = 0;
    for (int i = 0; i < n && !clear; i++) {
        x = cx[i], z = cz[i], a = ca[i];
        clear = ap_clear_of_statues(x, z);
        for (int s = 0; s < RACE_SLOTS && clear; s++) {
            const bike *o = race_slot_bike[s];
            if (!o || o == b || !o->bodies[BIKE_BODY_FRAME])
                continue;
            const dReal *q = dBodyGetPosition(o->bodies[BIKE_BODY_FRAME]);
            const dReal *w = dBodyGetLinearVel(o->bodies[BIKE_BODY_FRAME]);
            // On the spot, or riding onto it: where its travel brings it
            // nearest the spot within the warning time.
            float dx = x - (float)q[0], dz = z - (float)q[2];
            float wx = (float)w[0], wz = (float)w[2], w2 = wx * wx + wz * wz;
            float t = w2 > 1e-6f ? maths_clamp((dx * wx + dz * wz) / w2, 0.0f, ap_drop_warning) : 0;
            float ex = dx - wx * t, ez = dz - wz * t;
            if (ex * ex + ez * ez < ap_drop_clear * ap_drop_clear)
                clear = 0;
        }
    }
    if (!clear)
        return 0;
    race_progress progress = b->progress;
    bike_autopilot ap = b->autopilot;
    race_drop_bike(b, x, z, a);
    // The reset cleared the progress and the rider's state; both come back,
    // all but the path ridden, which starts again from the line here.
    b->progress = progress;
    ap.path = b->autopilot.path;
    ap.progress = 0;
    ap.recovery = 0;
    ap.rejoin_tick = 0;
    ap.blocked_tick = ap.back_up_until = 0;
    ap.traffic_offset = 0;
    ap.gate_near_tick = ap.drop_near_tick = ap.moving_tick = 0;
    ap.set_backs++;
    ap.last_advance = race_tick;
    ap.planned_section = autopilot_section_index(b->progress.gates_passed);
    b->autopilot = ap;
    ap_rejoin_take_line(b);
    b->autopilot.recovery = 0;
    b->autopilot.rejoin_tick = 0;
    return 1;
}

// Whether a driving rider has lost its path: far from it, lying on its side,
// or not crashed and no nearer the next gate for a few seconds.
static int ap_lost(bike *b)
{
    bike_autopilot &ap = b->autopilot;
    float pos[3];
    ap_position(b, pos);
    int index = race_gate_checkpoint(b->progress.gates_passed);
    if (ap_crashed(b))
        return 0;
    // Lying on its side: the recovery's dab stands it up.
    const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
    if (fabsf(bike_lean_angle(b->bodies[BIKE_BODY_FRAME])) > 1.2f && v[0] * v[0] + v[1] * v[1] + v[2] * v[2] < 25)
        return 1;
    if (index >= 0 && (race_tick - ap.gate_near_tick) * ap_dt > ap_no_gate_seconds)
        return 1;
    return ap_path_offset(b, pos) > ap_lost_offset;
}

// Engine off, brakes off and a foot down, steering as given. The time
// spent so still counts toward the pull: a rider that backs away, rides
// into the same block and backs away again is pulled out in the end.
static void ap_stand_on_foot(bike *b, float steering)
{
    bike_set_throttle(b, 0);
    bike_set_clutch(b, 0);
    bike_set_front_brake(b, 0);
    bike_set_rear_brake(b, 0);
    bike_set_dab(b, 1);
    bike_set_steering(b, steering);
}

static void ap_recovery(bike *b)
{
    bike_autopilot &ap = b->autopilot;
    {
        int crashed = ap_crashed(b);
        dBodyID frame = b->bodies[BIKE_BODY_FRAME];
        const dReal *vel = dBodyGetLinearVel(frame);
        float v = (float)sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
        float lean = bike_lean_angle(frame);
        bike_set_back_up(b, 0);
        if (!crashed) {
            // 1. Backing away from what blocked it, turning as it goes.
            if (ap.back_up_until > race_tick) {
                bike_set_back_up(b, 1);
                ap_stand_on_foot(b, 1);
                return;
            }
            // 2. Lying over: the dab stands it up.
            if (fabsf(lean) > 0.6f && v < 3) {
                ap_stand_on_foot(b, 0);
                return;
            }
            // 3. Standing still on the throttle for a second: something
            //    blocks the way.
            if (v > 1.5f || b->controls.throttle < 0.5f) {
                ap.blocked_tick = 0;
            } else if (ap.blocked_tick == 0) {
                ap.blocked_tick = race_tick;
            } else if ((race_tick - ap.blocked_tick) * ap_dt > ap_blocked_seconds) {
                ap.blocked_tick = 0;
                ap.back_up_until = race_tick + (int)(ap_back_up_seconds / ap_dt);
                return;
            }
            // 4. The line to go back to, once per recovery.
            if (ap.rejoin_tick == 0)
                ap_rejoin_take_line(b);
        }
    }
    // 5. Toward the line taken (or, with none, the path it has).
    if (ap.rejoin_tick == 0)
        ap.rejoin_tick = race_tick;
    int n = ap.path.count;
    if (n <= 0)
        return;
    const lines_point *P = ap_points(b);
    float pos[3];
    ap_position(b, pos);
    // 2. The aim slides along the line as the rider comes level with it.
    float d2 = 0;
    int k = ap_nearest_ahead(P, n, ap.progress, ap.progress + 24, pos, &d2);
    if (k > ap.progress) {
        ap.progress = k;
        ap.last_advance = race_tick;
    }
    int gi = maths_clamp(ap.progress, 0, n - 1);
    float offset = ap_path_offset(b, pos);
    // A little further along than the nearest point: more the further off.
    float lead = maths_clamp(0.5f * offset, 8.0f, 25.0f), run = 0;
    int ai = gi;
    while (ai + 1 < n && run < lead) {
        float dx = P[ai + 1].x - P[ai].x, dz = P[ai + 1].z - P[ai].z;
        run += sqrtf(dx * dx + dz * dz);
        ai++;
    }
    float G[3] = {P[ai].x, P[ai].y, P[ai].z};
    ap_round_statues(pos, G);
    int crashed = ap_crashed(b);
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    const dReal *vel = dBodyGetLinearVel(frame);
    float v = (float)sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]);
    bike_set_back_up(b, 0);

    // 3. Back on the line: near it, and riding along it.
    float lx, lz;
    ap_line_direction(P, n, gi, &lx, &lz);
    float vh = (float)sqrt(vel[0] * vel[0] + vel[2] * vel[2]), ll = sqrtf(lx * lx + lz * lz);
    if (!crashed && offset < ap_rejoined_offset && vh > 3 && ll > 1e-3f &&
        (float)(vel[0] * lx + vel[2] * lz) > vh * ll * cosf(ap_rejoined_heading)) {
        ap.recovery = 0;
        ap.rejoin_tick = 0;
        ap.last_advance = race_tick;
        ap.gate_near_tick = 0;
        ap.blocked_tick = ap.back_up_until = 0;
        autopilot_drive(b);
        return;
    }

    dVector3 local;
    dBodyGetPosRelPoint(frame, G[0], G[1], G[2], local);
    float x = (float)local[0], z = (float)local[2];


    // 5. Stuck for long: pulled toward the line and lifted a little.
    if ((race_tick - ap.last_advance) * ap_dt > ap_pull_seconds) {
        float front[3];
        maths_from_ode(front, dBodyGetPosition(b->bodies[BIKE_BODY_FRONT_WHEEL]));
        float d[3] = {G[0] - front[0], 0, G[2] - front[2]};
        float len = sqrtf(d[0] * d[0] + d[2] * d[2]);
        float target[3] = {0, 0, 0};
        if (len > 1e-6f) {
            target[0] = 5 * d[0] / len;
            target[2] = 5 * d[2] / len;
        }
        bike_apply_velocity_pull(b->bodies[BIKE_BODY_FRONT_WHEEL], 2000, target);
        dBodyAddForce(frame, 0, 16 * b->total_mass, 0);
        dJointID steer = b->joints[BIKE_JOINT_STEERING];
        float h = steer ? (float)(dJointGetHingeAngle(steer) + dJointGetHingeAngleRate(steer)) : 0;
        bike_set_steering(b, maths_clamp(-h * 0.25f, -1.0f, 1.0f));
        bike_set_dab(b, crashed ? 0 : 1);
        bike_set_throttle(b, 0);
        bike_set_clutch(b, 0);
        bike_set_front_brake(b, 0);
        bike_set_rear_brake(b, 0);
        return;
    }
    // 6. Manoeuvre toward G.
    float lean = bike_lean_angle(frame);
    float g = 0.5f, target = 15;
    bike_set_dab(b, 0);
    if (v < 10) {
        bike_set_dab(b, crashed ? 0 : 1);
        g = 1.0f / 6;
        target = fabsf(lean) > 1.0f / 6 ? 5 : 15;
    } else if (v < 20) {
        g = ((v - 10) * 0.1f * 2 / 3 + 1.0f / 3) * 0.5f;
    }
    float bearing = atan2f(fabsf(x), -z);
    // G well off the nose and the bike slow: a foot down, it walks the bike
    // round toward G (backing a little as it turns) instead of riding circles
    // wider than the room it has.
    if (!crashed && v < 6 && bearing > ap_pivot_bearing) {
        bike_set_back_up(b, 1);
        ap_stand_on_foot(b, x > 0 ? 1.0f : -1.0f);
        return;
    }
    float desired;
    if (fabsf(x) > -z)
        desired = x > 0 ? -g : g;
    else
        desired = maths_clamp(x * 0.5f / z, -g, g);
    // G not well ahead: slow, so the turn toward it is tight enough to
    // reach it instead of circling round it.
    if (bearing > 1.0f)
        target = fminf(target, 5);
    else if (bearing > 0.5f)
        target = fminf(target, 8);
    // Not into the path of a bike about to go by.
    // (One standing on the line already is in the way: it goes.)
    if (offset > ap_rejoined_offset && autopilot_traffic_join_blocked(b, G))
        target = 0;
    float q = maths_clamp((desired - lean) * 4, -4.0f, 4.0f);
    dVector3 w;
    dBodyVectorFromWorld(frame, dBodyGetAngularVel(frame)[0], dBodyGetAngularVel(frame)[1],
                         dBodyGetAngularVel(frame)[2], w);
    float roll = (float)w[2]; // the lean rate
    bike_set_steering(b, maths_clamp((roll - q) * 2, -1.0f, 1.0f));
    autopilot_speed_control(b, v, target);
}

// ---------------------------------------------------------------------------
// The tick

void autopilot_step(bike *b)
{
    if (!b || b->autopilot.personality <= 0 || b->autopilot.personality >= 5)
        return;
    bike_autopilot &ap = b->autopilot;
    // 2. Assists: no wheelies, antilock both ends, automatic shifting.
    b->flags |= 0x3E;

    // 3. The path point ahead moves on once it is near.
    // (A rider in recovery moves its progress along the line it rejoins.)
    int n = ap.path.count;
    if (ap.recovery == 0 && ap.progress >= 0 && ap.progress < n) {
        const lines_point *P = ap_points(b);
        const lines_point &T = P[ap.progress];
        float pos[3];
        ap_position(b, pos);
        float r = ap.recovery == 3 ? 30.0f : 60.0f;
        if (ap_hdist2(&T, pos) < r * r) {
            int against = 0;
            if (ap_dist2(&T, pos) > 16 && ap.progress > 0) {
                const lines_point &A = P[ap.progress - 1];
                float sx = T.x - A.x, sy = T.y - A.y, sz = T.z - A.z;
                float f[3];
                ap_forward(b, f);
                against = sx * sx + sy * sy + sz * sz > 1 && f[0] * sx + f[2] * sz < 0;
            }
            if (!against) {
                ap.progress++;
                ap.last_advance = race_tick;
                if (ap.progress >= n) {
                    ap.progress = 0;
                    ap.path.count = 0;
                }
                if (ap.recovery > 0)
                    ap.recovery--;
            }
        }
    }

    // 4. The next line.
    if (ap.progress >= ap.path.count - 10 && lines_library && !b->progress.finished)
        ap_next_line(b);

    // 5. Controls.
    if (b->progress.finished)
        ap.recovery = 0;
    if (ap.progress >= 0 && ap.progress < ap.path.count) {
        int done = 0;
        if (race_tick * ap_dt < race_gate_drop_tick * ap_dt + 5)
            done = ap_start_sequence(b);
        // Watched from the drop on: a rider still launching counts too.
        if (race_tick > race_gate_drop_tick && !b->progress.finished)
            ap_gate_watch(b);
        if (!done && !b->progress.finished) {
            int stranded = (race_tick - ap.drop_near_tick) * ap_dt > ap_drop_seconds ||
                           (race_tick - ap.moving_tick) * ap_dt > ap_still_seconds ||
                           (ap.recovery != 0 && ap.rejoin_tick != 0 && (race_tick - ap.rejoin_tick) * ap_dt > ap_drop_seconds);
            if (stranded && ap_drop_back(b))
                return;
        }
        if (!done) {
            if (ap.recovery == 0 && !b->progress.finished && ap_lost(b)) {
                ap.recovery = 3;
                ap.rejoin_tick = 0;
            }
            if (ap.recovery != 0)
                ap_recovery(b);
            else
                autopilot_drive(b);
        }
    } else {
        bike_set_throttle(b, 0);
        bike_set_clutch(b, 0);
        bike_set_front_brake(b, 1);
        bike_set_rear_brake(b, 1);
        bike_set_steering(b, 0);
        bike_set_dab(b, 1);
    }
    autopilot_guard_controls(b);
}

// ---------------------------------------------------------------------------
// Target point and the finish

static void ap_checkpoint_centre(const bike *b, float out[3])
{
    out[0] = out[1] = out[2] = 0;
    int index = race_gate_checkpoint(b->progress.gates_passed);
    if (index >= 0)
        memcpy(out, gate_checkpoints[index].centre, sizeof(float) * 3);
}

// The non-empty line of library section L with the smallest recorded time 1
// (the lowest slot on ties); null when none.
static const lines_slot *ap_best_line(int L)
{
    if (L < 0)
        return nullptr;
    const lines_slot *slots = lines_section_slots(L), *best = nullptr;
    for (int j = 0; j < LINES_SLOTS; j++)
        if (slots[j].count > 0 && (!best || slots[j].recorded_time1 < best->recorded_time1))
            best = &slots[j];
    return best;
}

void autopilot_target_point(bike *b, float out[3], int depth)
{
    const bike_autopilot &ap = b->autopilot;
    if (ap.personality != 0) {
        if (ap.progress >= 0 && ap.progress < ap.path.count) {
            const lines_point &p = ap_points(b)[ap.progress];
            out[0] = p.x, out[1] = p.y, out[2] = p.z;
        } else {
            ap_checkpoint_centre(b, out);
        }
        return;
    }
    for (;; depth++) {
        int S = autopilot_section_index(b->progress.gates_passed) + depth;
        const lines_slot *line = lines_library ? ap_best_line(lines_library_section(S)) : nullptr;
        if (!line || line->count < 2 || depth >= 2) {
            ap_checkpoint_centre(b, out);
            return;
        }
        float pos[3];
        ap_position(b, pos);
        int near = 0;
        for (int k = 1; k < line->count; k++)
            if (ap_dist2(&line->points[k], pos) < ap_dist2(&line->points[near], pos))
                near = k;
        if (near == line->count - 1)
            continue;
        const lines_point *p = &line->points[near];
        int ahead = near + 4;
        if (ahead < line->count) {
            p = &line->points[ahead];
        } else if (const lines_slot *next = ap_best_line(lines_library_section(S + 1))) {
            int k = ahead - (line->count - 1);
            p = &next->points[k < next->count - 1 ? k : next->count - 1];
        }
        out[0] = p->x, out[1] = p->y, out[2] = p->z;
        return;
    }
}

// A finished rider rides on for 150 ft, easing off to a walk, and pulls out
// to the side of the racing lines there, where it stops (the end of its path
// holds it on the brakes). The side is the one where the lines of the
// library spread less far from its own path, and it pulls out 12 ft past
// the outermost of them.
static const float ap_finish_run = 150;     // feet ridden after the finish
static const int ap_finish_points = 48;     // at most this many path points of it
static const float ap_finish_clear = 12;    // feet clear of the outermost line
static const float ap_finish_most = 40;     // never further out than this

// The signed distance of the lines near q from it, across the direction
// (dx, dz) (unit): the furthest out on either side, within 40 ft.
static void ap_lines_spread(const bike *b, const lines_point &q, float dx, float dz, float *left, float *right)
{
    *left = *right = 0;
    if (!lines_library)
        return;
    int cur = autopilot_section_index(b->progress.gates_passed);
    for (int s = cur - 1; s <= cur + 1; s++) {
        int L = lines_library_section(s);
        if (L < 0)
            continue;
        const lines_slot *slots = lines_section_slots(L);
        for (int j = 0; j < LINES_SLOTS; j++) {
            const lines_slot &line = slots[j];
            if (line.count <= 0)
                continue;
            int near = 0;
            for (int k = 1; k < line.count; k++)
                if (ap_hdist2(&line.points[k], &q.x) < ap_hdist2(&line.points[near], &q.x))
                    near = k;
            const lines_point &p = line.points[near];
            float ex = p.x - q.x, ez = p.z - q.z;
            float along = ex * dx + ez * dz, across = ex * -dz + ez * dx;
            if (fabsf(along) > 20 || fabsf(across) > 40)
                continue;
            *right = fmaxf(*right, across);
            *left = fmaxf(*left, -across);
        }
    }
}

void autopilot_finished(bike *b)
{
    bike_autopilot &ap = b->autopilot;
    int K = ap.progress, E = ap.path.count;
    if (ap.personality == 0 || K < 0 || K >= E)
        return;
    ap.recovery = 0;
    ap.rejoin_tick = 0;
    bike_set_back_up(b, 0);
    lines_point *P = ap_points(b);
    int M = 0;
    for (float run = 0; K + M + 1 < E && M < ap_finish_points && run < ap_finish_run; M++)
        run += sqrtf(ap_hdist2(&P[K + M + 1], &P[K + M].x));
    if (M < 2) {
        for (int j = K; j < E; j++)
            P[j].speed *= 0.25f;
        return;
    }
    // The side, judged where the pull-out ends.
    const lines_point &q = P[K + M];
    float dx = P[K + M].x - P[K + M - 1].x, dz = P[K + M].z - P[K + M - 1].z;
    float dl = sqrtf(dx * dx + dz * dz);
    float side = 0, out = 0;
    if (dl > 1e-3f) {
        dx /= dl, dz /= dl;
        float left, right;
        ap_lines_spread(b, q, dx, dz, &left, &right);
        side = right <= left ? 1.0f : -1.0f;
        out = fminf((side > 0 ? right : left) + ap_finish_clear, ap_finish_most);
    }
    // Each point moved out across its own direction, smoothly over the
    // first two thirds; the speed eased down to a walk.
    float moved[ap_finish_points + 1][2];
    for (int i = 0; i <= M; i++) {
        int j = K + i;
        int a = j + 1 < E ? j : j - 1;
        float ex = P[a + 1].x - P[a].x, ez = P[a + 1].z - P[a].z, el = sqrtf(ex * ex + ez * ez);
        float u = fminf(1.0f, 1.5f * (float)i / (float)M), w = u * u * (3 - 2 * u);
        float o = el > 1e-3f ? side * out * w / el : 0;
        moved[i][0] = P[j].x - ez * o;
        moved[i][1] = P[j].z + ex * o;
    }
    for (int i = 0; i <= M; i++) {
        int j = K + i;
        P[j].x = moved[i][0];
        P[j].z = moved[i][1];
        float u = (float)i / (float)M;
        float v = fminf(fabsf(P[j].speed), 25 * (1 - u) + 8 * u);
        P[j].speed = P[j].speed < 0 ? -v : v;
        P[j].lean *= 1 - u;
    }
    ap.path.count = K + M + 1;
}
