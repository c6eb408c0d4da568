// menu_series.h: the page of one points series - entering, practising and
// resetting its next event, and its standings table - and the series'
// links to the rest of the shell (the series list, the HUD's event name, the
// standings' final-results call).
#pragma once

struct series;

// Start-up: loads every series and shows the first page of their titles.
void menu_series_load();

// The series page's Enter Next Event (0), Practice Next Event (1) and Reset
// Points (2).
void menu_series_event_pressed(int index);
// Starts the next event of the selected series; 0 when it is complete or
// does not exist, or the race could not start on its track.
int menu_start_series_event();
// Draws the next event's line and the standings under the page's buttons.
void menu_series_draw();

// The standings table. A round ends with an event that has round points;
// the events without round points just before it are its earlier motos.
enum { MENU_SERIES_ROUNDS_PER_BLOCK = 8 };
// The index of each round's closing event, in order; returns the count.
int menu_series_rounds(const series *s, int *closing, int max);
// The cell of a rider in the round closed by event `closing`: "%d (%d)" for
// a one-event round (points, round place), "%d (%d-%d)" and so on with the
// finishing places, "- (%d-)" while only its first events are run, "-"
// before.
void menu_series_cell(const series *s, int closing, int rider, char *out, int size);
// Round points of the rider over the completed rounds.
long long menu_series_total(const series *s, int rider);
// The riders (0..N-1 opponents, N the player) by total, highest first; ties
// by the better place in the latest scored round. Returns N + 1.
int menu_series_order(const series *s, int *riders);
