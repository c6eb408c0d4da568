// menu.cpp: the menu pages and their state machine.
//
// Sections: state; common rules (focus moves, usable items, hover,
// dispatch); drawing helpers; main menu; exit page; list chooser; race
// pages (New Race, Time Trial, Playback Race, Points Series); the setup
// pages' entry points.
//
// Every list page follows the same rules: Down and Up move the focus one
// usable item on or back, never past the first or last (no wrap-around);
// Enter, keypad Enter, space or a click inside a button activates it; an
// option steps with Left/Right, Enter, space or a click; a slider steps with
// Left/Right and follows clicks and drags on its bar. Leaving a page for
// another focuses item 0. Esc never reaches the pages: the tick opens and
// closes the menu itself (menu_escape).
#include "shell/menu.h"

#include <cstdio>
#include <cstring>

#include "assets/msg.h"
#include "render/glcaps.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/controls.h"
#include "shell/font.h"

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
static const int menu_main_targets[MENU_MAIN_ITEMS] = {
    MENU_NEW_RACE, MENU_PLAYBACK, MENU_SERIES_LIST, MENU_TIME_TRIAL, MENU_MULTIPLAYER,
    MENU_BIKE_SETUP, MENU_GRAPHICS, MENU_CONTROLS, MENU_EXIT,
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
void (*menu_leave_server)();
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

// The setup pages and the multiplayer page are built elsewhere; until then
// each shows its title and a way back.
static widget_button menu_setup_back = {"Back to Main Menu", {-1, -1, -1, -1}};

static const char *menu_page_title(int page)
{
    switch (page) {
    case MENU_NEW_RACE: return "New Race";
    case MENU_CHOOSER: return menu_chooser_title;
    case MENU_PLAYBACK: return "Playback Race";
    case MENU_SERIES_LIST: return "Points Series";
    case MENU_SERIES:
        return series_selected >= 0 && series_selected < menu_series_count ? menu_series_titles[series_selected]
                                                                           : "";
    case MENU_TIME_TRIAL: return "Time Trial";
    case MENU_BIKE_SETUP: return "Bike Setup";
    case MENU_SUSPENSION: return "Suspension and Gearing";
    case MENU_STABILITY: return "Advanced Stability Setup";
    case MENU_CONTROLS: return "Customize Controls";
    case MENU_GRAPHICS: return "Graphics/Sound Setup";
    case MENU_ADVANCED_GRAPHICS: return "Advanced Graphics Setup";
    case MENU_MULTIPLAYER: return "Multiplayer";
    default: return "";
    }
}

static int menu_is_setup_page(int page)
{
    return page >= MENU_BIKE_SETUP && page <= MENU_MULTIPLAYER;
}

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

int menu_item_count(int page)
{
    switch (page) {
    case MENU_MAIN: return MENU_MAIN_ITEMS;
    case MENU_NEW_RACE: return 7 + CONFIG_GATES;
    case MENU_CHOOSER: return 3 + MENU_CHOOSER_ENTRIES;
    case MENU_PLAYBACK: return 4 + MENU_CHOOSER_ENTRIES;
    case MENU_SERIES_LIST: return 3 + MENU_CHOOSER_ENTRIES;
    case MENU_SERIES: return 4;
    case MENU_TIME_TRIAL: return 5;
    default: return menu_is_setup_page(page) ? 1 : 0;
    }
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

// Whether Up and Down may stop on an item.
static int menu_item_usable(int page, int item)
{
    switch (page) {
    case MENU_CHOOSER:
        return item < 2 || item == 2 + MENU_CHOOSER_ENTRIES || menu_label_filled(&menu_chooser_buttons[item - 2]);
    case MENU_PLAYBACK:
        return item < 3 || item == 3 + MENU_CHOOSER_ENTRIES || menu_label_filled(&menu_playback_buttons[item - 3]);
    case MENU_SERIES_LIST:
        if (item == 1)
            return menu_series_page > 0;
        if (item == 2 + MENU_CHOOSER_ENTRIES)
            return menu_series_page < menu_page_count(menu_series_count) - 1;
        return item == 0 || menu_label_filled(&menu_series_buttons[item - 2]);
    default:
        return 1;
    }
}

// Down and Up: 1 when the key was one of them.
static int menu_move_focus(int page, int code)
{
    int step = code == app_key_down ? 1 : code == app_key_up ? -1 : 0;
    if (!step)
        return 0;
    int count = menu_item_count(page);
    for (int i = menu_item + step; i >= 0 && i < count; i += step) {
        if (menu_item_usable(page, i)) {
            menu_item = i;
            break;
        }
    }
    return 1;
}

static int menu_activation_key(int code)
{
    return code == app_key_enter || code == app_key_keypad_enter || code == ' ';
}

static void menu_main_key(int code);
static void menu_chooser_key(int code);
static void menu_new_race_key(int code);
static void menu_time_trial_key(int code);
static void menu_playback_key(int code);
static void menu_series_list_key(int code);
static void menu_series_key(int code);

void menu_dispatch_key(int code, int page)
{
    if (menu_page_changed || page == MENU_NONE)
        return;
    if (page == MENU_EXIT) {
        // Any key but the mouse's drag code ends the program; Esc never
        // gets here (it closes the menu).
        if (code != widget_drag_code)
            app_quit = 1;
        return;
    }
    if (menu_move_focus(page, code))
        return;
    switch (page) {
    case MENU_MAIN: menu_main_key(code); break;
    case MENU_CHOOSER: menu_chooser_key(code); break;
    case MENU_NEW_RACE: menu_new_race_key(code); break;
    case MENU_TIME_TRIAL: menu_time_trial_key(code); break;
    case MENU_PLAYBACK: menu_playback_key(code); break;
    case MENU_SERIES_LIST: menu_series_list_key(code); break;
    case MENU_SERIES: menu_series_key(code); break;
    default:
        if (menu_is_setup_page(page) && widget_button_activated(&menu_setup_back, code))
            menu_open(MENU_MAIN);
        break;
    }
}

// The page's item rectangles in item order, null-terminated.
static const widget_rect *menu_rect_list[64];

static const widget_rect *const *menu_rects(int page)
{
    int n = 0;
    auto add = [&](const widget_rect *r) { menu_rect_list[n++] = r; };
    switch (page) {
    case MENU_MAIN:
        for (auto &b : menu_main_buttons)
            add(&b.rect);
        break;
    case MENU_CHOOSER:
        add(&menu_chooser_cancel.rect);
        add(&menu_chooser_prev.rect);
        for (auto &b : menu_chooser_buttons)
            add(&b.rect);
        add(&menu_chooser_next.rect);
        break;
    case MENU_NEW_RACE:
        add(&menu_back_main.rect);
        add(&menu_new_race_start_button.rect);
        add(&config_track.rect);
        add(&config_record.rect);
        add(&config_skill.rect);
        add(&config_minutes.rect);
        add(&config_laps.rect);
        for (auto &o : config_slots)
            add(&o.rect);
        break;
    case MENU_TIME_TRIAL:
        add(&menu_back_main.rect);
        add(&menu_time_trial_start_button.rect);
        add(&config_track.rect);
        add(&config_ghost_fade_distance.rect);
        add(&config_time_trial_abort.rect);
        break;
    case MENU_PLAYBACK:
        add(&menu_back_main.rect);
        add(&config_playback_mode.rect);
        add(&menu_playback_prev.rect);
        for (auto &b : menu_playback_buttons)
            add(&b.rect);
        add(&menu_playback_next.rect);
        break;
    case MENU_SERIES_LIST:
        add(&menu_back_main.rect);
        add(&menu_series_prev.rect);
        for (auto &b : menu_series_buttons)
            add(&b.rect);
        add(&menu_series_next.rect);
        break;
    case MENU_SERIES:
        for (auto &b : menu_series_page_buttons)
            add(&b.rect);
        break;
    default:
        if (menu_is_setup_page(page))
            add(&menu_setup_back.rect);
        break;
    }
    menu_rect_list[n] = nullptr;
    return menu_rect_list;
}

void menu_hover_item()
{
    static int last_x = -1000000, last_y = -1000000;
    if (app_assign_binding || menu_page == MENU_NONE || menu_page == MENU_EXIT || menu_page == MENU_CONSOLE)
        return;
    if (app_cursor_x == last_x && app_cursor_y == last_y)
        return;
    last_x = app_cursor_x;
    last_y = app_cursor_y;
    int hit = widget_hit_test_list(menu_rects(menu_page));
    if (hit >= 0)
        menu_item = hit;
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

// A list page: Prev Page, the entries and Next Page in one column, from row
// y down; hidden buttons get their rectangles cleared.
static void menu_draw_list(int first_item, widget_button *prev, int prev_shown, widget_button *entries,
                           widget_button *next, int next_shown, const widget_cursor *base,
                           const widget_scale *s, float x, float y, float width)
{
    if (prev_shown)
        menu_draw_button_at(prev, menu_item == first_item, base, s, x, y, width);
    else
        widget_rect_clear(&prev->rect);
    y -= menu_item_spacing;
    for (int i = 0; i < MENU_CHOOSER_ENTRIES; i++) {
        menu_draw_entry_at(&entries[i], menu_item == first_item + 1 + i, i, base, s, x, y, width);
        y -= menu_entry_spacing;
    }
    y -= menu_item_spacing - menu_entry_spacing;
    if (next_shown)
        menu_draw_button_at(next, menu_item == first_item + 1 + MENU_CHOOSER_ENTRIES, base, s, x, y, width);
    else
        widget_rect_clear(&next->rect);
}

// ---------------------------------------------------------------------------
// Main menu and exit page

static void menu_main_key(int code)
{
    if (menu_item < 0 || menu_item >= MENU_MAIN_ITEMS)
        return;
    if (!widget_button_activated(&menu_main_buttons[menu_item], code))
        return;
    int target = menu_main_targets[menu_item];
    menu_open(target);
    // No further key of this frame may reach the exit page.
    if (target == MENU_EXIT)
        menu_page_changed = 1;
}

static void menu_draw_main()
{
    widget_cursor base;
    widget_scale s;
    widget_begin_4x3(30, 0.0f, 0.0f, &base, &s);
    float x = (40.0f - widget_width) / 2.0f, y = -9.0f;
    for (int i = 0; i < MENU_MAIN_ITEMS; i++) {
        menu_draw_button_at(&menu_main_buttons[i], menu_item == i, &base, &s, x, y, widget_width);
        y -= menu_item_spacing;
    }
    widget_end();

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

static void menu_chooser_key(int code)
{
    int pages = menu_page_count(menu_chooser_target ? menu_chooser_target->count : 0);
    if (menu_item == 0) {
        if (widget_button_activated(&menu_chooser_cancel, code))
            menu_open(menu_chooser_return_page);
    } else if (menu_item == 1) {
        if (widget_button_activated(&menu_chooser_prev, code) && menu_chooser_page > 0) {
            menu_chooser_page--;
            menu_chooser_label();
        }
    } else if (menu_item == 2 + MENU_CHOOSER_ENTRIES) {
        if (widget_button_activated(&menu_chooser_next, code) && menu_chooser_page < pages - 1) {
            menu_chooser_page++;
            menu_chooser_label();
        }
    } else if (menu_item >= 2 && menu_item < 2 + MENU_CHOOSER_ENTRIES) {
        widget_button *entry = &menu_chooser_buttons[menu_item - 2];
        if (menu_label_filled(entry) && widget_button_activated(entry, code)) {
            int index = menu_item - 2 + MENU_CHOOSER_ENTRIES * menu_chooser_page;
            menu_open(menu_chooser_return_page);
            if (menu_chooser_callback)
                menu_chooser_callback(index);
        }
    }
}

static void menu_draw_chooser()
{
    widget_cursor base;
    widget_scale s;
    menu_page_begin(36, menu_chooser_title, &base, &s);
    float x = (48.0f - 24.0f) / 2.0f, y = -4.0f;
    menu_draw_button_at(&menu_chooser_cancel, menu_item == 0, &base, &s, x, y, 24.0f);
    menu_draw_list(1, &menu_chooser_prev, 1, menu_chooser_buttons, &menu_chooser_next, 1, &base, &s, x,
                   y - menu_item_spacing, 24.0f);
    widget_end();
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

static void menu_leave()
{
    if (menu_leave_server)
        menu_leave_server();
}

// Closes the menu and starts the race; without a race module the menu
// stays and says so.
static int menu_start(const int *lineup, int playback, int record, int time_limit, int laps, const char *demo)
{
    if (!menu_race_start) {
        msg_print("Races can not be started yet");
        return 0;
    }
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
            if (config_slot_value(i) == 1) {
                gate = i;
                break;
            }
        }
        lineup[gate] = 1;
        record = config_record.value;
        if (record && strcmp(path, "@demos/default.kvdemo") == 0) {
            msg_print("Can't record and play from same file - recording disabled");
            record = 0;
        }
    }
    return menu_start(lineup, 1, record, 0, 10, path);
}

// Track: Enter, keypad Enter, space or a click opens the chooser, Left and
// Right step through the tracks.
static void menu_track_key(int return_page, int code)
{
    if (menu_activation_key(code) || (code == app_key_cursor_left && widget_mouse_in_rect(&config_track.rect)))
        menu_chooser_open(return_page, &config_track, "Choose Track", menu_chooser_apply);
    else if (code == app_key_left || code == app_key_right)
        widget_option_input(&config_track, code);
}

static void menu_new_race_key(int code)
{
    switch (menu_item) {
    case 0:
        if (widget_button_activated(&menu_back_main, code))
            menu_open(MENU_MAIN);
        break;
    case 1:
        if (widget_button_activated(&menu_new_race_start_button, code))
            menu_start_new_race();
        break;
    case 2: menu_track_key(MENU_NEW_RACE, code); break;
    case 3: widget_option_input(&config_record, code); break;
    case 4: widget_option_input(&config_skill, code); break;
    case 5: widget_slider_input(&config_minutes, code); break;
    case 6: widget_slider_input(&config_laps, code); break;
    default:
        if (menu_item >= 7 && menu_item < 7 + CONFIG_GATES)
            widget_option_input(&config_slots[menu_item - 7], code);
        break;
    }
}

static void menu_draw_new_race()
{
    widget_cursor base;
    widget_scale s;
    menu_page_begin(36, "New Race", &base, &s);
    float x = 1.0f, y = -5.0f, split = 0.4f;
    menu_draw_button_at(&menu_back_main, menu_item == 0, &base, &s, x, y, widget_width);
    menu_draw_button_at(&menu_new_race_start_button, menu_item == 1, &base, &s, x, y - menu_item_spacing,
                        widget_width);
    float y2 = y - 2 * menu_item_spacing;
    menu_draw_option_at(&config_track, menu_item == 2, &base, &s, x, y2, widget_width, split);
    menu_draw_option_at(&config_record, menu_item == 3, &base, &s, x, y2 - menu_item_spacing, widget_width, split);
    menu_draw_option_at(&config_skill, menu_item == 4, &base, &s, x, y2 - 2 * menu_item_spacing, widget_width,
                        split);
    menu_draw_slider_at(&config_minutes, menu_item == 5, &base, &s, x, y2 - 3 * menu_item_spacing, widget_width,
                        0.6f);
    menu_draw_slider_at(&config_laps, menu_item == 6, &base, &s, x, y2 - 4 * menu_item_spacing, widget_width,
                        0.6f);
    for (int i = 0; i < CONFIG_GATES; i++) {
        float gx = i < 20 ? 17.5f : 32.5f;
        float gy = y - (float)(i % 20) * menu_item_spacing;
        menu_draw_option_at(&config_slots[i], menu_item == 7 + i, &base, &s, gx, gy, 14.0f, 0.3f);
    }
    widget_end();
}

static void menu_time_trial_key(int code)
{
    switch (menu_item) {
    case 0:
        if (widget_button_activated(&menu_back_main, code))
            menu_open(MENU_MAIN);
        break;
    case 1:
        if (widget_button_activated(&menu_time_trial_start_button, code))
            menu_start_time_trial();
        break;
    case 2: menu_track_key(MENU_TIME_TRIAL, code); break;
    case 3: widget_slider_input(&config_ghost_fade_distance, code); break;
    case 4: widget_option_input(&config_time_trial_abort, code); break;
    default: break;
    }
}

static void menu_draw_time_trial()
{
    widget_cursor base;
    widget_scale s;
    menu_page_begin(30, "Time Trial", &base, &s);
    float width = 22.0f, x = (40.0f - width) / 2.0f, y = -5.0f;
    menu_draw_button_at(&menu_back_main, menu_item == 0, &base, &s, x, y, width);
    menu_draw_button_at(&menu_time_trial_start_button, menu_item == 1, &base, &s, x, y - menu_item_spacing, width);
    menu_draw_option_at(&config_track, menu_item == 2, &base, &s, x, y - 2 * menu_item_spacing, width, 0.4f);
    menu_draw_slider_at(&config_ghost_fade_distance, menu_item == 3, &base, &s, x, y - 3 * menu_item_spacing,
                        width, 0.7f);
    menu_draw_option_at(&config_time_trial_abort, menu_item == 4, &base, &s, x, y - 4 * menu_item_spacing, width,
                        0.6f);
    widget_end();
}

static void menu_playback_key(int code)
{
    int pages = menu_page_count(menu_demo_count);
    if (menu_item == 0) {
        if (widget_button_activated(&menu_back_main, code))
            menu_open(MENU_MAIN);
    } else if (menu_item == 1) {
        widget_option_input(&config_playback_mode, code);
    } else if (menu_item == 2) {
        if (widget_button_activated(&menu_playback_prev, code) && menu_playback_page > 0) {
            menu_playback_page--;
            menu_playback_label();
        }
    } else if (menu_item == 3 + MENU_CHOOSER_ENTRIES) {
        if (widget_button_activated(&menu_playback_next, code) && menu_playback_page < pages - 1) {
            menu_playback_page++;
            menu_playback_label();
        }
    } else if (menu_item >= 3 && menu_item < 3 + MENU_CHOOSER_ENTRIES) {
        widget_button *entry = &menu_playback_buttons[menu_item - 3];
        if (menu_label_filled(entry) && widget_button_activated(entry, code))
            menu_start_demo(menu_item - 3);
    }
}

static void menu_draw_playback()
{
    widget_cursor base;
    widget_scale s;
    menu_page_begin(36, "Playback Race", &base, &s);
    float width = 24.0f, x = (48.0f - width) / 2.0f, y = -4.0f;
    menu_draw_button_at(&menu_back_main, menu_item == 0, &base, &s, x, y, width);
    menu_draw_option_at(&config_playback_mode, menu_item == 1, &base, &s, x, y - menu_item_spacing, width, 0.4f);
    menu_draw_list(2, &menu_playback_prev, 1, menu_playback_buttons, &menu_playback_next, 1, &base, &s, x,
                   y - 2 * menu_item_spacing, width);
    widget_end();
}

static void menu_series_list_key(int code)
{
    int pages = menu_page_count(menu_series_count);
    if (menu_item == 0) {
        if (widget_button_activated(&menu_back_main, code))
            menu_open(MENU_MAIN);
    } else if (menu_item == 1) {
        if (menu_series_page > 0 && widget_button_activated(&menu_series_prev, code)) {
            menu_series_page--;
            menu_series_label();
        }
    } else if (menu_item == 2 + MENU_CHOOSER_ENTRIES) {
        if (menu_series_page < pages - 1 && widget_button_activated(&menu_series_next, code)) {
            menu_series_page++;
            menu_series_label();
        }
    } else if (menu_item >= 2 && menu_item < 2 + MENU_CHOOSER_ENTRIES) {
        widget_button *entry = &menu_series_buttons[menu_item - 2];
        if (menu_label_filled(entry) && widget_button_activated(entry, code)) {
            series_selected = menu_item - 2 + MENU_CHOOSER_ENTRIES * menu_series_page;
            menu_open(MENU_SERIES);
        }
    }
}

static void menu_draw_series_list()
{
    widget_cursor base;
    widget_scale s;
    menu_page_begin(36, "Points Series", &base, &s);
    int pages = menu_page_count(menu_series_count);
    float width = 24.0f, x = (48.0f - width) / 2.0f, y = -4.0f;
    menu_draw_button_at(&menu_back_main, menu_item == 0, &base, &s, x, y, width);
    menu_draw_list(1, &menu_series_prev, menu_series_page > 0, menu_series_buttons, &menu_series_next,
                   menu_series_page < pages - 1, &base, &s, x, y - menu_item_spacing, width);
    widget_end();
}

// The events themselves (entering, practising, the standings) belong to the
// points-series module; until it exists the page offers its buttons only.
static void menu_series_key(int code)
{
    if (menu_item < 0 || menu_item > 3 || !widget_button_activated(&menu_series_page_buttons[menu_item], code))
        return;
    if (menu_item == 0)
        menu_open(MENU_SERIES_LIST);
    else
        msg_print("Points series events can not be run yet");
}

static void menu_draw_series()
{
    widget_cursor base;
    widget_scale s;
    menu_page_begin(30, menu_page_title(MENU_SERIES), &base, &s);
    float width = 20.0f, x = (40.0f - width) / 2.0f, y = -5.0f;
    for (int i = 0; i < 4; i++)
        menu_draw_button_at(&menu_series_page_buttons[i], menu_item == i, &base, &s, x,
                            y - (float)i * menu_item_spacing, width);
    widget_end();
}

// ---------------------------------------------------------------------------
// Setup pages (placeholders until their own pages exist)

static void menu_draw_setup_placeholder(int page)
{
    widget_cursor base;
    widget_scale s;
    menu_page_begin(30, menu_page_title(page), &base, &s);
    menu_draw_button_at(&menu_setup_back, menu_item == 0, &base, &s, (40.0f - widget_width) / 2.0f, -5.0f,
                        widget_width);
    widget_end();
}

// ---------------------------------------------------------------------------
// Drawing dispatch

void menu_draw_page()
{
    int page = menu_page;
    if (page == MENU_NONE || page == MENU_CONSOLE)
        return;
    menu_draw_backdrop();
    switch (page) {
    case MENU_MAIN: menu_draw_main(); break;
    case MENU_NEW_RACE: menu_draw_new_race(); break;
    case MENU_CHOOSER: menu_draw_chooser(); break;
    case MENU_PLAYBACK: menu_draw_playback(); break;
    case MENU_SERIES_LIST: menu_draw_series_list(); break;
    case MENU_SERIES: menu_draw_series(); break;
    case MENU_TIME_TRIAL: menu_draw_time_trial(); break;
    case MENU_EXIT: menu_draw_exit(); break;
    default:
        if (menu_is_setup_page(page))
            menu_draw_setup_placeholder(page);
        break;
    }
}
