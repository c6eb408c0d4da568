// race_step.cpp: one fixed tick of the whole race.
//
// The order is the point of this file. Collisions (bikes against the ground
// and the statues, then bike pairs fastest first) make the contact joints
// the world step acts on; the world step integrates and the contact group
// is emptied; then every rider in slot order gets his driver and his bike
// step, which set the controls, motors and contacts of the NEXT world step,
// and his gate progress. So a control changed by anyone during a tick acts
// on the forces of the next tick's world step. Roost is thrown before the
// world step and ruts are dug after it; after the riders come the roost
// particles, the falling start gates, the clock, the demos and the
// time-trial laps.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/file.h"
#include "assets/msg.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "race/autopilot.h"
#include "race/demo.h"
#include "race/history.h"
#include "race/net.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"
#include "world/bike.h"
#include "world/bike_step.h"
#include "world/collide.h"
#include "world/gate.h"
#include "world/roost.h"
#include "world/statue.h"
#include "world/track.h"
#include "world/world.h"

int race_step_timing;
long long race_step_part_ns[RACE_STEP_PARTS];

namespace {

// Adds the time since the last mark to one part of the step's timing.
struct step_clock {
    std::chrono::steady_clock::time_point last;
    step_clock()
    {
        if (race_step_timing)
            last = std::chrono::steady_clock::now();
    }
    void mark(int part)
    {
        if (!race_step_timing)
            return;
        auto now = std::chrono::steady_clock::now();
        race_step_part_ns[part] += std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
        last = now;
    }
};

} // namespace

static double step_speed2(const bike *b)
{
    const dReal *v = dBodyGetLinearVel(b->bodies[BIKE_BODY_FRAME]);
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

// The indices 0..n-1 ordered by falling speed; equal speeds keep their
// order, so the pass is the same on every run. A bottom-up merge sort on the
// stack: the step allocates nothing.
static void step_fastest_first(const double *speed2, int n, int *order)
{
    int spare[RACE_SLOTS];
    int *from = order, *to = spare;
    for (int i = 0; i < n; i++)
        order[i] = i;
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            int mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            int a = lo, b = mid, k = lo;
            while (a < mid && b < hi)
                to[k++] = speed2[from[b]] > speed2[from[a]] ? from[b++] : from[a++];
            while (a < mid)
                to[k++] = from[a++];
            while (b < hi)
                to[k++] = from[b++];
        }
        std::swap(from, to);
    }
    if (from != order)
        memcpy(order, from, (size_t)n * sizeof *order);
}

// Offline collisions: every simulated bike with the ground and the statues
// near it, then every pair fastest first. Bikes driven by frames take part in
// none.
static void step_collide()
{
    bike *list[RACE_SLOTS];
    double speed2[RACE_SLOTS];
    int n = 0;
    collide_pass_begin();
    for (int s = 0; s < RACE_SLOTS; s++) {
        bike *b = race_slot_bike[s];
        if (!b || race_slot_controller[s] == CONTROLLER_FRAMES)
            continue;
        statue_grid_collide_bike(b);
        list[n] = b;
        speed2[n] = step_speed2(b);
        n++;
    }
    int order[RACE_SLOTS];
    step_fastest_first(speed2, n, order);
    // Each bike's frame position and reach once, in pass order: a pair
    // whose reaches do not meet is left out here with the same test the
    // pair collision starts with, so the pairs tested are the same.
    const dReal *at[RACE_SLOTS];
    double reach[RACE_SLOTS];
    for (int i = 0; i < n; i++) {
        bike *b = list[order[i]];
        at[i] = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
        reach[i] = bike_collide_reach(b);
    }
    for (int i = 0; i < n; i++) {
        const dReal *pa = at[i];
        for (int j = i + 1; j < n; j++) {
            const dReal *pb = at[j];
            double gx = pb[0] - pa[0], gy = pb[1] - pa[1], gz = pb[2] - pa[2];
            double r = reach[i] + reach[j];
            if (gx * gx + gy * gy + gz * gz <= r * r)
                bike_collide_bikes(list[order[i]], list[order[j]], 0);
        }
    }
    collide_pass_end();
}

// Every bike's roost in slot order, starting one place later each tick;
// bikes driven by frames find their ground contact for themselves.
static void step_emit_roost()
{
    int list[RACE_SLOTS];
    int n = 0;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_slot_bike[s])
            list[n++] = s;
    for (int i = 0; i < n; i++) {
        int s = list[((unsigned)race_tick + (unsigned)i) % (unsigned)n];
        bike_emit_roost(race_slot_bike[s], race_slot_controller[s] != CONTROLLER_FRAMES);
    }
}

// The local bike against the fresh remote bikes, fastest first.
static void step_collide_remote(bike *own)
{
    int own_out = race_rider_off_course(own);
    bike *list[RACE_SLOTS];
    double speed2[RACE_SLOTS];
    int n = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        bike *b = race_slot_bike[s];
        if (!b || race_slot_controller[s] != CONTROLLER_FRAMES)
            continue;
        if ((double)(race_tick - net_rider_tick[s]) * maths_tick_seconds >= 1)
            continue;
        if (!own_out && race_rider_off_course(b))
            continue;
        list[n] = b;
        speed2[n] = step_speed2(b);
        n++;
    }
    int order[RACE_SLOTS];
    step_fastest_first(speed2, n, order);
    for (int i = 0; i < n; i++)
        bike_collide_bikes(own, list[order[i]], 1);
}

// Online collisions. Remote bikes never touch the ground: their frames
// place them. The local bike collides with the ground and the statues, and,
// with a gate slot in the race, with every remote bike that is fresh (a
// state less than 1 s old) and, while the local rider is still in the
// running, not out of it itself, fastest first.
static void step_collide_online()
{
    bike *own = net_client_slot < RACE_SLOTS ? race_slot_bike[net_client_slot] : nullptr;
    if (!own)
        return;
    collide_pass_begin();
    statue_grid_collide_bike(own);
    if (net_race_slot != RACE_NO_SLOT)
        step_collide_remote(own);
    collide_pass_end();
}

// Online, the local rider who left the gate early is held until 15 s after
// the drop.
static void step_false_start(bike *b)
{
    if (race_false_start_hold > 0) {
        race_false_start_hold--;
        bike_set_front_brake(b, 1);
        bike_set_rear_brake(b, 1);
        bike_set_back_up(b, 0);
        bike_set_clutch(b, 0);
        bike_set_throttle(b, 0);
        bike_set_dab(b, 1);
        return;
    }
    if (race_tick > race_gate_drop_tick)
        return;
    const dReal *p = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    double dx = p[0] - race_start_position[0], dy = p[1] - race_start_position[1],
           dz = p[2] - race_start_position[2];
    if (dx * dx + dy * dy + dz * dz >= 9) {
        race_false_start_hold = (int)(15 / maths_tick_seconds) + race_gate_drop_tick - race_tick;
        msg_print("15 second false start penalty");
    }
}

// Turns a start gate's statue to fall angle f: its ground frame, then
// 3 pi / 16 per unit of f about its x axis.
static void step_gate_turn(statue *s, float f)
{
    static const float swing = 0.5890486f; // 3 pi / 16
    float frame[9];
    track_ground_frame(frame, s->x, s->z, s->angle);
    float c = cosf(f * swing), sn = sinf(f * swing);
    const float rx[9] = {1, 0, 0, 0, c, sn, 0, -sn, c};
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++)
            s->rotation[r * 3 + k] = frame[r * 3 + 0] * rx[0 * 3 + k] + frame[r * 3 + 1] * rx[1 * 3 + k] +
                                     frame[r * 3 + 2] * rx[2 * 3 + k];
}

// The falling start gates: after the drop each gate swings down unless a
// bike touched it this tick; every standing gate's statue is turned to its
// fall angle. Once the falling time is over (10 s after the drop, or a time
// trial that starts long after it) a gate still up is laid down at once: a
// bike leaning on its gate holds it at most that long, and a gate left
// standing would wall the start straight off for the rest of the race.
static void step_start_gates(int falling)
{
    for (int g = 0; g < startgate_count && g < 160; g++) {
        statue *s = statue_at(startgate_statue[g]);
        float f = startgate_fall_angle[g];
        if (startgate_statue[g] < 0 || !s || f <= 0)
            continue;
        if (!falling)
            f = 0;
        else if (race_tick > race_gate_drop_tick) {
            if (s->last_contact_tick == race_tick)
                continue;
            f = std::max(0.0f, f - 8.0f * maths_tick_seconds_f);
        }
        startgate_fall_angle[g] = f;
        step_gate_turn(s, f);
    }
}

// The ticks from the end of the first lap to the end of the next lap, when
// every gate between was passed; else 0.
static int step_lap_ticks(const bike *b)
{
    int G0 = gate_first_lap_count, GL = gate_lap_count;
    for (int n = G0 - 1; n <= G0 + GL - 1; n++)
        if (race_gate_tick(b, n) == -1)
            return 0;
    return race_gate_tick(b, G0 + GL - 1) - race_gate_tick(b, G0 - 1);
}

static void step_note_best_lap(int ticks)
{
    if (ticks > 0 && (ticks < race_best_lap_ticks || race_best_lap_ticks == 0))
        race_best_lap_ticks = ticks;
}

static int step_track_file_exists(const char *name)
{
    char *path = track_file_path(name);
    file_stream *f = path ? file_open(path, "rb") : nullptr;
    if (f)
        file_close(f);
    free(path);
    return f != nullptr;
}

// Time-trial laps: a lap finished by the ghost may give the best time; a
// lap finished by the player ends the attempt, keeps the lap as the ghost
// when it beat the ghost, and starts the next lap at once.
static void step_time_trial(int laps0, int laps1)
{
    int G0 = gate_first_lap_count;
    bike *ghost = race_slot_bike[1];
    if (ghost && race_lap_and_gate(ghost) != laps1)
        step_note_best_lap(step_lap_ticks(ghost));

    bike *player = race_slot_bike[0];
    if (!player || race_lap_and_gate(player) == laps0)
        return;
    int a = race_gate_count(player);
    int b = ghost ? race_gate_count(ghost) : -1;
    // The demos being played and recorded are closed; only the player stays.
    demo_play_close();
    demo_record_close();
    for (int s = 1; s < RACE_SLOTS; s++)
        race_free_slot(s);
    if (gate_checkpoint_count <= 0)
        return;
    int have_fast_lap = step_track_file_exists("fastlap.kvdemo");
    int L = step_lap_ticks(player);
    race_last_lap_ticks = L;
    step_note_best_lap(L);
    // A lap with a missed gate (L = 0) never becomes the ghost.
    if (L > 0 && (!have_fast_lap || (a >= 0 && a > b)))
        demo_keep_last_lap();
    // The fast lap is opened for playback and the last lap for recording,
    // and each recorded rider gets a ghost bike in slots 1...
    int E = std::max(G0 - 1, 0);
    demo_play_open();
    demo_record_open();
    demo_create_ghosts(E);
    race_gate_reset(player, E);
    race_progress_step(player);
    standings_update();
}

void race_step()
{
    step_clock clock;

    int online = net_online();

    // 1. Online remote riders: a watching client replays them 127 ticks
    //    late; a racing one moves them ahead from their newest state.
    if (online) {
        for (int s = 0; s < RACE_SLOTS; s++) {
            if (!race_slot_bike[s] || race_slot_controller[s] != CONTROLLER_FRAMES)
                continue;
            if (net_race_slot == RACE_NO_SLOT)
                history_replay(s, race_tick);
            else if (race_tick - net_rider_tick[s] > 0)
                history_extrapolate(s, race_tick, net_rider_tick[s]);
        }
    }

    // 2. The time trial's completed laps before this tick.
    bike *slot0 = race_slot_bike[0], *slot1 = race_slot_bike[1];
    int laps0 = slot0 ? race_lap_and_gate(slot0) : 0;
    int laps1 = slot1 ? race_lap_and_gate(slot1) : 0;

    // 3. Collisions.
    if (online)
        step_collide_online();
    else
        step_collide();
    clock.mark(RACE_STEP_PART_COLLIDE);

    // 4. Roost, from a different bike first every tick.
    step_emit_roost();

    // 5. Online, the remote bikes keep their velocities across the step.
    if (online)
        for (int s = 0; s < RACE_SLOTS; s++)
            if (race_slot_bike[s] && race_slot_controller[s] == CONTROLLER_FRAMES)
                bike_save_velocities(race_slot_bike[s]);
    clock.mark(RACE_STEP_PART_ROOST);

    // 6. The world step; the contacts of this tick go.
    dWorldStep(bike_world, maths_tick_seconds);
    clock.mark(RACE_STEP_PART_WORLD);
    dJointGroupEmpty(bike_contacts);
    // 7. The remote bikes' velocities back.
    if (online)
        for (int s = 0; s < RACE_SLOTS; s++)
            if (race_slot_bike[s] && race_slot_controller[s] == CONTROLLER_FRAMES)
                bike_restore_velocities(race_slot_bike[s]);
    clock.mark(RACE_STEP_PART_CONTACTS);

    // 8. Ruts, for the bikes simulated here.
    if (rut_erode_rate > 0)
        for (int s = 0; s < RACE_SLOTS; s++)
            if (race_slot_bike[s] && race_slot_controller[s] != CONTROLLER_FRAMES)
                bike_apply_ruts(race_slot_bike[s]);
    clock.mark(RACE_STEP_PART_ROOST);

    // 9. Per rider in slot order: the driver, the bike step, the gates.
    for (int s = 0; s < RACE_SLOTS; s++) {
        bike *b = race_slot_bike[s];
        if (!b)
            continue;
        int controller = race_slot_controller[s];
        if (controller == CONTROLLER_ROBOT)
            autopilot_step(b);
        if (online && controller == CONTROLLER_FRAMES)
            bike_disable_bodies(b);
        if (online && controller == CONTROLLER_LOCAL)
            step_false_start(b);
        bike_step(b, controller != CONTROLLER_FRAMES);
        clock.mark(RACE_STEP_PART_RIDERS);
        // Online only the local rider's gates count here; the others'
        // crossings come from the server.
        if (!online || controller == CONTROLLER_LOCAL)
            race_progress_step(b);
        clock.mark(RACE_STEP_PART_GATES);
    }

    // 10. The roost particles fly.
    roost_update();
    clock.mark(RACE_STEP_PART_ROOST);

    // 11. Falling start gates, until 10 s after the drop; then down.
    step_start_gates((double)race_tick * maths_tick_seconds <=
                     (double)race_gate_drop_tick * maths_tick_seconds + 10);

    // 12. The clock; online the standings are refreshed every 512 ticks.
    race_tick++;
    if (net_online() && (race_tick & 511) == 511)
        standings_update();

    // 13-14. The demo being recorded takes this tick's frames; the demo
    //        being played gives the replayed riders theirs.
    //        Online the recorder writes the tick 127 ticks behind, from the
    //        frame history.
    demo_record_step();
    demo_play_frame();

    // 15. Time-trial laps.
    if (race_time_trial)
        step_time_trial(laps0, laps1);
    clock.mark(RACE_STEP_PART_REST);
}
