// timer.cpp: the monotonic millisecond clock and the sleep of the main loop.
#include "platform/timer.h"

#include <sched.h>
#include <time.h>

static int64_t vren_time_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int vren_time(int64_t *seconds, int *microseconds)
{
    int64_t ms = vren_time_ms();
    *seconds = ms / 1000;
    *microseconds = (int)(ms % 1000) * 1000;
    return 1;
}

double vren_time_seconds()
{
    int64_t s;
    int us;
    vren_time(&s, &us);
    return (double)s + us * 1e-6;
}

// Sleeps for the duration less one millisecond, then yields until the clock
// reaches the end time, so the wait is never shorter than asked.
void vren_sleep(int64_t seconds, int microseconds)
{
    int64_t start = vren_time_ms();
    int64_t ms = seconds * 1000 + microseconds / 1000;
    int64_t end_us = start * 1000 + seconds * 1000000 + microseconds;
    int64_t nap = ms >= 2 ? ms - 1 : ms;
    if (nap > 0) {
        timespec ts = {(time_t)(nap / 1000), (long)(nap % 1000) * 1000000};
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
    while (vren_time_ms() * 1000 < end_us)
        sched_yield();
}
