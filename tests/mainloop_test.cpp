// Frame timing and the fixed tick with a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/maths.h"
#include "shell/mainloop.h"

namespace {
// Runs the frame timing functions against a clock held in plain data, so the tests take no real
// time. run_frame moves the time on, measures the step, advances the target and then runs the due
// ticks, which record_tick logs. The tests that run frames call app_loop_begin first and keep one
// state across their frames.
struct fake_clock {
    double time = 100.0;
    double slept = 0;
};
double fake_now(void *c) { return ((fake_clock *)c)->time; }
// Sleeping moves the time by exactly what was asked and is summed apart from the frames' own time.
void fake_sleep(void *c, double s)
{
    ((fake_clock *)c)->time += s;
    ((fake_clock *)c)->slept += s;
}

// Index i in both lists is the same tick; run_frame does not clear them between frames.
struct tick_log {
    std::vector<double> walls;
    std::vector<int> lasts;
};
void record_tick(void *c, double wall, int last)
{
    ((tick_log *)c)->walls.push_back(wall);
    ((tick_log *)c)->lasts.push_back(last);
}

int run_frame(app_loop_state *state, fake_clock *clock, double frame_seconds, app_loop_config config,
              tick_log *log)
{
    app_clock_source source{fake_now, fake_sleep, clock};
    // The frame's own time must pass before the measurement, which may sleep on top of it.
    clock->time += frame_seconds;
    double step = app_measure_frame_step(state, &source, &config);
    app_advance_target(state, step);
    return app_run_fixed_ticks(state, record_tick, log);
}
} // namespace

TEST(MainLoop, ASlowFrameRunsAtMostSixteenTicksAndEarlyTicksTakeTheirOwnTime)
{
    fake_clock clock;
    app_clock_source source{fake_now, fake_sleep, &clock};
    app_loop_state state;
    app_loop_begin(&state, &source);
    tick_log log;
    EXPECT_EQ(run_frame(&state, &clock, 0.3, {0, 0, 0}, &log), 16);
    ASSERT_EQ(log.walls.size(), 16u);
    for (int i = 0; i < 15; i++) {
        EXPECT_LT(log.walls[i], clock.time);
        EXPECT_EQ(log.lasts[i], 0);
    }
    EXPECT_DOUBLE_EQ(log.walls[15], clock.time);
    EXPECT_EQ(log.lasts[15], 1);
    // Ticks lie one period apart and end at the present, so the first of 16 is 15 periods back.
    EXPECT_DOUBLE_EQ(log.walls[0], clock.time - 15 * maths_tick_seconds);
    // 0.3 s is 38.4 ticks: the bucket of frames below 64 ticks.
    EXPECT_EQ(state.frame_histogram[6], 1);
}

TEST(MainLoop, LockedFrameRateRunsExactlyTwoTicksAt64)
{
    fake_clock clock;
    app_clock_source source{fake_now, fake_sleep, &clock};
    app_loop_state state;
    app_loop_begin(&state, &source);
    tick_log log;
    // 128 / 64 is 2 ticks whatever the clock says: 0.2 s alone would be 25.6.
    for (double frame : {0.001, 0.05, 0.2, 0.016}) {
        EXPECT_EQ(run_frame(&state, &clock, frame, {64, 0, 0}, &log), 2) << frame;
    }
    // The fast frame slept up to the frame period.
    EXPECT_NEAR(clock.slept, 1.0 / 64 - 0.001, 1e-9);
}

TEST(MainLoop, WarpRunsAHundredTicksPerFrame)
{
    fake_clock clock;
    app_clock_source source{fake_now, fake_sleep, &clock};
    app_loop_state state;
    app_loop_begin(&state, &source);
    tick_log log;
    // By the clock these two frames hold 2.56 and 64 ticks; warp ignores that and the limit of 16.
    EXPECT_EQ(run_frame(&state, &clock, 0.02, {0, 1, 0}, &log), 100);
    EXPECT_EQ(run_frame(&state, &clock, 0.5, {0, 1, 0}, &log), 100);
}

TEST(MainLoop, AFastFrameSleepsUntilOneTickIsDue)
{
    fake_clock clock;
    app_clock_source source{fake_now, fake_sleep, &clock};
    app_loop_state state;
    app_loop_begin(&state, &source);
    tick_log log;
    EXPECT_EQ(run_frame(&state, &clock, 0.001, {0, 0, 0}, &log), 1);
    // One tick is 1/128 s, 0.0078125, so the sleep is 0.0068125 s.
    EXPECT_NEAR(clock.slept, maths_tick_seconds - 0.001, 1e-12);
    EXPECT_EQ(state.frame_histogram[0], 1);
}

TEST(MainLoop, LockedRateAndWarpDoNotApplyOnline)
{
    fake_clock clock;
    app_clock_source source{fake_now, fake_sleep, &clock};
    app_loop_state state;
    app_loop_begin(&state, &source);
    tick_log log;
    // The lock alone would give 2 ticks and warp 100; with the third setting on, the limit of 16
    // holds.
    EXPECT_EQ(run_frame(&state, &clock, 0.3, {64, 1, 1}, &log), 16);
}

TEST(MainLoop, OnlineStepFactor)
{
    // 10 ticks ahead after the drop: lead is 9 ticks.
    EXPECT_DOUBLE_EQ(app_online_step_factor(1010, 1000, 500), 1 + 0.125 * (8 * 9 / 128.0));
    // Far ahead before the drop: at most 4.
    EXPECT_DOUBLE_EQ(app_online_step_factor(2000, 100, 500), 4.0);
    // 200 ticks behind: halved.
    EXPECT_DOUBLE_EQ(app_online_step_factor(800, 1000, 500), 0.5);
    // Exactly in step.
    EXPECT_DOUBLE_EQ(app_online_step_factor(1001, 1000, 500), 1.0);
}
