// mainloop.cpp: how much game time a frame stands for, and the fixed ticks
// that cover it.
#include "shell/mainloop.h"

#include <cmath>
#include <cstdint>

#include "platform/maths.h"
#include "platform/timer.h"

// Turns clock readings into steps of game time and runs ticks to cover them. After app_loop_begin,
// each frame measures a step, adds it to the target with app_advance_target, then lets
// app_run_fixed_ticks catch up. Simulated time may end under one tick ahead of the target, and
// that surplus shortens the next frame's work.
static double mainloop_system_now(void *)
{
    return vren_time_seconds();
}

static void mainloop_system_sleep(void *, double seconds)
{
    if (seconds <= 0)
        return;
    int64_t whole = (int64_t)seconds;
    int micro = (int)((seconds - (double)whole) * 1e6);
    vren_sleep(whole, micro);
}

const app_clock_source app_system_clock = {mainloop_system_now, mainloop_system_sleep, nullptr};

void app_loop_begin(app_loop_state *state, const app_clock_source *clock)
{
    *state = app_loop_state{};
    state->frame_step_min = 1;
    state->frame_step_max = 0;
    state->previous_frame_time = clock->now(clock->context);
    state->now = state->previous_frame_time;
}

static void mainloop_count_frame(app_loop_state *state, double dt)
{
    // Bucket 0 is under one tick and bucket 7 takes 64 ticks or more; 0.02 s is 2.56 ticks, so
    // bucket 2.
    int bucket = 7;
    for (int k = 0; k < 7; k++) {
        if (dt < maths_tick_seconds * (double)(1 << k)) {
            bucket = k;
            break;
        }
    }
    state->frame_histogram[bucket]++;
}

double app_measure_frame_step(app_loop_state *state, const app_clock_source *clock,
                              const app_loop_config *config)
{
    double step;
    int first = 1;
    for (;;) {
        double now = clock->now(clock->context);
        double dt = now - state->previous_frame_time;
        // Counted before any sleep here, so the histogram shows the frame's own time.
        if (first)
            mainloop_count_frame(state, dt);
        first = 0;
        if (!config->online && config->lock_fps > 0) {
            double period = 1.0 / config->lock_fps;
            if (dt < period) {
                clock->sleep(clock->context, period - dt);
                now = clock->now(clock->context);
            }
            state->now = now;
            // A late frame still steps one period, so game time then falls behind the clock.
            step = period;
            break;
        }
        if (!config->online && config->warp) {
            state->now = now;
            step = 100 * maths_tick_seconds;
            break;
        }
        if (dt >= maths_tick_seconds) {
            state->now = now;
            step = dt < 0.125 ? dt : 0.125;
            break;
        }
        // The loop reads the clock again after sleeping, so an early wake-up just sleeps again.
        clock->sleep(clock->context, maths_tick_seconds - dt);
    }
    if (step < state->frame_step_min)
        state->frame_step_min = step;
    if (step > state->frame_step_max)
        state->frame_step_max = step;
    return step;
}

double app_online_step_factor(int server_tick, int race_tick, int gate_drop_tick)
{
    // With a lead of 64 ticks (0.5 s) the factor is 2.5 before the gate drop and 1.125 after; at
    // -0.5 s it is 0.75.
    double lead = (double)(server_tick - race_tick - 1) * maths_tick_seconds;
    if (lead >= 0) {
        if (race_tick >= gate_drop_tick)
            return 1 + 0.125 * maths_clamp(8 * lead, 0, 1);
        return 1 + 3 * maths_clamp(lead, 0, 1);
    }
    return 0.5 + 0.5 * maths_clamp(lead + 1, 0, 1);
}

void app_advance_target(app_loop_state *state, double step)
{
    // Without this the next measurement would count this frame's time again.
    state->previous_frame_time = state->now;
    state->target_time += step;
}

int app_run_fixed_ticks(app_loop_state *state, void (*tick)(void *context, double wall_time, int last),
                        void *context)
{
    int count = 0;
    while (state->simulated_time < state->target_time) {
        state->simulated_time += maths_tick_seconds;
        // A 0.02 s step from level runs three ticks, the last standing about 0.0034 s after now.
        double wall = state->now - (state->target_time - state->simulated_time);
        int last = wall >= state->now || state->simulated_time >= state->target_time;
        tick(context, wall, last);
        count++;
    }
    return count;
}
