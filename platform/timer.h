// timer.h: the program's clock and sleep.
//
// The clock is the system's monotonic millisecond clock, read as whole
// seconds and microseconds (always a multiple of 1000). It is 64 bits wide,
// so it never wraps.
#pragma once

#include <cstdint>

int vren_time(int64_t *seconds, int *microseconds);
double vren_time_seconds();          // the same clock as one double
void vren_sleep(int64_t seconds, int microseconds);
