// menu_series.cpp: the page of one points series and the series' links to
// the shell.
//
// The page (its four buttons live in the menu's tables) starts the next
// event of the selected series with the series' field on the gates, marks it
// entered so that the race's result is recorded, and shows the standings:
// one row per rider ("No.", "Total" and one "Rd %d" column per round, eight
// rounds a block), highest total first.
#include "shell/menu_series.h"

#include <GL/gl.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/mem.h"
#include "race/net.h"
#include "race/race.h"
#include "race/series.h"
#include "race/standings.h"
#include "shell/config.h"
#include "shell/font.h"
#include "shell/hud.h"
#include "shell/menu.h"
#include "shell/widget.h"
#include "world/setup.h"

// The titles shown on the series list, one per loaded series.
static const char **menu_series_titles_list;

static series *menu_series_current()
{
    return series_selected >= 0 && series_selected < series_count ? &series_list[series_selected] : nullptr;
}

void menu_series_load()
{
    series_load_all();
    free(menu_series_titles_list);
    menu_series_titles_list = (const char **)mem_xcalloc(series_count ? (size_t)series_count : 1, sizeof(char *));
    for (int i = 0; i < series_count; i++)
        menu_series_titles_list[i] = series_list[i].title;
    menu_set_series_list(menu_series_titles_list, series_count);
    series_selected = 0;
}

// ---------------------------------------------------------------------------
// Starting the next event

// Gates of a later event, the worst placed rider first: from the middle
// outward with 15 riders or more, else every second gate from gate 7.
static const int menu_series_gates_full[40] = {10, 9,  11, 8,  12, 7,  13, 6,  14, 5,  15, 4,  16, 3,
                                               17, 2,  18, 1,  19, 0,  20, 21, 22, 23, 24, 25, 26, 27,
                                               28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};

static int menu_series_gate(int riders, int j)
{
    if (riders >= 15)
        return j < 40 ? menu_series_gates_full[j] : j;
    return 6 + 2 * j;
}

// The lineup of the next event of s.
static void menu_series_lineup(const series *s, int lineup[160])
{
    int n = s->opponent_count;
    memset(lineup, 0, sizeof(int) * 160);
    if (s->completed == 0) {
        for (int i = 0; i < n; i++)
            lineup[i] = LINEUP_NUMBER + s->opponent_numbers[i];
        lineup[n] = LINEUP_HUMAN;
        return;
    }
    // By the previous event's places, worst first; within a place the
    // opponents in file order, then the player.
    const int *places = s->events[s->completed - 1].positions;
    int j = 0;
    for (int place = n; place >= 0; place--) {
        for (int i = 0; i <= n; i++) {
            int p = places[i] > n ? n : places[i];
            if (p != place)
                continue;
            int gate = menu_series_gate(n + 1, j++);
            lineup[gate] = i < n ? LINEUP_NUMBER + s->opponent_numbers[i] : LINEUP_HUMAN;
        }
    }
}

int menu_start_series_event()
{
    // A series race still running ends here: its result goes in first, so
    // the event started is the one after it.
    series_record_result();
    series *s = menu_series_current();
    if (!s || s->completed >= s->event_count)
        return 0;
    assert(menu_race_start);
    const series_event *e = &s->events[s->completed];
    static int lineup[160];
    menu_series_lineup(s, lineup);
    if (e->track >= 0 && e->track < config_track.count)
        config_track.value = e->track;
    net_leave();
    return menu_race_start(lineup, 0, config_record.value, series_event_ticks(e), e->laps, s->robot_skill,
                           nullptr);
}

void menu_series_event_pressed(int index)
{
    series *s = menu_series_current();
    switch (index) {
    case 0:  // Enter Next Event
        if (series_entered == series_selected)
            return;
        menu_open(MENU_NONE);
        if (menu_start_series_event() && s) {
            series_entered = series_selected;
            series_event_entered = s->completed;
        }
        break;
    case 1:  // Practice Next Event
        menu_open(MENU_NONE);
        menu_start_series_event();
        break;
    case 2:  // Reset Points: the stored places go too.
        if (s) {
            s->completed = 0;
            series_write_standings(s);
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// The standings table

int menu_series_rounds(const series *s, int *closing, int max)
{
    int count = 0;
    for (int k = 0; k < s->event_count && count < max; k++)
        if (s->events[k].round_points[0] != 0)
            closing[count++] = k;
    return count;
}

// The first event of the round that event k closes.
static int menu_series_round_start(const series *s, int k)
{
    int start = k;
    while (start > 0 && s->events[start - 1].round_points[0] == 0)
        start--;
    return start;
}

void menu_series_cell(const series *s, int closing, int rider, char *out, int size)
{
    int start = menu_series_round_start(s, closing);
    int run = s->completed - start;
    int events = closing - start + 1;
    if (run <= 0) {
        snprintf(out, (size_t)size, "-");
        return;
    }
    if (run > events)
        run = events;
    char places[256] = "";
    size_t used = 0;
    for (int k = start; k < start + run && used + 16 < sizeof places; k++)
        used += (size_t)snprintf(places + used, sizeof places - used, k > start ? "-%d" : "%d",
                                 s->events[k].positions[rider] + 1);
    const series_event *last = &s->events[closing];
    if (run < events) {
        snprintf(out, (size_t)size, "- (%s-)", places);
    } else if (events == 1) {
        int place = last->round_positions[rider];
        snprintf(out, (size_t)size, "%d (%d)", last->round_points[place], place + 1);
    } else {
        snprintf(out, (size_t)size, "%d (%s)", last->round_points[last->round_positions[rider]], places);
    }
}

long long menu_series_total(const series *s, int rider)
{
    long long total = 0;
    for (int k = 0; k < s->completed && k < s->event_count; k++) {
        const series_event *e = &s->events[k];
        if (e->round_points[0] != 0)
            total += e->round_points[e->round_positions[rider]];
    }
    return total;
}

int menu_series_order(const series *s, int *riders)
{
    int n = s->opponent_count;
    int latest = -1;  // the latest scored round's closing event
    for (int k = 0; k < s->completed && k < s->event_count; k++)
        if (s->events[k].round_points[0] != 0)
            latest = k;
    long long totals[160];
    for (int i = 0; i <= n; i++) {
        riders[i] = i;
        totals[i] = menu_series_total(s, i);
    }
    // menu_cmp_series_total: total, then the latest round's place.
    auto menu_cmp_series_total = [&](int a, int b) {
        if (totals[a] != totals[b])
            return totals[a] > totals[b];
        if (latest >= 0)
            return s->events[latest].round_positions[a] < s->events[latest].round_positions[b];
        return false;
    };
    std::stable_sort(riders, riders + n + 1, menu_cmp_series_total);
    return n + 1;
}

// Column places of the table, in its own lines (two thirds of a menu line).
static const float menu_series_number_x = 3.5f;   // right edge of "No."
static const float menu_series_total_x = 8.5f;    // right edge of "Total"
static const float menu_series_round_x = 10.0f;   // left edge of the first round
static const float menu_series_round_width = 6.0f;
static const float menu_series_table_scale = 2.0f / 3.0f;

static void menu_series_text_at(float x, float y, float r, float g, float b, const char *text)
{
    glPushMatrix();
    glTranslatef(x, y, 0.0f);
    text_draw(r, g, b, 1.0f, text);
    glPopMatrix();
}

static void menu_series_right_at(float x, float y, float r, float g, float b, const char *text)
{
    menu_series_text_at(x - text_width(text), y, r, g, b, text);
}

// One block of rounds [first, first + count) with every rider's row; y is
// the top line; returns the line below the block.
static float menu_series_draw_block(const series *s, const int *closing, int first, int count,
                                    const int *order, int rows, float y, float bottom)
{
    int n = s->opponent_count;
    char text[64];
    int columns = count > 2 ? count : 2;
    float width = menu_series_round_x + (float)columns * menu_series_round_width;
    menu_series_right_at(menu_series_number_x, y, 1, 1, 1, "No.");
    menu_series_right_at(menu_series_total_x, y, 1, 1, 1, "Total");
    for (int c = 0; c < count; c++) {
        snprintf(text, sizeof text, "Rd %d", first + c + 1);
        menu_series_text_at(menu_series_round_x + (float)c * menu_series_round_width, y, 1, 1, 1, text);
    }
    y -= 1.0f;
    for (int row = 0; row < rows && y >= bottom; row++, y -= 1.0f) {
        int i = order[row];
        if (row & 1)
            widget_draw_rect(1, 1, 1, 0.1f, 0.0f, y + 1.0f, width, y);
        int player = i == n;
        float r = player ? 0.75f : 1.0f, g = player ? 0.75f : 1.0f;
        if (player)
            snprintf(text, sizeof text, "%s", setup_number.buffer ? setup_number.buffer : "");
        else
            snprintf(text, sizeof text, "%d", s->opponent_numbers[i]);
        menu_series_right_at(menu_series_number_x, y, r, g, 1, text);
        snprintf(text, sizeof text, "%lld", menu_series_total(s, i));
        menu_series_right_at(menu_series_total_x, y, r, g, 1, text);
        for (int c = 0; c < count; c++) {
            menu_series_cell(s, closing[first + c], i, text, sizeof text);
            menu_series_text_at(menu_series_round_x + (float)c * menu_series_round_width, y, r, g, 1, text);
        }
    }
    return y - 0.5f;
}

void menu_series_draw()
{
    const series *s = menu_series_current();
    if (!s)
        return;
    widget_begin_4x3(30, 0.0f, 0.0f, nullptr, nullptr);
    char line[1024];
    if (s->completed < s->event_count)
        snprintf(line, sizeof line, "Next Event: %.900s", s->events[s->completed].title);
    else
        snprintf(line, sizeof line, "%.900s Final Standings", s->title);
    glTranslatef(0.0f, -12.0f, 0.0f);
    text_draw_centred_shadowed(1, 1, 1, 1, 0.0f, 40.0f, line);
    // A full block of eight rounds stands centred on the page.
    float full = menu_series_table_scale *
                 (menu_series_round_x + (float)MENU_SERIES_ROUNDS_PER_BLOCK * menu_series_round_width);
    glTranslatef((40.0f - full) / 2.0f, -1.5f, 0.0f);
    glScalef(menu_series_table_scale, menu_series_table_scale, 1.0f);

    static int closing[SERIES_MAX_EVENTS];
    int rounds = menu_series_rounds(s, closing, SERIES_MAX_EVENTS);
    int order[160];
    int rows = menu_series_order(s, order);
    // Lines of the table down to the bottom of the page.
    float y = 0.0f, bottom = -(30.0f - 14.5f) / menu_series_table_scale + 1.0f;
    for (int first = 0; (first < rounds || first == 0) && y >= bottom; first += MENU_SERIES_ROUNDS_PER_BLOCK) {
        int count = rounds - first < MENU_SERIES_ROUNDS_PER_BLOCK ? rounds - first : MENU_SERIES_ROUNDS_PER_BLOCK;
        y = menu_series_draw_block(s, closing, first, count, order, rows, y, bottom);
    }
    widget_end();
}
