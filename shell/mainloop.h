// mainloop.h: frame timing and the fixed tick.
//
// Every frame stands for a step of game time; the fixed ticks of 1/128 s run
// until the simulated game time catches up with the target game time. The
// clock is injectable so the timing rules can be tested without waiting.
#pragma once

struct app_clock_source {
    double (*now)(void *context);                  // seconds on the program's clock
    void (*sleep)(void *context, double seconds);
    void *context;
};

// The real clock: vren_time and vren_sleep.
extern const app_clock_source app_system_clock;

struct app_loop_config {
    double lock_fps;  // frames per second, <= 0 off (offline only)
    int warp;         // 100 ticks per frame (offline only)
    int online;
};

struct app_loop_state {
    double target_time;          // game time the ticks must reach
    double simulated_time;       // game time the ticks have reached
    double previous_frame_time;  // clock reading at the end of the last measurement
    double now;                  // clock reading of this frame's measurement
    int frame_histogram[8];
    double frame_step_min;
    double frame_step_max;
};

void app_loop_begin(app_loop_state *state, const app_clock_source *clock);

// Measures this frame's step (seconds of game time): at most 0.125 s, exactly
// 1/F with a locked rate, 100 ticks with warp; sleeps below one tick.
double app_measure_frame_step(app_loop_state *state, const app_clock_source *clock,
                              const app_loop_config *config);

// Online, the factor (0.5 .. 4) that scales the step toward the server's tick.
double app_online_step_factor(int server_tick, int race_tick, int gate_drop_tick);

// Advances the target by step (state->now is the frame's clock reading).
void app_advance_target(app_loop_state *state, double step);

// Runs the due ticks: tick(context, wall_time, last) once per tick, where
// wall_time is the moment the tick stands for and last is set for the tick
// that has reached now. Returns the number of ticks run.
int app_run_fixed_ticks(app_loop_state *state, void (*tick)(void *context, double wall_time, int last),
                        void *context);
