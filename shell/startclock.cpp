// startclock.cpp: the two waits a player sees, measured on the program's
// clock and written to the log: from launch to the first drawn menu frame,
// and from choosing New Race to the first frame of the race (the track and
// bikes load in between).
#include "shell/startclock.h"

#include "platform/log.h"
#include "platform/timer.h"

static double startclock_launch_time = -1, startclock_new_race_time = -1;
static int startclock_menu_seen;

void startclock_launch()
{
    startclock_launch_time = vren_time_seconds();
    startclock_menu_seen = 0;
}

void startclock_new_race()
{
    startclock_new_race_time = vren_time_seconds();
}

void startclock_frame_drawn(int menu_shown, int in_race)
{
    if (menu_shown && !startclock_menu_seen && startclock_launch_time >= 0) {
        startclock_menu_seen = 1;
        vren_log("First menu frame %.0f ms after launch\n", (vren_time_seconds() - startclock_launch_time) * 1000);
    }
    if (in_race && startclock_new_race_time >= 0) {
        vren_log("First race frame %.0f ms after New Race\n", (vren_time_seconds() - startclock_new_race_time) * 1000);
        startclock_new_race_time = -1;
    }
}
