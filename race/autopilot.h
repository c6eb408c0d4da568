// autopilot.h: the computer riders - planning chains of library lines over
// the line sections, driving a bike along its path of line points, the
// steering and speed controller, and the learning that feeds the line
// library from every race.
//
// A computer rider is a bike with a personality other than 0 in a slot of
// controller kind 2. Its state lives in bike::autopilot; the racing-line
// library it reads is race/lines.h.
#pragma once

struct bike;
struct lines_point;
struct lines_slot;

enum {
    AUTOPILOT_NONE = 45,               // "no line" in a back-pointer table
    AUTOPILOT_IMPOSSIBLE = 100000000,  // cost of a chain that cannot be ridden
    AUTOPILOT_PLAN_SECTIONS = 8,       // sections a rider plans ahead when it picks
};

// ---------------------------------------------------------------------------
// Personalities

struct autopilot_personality {
    const char *name;
    int plan_type;         // 0..3
    int plan_type_leading; // used when leading by more than gap seconds
    float gap;
    float reaction_low, reaction_high; // seconds after the drop
};
extern const autopilot_personality autopilot_personalities[5];

// Sets the personality by name (rows 1..4); an unknown name is logged and
// takes row 1.
void autopilot_set_personality(bike *b, const char *name);

// ---------------------------------------------------------------------------
// Planning

typedef int autopilot_cost_matrix[45][45];
typedef unsigned char autopilot_back_table[45][45];

// Centre of the circle through three points in the horizontal plane (y of
// the result = a's y); nearly straight points give a centre 10^6 times the
// bisector away.
void autopilot_circle_centre(double out[3], const lines_point *a, const lines_point *b, const lines_point *c);
// 1 when line j (of the next section) may follow line i.
int autopilot_lines_compatible(const lines_slot *i, const lines_slot *j);
// Cost of one line for a plan type (0..3).
int autopilot_line_cost(const lines_slot *slot, int plan_type);
// The line programme over n sections from section index a; back holds n - 1
// tables (sections a + 1 .. a + n - 1; may be null when not needed).
void autopilot_plan_lines(autopilot_back_table *back, autopilot_cost_matrix cost, int a, int n, int plan_type);
// For each line j of section a: the cost of the cheapest chain of n
// sections that starts with j (the smallest entry of row j of the
// programme's cost matrix), computed from the end of the run backwards.
void autopilot_plan_best(int best[45], int a, int n, int plan_type);
// Plans a whole lap for one plan type into out (lines_section_count ids).
void autopilot_remember_lines_type(int *out, int plan_type);
// Fills lines_chosen for plan types 0, 1 and 2 (race start, after pruning).
void autopilot_remember_lines();
// Forgets the kept compatibility of the boundaries around library section s
// (its lines changed); s < 0 forgets every boundary.
void autopilot_lines_changed(int s);

// ---------------------------------------------------------------------------
// Driving

// One tick of driving, from the race step before the bike step.
void autopilot_step(bike *b);
// Launch controls x seconds after the launch moment.
void autopilot_start_launch(bike *b, float x);
// The point to steer toward (the dab's pivot of a stopped rider).
void autopilot_target_point(bike *b, float out[3], int depth);
// A computer rider that finished rides on for a few seconds, easing off,
// pulls out to the side clear of the racing lines and stops there.
void autopilot_finished(bike *b);
// Forgets which sections were reported as having no lines (race start).
void autopilot_reset_reports();

// ---------------------------------------------------------------------------
// Steering and speed controller

// The travel frame: along is opposite to the velocity; across is
// (along z, 0, -along x); up is (0, 1, 0).
struct autopilot_frame {
    float along[3], across[3], up[3];
};
void autopilot_travel_frame(const bike *b, autopilot_frame *f);

void autopilot_drive(bike *b);
void autopilot_speed_control(bike *b, float v, float target);
float autopilot_path_progress(const bike *b);
float autopilot_lookahead(const bike *b, const float target[3], float r0, const autopilot_frame *f);
void autopilot_footprint_corners(float out[4][3], const float centre[3], const autopilot_frame *f, float across_min,
                                 float along_min, float across_max, float along_max);
float autopilot_speed_limit(bike *a, float r0, const autopilot_frame *f, float speed, float target, const bike *other);
// The bikes on the stretch of path ahead (two seconds of travel): moves
// the rider's aim aside to pass a bike that is down or stopped, and returns
// the target speed, lowered to follow a slower bike or to make the pass.
// p is the rider's path position.
float autopilot_traffic_ahead(bike *b, float v, float p, float target);
// 1 while a riding bike is about to go by G, the point where a rider off its
// path means to join it.
int autopilot_traffic_join_blocked(const bike *b, const float G[3]);
// The throttle after the slew: it eases off by at most 1/32 a tick, and
// opens by at most 1/32 a tick within 1/8 s after the lean limit cut the
// speed. e is the throttle asked for.
float autopilot_throttle_slew(bike *b, float e);
// Throttle 0, both brakes 1, steering 0 when any control is not finite.
void autopilot_guard_controls(bike *b);

// ---------------------------------------------------------------------------
// Learning (from the gate-progress step)

// Every tick, before the crossing search: recording and crash charging.
void autopilot_learn_tick(bike *b);
// A crossing of sequence entry k: before its tick is recorded ...
void autopilot_learn_crossing_before(bike *b, int k);
// ... and after.
void autopilot_learn_crossing(bike *b, int k);
// Adds a crash to the slot with that id in library section of section index
// s; id 0 does nothing.
void autopilot_charge_crash(int s, int id);
// Empties both line recorders.
void autopilot_clear_recorders(bike *b);
// Offers a finished recording of section index m with its times; 1 when the
// library took it.
int autopilot_offer_recording(int m, const bike *b, int time1, int time2);
