// startclock.h: how long the player waits at start-up and at New Race.
#pragma once

// The launch: the first thing the program does.
void startclock_launch();
// New Race: just before the race is started from the menu.
void startclock_new_race();
// After every drawn frame: menu_shown when a menu page was drawn, in_race
// when the frame showed a loaded track. Logs "First menu frame %.0f ms
// after launch\n" once, and "First race frame %.0f ms after New Race\n"
// once per New Race.
void startclock_frame_drawn(int menu_shown, int in_race);
