// menu.h: the menu pages and their state machine.
//
// One page number selects the page shown and one item number its focused
// item. Pages are drawn over the running view each frame with the widget
// toolkit; the fixed ticks hand them key presses (menu_dispatch_key). Each
// page lists its items once, in a table inside the module; the same key,
// hover and draw functions serve every page. The race pages (New Race,
// Playback Race, Points Series, Time Trial) follow the same rules.
#pragma once

#include "shell/widget.h"

enum {
    MENU_NONE = -1,
    MENU_MAIN = 0,
    MENU_NEW_RACE = 1,
    MENU_CHOOSER = 2,
    MENU_PLAYBACK = 3,
    MENU_SERIES_LIST = 4,
    MENU_SERIES = 5,
    MENU_TIME_TRIAL = 6,
    MENU_BIKE_SETUP = 7,
    MENU_SUSPENSION = 8,
    MENU_STABILITY = 9,
    MENU_CONTROLS = 10,
    MENU_GRAPHICS = 11,
    MENU_ADVANCED_GRAPHICS = 12,
    MENU_MULTIPLAYER = 13,
    MENU_CONSOLE = 16,
    MENU_EXIT = 18,
};

extern int menu_page;          // -1 no menu
extern int menu_item;          // focused item, 0 whenever a page is entered
extern int menu_page_changed;  // while set, key presses are ignored; cleared every frame

// Called once per frame after the HUD: draws the page of menu_page.
void menu_draw_page();
// Every key press while a menu is open (and no binding is being assigned),
// and the drag code 16 while the left button is held and the mouse moved.
void menu_dispatch_key(int code, int page);
// Once per frame while the left button is not held, a menu open or not:
// when the pointer moved since the last look, the item under it takes the
// focus. With no menu (or on the exit page and the console) it only notes
// where the pointer is, so that motion made meanwhile is not taken for hover.
void menu_hover_item();
// The next look at the pointer only notes its place.
void menu_hover_forget();
// The tick's Esc press: opens the main menu when none is open, else closes
// the menu; the item becomes 0 either way.
void menu_escape();

// The menu's part of one fixed tick: menu_tick_begin at the tick's start
// remembers the page; for each event, menu_tick_note_page first (a page
// changed since sets menu_page_changed), and after the binding assignment
// menu_tick_route: Esc opens or closes the menu, and while a menu is open a
// press goes to it and releases are dropped. 1 when the event goes no
// further.
void menu_tick_begin();
void menu_tick_note_page();
int menu_tick_route(int code, int pressed);

// Enters a page (item 0).
void menu_open(int page);
// Number of items of a page (0 for pages without a list).
int menu_item_count(int page);

// The list chooser (page 2): 20 entries a page over an option's choices.
enum { MENU_CHOOSER_ENTRIES = 20 };
extern widget_option *menu_chooser_target;
extern int menu_chooser_page;
extern void (*menu_chooser_callback)(int index);
extern int menu_chooser_return_page;
extern const char *menu_chooser_title;
extern widget_button menu_chooser_buttons[MENU_CHOOSER_ENTRIES];
void menu_chooser_open(int return_page, widget_option *target, const char *title, void (*callback)(int));
// Sets the target's choice.
void menu_chooser_apply(int index);

// The main menu's buttons (New Race .. Quit).
enum { MENU_MAIN_ITEMS = 9 };
extern widget_button menu_main_buttons[MENU_MAIN_ITEMS];

// ---------------------------------------------------------------------------
// Race pages

// Starting a race. The race module plugs its race_start in here: lineup of
// 160 gate slots (null for a time trial), playback flag, record flag, time
// limit in ticks (0 none), laps, the computer riders' skill, and the demo to
// play (null when none). The shell sets it before the first frame.
typedef int (*menu_race_start_fn)(const int *lineup, int playback, int record, int time_limit_ticks,
                                  int laps, int skill, const char *demo_path);
extern menu_race_start_fn menu_race_start;

// --rotate-lineup: after each New Race start the rider of slot i moves to
// slot (i + N) mod 160.
extern int app_rotate_lineup;

// The recorded demos (data names "@demos/....kvdemo" and display names),
// kept by the caller for the whole run.
void menu_set_demo_list(const char *const *paths, const char *const *names, int count);
// The points series titles (the series module keeps them).
void menu_set_series_list(const char *const *titles, int count);
extern int series_selected;

extern int menu_playback_page;
extern int menu_series_page;

// The starts of the race pages; 1 when a race was started.
int menu_start_new_race();
int menu_start_time_trial();
int menu_start_demo(int entry);  // entry of the shown Playback page
