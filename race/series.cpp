// series.cpp: loading the points series and recording their races.
//
// A series file is read token by token (white space separates them):
//   <title>                      "quoted text" or one word
//   <N> <skill>                  opponents 0..159; "Novice", "Amateur", else Expert
//   <N race numbers>
//   <E>                          events, 0..1000
//   per event:
//     <title> <track folder>     each quoted or one word; the track must be installed
//     <minutes> <laps>
//     <40 event points>          by finishing place, winner first
//     <40 round points>          by round place; a non-zero first entry closes a round
// The standings file "<series file>_standings" holds one line per completed
// event: N + 1 one-based finishing places, each followed by one space, the
// opponents in file order and the player last. Only the last place is
// shared (by every series rider that was not placed); a line with another
// place twice, or with more or fewer numbers, ends the reading.
//
// A name or skill word longer than 1023 bytes drops the file as such.
//
// The events are allocated as they are read, so a count that the file
// cannot back is found out by the file ending, not by an allocation.
#include "race/series.h"

#include <cassert>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/file.h"
#include "assets/mem.h"
#include "assets/path.h"
#include "assets/str.h"
#include "platform/array.h"
#include "platform/log.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"
#include "world/bike.h"
#include "world/track.h"

series *series_list;
int series_count;
int series_entered = -1;
int series_event_entered = -1;

// ---------------------------------------------------------------------------
// Reading

enum { SERIES_NAME_MAX = 1023, SERIES_NAME_BUFFER = SERIES_NAME_MAX + 2 };

// A name: quoted text of at most 1023 bytes, or else one word of at most
// 1023 bytes. One byte more is read, so that a longer name is found out as
// such instead of being cut and its rest read as what follows it. Returns 1
// with the name in word, 0 when there is none, -1 when it is too long.
static int series_read_name(file_stream *f, char word[SERIES_NAME_BUFFER])
{
    word[0] = 0;
    int quoted = file_scanf(f, " \"%1024[^\"]\"", word);
    if (strlen(word) > SERIES_NAME_MAX)
        return -1;
    if (quoted == 1)
        return 1;
    if (file_scanf(f, "%1024s", word) != 1)
        return 0;
    return strlen(word) > SERIES_NAME_MAX ? -1 : 1;
}

static int series_read_table(file_stream *f, int table[SERIES_RIDERS])
{
    for (int i = 0; i < SERIES_TABLE_READ; i++)
        if (file_scanf(f, "%d", &table[i]) != 1)
            return 0;
    for (int i = SERIES_TABLE_READ; i < SERIES_RIDERS; i++)
        table[i] = 0;
    return 1;
}

static int series_find_track(const char *dir)
{
    for (int i = 0; i < track_choice_count; i++)
        if (track_choice_dirs && track_choice_dirs[i] && strcmp(track_choice_dirs[i], dir) == 0)
            return i;
    return -1;
}

void series_free(series *s)
{
    free(s->events);
    free(s->standings_path);
    s->events = nullptr;
    s->standings_path = nullptr;
    s->event_count = 0;
}

int series_parse(file_stream *f, const char *name, series *out, const char **why)
{
    static const char *ignored;
    if (!why)
        why = &ignored;
    memset(out, 0, sizeof *out);
    char word[SERIES_NAME_BUFFER];
    int got = series_read_name(f, word);
    if (got <= 0) {
        *why = got < 0 ? "title longer than 1023 bytes" : "no title";
        return 0;
    }
    out->title = str_intern(word);
    if (app_debug_level >= 1)
        vren_log("series %s (%s)\n", name, out->title);

    int n;
    if (file_scanf(f, "%d %1024s", &n, word) != 2) {
        *why = "no opponent count and skill";
        return 0;
    }
    if (strlen(word) > SERIES_NAME_MAX) {
        *why = "skill word longer than 1023 bytes";
        return 0;
    }
    // A negative count would put the player's index before the tables.
    if (n < 0 || n > SERIES_MAX_OPPONENTS) {
        *why = "opponent count out of range";
        return 0;
    }
    out->opponent_count = n;
    out->robot_skill = strcmp(word, "Novice") == 0 ? SERIES_NOVICE
                       : strcmp(word, "Amateur") == 0 ? SERIES_AMATEUR
                                                      : SERIES_EXPERT;
    for (int i = 0; i < n; i++) {
        int number;
        if (file_scanf(f, "%d", &number) != 1) {
            *why = "race numbers cut short";
            return 0;
        }
        // The lineup carries 1000 + number: it must stay a number.
        if (number < 0 || number > SERIES_MAX_NUMBER) {
            *why = "race number out of range";
            return 0;
        }
        out->opponent_numbers[i] = number;
    }

    int event_count;
    if (file_scanf(f, "%d", &event_count) != 1) {
        *why = "no event count";
        return 0;
    }
    if (event_count < 0 || event_count > SERIES_MAX_EVENTS) {
        *why = "event count out of range";
        return 0;
    }
    growable_array events;
    array_init(&events, (int)sizeof(series_event));
    for (int k = 0; k < event_count; k++) {
        series_event e = {};
        got = series_read_name(f, word);
        if (got <= 0) {
            *why = got < 0 ? "event title longer than 1023 bytes" : "events cut short";
            break;
        }
        e.title = str_intern(word);
        got = series_read_name(f, word);
        if (got <= 0) {
            *why = got < 0 ? "track name longer than 1023 bytes" : "events cut short";
            break;
        }
        e.track = series_find_track(word);
        if (e.track < 0) {
            *why = "track not installed";
            break;
        }
        if (file_scanf(f, "%d %d", &e.minutes, &e.laps) != 2 || !series_read_table(f, e.event_points) ||
            !series_read_table(f, e.round_points)) {
            *why = "events cut short";
            break;
        }
        if (app_debug_level >= 1)
            vren_log("  event %s (%s)\n", word, e.title);
        if (!vren_vec_append(&events, &e)) {
            array_free(&events);
            mem_fatal();
        }
    }
    if (events.count != event_count) {
        array_free(&events);
        return 0;
    }
    out->event_count = event_count;
    out->events = (series_event *)events.data;
    size_t length = strlen(name);
    out->standings_path = (char *)mem_xmalloc(length + 12);
    snprintf(out->standings_path, length + 12, "@%s_standings", name);
    return 1;
}

// One standings line of n + 1 places into positions (0-based). The line
// must hold exactly n + 1 numbers in 1..n + 1 and nothing else but blank
// space; a place may be held by one rider only, except the last one, which
// every series rider that was not placed shares.
static int series_parse_standings_line(const char *line, int n, int positions[SERIES_RIDERS])
{
    int taken[SERIES_RIDERS + 1] = {};
    const char *p = line;
    for (int i = 0; i <= n; i++) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p < '0' || *p > '9')
            return 0;
        long place = 0;
        while (*p >= '0' && *p <= '9') {
            place = place * 10 + (*p++ - '0');
            if (place > n + 1)
                return 0;
        }
        if (place < 1 || (place <= n && taken[place]))
            return 0;
        taken[place] = 1;
        positions[i] = (int)place - 1;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r')
        p++;
    return *p == 0 || (*p == '\n' && p[1] == 0);
}

void series_read_standings(series *s, file_stream *f)
{
    int n = s->opponent_count;
    s->completed = 0;
    // 160 places of up to three digits and a space each fit many times over.
    char line[4096];
    for (int k = 0; f && k < s->event_count; k++) {
        if (!file_gets(f, line, sizeof line))
            break;
        size_t length = strlen(line);
        if (length == sizeof line - 1 && line[length - 1] != '\n')
            break; // longer than any standings line
        int positions[SERIES_RIDERS];
        if (!series_parse_standings_line(line, n, positions))
            break;
        memcpy(s->events[k].positions, positions, sizeof(int) * (size_t)(n + 1));
        s->completed = k + 1;
    }
    series_compute_rounds(s);
}

// ---------------------------------------------------------------------------
// Points

void series_compute_rounds(series *s)
{
    int n = s->opponent_count;
    long long sums[SERIES_RIDERS] = {};
    for (int k = 0; k < s->completed && k < s->event_count; k++) {
        series_event *e = &s->events[k];
        for (int i = 0; i <= n; i++)
            sums[i] += e->event_points[e->positions[i]];
        if (e->round_points[0] == 0)
            continue;
        // The round's ranking; every rider is picked once.
        int ranked[SERIES_RIDERS] = {};
        for (int f = 0; f <= n; f++) {
            int best = -1;
            for (int i = 0; i <= n; i++) {
                if (ranked[i])
                    continue;
                if (best < 0 || sums[i] > sums[best] ||
                    (sums[i] == sums[best] && e->positions[i] < e->positions[best]))
                    best = i;
            }
            ranked[best] = 1;
            e->round_positions[best] = f;
        }
        // The next round starts level.
        for (int i = 0; i <= n; i++)
            sums[i] = 0;
    }
}

int series_event_ticks(const series_event *e)
{
    long long ticks = (long long)e->minutes * 60 * 128;
    return ticks < 0 ? 0 : ticks > INT_MAX ? INT_MAX : (int)ticks;
}

// ---------------------------------------------------------------------------
// Loading

void series_free_all()
{
    for (int i = 0; i < series_count; i++)
        series_free(&series_list[i]);
    free(series_list);
    series_list = nullptr;
    series_count = 0;
    series_entered = series_event_entered = -1;
}

static int series_name_matches(const char *name)
{
    size_t length = strlen(name);
    return length > 7 && strcmp(name + length - 7, ".series") == 0;
}

int series_load_all()
{
    series_free_all();
    const char *const *names = file_table_names();
    int files = 0;
    for (int i = 0; names && names[i]; i++)
        files += series_name_matches(names[i]);
    series_list = (series *)mem_xcalloc(files ? (size_t)files : 1, sizeof(series));
    for (int i = 0; names && names[i]; i++) {
        const char *name = names[i];
        if (!series_name_matches(name))
            continue;
        size_t length = strlen(name);
        char *path = (char *)mem_xmalloc(length + 2);
        snprintf(path, length + 2, "@%s", name);
        file_stream *f = file_open(path, "rb");
        free(path);
        series *s = &series_list[series_count];
        const char *why = "can't open";
        int ok = f && series_parse(f, name, s, &why);
        file_close(f);
        if (!ok) {
            vren_log("series %s dropped: %s\n", name, why);
            continue;
        }
        file_stream *standings_file = file_open(s->standings_path, "rb");
        series_read_standings(s, standings_file);
        file_close(standings_file);
        series_count++;
    }
    if (!series_count) {
        free(series_list);
        series_list = nullptr;
    }
    series_entered = series_event_entered = -1;
    return 1;
}

// ---------------------------------------------------------------------------
// Recording

int series_write_standings(const series *s)
{
    file_stream *f = file_open_replace(s->standings_path, 0);
    if (!f) {
        vren_log("series: can't write %s\n", s->standings_path);
        return 0;
    }
    for (int k = 0; k < s->completed; k++) {
        for (int i = 0; i <= s->opponent_count; i++)
            file_printf(f, "%d ", s->events[k].positions[i] + 1);
        file_puts(f, "\n");
    }
    int ok = file_close_replace(f, 1);
    if (!ok)
        vren_log("series: can't write %s\n", s->standings_path);
    return ok;
}

void series_record_order(series *s, const series_finisher *order, int count)
{
    assert(s->completed < s->event_count);
    int n = s->opponent_count;
    series_event *e = &s->events[s->completed];
    for (int i = 0; i <= n; i++)
        e->positions[i] = n;
    int r = 0;
    char text[16];
    for (int j = 0; j < count; j++) {
        const series_finisher *f = &order[j];
        // The player's own number may equal an opponent's (the race gives
        // that opponent another): the player's place is never an opponent's.
        if (f->local) {
            if (f->counts)
                e->positions[n] = r++;
            continue;
        }
        for (int i = 0; i < n && f->number; i++) {
            snprintf(text, sizeof text, "%d", s->opponent_numbers[i]);
            if (strcmp(text, f->number) == 0) {
                if (e->positions[i] == n)
                    e->positions[i] = r++;
                break;
            }
        }
    }
    s->completed++;
    series_compute_rounds(s);
    series_write_standings(s);
}

const char *series_entered_event_title()
{
    if (series_entered < 0 || series_entered >= series_count)
        return nullptr;
    const series *s = &series_list[series_entered];
    if (series_event_entered < 0 || series_event_entered >= s->event_count)
        return nullptr;
    return s->events[series_event_entered].title;
}

void series_record_result()
{
    if (series_entered == -1)
        return;
    int entered = series_entered, event = series_event_entered;
    series_entered = series_event_entered = -1;
    if (entered < 0 || entered >= series_count)
        return;
    series *s = &series_list[entered];
    // A result for another event than the next one (the points were reset,
    // or it was recorded already) counts for nothing.
    if (s->completed != event || event >= s->event_count)
        return;
    const standings_entry *list = race_results_final ? standings_final : standings;
    series_finisher order[STANDINGS_MAX];
    int count = 0;
    for (int j = 0; j < standings_count && j < STANDINGS_MAX; j++) {
        int slot = list[j].slot;
        bike *b = slot >= 0 && slot < RACE_SLOTS ? race_slot_bike[slot] : nullptr;
        if (!b)
            continue;
        series_finisher &f = order[count++];
        f.number = bike_get_number(b);
        f.local = race_slot_controller[slot] == CONTROLLER_LOCAL;
        f.counts = race_results_final ||
                   (race_check_finished(b) && (race_gate_count(b) == 0 || standings_cut_penalty(b) == 0));
    }
    series_record_order(s, order, count);
}
