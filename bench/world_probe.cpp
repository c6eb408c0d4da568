// world_probe.cpp: counting what the world step is handed (see the header).
#include "world_probe.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

// Takes the place of ODE's world step: it counts the joints, islands and constraint rows of a
// registered list of bodies, then runs and times the real step. Registering the bodies sizes the
// per-body and per-owner tables. Each step then rebuilds a union-find forest over the list
// positions, gathers rows at each island's root and adds the results to the shared totals. Those
// totals grow until they are reset, while the per-owner rows describe only the last counted step.
world_probe_totals world_probe;

static std::vector<dBodyID> probe_bodies;
static std::unordered_map<dBodyID, int> probe_index;
// Union-find links by list position; a root is its own parent. The per-island tables below mean
// something only at a root's position.
static std::vector<int> probe_parent;
static std::vector<long> probe_island_rows;
static std::vector<int> probe_owner;
static std::vector<int> probe_island_owner; // the island's one bike, -2 for two or more
static std::vector<char> probe_island_down;
static int (*probe_down)(int owner);
static std::vector<long> probe_owner_rows; // last step: rows of the owner's island, -rows when tangled


// Under --wrap the linker binds this name to ODE's own function; calling dWorldStep here would
// re-enter the wrapper.
extern "C" void __real_dWorldStep(dWorldID w, dReal stepsize);

// Both lists are copied and run in parallel, so owner needs an entry for every body. The handles
// are used at every later step: set a new or empty list before destroying any listed body.
void world_probe_set_bodies(const std::vector<dBodyID> &bodies, const std::vector<int> &owner,
                            int (*down)(int owner))
{
    probe_bodies = bodies;
    probe_owner = owner;
    probe_down = down;
    probe_island_owner.assign(bodies.size(), -1);
    probe_island_down.assign(bodies.size(), 0);
    probe_index.clear();
    for (size_t i = 0; i < bodies.size(); i++)
        probe_index[bodies[i]] = (int)i;
    probe_parent.assign(bodies.size(), 0);
    probe_island_rows.assign(bodies.size(), 0);
    // Owners index the row table directly, so they must not be negative. Owners 0, 0 and 3 give a
    // table of 4 entries, with 1 and 2 staying at zero.
    int top = 0;
    for (int o : owner)
        top = std::max(top, o + 1);
    probe_owner_rows.assign((size_t)top, 0);
}

long world_probe_owner_rows(int owner)
{
    return owner >= 0 && (size_t)owner < probe_owner_rows.size() ? probe_owner_rows[(size_t)owner] : 0;
}

void world_probe_reset()
{
    world_probe = world_probe_totals{};
}

void world_probe_add(world_probe_totals &sum, const world_probe_totals &one)
{
    sum.steps += one.steps;
    sum.step_ns += one.step_ns;
    sum.contacts += one.contacts;
    sum.islands += one.islands;
    sum.rows += one.rows;
    // A sum of per-step maxima, so dividing it by steps gives the mean largest island.
    sum.largest_rows += one.largest_rows;
    sum.largest_rows_max = std::max(sum.largest_rows_max, one.largest_rows_max);
    sum.lcp_messages += one.lcp_messages;
    sum.other_messages += one.other_messages;
    sum.contacts_ground_up += one.contacts_ground_up;
    sum.contacts_ground_down += one.contacts_ground_down;
    sum.contacts_own += one.contacts_own;
    sum.contacts_bikes += one.contacts_bikes;
    sum.pair_contacts_max = std::max(sum.pair_contacts_max, one.pair_contacts_max);
    sum.cubed_up += one.cubed_up;
    sum.cubed_down += one.cubed_down;
    sum.cubed_tangled += one.cubed_tangled;
    sum.rows_up += one.rows_up;
    sum.rows_down += one.rows_down;
    sum.rows_tangled += one.rows_tangled;
    sum.islands_tangled += one.islands_tangled;
}

static void probe_message(int num, const char *msg, va_list ap)
{
    (void)num;
    char text[256];
    // Longer messages are cut to 255 characters, so the text searched for below counts only if it
    // starts early enough to fit.
    vsnprintf(text, sizeof text, msg, ap);
    if (strstr(text, "LCP internal error"))
        world_probe.lcp_messages++;
    else
        world_probe.other_messages++;
}

void world_probe_catch_messages(int on)
{
    // A null handler brings back ODE's default output, not a handler installed earlier.
    dSetMessageHandler(on ? probe_message : nullptr);
}

static int probe_find(int i)
{
    while (probe_parent[(size_t)i] != i) {
        // Path halving: each visited node is linked to its grandparent. With the chain 3, 2, 1, 0,
        // a search from 3 links 3 to 1, moves to 1 and ends at 0, so later searches are shorter.
        probe_parent[(size_t)i] = probe_parent[(size_t)probe_parent[(size_t)i]];
        i = probe_parent[(size_t)i];
    }
    return i;
}

static int probe_joint_rows(dJointID j)
{
    switch (dJointGetType(j)) {
    case dJointTypeContact:
        return 3;
    case dJointTypeBall:
        return 3;
    case dJointTypeHinge:
        // The comparison adds 1 when the motor has a force limit above zero; rows for joint stops
        // are not counted.
        return 5 + (dJointGetHingeParam(j, dParamFMax) > 0);
    case dJointTypeSlider:
        return 5 + (dJointGetSliderParam(j, dParamFMax) > 0);
    case dJointTypeHinge2:
        return 4 + (dJointGetHinge2Param(j, dParamFMax) > 0);
    case dJointTypeUniversal:
        return 4;
    case dJointTypeFixed:
        return 6;
    case dJointTypeAMotor:
        return dJointGetAMotorNumAxes(j);
    default:
        return 1;
    }
}

// The index of a body in the list, -1 for none, the world or a disabled body.
static int probe_enabled_index(dBodyID b)
{
    if (!b || !dBodyIsEnabled(b))
        return -1;
    auto it = probe_index.find(b);
    return it == probe_index.end() ? -1 : it->second;
}

// The passes depend on their order: all joins must be finished before owners, down flags and rows
// are gathered at the roots, because a later join would leave values at a position that is no
// longer a root.
static void probe_count()
{
    size_t n = probe_bodies.size();
    for (size_t i = 0; i < n; i++) {
        probe_parent[i] = (int)i;
        probe_island_rows[i] = 0;
    }
    // Join the bodies of every joint; each joint is seen from both bodies,
    // and counted from the first of them that is enabled.
    for (size_t i = 0; i < n; i++) {
        dBodyID b = probe_bodies[i];
        if (!dBodyIsEnabled(b))
            continue;
        for (int k = 0, nj = dBodyGetNumJoints(b); k < nj; k++) {
            dJointID j = dBodyGetJoint(b, k);
            int a = probe_enabled_index(dJointGetBody(j, 0)), c = probe_enabled_index(dJointGetBody(j, 1));
            if (a >= 0 && c >= 0)
                probe_parent[(size_t)probe_find(a)] = probe_find(c);
        }
    }
    for (size_t i = 0; i < n; i++) {
        probe_island_owner[i] = -1;
        probe_island_down[i] = 0;
    }
    for (size_t i = 0; i < n; i++) {
        if (!dBodyIsEnabled(probe_bodies[i]))
            continue;
        size_t root = (size_t)probe_find((int)i);
        // -1 means no owner yet. Owners 2, 2, 5 take the root from -1 to 2, keep it, then turn it
        // to -2, where it stays.
        if (probe_island_owner[root] == -1)
            probe_island_owner[root] = probe_owner[i];
        else if (probe_island_owner[root] != probe_owner[i])
            probe_island_owner[root] = -2;
    }
    long long contacts = 0;
    for (size_t i = 0; i < n; i++) {
        dBodyID b = probe_bodies[i];
        if (!dBodyIsEnabled(b))
            continue;
        int down = probe_down && probe_down(probe_owner[i]);
        // One body of a downed owner marks the whole island.
        if (down)
            probe_island_down[(size_t)probe_find((int)i)] = 1;
        for (int k = 0, nj = dBodyGetNumJoints(b); k < nj; k++) {
            dJointID j = dBodyGetJoint(b, k);
            dBodyID b0 = dJointGetBody(j, 0), b1 = dJointGetBody(j, 1);
            int a = probe_enabled_index(b0), c = probe_enabled_index(b1);
            // With enabled bodies at positions 4 and 7, the joint is counted at 4 and skipped at
            // 7. If only one end is enabled and listed, that end counts it.
            int first = a >= 0 ? a : c;
            if (first != (int)i)
                continue;
            if (dJointGetType(j) == dJointTypeContact) {
                contacts++;
                dBodyID other = b0 == b ? b1 : b0;
                auto it = other ? probe_index.find(other) : probe_index.end();
                // An unlisted body counts as ground too. A listed but disabled body is still found
                // here, so its contact goes to own or bikes although it joins no island.
                if (!other || it == probe_index.end())
                    (down ? world_probe.contacts_ground_down : world_probe.contacts_ground_up)++;
                else if (probe_owner[(size_t)it->second] == probe_owner[i])
                    world_probe.contacts_own++;
                else
                    world_probe.contacts_bikes++;
                // Contacts of this pair: the joints of b that lead to other.
                long long pair = 0;
                // This repeats for each contact of the pair, which is harmless because only the
                // maximum is kept: four contacts give 4 four times.
                for (int m = 0; m < nj; m++) {
                    dJointID q = dBodyGetJoint(b, m);
                    if (dJointGetType(q) == dJointTypeContact &&
                        (dJointGetBody(q, 0) == other || dJointGetBody(q, 1) == other) &&
                        (other || !dJointGetBody(q, 0) || !dJointGetBody(q, 1)))
                        pair++;
                }
                if (pair > world_probe.pair_contacts_max)
                    world_probe.pair_contacts_max = pair;
            }
            // Outside the contact branch, so hinges, motors and other joints add their rows as
            // well.
            probe_island_rows[(size_t)probe_find((int)i)] += probe_joint_rows(j);
        }
    }
    // Clearing first makes an owner whose bodies are all disabled read 0 instead of an older
    // step's rows.
    for (long &r : probe_owner_rows)
        r = 0;
    for (size_t i = 0; i < n; i++) {
        if (!dBodyIsEnabled(probe_bodies[i]))
            continue;
        size_t root = (size_t)probe_find((int)i);
        long rows = probe_island_rows[root];
        // If an owner's bodies lie in separate islands, the last enabled one in list order decides
        // the value.
        probe_owner_rows[(size_t)probe_owner[i]] = probe_island_owner[root] == -2 ? -rows : rows;
    }
    long largest = 0;
    for (size_t i = 0; i < n; i++) {
        // Visiting only roots takes each island once. Disabled bodies are roots of their own, so
        // they need the separate check.
        if (!dBodyIsEnabled(probe_bodies[i]) || probe_find((int)i) != (int)i)
            continue;
        long rows = probe_island_rows[i];
        // Floating point avoids integer overflow: 2000 rows already give 8,000,000,000.
        double cubed = (double)rows * (double)rows * (double)rows;
        world_probe.islands++;
        world_probe.rows += rows;
        // Tested before the down flag, so an island of several owners counts as tangled even when
        // one of them is down.
        if (probe_island_owner[i] == -2) {
            world_probe.islands_tangled++;
            world_probe.rows_tangled += rows;
            world_probe.cubed_tangled += cubed;
        } else if (probe_island_down[i]) {
            world_probe.rows_down += rows;
            world_probe.cubed_down += cubed;
        } else {
            world_probe.rows_up += rows;
            world_probe.cubed_up += cubed;
        }
        if (rows > largest)
            largest = rows;
    }
    world_probe.contacts += contacts;
    world_probe.largest_rows += largest;
    if (largest > world_probe.largest_rows_max)
        world_probe.largest_rows_max = largest;
}

extern "C" void __wrap_dWorldStep(dWorldID w, dReal stepsize)
{
    // Counting comes before the step, while the joints are those the solver will get, and before
    // the clock starts, so its cost stays out of step_ns.
    if (!probe_bodies.empty())
        probe_count();
    auto start = std::chrono::steady_clock::now();
    __real_dWorldStep(w, stepsize);
    world_probe.step_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    world_probe.steps++;
}
