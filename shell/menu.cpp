// menu.cpp: the menu pages and their state machine.
//
// Sections: state; common rules; the exit page; the list chooser; the race
// pages (with the demo list and the points series); drawing helpers; the
// page tables; walking the tables (item count, focus moves, usable items,
// hover, key dispatch, drawing).
//
// Every page's items are listed once, in its table: each row names the
// widget record (whose label the page shows), how the item is laid out and
// what activating it does. One key function and one draw function walk the
// tables for every page.
//
// Every list page follows the same rules: Down and Up move the focus one
// usable item on or back, never past the first or last (no wrap-around);
// Enter, keypad Enter, space or a click inside a button activates it; an
// option steps with Left/Right, Enter, space or a click; a slider steps with
// Left/Right and follows clicks and drags on its bar. Leaving a page for
// another focuses item 0. Esc never reaches the pages: the tick opens and
// closes the menu itself (menu_escape).
#include "shell/menu.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "assets/msg.h"
#include "race/net.h"
#include "race/race.h"
#include "render/glcaps.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/console.h"
#include "shell/controls.h"
#include "shell/font.h"
#include "shell/menu_series.h"
#include "shell/multiplayer.h"
#include "shell/setup_menu.h"

// ---------------------------------------------------------------------------
// State

int menu_page = 0;
int menu_item = 0;
int menu_page_changed = 0;

static const widget_color menu_backdrop_color = {0.2f, 0.2f, 0.2f, 0.5f};
static const char menu_build_stamp[] = "2012-11-16 snapshot";
static const float menu_item_spacing = 1.375f;  // three borders and a line
static const float menu_entry_spacing = 1.25f;  // entries of the list pages

widget_button menu_main_buttons[MENU_MAIN_ITEMS] = {
    {"New Race", {-1, -1, -1, -1}},
    {"Playback Race", {-1, -1, -1, -1}},
    {"Points Series", {-1, -1, -1, -1}},
    {"Time Trial", {-1, -1, -1, -1}},
    {"Multiplayer", {-1, -1, -1, -1}},
    {"Bike Setup", {-1, -1, -1, -1}},
    {"Graphics/Sound Setup", {-1, -1, -1, -1}},
    {"Customize Controls", {-1, -1, -1, -1}},
    {"Quit", {-1, -1, -1, -1}},
};

// List chooser.
widget_option *menu_chooser_target;
int menu_chooser_page;
void (*menu_chooser_callback)(int index);
int menu_chooser_return_page;
const char *menu_chooser_title = "";
widget_button menu_chooser_buttons[MENU_CHOOSER_ENTRIES];
static widget_button menu_chooser_cancel = {"Cancel", {-1, -1, -1, -1}};
static widget_button menu_chooser_prev = {"Prev Page", {-1, -1, -1, -1}};
static widget_button menu_chooser_next = {"Next Page", {-1, -1, -1, -1}};

// Race pages.
menu_race_start_fn menu_race_start;
int app_rotate_lineup;

static widget_button menu_back_main = {"Back to Main Menu", {-1, -1, -1, -1}};
static widget_button menu_new_race_start_button = {"Start", {-1, -1, -1, -1}};
static widget_button menu_time_trial_start_button = {"Start", {-1, -1, -1, -1}};

static const char *const *menu_demo_paths;
static const char *const *menu_demo_names;
static int menu_demo_count;
int menu_playback_page;
static widget_button menu_playback_buttons[MENU_CHOOSER_ENTRIES];
static widget_button menu_playback_prev = {"Prev Page", {-1, -1, -1, -1}};
static widget_button menu_playback_next = {"Next Page", {-1, -1, -1, -1}};

static const char *const *menu_series_titles;
static int menu_series_count;
int menu_series_page;
int series_selected;
static widget_button menu_series_buttons[MENU_CHOOSER_ENTRIES];
static widget_button menu_series_prev = {"Prev Page", {-1, -1, -1, -1}};
static widget_button menu_series_next = {"Next Page", {-1, -1, -1, -1}};
static widget_button menu_series_page_buttons[4] = {
    {"Back to Points Series List", {-1, -1, -1, -1}},
    {"Enter Next Event", {-1, -1, -1, -1}},
    {"Practice Next Event", {-1, -1, -1, -1}},
    {"Reset Points", {-1, -1, -1, -1}},
};

// ---------------------------------------------------------------------------
// Common rules

void menu_open(int page)
{
    menu_page = page;
    menu_item = 0;
}

void menu_escape()
{
    menu_page = menu_page == MENU_NONE ? MENU_MAIN : MENU_NONE;
    menu_item = 0;
}

static int menu_tick_page = MENU_NONE;

void menu_tick_begin()
{
    menu_tick_page = menu_page;
}

void menu_tick_note_page()
{
    if (menu_page != menu_tick_page) {
        menu_tick_page = menu_page;
        menu_page_changed = 1;
    }
}

int menu_tick_route(int code, int pressed)
{
    if (pressed && code == app_key_esc)
        menu_escape();
    if (menu_page == MENU_NONE)
        return 0;
    if (pressed)
        menu_dispatch_key(code, menu_page);
    return 1;
}

static int menu_page_count(int entries)
{
    int pages = (entries + MENU_CHOOSER_ENTRIES - 1) / MENU_CHOOSER_ENTRIES;
    return pages > 0 ? pages : 1;
}

static int menu_label_filled(const widget_button *button)
{
    return button->label && button->label[0];
}

static int menu_activation_key(int code)
{
    return code == app_key_enter || code == app_key_keypad_enter || code == ' ';
}

// ---------------------------------------------------------------------------
// Exit page

// Any key but the mouse's drag code ends the program; Esc never gets here
// (it closes the menu).
static void menu_exit_key(int code)
{
    if (code != widget_drag_code)
        app_quit = 1;
}

// ---------------------------------------------------------------------------
// List chooser

static void menu_chooser_label()
{
    for (int i = 0; i < MENU_CHOOSER_ENTRIES; i++) {
        int index = menu_chooser_page * MENU_CHOOSER_ENTRIES + i;
        const char *label = "";
        if (menu_chooser_target && index < menu_chooser_target->count && menu_chooser_target->choices[index])
            label = menu_chooser_target->choices[index];
        menu_chooser_buttons[i].label = label;
        if (!label[0])
            widget_rect_clear(&menu_chooser_buttons[i].rect);
    }
}

void menu_chooser_open(int return_page, widget_option *target, const char *title, void (*callback)(int))
{
    menu_chooser_return_page = return_page;
    menu_chooser_target = target;
    menu_chooser_title = title;
    menu_chooser_callback = callback;
    menu_page = MENU_CHOOSER;
    menu_item = 0;
    menu_chooser_page = 0;
    menu_chooser_label();
}

void menu_chooser_apply(int index)
{
    if (menu_chooser_target && index >= 0 && index < menu_chooser_target->count)
        menu_chooser_target->value = index;
}

static const char *menu_chooser_title_text()
{
    return menu_chooser_title;
}

static void menu_chooser_cancel_pressed(int)
{
    menu_open(menu_chooser_return_page);
}

static void menu_chooser_prev_pressed(int)
{
    if (menu_chooser_page > 0) {
        menu_chooser_page--;
        menu_chooser_label();
    }
}

static void menu_chooser_next_pressed(int)
{
    int pages = menu_page_count(menu_chooser_target ? menu_chooser_target->count : 0);
    if (menu_chooser_page < pages - 1) {
        menu_chooser_page++;
        menu_chooser_label();
    }
}

static void menu_chooser_entry_pressed(int entry)
{
    int index = entry + MENU_CHOOSER_ENTRIES * menu_chooser_page;
    menu_open(menu_chooser_return_page);
    if (menu_chooser_callback)
        menu_chooser_callback(index);
}

// ---------------------------------------------------------------------------
// Race pages

void menu_set_demo_list(const char *const *paths, const char *const *names, int count)
{
    menu_demo_paths = paths;
    menu_demo_names = names;
    menu_demo_count = count > 0 ? count : 0;
    menu_playback_page = 0;
    for (int i = 0; i < MENU_CHOOSER_ENTRIES; i++)
        menu_playback_buttons[i].label = i < menu_demo_count ? menu_demo_names[i] : "";
}

static void menu_playback_label()
{
    for (int i = 0; i < MENU_CHOOSER_ENTRIES; i++) {
        int index = menu_playback_page * MENU_CHOOSER_ENTRIES + i;
        menu_playback_buttons[i].label = index < menu_demo_count ? menu_demo_names[index] : "";
    }
}

void menu_set_series_list(const char *const *titles, int count)
{
    menu_series_titles = titles;
    menu_series_count = count > 0 ? count : 0;
    menu_series_page = 0;
    for (int i = 0; i < MENU_CHOOSER_ENTRIES; i++)
        menu_series_buttons[i].label = i < menu_series_count ? menu_series_titles[i] : "";
}

static void menu_series_label()
{
    for (int i = 0; i < MENU_CHOOSER_ENTRIES; i++) {
        int index = menu_series_page * MENU_CHOOSER_ENTRIES + i;
        menu_series_buttons[i].label = index < menu_series_count ? menu_series_titles[index] : "";
    }
}

// Online, the server is left before a race of our own starts.
static void menu_leave()
{
    net_leave();
}

// Closes the menu and starts the race.
static int menu_start(const int *lineup, int playback, int record, int time_limit, int laps, const char *demo)
{
    assert(menu_race_start);
    menu_leave();
    menu_page = MENU_NONE;
    menu_item = 0;
    menu_race_start(lineup, playback, record, time_limit, laps, config_skill.value, demo);
    return 1;
}

static int menu_minutes_ticks()
{
    return (int)(config_minutes.value * 60.0 * 128.0);
}

int menu_start_new_race()
{
    for (int i = 0; i < 160; i++)
        app_lineup[i] = i < CONFIG_GATES ? config_slot_value(i) : 0;
    if (!menu_start(app_lineup, 0, config_record.value, menu_minutes_ticks(), (int)config_laps.value, nullptr))
        return 0;
    // The next start uses the rotated gates, and the settings keep them.
    int n = ((app_rotate_lineup % 160) + 160) % 160;
    if (n) {
        int rotated[160];
        for (int i = 0; i < 160; i++)
            rotated[(i + n) % 160] = app_lineup[i];
        memcpy(app_lineup, rotated, sizeof rotated);
    }
    for (int i = 0; i < CONFIG_GATES; i++) {
        int v = app_lineup[i];
        config_slots[i].value = v >= 0 && v < config_slots[i].count ? v : 0;
    }
    return 1;
}

int menu_start_time_trial()
{
    return menu_start(nullptr, 0, 0, 0, 1000, nullptr);
}

int menu_start_demo(int entry)
{
    int index = menu_playback_page * MENU_CHOOSER_ENTRIES + entry;
    if (entry < 0 || entry >= MENU_CHOOSER_ENTRIES || index >= menu_demo_count)
        return 0;
    static int lineup[160];
    memset(lineup, 0, sizeof lineup);
    const char *path = menu_demo_paths[index];
    int record = 0;
    if (config_playback_mode.value == 1) {  // Race Against
        int gate = 0;
        for (int i = 0; i < CONFIG_GATES; i++) {
            if (config_slot_value(i) == LINEUP_HUMAN) {
                gate = i;
                break;
            }
        }
        lineup[gate] = LINEUP_HUMAN;
        record = config_record.value;
        if (record && strcmp(path, "@demos/default.kvdemo") == 0) {
            msg_print("Can't record and play from same file - recording disabled");
            record = 0;
        }
    }
    return menu_start(lineup, 1, record, 0, 10, path);
}

static void menu_new_race_start_pressed(int)
{
    menu_start_new_race();
}

static void menu_time_trial_start_pressed(int)
{
    menu_start_time_trial();
}

// Track: Enter, keypad Enter, space or a click opens the chooser (back to
// the page it was opened from), Left and Right step through the tracks.
static void menu_track_key(int page, int code)
{
    if (menu_activation_key(code) || (code == app_key_cursor_left && widget_mouse_in_rect(&config_track.rect)))
        menu_chooser_open(page, &config_track, "Choose Track", menu_chooser_apply);
    else if (code == app_key_left || code == app_key_right)
        widget_option_input(&config_track, code);
}

static void menu_playback_prev_pressed(int)
{
    if (menu_playback_page > 0) {
        menu_playback_page--;
        menu_playback_label();
    }
}

static void menu_playback_next_pressed(int)
{
    if (menu_playback_page < menu_page_count(menu_demo_count) - 1) {
        menu_playback_page++;
        menu_playback_label();
    }
}

static void menu_playback_entry_pressed(int entry)
{
    menu_start_demo(entry);
}

// The series list's Prev Page and Next Page show (and work) only where
// there is a page to turn to.
static int menu_series_has_prev()
{
    return menu_series_page > 0;
}

static int menu_series_has_next()
{
    return menu_series_page < menu_page_count(menu_series_count) - 1;
}

static void menu_series_prev_pressed(int)
{
    menu_series_page--;
    menu_series_label();
}

static void menu_series_next_pressed(int)
{
    menu_series_page++;
    menu_series_label();
}

static void menu_series_entry_pressed(int entry)
{
    series_selected = entry + MENU_CHOOSER_ENTRIES * menu_series_page;
}

static const char *menu_series_title()
{
    return series_selected >= 0 && series_selected < menu_series_count ? menu_series_titles[series_selected] : "";
}

// ---------------------------------------------------------------------------
// Drawing helpers

// Runs draw with the GL origin and a cursor moved by (x, y) from the page's
// origin; the page's transform is unchanged afterwards.
template <class F>
static void menu_place(const widget_cursor *base, const widget_scale *scale, float x, float y, F draw)
{
    widget_cursor c = *base;
    glPushMatrix();
    widget_cursor_move(&c, scale, x, y);
    draw(&c);
    glPopMatrix();
}

static void menu_draw_backdrop()
{
    float w = widget_view_half_width, h = widget_view_half_height;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -1.0f);
    widget_draw_rect_color(&menu_backdrop_color, -w, h, w, -h);
    glPopMatrix();
    // The build stamp, one line 1/32 of the view high, in the bottom-right
    // corner.
    widget_begin_screen(32);
    float right = h > 0 ? 32.0f * w / h : 0.0f;
    glTranslatef(right - text_width(menu_build_stamp), -31.0f, 0.0f);
    text_draw(0.75f, 0.75f, 0.75f, 1.0f, menu_build_stamp);
    widget_end();
}

// A page in the 4:3 layout with its title centred in the top rows.
static void menu_page_begin(int rows, const char *title, widget_cursor *cursor, widget_scale *scale)
{
    widget_begin_4x3(rows, 0.0f, 0.0f, cursor, scale);
    glPushMatrix();
    glTranslatef(0.0f, -2.0f, 0.0f);
    text_draw_centred_shadowed(1, 1, 1, 1, 0.0f, (float)rows * 4.0f / 3.0f, title);
    glPopMatrix();
}

static void menu_draw_button_at(widget_button *b, int focused, const widget_cursor *base,
                                const widget_scale *s, float x, float y, float width)
{
    menu_place(base, s, x, y, [&](const widget_cursor *c) { widget_draw_button(b, focused, c, s, width, 0.5f); });
}

static void menu_draw_entry_at(widget_button *b, int focused, int row, const widget_cursor *base,
                               const widget_scale *s, float x, float y, float width)
{
    if (!menu_label_filled(b)) {
        widget_rect_clear(&b->rect);
        return;
    }
    menu_place(base, s, x, y, [&](const widget_cursor *c) {
        widget_draw_button_flagged(b, focused, c, s, width, 0.0f, row & 1);
    });
}

static void menu_draw_option_at(widget_option *o, int focused, const widget_cursor *base,
                                const widget_scale *s, float x, float y, float width, float split)
{
    menu_place(base, s, x, y,
               [&](const widget_cursor *c) { widget_draw_option(o, focused, c, s, width, 0.0f, split); });
}

static void menu_draw_slider_at(widget_slider *sl, int focused, const widget_cursor *base,
                                const widget_scale *s, float x, float y, float width, float split)
{
    menu_place(base, s, x, y,
               [&](const widget_cursor *c) { widget_draw_slider(sl, focused, c, s, width, 0.0f, split); });
}

// The main menu's notice, fading out over the program's first ten seconds.
static void menu_draw_main_notice()
{
    double opacity = 10.0 - app_clock;
    opacity = opacity < 0 ? 0 : opacity > 1 ? 1 : opacity;
    if (opacity > 0) {
        float w = widget_view_half_width, h = widget_view_half_height;
        float right = h > 0 ? 40.0f * w / h : 0.0f;
        widget_begin_screen(40);
        glTranslatef(0.0f, -36.0f, 0.0f);
        text_draw_centred(1, 1, 1, (float)opacity, 0.0f, right,
                          "Although this software depicts real objects and places, it is not");
        glTranslatef(0.0f, -1.0f, 0.0f);
        text_draw_centred(1, 1, 1, (float)opacity, 0.0f, right,
                          "endorsed by or affiliated with any of the subjects depicted.");
        widget_end();
    }
}

static void menu_draw_exit()
{
    float w = widget_view_half_width, h = widget_view_half_height;
    float right = h > 0 ? 25.0f * w / h : 0.0f;
    widget_begin_screen(25);
    glTranslatef(0.0f, -11.0f, 0.0f);
    text_draw_centred_shadowed(1, 1, 1, 1, 0.0f, right, "Korvane");
    glTranslatef(0.0f, -1.5f, 0.0f);
    text_draw_centred_shadowed(1, 1, 1, 1, 0.0f, right, "Press any key to exit or ESC to keep playing");
    widget_end();
}

// ---------------------------------------------------------------------------
// Page tables

enum {
    MENU_ROW_BUTTON,   // widget_button: activation runs the action, then opens the target
    MENU_ROW_ENTRIES,  // a list page's entry buttons: empty ones are hidden, skipped and inert
    MENU_ROW_OPTION,   // widget_option: steps, or the row's key function takes the key
    MENU_ROW_SLIDER,   // widget_slider: steps and follows the bar
};

// One row of a page: one item, or a run of count items over an array of
// widget records (a list's entries, the gates). The widget record holds the
// label and the hit rectangle. Rows stack down the page from its first
// column, a row that starts a column stands at (x, y); list entries follow
// each other closer than the other items.
struct menu_row {
    int kind;
    widget_button *button = nullptr;  // MENU_ROW_BUTTON, MENU_ROW_ENTRIES
    widget_option *option = nullptr;  // MENU_ROW_OPTION
    widget_slider *slider = nullptr;  // MENU_ROW_SLIDER
    int count = 1;
    int target = MENU_NONE;                     // the page a button opens
    void (*action)(int index) = nullptr;       // a button's work; index within the row
    void (*key)(int page, int code) = nullptr;  // an option's own key handling
    int (*shown)() = nullptr;                   // null: always; else hidden and skipped while 0
    float split = 0.0f;                         // label part of an option or slider
    float width = 0.0f;                         // 0: the page's width
    int column = 0;                             // 1: the row starts a column at (x, y)
    float x = 0.0f, y = 0.0f;
};

struct menu_page_table {
    int page;
    int rows;  // of the 4:3 layout; 0: the page draws without it
    const char *title;              // null (and no title function): no title
    const char *(*title_of)();      // the title when it changes
    float x, y, width;              // the first column
    const menu_row *items;
    int item_rows;
    void (*key)(int code);  // takes every key in place of the rows
    void (*draw)();         // drawn after the rows
};

static const float menu_main_x = (40.0f - widget_width) / 2.0f;
static const float menu_list_x = (48.0f - 24.0f) / 2.0f;

static const menu_row menu_main_rows[] = {
    {.kind = MENU_ROW_BUTTON, .button = &menu_main_buttons[0], .target = MENU_NEW_RACE},
    {.kind = MENU_ROW_BUTTON, .button = &menu_main_buttons[1], .target = MENU_PLAYBACK},
    {.kind = MENU_ROW_BUTTON, .button = &menu_main_buttons[2], .target = MENU_SERIES_LIST},
    {.kind = MENU_ROW_BUTTON, .button = &menu_main_buttons[3], .target = MENU_TIME_TRIAL},
    {.kind = MENU_ROW_BUTTON, .button = &menu_main_buttons[4], .target = MENU_MULTIPLAYER},
    {.kind = MENU_ROW_BUTTON, .button = &menu_main_buttons[5], .target = MENU_BIKE_SETUP},
    {.kind = MENU_ROW_BUTTON, .button = &menu_main_buttons[6], .target = MENU_GRAPHICS},
    {.kind = MENU_ROW_BUTTON, .button = &menu_main_buttons[7], .target = MENU_CONTROLS},
    {.kind = MENU_ROW_BUTTON, .button = &menu_main_buttons[8], .target = MENU_EXIT},
};

static const menu_row menu_chooser_rows[] = {
    {.kind = MENU_ROW_BUTTON, .button = &menu_chooser_cancel, .action = menu_chooser_cancel_pressed},
    {.kind = MENU_ROW_BUTTON, .button = &menu_chooser_prev, .action = menu_chooser_prev_pressed},
    {.kind = MENU_ROW_ENTRIES, .button = menu_chooser_buttons, .count = MENU_CHOOSER_ENTRIES,
     .action = menu_chooser_entry_pressed},
    {.kind = MENU_ROW_BUTTON, .button = &menu_chooser_next, .action = menu_chooser_next_pressed},
};

static const menu_row menu_new_race_rows[] = {
    {.kind = MENU_ROW_BUTTON, .button = &menu_back_main, .target = MENU_MAIN},
    {.kind = MENU_ROW_BUTTON, .button = &menu_new_race_start_button, .action = menu_new_race_start_pressed},
    {.kind = MENU_ROW_OPTION, .option = &config_track, .key = menu_track_key, .split = 0.4f},
    {.kind = MENU_ROW_OPTION, .option = &config_record, .split = 0.4f},
    {.kind = MENU_ROW_OPTION, .option = &config_skill, .split = 0.4f},
    {.kind = MENU_ROW_SLIDER, .slider = &config_minutes, .split = 0.6f},
    {.kind = MENU_ROW_SLIDER, .slider = &config_laps, .split = 0.6f},
    {.kind = MENU_ROW_OPTION, .option = config_slots, .count = CONFIG_GATES / 2, .split = 0.3f, .width = 14.0f,
     .column = 1, .x = 17.5f, .y = -5.0f},
    {.kind = MENU_ROW_OPTION, .option = config_slots + CONFIG_GATES / 2, .count = CONFIG_GATES / 2,
     .split = 0.3f, .width = 14.0f, .column = 1, .x = 32.5f, .y = -5.0f},
};

static const menu_row menu_time_trial_rows[] = {
    {.kind = MENU_ROW_BUTTON, .button = &menu_back_main, .target = MENU_MAIN},
    {.kind = MENU_ROW_BUTTON, .button = &menu_time_trial_start_button, .action = menu_time_trial_start_pressed},
    {.kind = MENU_ROW_OPTION, .option = &config_track, .key = menu_track_key, .split = 0.4f},
    {.kind = MENU_ROW_SLIDER, .slider = &config_ghost_fade_distance, .split = 0.7f},
    {.kind = MENU_ROW_OPTION, .option = &config_time_trial_abort, .split = 0.6f},
};

static const menu_row menu_playback_rows[] = {
    {.kind = MENU_ROW_BUTTON, .button = &menu_back_main, .target = MENU_MAIN},
    {.kind = MENU_ROW_OPTION, .option = &config_playback_mode, .split = 0.4f},
    {.kind = MENU_ROW_BUTTON, .button = &menu_playback_prev, .action = menu_playback_prev_pressed},
    {.kind = MENU_ROW_ENTRIES, .button = menu_playback_buttons, .count = MENU_CHOOSER_ENTRIES,
     .action = menu_playback_entry_pressed},
    {.kind = MENU_ROW_BUTTON, .button = &menu_playback_next, .action = menu_playback_next_pressed},
};

static const menu_row menu_series_list_rows[] = {
    {.kind = MENU_ROW_BUTTON, .button = &menu_back_main, .target = MENU_MAIN},
    {.kind = MENU_ROW_BUTTON, .button = &menu_series_prev, .action = menu_series_prev_pressed,
     .shown = menu_series_has_prev},
    {.kind = MENU_ROW_ENTRIES, .button = menu_series_buttons, .count = MENU_CHOOSER_ENTRIES,
     .target = MENU_SERIES, .action = menu_series_entry_pressed},
    {.kind = MENU_ROW_BUTTON, .button = &menu_series_next, .action = menu_series_next_pressed,
     .shown = menu_series_has_next},
};

static const menu_row menu_series_rows[] = {
    {.kind = MENU_ROW_BUTTON, .button = &menu_series_page_buttons[0], .target = MENU_SERIES_LIST},
    {.kind = MENU_ROW_BUTTON, .button = &menu_series_page_buttons[1], .count = 3,
     .action = menu_series_event_pressed},
};

#define MENU_ROWS(rows) rows, (int)(sizeof rows / sizeof rows[0])

static const menu_page_table menu_pages[] = {
    {MENU_MAIN, 30, nullptr, nullptr, menu_main_x, -9.0f, widget_width, MENU_ROWS(menu_main_rows), nullptr,
     menu_draw_main_notice},
    {MENU_NEW_RACE, 36, "New Race", nullptr, 1.0f, -5.0f, widget_width, MENU_ROWS(menu_new_race_rows), nullptr,
     nullptr},
    {MENU_CHOOSER, 36, nullptr, menu_chooser_title_text, menu_list_x, -4.0f, 24.0f, MENU_ROWS(menu_chooser_rows),
     nullptr, nullptr},
    {MENU_PLAYBACK, 36, "Playback Race", nullptr, menu_list_x, -4.0f, 24.0f, MENU_ROWS(menu_playback_rows),
     nullptr, nullptr},
    {MENU_SERIES_LIST, 36, "Points Series", nullptr, menu_list_x, -4.0f, 24.0f,
     MENU_ROWS(menu_series_list_rows), nullptr, nullptr},
    {MENU_SERIES, 30, nullptr, menu_series_title, (40.0f - 20.0f) / 2.0f, -5.0f, 20.0f,
     MENU_ROWS(menu_series_rows), nullptr, menu_series_draw},
    {MENU_TIME_TRIAL, 30, "Time Trial", nullptr, (40.0f - 22.0f) / 2.0f, -5.0f, 22.0f,
     MENU_ROWS(menu_time_trial_rows), nullptr, nullptr},
    // Pages 7 to 12 are the setup module's (setup_menu_owns).
    {MENU_MULTIPLAYER, 0, nullptr, nullptr, 0.0f, 0.0f, 0.0f, nullptr, 0, multiplayer_key, multiplayer_draw},
    {MENU_CONSOLE, 0, nullptr, nullptr, 0.0f, 0.0f, 0.0f, nullptr, 0, console_input_key, nullptr},
    {MENU_EXIT, 0, nullptr, nullptr, 0.0f, 0.0f, 0.0f, nullptr, 0, menu_exit_key, menu_draw_exit},
};

#undef MENU_ROWS

static const menu_page_table *menu_table(int page)
{
    for (const menu_page_table &t : menu_pages)
        if (t.page == page)
            return &t;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Walking the tables

// One item of a page as laid out: its row, its index within the row, and
// where it stands.
struct menu_slot {
    const menu_row *row;
    int index;
    int item;
    float x, y, width;
};

// Calls visit(const menu_slot &) for every item of a page in item order.
template <class F>
static void menu_walk(const menu_page_table *t, F visit)
{
    menu_slot s = {nullptr, 0, 0, t->x, t->y, t->width};
    int previous_kind = -1;
    for (int r = 0; r < t->item_rows; r++) {
        const menu_row *row = &t->items[r];
        s.row = row;
        s.width = row->width > 0.0f ? row->width : t->width;
        for (int i = 0; i < row->count; i++, s.item++) {
            s.index = i;
            if (i == 0 && row->column) {
                s.x = row->x;
                s.y = row->y;
            } else if (s.item > 0) {
                int entries = row->kind == MENU_ROW_ENTRIES && previous_kind == MENU_ROW_ENTRIES;
                s.y -= entries ? menu_entry_spacing : menu_item_spacing;
            }
            previous_kind = row->kind;
            visit(s);
        }
    }
}

// The row holding a page's item and the item's index within it; null when
// the page has no such item.
static const menu_row *menu_row_of(const menu_page_table *t, int item, int *index)
{
    assert(t);
    if (item < 0)
        return nullptr;
    for (int r = 0; r < t->item_rows; r++) {
        if (item < t->items[r].count) {
            *index = item;
            return &t->items[r];
        }
        item -= t->items[r].count;
    }
    return nullptr;
}

static widget_rect *menu_row_rect(const menu_row *row, int index)
{
    switch (row->kind) {
    case MENU_ROW_OPTION: return &row->option[index].rect;
    case MENU_ROW_SLIDER: return &row->slider[index].rect;
    default: return &row->button[index].rect;
    }
}

static int menu_row_shown(const menu_row *row)
{
    return !row->shown || row->shown();
}

int menu_item_count(int page)
{
    if (setup_menu_owns(page))
        return setup_menu_item_count(page);
    const menu_page_table *t = menu_table(page);
    int count = 0;
    for (int r = 0; t && r < t->item_rows; r++)
        count += t->items[r].count;
    return count;
}

// Whether Up and Down may stop on an item.
static int menu_item_usable(const menu_page_table *t, int item)
{
    int index;
    const menu_row *row = menu_row_of(t, item, &index);
    if (!row || !menu_row_shown(row))
        return 0;
    return row->kind != MENU_ROW_ENTRIES || menu_label_filled(&row->button[index]);
}

// Down and Up: 1 when the key was one of them.
static int menu_move_focus(const menu_page_table *t, int page, int code)
{
    int step = code == app_key_down ? 1 : code == app_key_up ? -1 : 0;
    if (!step)
        return 0;
    int count = menu_item_count(page);
    for (int i = menu_item + step; i >= 0 && i < count; i += step) {
        if (menu_item_usable(t, i)) {
            menu_item = i;
            break;
        }
    }
    return 1;
}

// A key for the focused item.
static void menu_item_key(const menu_page_table *t, int page, int code)
{
    int index;
    const menu_row *row = menu_row_of(t, menu_item, &index);
    if (!row)
        return;
    switch (row->kind) {
    case MENU_ROW_BUTTON:
    case MENU_ROW_ENTRIES: {
        widget_button *button = &row->button[index];
        if (!menu_row_shown(row) || (row->kind == MENU_ROW_ENTRIES && !menu_label_filled(button)) ||
            !widget_button_activated(button, code))
            return;
        if (row->action)
            row->action(index);
        if (row->target != MENU_NONE) {
            menu_open(row->target);
            // No further key of this frame may reach the exit page.
            if (row->target == MENU_EXIT)
                menu_page_changed = 1;
        }
        break;
    }
    case MENU_ROW_OPTION:
        if (row->key)
            row->key(page, code);
        else
            widget_option_input(&row->option[index], code);
        break;
    case MENU_ROW_SLIDER: widget_slider_input(&row->slider[index], code); break;
    default: break;
    }
}

void menu_dispatch_key(int code, int page)
{
    if (menu_page_changed || page == MENU_NONE)
        return;
    if (setup_menu_owns(page)) {
        setup_menu_key(code, page);
        return;
    }
    const menu_page_table *t = menu_table(page);
    if (!t)
        return;
    if (t->key) {
        t->key(code);
        return;
    }
    if (menu_move_focus(t, page, code))
        return;
    menu_item_key(t, page, code);
}

// The page's item rectangles in item order, null-terminated.
static const widget_rect *menu_rect_list[64];

static const widget_rect *const *menu_rects(int page)
{
    if (setup_menu_owns(page))
        return setup_menu_rects(page);
    if (page == MENU_MULTIPLAYER)
        return multiplayer_rects();
    int n = 0;
    const menu_page_table *t = menu_table(page);
    if (t)
        menu_walk(t, [&](const menu_slot &s) { menu_rect_list[n++] = menu_row_rect(s.row, s.index); });
    menu_rect_list[n] = nullptr;
    return menu_rect_list;
}

// Where the pointer was at the last look. Hover follows the pointer's
// motion only: the first look just takes the place, so a pointer resting
// over an item at start-up, or where it was when the keyboard last moved the
// focus, leaves the focus alone.
static int menu_hover_seen;
static int menu_hover_x, menu_hover_y;

void menu_hover_forget()
{
    menu_hover_seen = 0;
}

void menu_hover_item()
{
    int moved = menu_hover_seen && (app_cursor_x != menu_hover_x || app_cursor_y != menu_hover_y);
    menu_hover_seen = 1;
    menu_hover_x = app_cursor_x;
    menu_hover_y = app_cursor_y;
    if (!moved || app_assign_binding || menu_page == MENU_NONE || menu_page == MENU_EXIT ||
        menu_page == MENU_CONSOLE)
        return;
    int hit = widget_hit_test_list(menu_rects(menu_page));
    if (hit >= 0)
        menu_item = hit;
}

// Called once per frame after the HUD.
void menu_draw_page()
{
    int page = menu_page;
    if (page == MENU_NONE)
        return;
    if (page == MENU_CONSOLE) {
        console_draw();
        return;
    }
    menu_draw_backdrop();
    if (setup_menu_owns(page)) {
        setup_menu_draw(page);
        return;
    }
    const menu_page_table *t = menu_table(page);
    if (!t)
        return;
    if (t->rows) {
        widget_cursor base;
        widget_scale sc;
        if (t->title || t->title_of)
            menu_page_begin(t->rows, t->title_of ? t->title_of() : t->title, &base, &sc);
        else
            widget_begin_4x3(t->rows, 0.0f, 0.0f, &base, &sc);
        menu_walk(t, [&](const menu_slot &s) {
            const menu_row *row = s.row;
            int focused = menu_item == s.item;
            if (!menu_row_shown(row)) {
                widget_rect_clear(menu_row_rect(row, s.index));
                return;
            }
            switch (row->kind) {
            case MENU_ROW_BUTTON:
                menu_draw_button_at(&row->button[s.index], focused, &base, &sc, s.x, s.y, s.width);
                break;
            case MENU_ROW_ENTRIES:
                menu_draw_entry_at(&row->button[s.index], focused, s.index, &base, &sc, s.x, s.y, s.width);
                break;
            case MENU_ROW_OPTION:
                menu_draw_option_at(&row->option[s.index], focused, &base, &sc, s.x, s.y, s.width, row->split);
                break;
            case MENU_ROW_SLIDER:
                menu_draw_slider_at(&row->slider[s.index], focused, &base, &sc, s.x, s.y, s.width, row->split);
                break;
            default: break;
            }
        });
        widget_end();
    }
    if (t->draw)
        t->draw();
}
