// autopilot_plan.cpp: which library lines fit together and which chain of
// them is fastest.
//
// Every line has a cost from its statistics (by plan type), and line j of
// the next section may follow line i only when j starts on the arc that i
// was turning along. A dynamic programme over the sections then gives, for
// every line s of the first section of a run and every line e entered after
// it, the cheapest chain and the line taken in each section on the way.
//
// The compatibility of a section boundary only changes when the lines of
// one of its two sections change, so it is kept per boundary until the
// learning or the next race start says otherwise.
#include "race/autopilot.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/log.h"
#include "race/lines.h"
#include "world/gate.h"

namespace {

// The compatibility of library section s with the section after it.
struct plan_boundary {
    int valid;
    int next;                    // library section it leads into
    unsigned char flag[45][45];  // flag[i][j]: j of next may follow i of s
};

std::vector<plan_boundary> plan_boundaries;

} // namespace

void autopilot_lines_changed(int s)
{
    if (s < 0 || plan_boundaries.size() != (size_t)lines_section_count) {
        plan_boundaries.assign(lines_section_count > 0 ? lines_section_count : 0, plan_boundary{});
        return;
    }
    plan_boundaries[s].valid = 0;
    // The boundaries that lead into s.
    for (plan_boundary &b : plan_boundaries)
        if (b.next == s)
            b.valid = 0;
}

static double plan_hdist2(const double o[3], const lines_point *p)
{
    double dx = (double)p->x - o[0], dz = (double)p->z - o[2];
    return dx * dx + dz * dz;
}

void autopilot_circle_centre(double out[3], const lines_point *a, const lines_point *b, const lines_point *c)
{
    double mx = ((double)a->x + b->x) / 2, mz = ((double)a->z + b->z) / 2;
    double nx = (double)b->z - a->z, nz = -((double)b->x - a->x);
    double e = ((double)c->x - b->x) / 2, f = ((double)c->z - b->z) / 2;
    double l = nx * e + nz * f;
    double t = 1000000;
    if (fabs(l) > 1e-6)
        t = (e * (b->x + e) + f * (b->z + f) - (e * mx + f * mz)) / l;
    out[0] = mx + t * nx;
    out[1] = a->y;
    out[2] = mz + t * nz;
}

int autopilot_lines_compatible(const lines_slot *i, const lines_slot *j)
{
    if (i->count < 3 || j->count < 2)
        return 0;
    const lines_point *p = i->points + i->count - 3;
    double o[3];
    autopilot_circle_centre(o, p, p + 1, p + 2);
    double rho = sqrt(plan_hdist2(o, p + 2));
    double Z = plan_hdist2(o, &j->points[0]);
    if (fabs(p[2].speed) > fabs(j->points[0].speed) + 15)
        return 0;
    double lo = rho - 2.5 > 0 ? rho - 2.5 : 0, hi = rho + 2.5;
    if (Z < lo * lo || Z > hi * hi)
        return 0;
    return fabs(sqrt(plan_hdist2(o, &j->points[1])) - sqrt(Z)) <= 2;
}

int autopilot_line_cost(const lines_slot *slot, int plan_type)
{
    int p = slot->passes, q = slot->crashes;
    if (plan_type == 3) {
        if (p + q > 5 && q > 4 * p)
            return 100000;
        unsigned x = (unsigned)p + 4u * (unsigned)q;
        int k = 0;
        while (x) {
            k++;
            x >>= 1;
        }
        return k == 0 ? 0 : (k + 4) * 1000;
    }
    int need = plan_type == 2 ? 1 : 5;
    if (p < need)
        return 1000000;
    double ratio = (double)q / (double)(p + q);
    double weight = plan_type == 0 ? 1.0 : plan_type == 1 ? 8.0 / 7.0 : 4.0;
    double r = ratio * weight;
    if (r > 1)
        r = 1;
    return (int)((double)slot->sum_time1 / p + r * (double)LINES_T5);
}

// The compatibility of library section s with the next one, kept until a
// line of either changes.
static const plan_boundary &plan_boundary_of(int s, int next)
{
    if (plan_boundaries.size() != (size_t)lines_section_count)
        autopilot_lines_changed(-1);
    plan_boundary &b = plan_boundaries[s];
    if (b.valid && b.next == next)
        return b;
    memset(b.flag, 0, sizeof b.flag);
    b.next = next;
    const lines_slot *a = lines_section_slots(s), *c = lines_section_slots(next);
    for (int i = 0; i < LINES_SLOTS; i++) {
        if (a[i].count < 3)
            continue;
        for (int j = 0; j < LINES_SLOTS; j++)
            if (c[j].count >= 2)
                b.flag[i][j] = (unsigned char)autopilot_lines_compatible(&a[i], &c[j]);
    }
    b.valid = 1;
    return b;
}

void autopilot_plan_lines(autopilot_back_table *back, autopilot_cost_matrix cost, int a, int n, int plan_type)
{
    static autopilot_cost_matrix next_cost;
    for (int s = 0; s < 45; s++)
        for (int e = 0; e < 45; e++)
            cost[s][e] = AUTOPILOT_IMPOSSIBLE;
    if (!lines_library || n <= 0)
        return;
    unsigned char live[45] = {0}; // lines of the first section that can start a chain
    for (int k = 0; k < n; k++) {
        int N = lines_library_section(a + k), M = lines_library_section(a + k + 1);
        if (N < 0 || M < 0)
            return;
        const plan_boundary &bound = plan_boundary_of(N, M);
        const lines_slot *slots = lines_section_slots(N);
        int c[45];
        // Only lines with points take part; the others cost nothing since
        // no flag of theirs is ever set.
        int lines[45], nl = 0;
        for (int j = 0; j < 45; j++) {
            c[j] = autopilot_line_cost(&slots[j], plan_type);
            if (slots[j].count >= 3)
                lines[nl++] = j;
        }
        const lines_slot *next_slots = lines_section_slots(M);
        int entered[45], ne = 0;
        for (int e = 0; e < 45; e++)
            if (next_slots[e].count >= 2)
                entered[ne++] = e;
        if (k == 0) {
            for (int x = 0; x < nl; x++) {
                int s = lines[x];
                live[s] = 1;
                for (int y = 0; y < ne; y++) {
                    int e = entered[y];
                    if (bound.flag[s][e])
                        cost[s][e] = c[s];
                }
            }
            continue;
        }
        unsigned char(*table)[45] = back ? back[k - 1] : nullptr;
        if (table)
            memset(table, AUTOPILOT_NONE, sizeof(autopilot_back_table));
        for (int s = 0; s < 45; s++) {
            for (int e = 0; e < 45; e++)
                next_cost[s][e] = AUTOPILOT_IMPOSSIBLE;
            if (!live[s])
                continue; // no chain starts with s
            for (int y = 0; y < ne; y++) {
                int e = entered[y];
                int best = AUTOPILOT_IMPOSSIBLE, best_j = AUTOPILOT_NONE;
                for (int x = 0; x < nl; x++) {
                    int j = lines[x];
                    if (!bound.flag[j][e] || cost[s][j] >= AUTOPILOT_IMPOSSIBLE)
                        continue;
                    long long sum = (long long)c[j] + cost[s][j];
                    if (sum >= AUTOPILOT_IMPOSSIBLE)
                        sum = AUTOPILOT_IMPOSSIBLE - 1;
                    if (sum < best) {
                        best = (int)sum;
                        best_j = j;
                    }
                }
                next_cost[s][e] = best;
                if (table)
                    table[s][e] = (unsigned char)best_j;
            }
        }
        memcpy(cost, next_cost, sizeof next_cost);
    }
}

void autopilot_plan_best(int best[45], int a, int n, int plan_type)
{
    for (int j = 0; j < 45; j++)
        best[j] = AUTOPILOT_IMPOSSIBLE;
    if (!lines_library || n <= 0)
        return;
    // From the last section of the run back to the first: the cheapest
    // chain from each line to the end of the run. A line of the last section
    // counts when some line of the section after the run may follow it.
    int after[45];
    for (int k = n - 1; k >= 0; k--) {
        int N = lines_library_section(a + k), M = lines_library_section(a + k + 1);
        if (N < 0 || M < 0)
            return;
        const plan_boundary &bound = plan_boundary_of(N, M);
        const lines_slot *slots = lines_section_slots(N), *next_slots = lines_section_slots(M);
        int here[45];
        for (int j = 0; j < 45; j++) {
            here[j] = AUTOPILOT_IMPOSSIBLE;
            if (slots[j].count < 3)
                continue;
            int rest = AUTOPILOT_IMPOSSIBLE;
            for (int e = 0; e < 45; e++) {
                if (next_slots[e].count < 2 || !bound.flag[j][e])
                    continue;
                int r = k == n - 1 ? 0 : after[e];
                if (r < rest)
                    rest = r;
            }
            if (rest >= AUTOPILOT_IMPOSSIBLE)
                continue;
            long long sum = (long long)autopilot_line_cost(&slots[j], plan_type) + rest;
            here[j] = sum >= AUTOPILOT_IMPOSSIBLE ? AUTOPILOT_IMPOSSIBLE - 1 : (int)sum;
        }
        memcpy(after, here, sizeof after);
    }
    memcpy(best, after, sizeof after);
}

// The id stored for a chosen line: its id once it has 5 passes, else 0.
static int plan_stored_id(int section, int line)
{
    if (line < 0 || line >= LINES_SLOTS)
        return 0;
    const lines_slot &slot = lines_section_slots(section)[line];
    return slot.count > 0 && slot.passes >= 5 ? slot.id : 0;
}

// Walks the back pointers from section first + n - 1 down to first + 1 with
// start s and the line e entered after the run; section first gets s. A
// walk that meets "none" gives that section and every earlier one id 0.
static void plan_walk(int *out, autopilot_back_table *back, int first, int n, int s, int e)
{
    int broken = 0;
    for (int k = n - 1; k >= 1; k--) {
        int j = broken ? (int)AUTOPILOT_NONE : (int)back[k - 1][s][e];
        if (j == AUTOPILOT_NONE)
            broken = 1;
        out[first + k] = broken ? 0 : plan_stored_id(first + k, j);
        e = j;
    }
    out[first] = broken ? 0 : plan_stored_id(first, s);
}

void autopilot_remember_lines_type(int *out, int plan_type)
{
    int F1 = gate_first_lap_sections, total = lines_section_count;
    int L1 = total - F1;
    memset(out, 0, sizeof(int) * total);
    if (!lines_library || F1 <= 0 || L1 <= 0)
        return;
    int most = F1 > L1 ? F1 : L1;
    std::vector<autopilot_back_table> back((size_t)most);
    static autopilot_cost_matrix cost;

    // 1-2. The normal lap closes on itself: cost[s][s] is a whole lap.
    autopilot_plan_lines(back.data(), cost, F1, L1, plan_type);
    int f = 0;
    for (int s = 1; s < 45; s++)
        if (cost[s][s] < cost[f][f])
            f = s;
    int lap = cost[f][f];
    plan_walk(out, back.data(), F1, L1, f, f);

    // 3. The first lap leads into line f.
    autopilot_plan_lines(back.data(), cost, 0, F1, plan_type);
    int w = 0;
    for (int s = 1; s < 45; s++)
        if (cost[s][f] < cost[w][f])
            w = s;
    int first = cost[w][f];
    plan_walk(out, back.data(), 0, F1, w, f);

    // 4.
    if (app_debug_level >= 1) {
        vren_log("First lap: %f\n", first / 128.0);
        vren_log("Normal lap: %f\n", lap / 128.0);
    }
}

void autopilot_remember_lines()
{
    autopilot_lines_changed(-1);
    autopilot_reset_reports();
    if (!lines_library || !lines_chosen || lines_section_count <= 0)
        return;
    for (int t = 0; t < 3; t++)
        autopilot_remember_lines_type(lines_chosen + t * lines_section_count, t);
}
