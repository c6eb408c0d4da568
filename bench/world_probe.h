// world_probe.h: what the ODE world step is handed, counted from outside.
//
// The benchmark program is linked with --wrap=dWorldStep, so every world
// step of the game's code passes through world_probe first. While a body
// list is set, each step walks the joints of those bodies and counts what
// the solver will see: contact joints, islands (bodies joined by joints,
// disabled bodies and the static world joining nothing) and the
// constraint rows of each island. Rows are counted as ODE's joints give
// them in their plain state: 3 a contact (normal and two friction
// directions), 5 a hinge or slider, 4 a hinge-2, one per axis of an angular
// motor, plus one for a hinge or hinge-2 motor with a force.
// The ODE messages printed while probing ("LCP internal error") are counted
// and kept off the terminal.
#pragma once

#include <ode/ode.h>

#include <vector>

struct world_probe_totals {
    long steps;
    long long step_ns;         // time inside dWorldStep
    long long contacts;        // contact joints over all steps
    long long islands;         // islands with at least one enabled body
    long long rows;            // constraint rows over all islands
    long long largest_rows;    // rows of each step's largest island, summed
    long largest_rows_max;     // the largest island's rows, worst step
    long long lcp_messages;    // ODE messages "LCP internal error"
    long long other_messages;  // any other ODE message
    // Contacts by kind: against the ground or an object (the other body is
    // the static world), between bodies of one bike, between two bikes;
    // the first split by whether the bike is down.
    long long contacts_ground_up, contacts_ground_down, contacts_own, contacts_bikes;
    long long pair_contacts_max;  // most contacts between one pair of bodies in a step
    // The dense solver's work grows with the cube of an island's rows:
    // sum of rows^3 over islands of one bike (down or up), and over islands
    // of two bikes or more (tangled).
    double cubed_up, cubed_down, cubed_tangled;
    long long rows_up, rows_down, rows_tangled;
    long long islands_tangled;
};

extern world_probe_totals world_probe;

// The bodies to count; owner[i] names the bike of bodies[i] (any small
// number) and down(owner) says whether that bike is down or crashed. An
// empty list: only the time is taken.
void world_probe_set_bodies(const std::vector<dBodyID> &bodies, const std::vector<int> &owner,
                            int (*down)(int owner));
void world_probe_reset();
// The rows of the island of one owner's bodies in the last step counted
// (negative when that island holds another owner's bodies too; 0 disabled).
long world_probe_owner_rows(int owner);
// Adds what one run counted to a sum (the worst-step figures take the larger).
void world_probe_add(world_probe_totals &sum, const world_probe_totals &one);
// Take ODE's message handler for the counting (and give it back).
void world_probe_catch_messages(int on);
