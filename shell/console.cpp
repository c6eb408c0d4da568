// console.cpp: the console and chat line, menu page 16.
//
// The page owns one input field ("> ", 119 characters), a history of 100
// lines (entry 0 is the line being edited, 1.. the lines entered before,
// newest first) and a scroll offset into the 1000-line message ring.
//
// A line starting with '/' or '\' is a command. The text after that first
// character is compared with the words of console_commands in table order:
// an exact word must be the whole rest of the line; a prefix word matches
// when the rest begins with it, and its arguments start one character after
// the word, whatever that character is. Any other line is chat.
//
// Commands that name a file take a plain name only (letters, digits, '_',
// '.' and '-', no leading '.'), so no command can reach outside the folder it
// writes or reads. Text typed here is printable ASCII; lines handed in from
// elsewhere lose their control characters before anything is printed.
#include "shell/console.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "assets/file.h"
#include "assets/msg.h"
#include "platform/array.h"
#include "platform/maths.h"
#include "render/engine_sound.h"
#include "render/glcaps.h"
#include "race/demo.h"
#include "race/net.h"
#include "race/race.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/font.h"
#include "shell/hud.h"
#include "shell/mainloop.h"
#include "shell/view.h"
#include "world/bike.h"
#include "world/gate.h"
#include "world/setup.h"
#include "world/track.h"

// Handles the keys of the page, runs a finished line as a command or as chat, and draws the
// messages with the input below them. On Enter, console_input_key copies the field and hands it to
// console_execute_line, which drops control characters and passes the rest to console_command_line
// or console_chat. The int that comes back decides what happens to the line: 1 moves it into the
// history and empties the field, 0 leaves it there to be corrected. The key handler and the
// drawing share the field, the history and the scroll offset, and console_reset returns them to
// their start values.
static char console_buffer[CONSOLE_LINE_MAX + 1];
// The field points at console_buffer, so what the widget functions edit is the same text the code
// here reads directly. The buffer has one byte more than the limit, for the terminator.
widget_text_field console_field = {"> ", CONSOLE_LINE_MAX, console_buffer, 0, 1, {-1, -1, -1, -1}};
int console_scroll;
// Starts at 1 rather than 0 because entry 0, the line being edited, exists even when nothing has
// been entered.
int console_history_count = 1;
int console_history_position;
// A time so far in the past that the first chat line passes the two-second limit in console_chat.
double console_last_chat_time = -1.0e30;

static char console_history[CONSOLE_HISTORY][CONSOLE_LINE_MAX + 1];

void console_reset()
{
    memset(console_buffer, 0, sizeof console_buffer);
    memset(console_history, 0, sizeof console_history);
    console_field.caret = 0;
    console_scroll = 0;
    console_history_count = 1;
    console_history_position = 0;
    console_last_chat_time = -1.0e30;
}

// Gives null for an index outside the entries in use. The pointer goes straight into the history
// array, so its text changes when a later line shifts the entries.
const char *console_history_entry(int index)
{
    if (index < 0 || index >= console_history_count)
        return nullptr;
    return console_history[index];
}

// ---------------------------------------------------------------------------
// Small helpers

static void console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats a reply and passes it to msg_print. The format attribute on the declaration lets the
// compiler check the arguments against the format string. A reply longer than 1023 characters is
// cut, not overrun.
static void console_printf(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    msg_print(text);
}

static void console_toggle(int *flag, const char *subject)
{
    *flag = !*flag;
    console_printf("%.60s %s", subject, *flag ? "ON" : "OFF");
}

static const char *console_skip_space(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

// Returns 1 only for a name of 1 to max bytes. The length is tested as each character is reached:
// with max 3, "abc" passes, and "abcd" fails at n = 3. Refusing '/' and '\' keeps a name inside
// one folder, and refusing a leading '.' rules out "." and "..".
int console_plain_name(const char *name, int max)
{
    int n = 0;
    if (name[0] == 0 || name[0] == '.')
        return 0;
    for (; name[n]; n++) {
        // isalnum is undefined for negative values other than EOF, so a byte above 127 has to be
        // made unsigned first.
        unsigned char c = (unsigned char)name[n];
        if (!isalnum(c) && c != '_' && c != '.' && c != '-')
            return 0;
        if (n >= max)
            return 0;
    }
    return 1;
}

// The bike the camera follows, or null.
static bike *console_camera_bike()
{
    // The slot is tested before it is used as an index. A slot in range can still hold null, so
    // callers test the result either way.
    if (app_camera_slot < 0 || app_camera_slot >= RACE_SLOTS)
        return nullptr;
    return race_slot_bike[app_camera_slot];
}

// ---------------------------------------------------------------------------
// Setups

// "readsetup" and "writesetup": the white space after the word is skipped,
// trailing white space dropped, and what remains must be a plain name.
static int console_setup_name(const char *args, char *out, int size)
{
    const char *s = console_skip_space(args);
    int n = (int)strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t'))
        n--;
    char name[CONSOLE_NAME_MAX + 1];
    // The prefix "@setups/" takes 8 characters, so at most 1015 remain for the name: 8 + 1015 =
    // 1023, which with the terminator just fills the callers' buffers. This test must also come
    // before the memcpy, which relies on n fitting in name.
    if (n > CONSOLE_NAME_MAX - 8) {
        msg_print("Setup name too long");
        return 0;
    }
    memcpy(name, s, (size_t)n);
    name[n] = 0;
    if (!console_plain_name(name, CONSOLE_NAME_MAX)) {
        msg_print("Setup names may only contain letters, digits, '_', '.' or '-'");
        return 0;
    }
    return snprintf(out, (size_t)size, "@setups/%.*s", n, name) < size;
}

static int console_read_setup(const char *args)
{
    char name[CONSOLE_NAME_MAX + 1];
    if (!console_setup_name(args, name, sizeof name))
        return 0;
    file_stream *f = file_open(name, "rb");
    if (!f) {
        msg_print("Error reading setup");
        return 1;
    }
    setup_read_stream(f);
    file_close(f);
    msg_print("Setup updated");
    net_rider_info_changed = 1;
    // The setup just read is applied at once only when the camera follows a bike under local
    // control. Bikes with another kind of controller are left as they are.
    bike *b = console_camera_bike();
    if (b && race_slot_controller[app_camera_slot] == CONTROLLER_LOCAL)
        setup_apply(b);
    return 1;
}

static int console_write_setup(const char *args)
{
    char name[CONSOLE_NAME_MAX + 1];
    if (!console_setup_name(args, name, sizeof name))
        return 0;
    file_stream *f = file_open_replace(name, 0);
    int ok = 0;
    if (f) {
        setup_write(f);
        ok = file_close_replace(f, 1);
    }
    // A write that failed says so: "Setup written" after nothing was kept
    // would leave the player trusting a setup that is gone at the next run.
    msg_print(ok ? "Setup written" : "Error writing setup");
    return 1;
}

// ---------------------------------------------------------------------------
// Track info

int console_save_track_info()
{
    if (!track_dir)
        return 0;
    char name[CONSOLE_NAME_MAX + 1];
    // snprintf returns the length it wanted to write, so a result of sizeof name or more means the
    // name was cut. Going on would write to a different file.
    if (snprintf(name, sizeof name, "@%s.trackinfo", track_dir) >= (int)sizeof name)
        return 0;
    file_stream *f = file_open_replace(name, 0);
    if (!f)
        return 0;
    file_printf(f, "dir=%s\n", track_dir);
    file_printf(f, "longname=%s\n", track_long_name ? track_long_name : track_dir);
    file_printf(f, "firstlap=%d\n", gate_first_lap_count);
    file_printf(f, "normallap=%d\n", gate_lap_count);
    file_printf(f, "gatecount=%d\n", startgate_count);
    file_puts(f, "hash=");
    for (uint8_t byte : track_digest)
        file_printf(f, "%02x", byte);
    file_puts(f, "\n");
    return file_close_replace(f, 1);
}

static int console_track_info(const char *)
{
    if (!track_dir) {
        msg_print("No track loaded");
        return 1;
    }
    // Every command gets a reply: a file that could not be written is named,
    // so the player does not go looking for it (or hand on an old one).
    if (console_save_track_info())
        console_printf("Track info saved to %s.trackinfo", track_dir);
    else
        console_printf("Error writing %s.trackinfo", track_dir);
    return 1;
}

// ---------------------------------------------------------------------------
// Commands

static int console_render_stats(const char *)
{
    hud_render_stats = 1;
    hud_render_stats_reset();
    return 1;
}

static int console_spy(const char *)
{
    console_toggle(&config_spy, "Spy mode");
    return 1;
}

// The look-ahead of the billboard grouping, kept to a small window.
enum { CONSOLE_BBOPT_MAX = 64 };

static int console_bbopt(const char *args)
{
    int value;
    if (sscanf(args, "%d", &value) == 1) {
        if (value < 0)
            value = 0;
        if (value > CONSOLE_BBOPT_MAX)
            value = CONSOLE_BBOPT_MAX;
        config_billboard_optimize_lookahead = value;
    }
    console_printf("Billboard optimization window is now %d", config_billboard_optimize_lookahead);
    return 1;
}

// The pipe's length in feet: the longest whose echo still lies inside the
// engine sound's ring of samples.
static const float console_pipe_length_max = 400.0f;

static int console_pipe(const char *args)
{
    bike *b = console_camera_bike();
    if (!b)
        return 0;
    // These are the values for arguments left out, replaced below for the two four-stroke classes.
    // They are not the pipe's present values: "pipe 3" sets length 3 and puts the other four back
    // to these defaults.
    float length = 1.75f, spread = 0.3f, gain = -0.75f;
    int first = 0, last = 15;
    const char *cls = bike_get_class(b);
    if (cls && (strcmp(cls, "250f") == 0 || strcmp(cls, "450f") == 0)) {
        length = 5.0f;
        spread = 0.9182072f;
        gain = -0.85f;
    }
    // sscanf stops at the first argument it can't read and leaves the variables after it
    // untouched, which is what keeps the defaults. Its count isn't needed for that reason.
    sscanf(args, "%f %f %f %d %d", &length, &spread, &gain, &first, &last);
    // scanf accepts "nan" and "inf" for %f, and a NaN would pass both length comparisons because
    // they are false for it. Hence the finite test on each float.
    if (!std::isfinite(length) || !std::isfinite(spread) || !std::isfinite(gain) || length < 0.0f ||
        length > console_pipe_length_max) {
        console_printf("Pipe length must be 0 to %.0f and every value a number", (double)console_pipe_length_max);
        return 0;
    }
    if (!engine_sound_pipe(app_camera_slot, length, spread, gain, first, last)) {
        msg_print("Pipe not updated");
        return 0;
    }
    msg_print("Pipe updated");
    return 1;
}

static int console_name_demo(const char *args)
{
    if (!demo_recording() || race_time_trial) {
        msg_print("Not currently recording a demo");
        return 1;
    }
    // Only the first word counts: from "namedemo heat one" the name is "heat". An empty name
    // passes the length test but is refused by console_plain_name.
    const char *s = console_skip_space(args);
    int n = 0;
    while (s[n] && s[n] != ' ' && s[n] != '\t')
        n++;
    // Leaves at most 1016 characters, so the copy and its terminator fit in name.
    if (n + 8 > 1024) {
        msg_print("Name too long");
        return 1;
    }
    char name[1024];
    memcpy(name, s, (size_t)n);
    name[n] = 0;
    if (!console_plain_name(name, 1023)) {
        msg_print("Demo names may only contain letters, digits, '_', '.' or '-'");
        return 0;
    }
    if (demo_set_name(name))
        msg_print("Demo name updated");
    return 1;
}

static int console_camangle(const char *args)
{
    if (!console_camera_bike())
        return 0;
    float yaw, pitch;
    // Both numbers are required. The finite test comes after the count test, so yaw and pitch are
    // not looked at unless sscanf has filled them.
    if (sscanf(args, "%f %f", &yaw, &pitch) != 2 || !std::isfinite(yaw) || !std::isfinite(pitch)) {
        msg_print("Usage: camangle <yaw> <pitch>");
        return 1;
    }
    // The arguments are degrees and the camera angles radians, hence the factor pi / 180: a yaw of
    // 90 becomes about 1.5708.
    app_freecam_yaw = (float)(yaw * 0.017453292519943295);
    app_freecam_pitch = (float)(pitch * 0.017453292519943295);
    app_freecam_yaw_rate = 0.0f;
    app_freecam_pitch_rate = 0.0f;
    msg_print("Camera aimed");
    return 1;
}

static int console_fov(const char *args)
{
    msg_print(widget_slider_set_from_string(&config_fov, args) ? "fov set" : "Usage: fov <degrees>");
    return 1;
}

static int console_fps_histogram(const char *)
{
    char text[256];
    int n = 0;
    for (int k = 0; k < 8; k++) {
        // An entry takes at most 16 characters (a three-digit label, '=', an 11-character int and
        // a space), so eight need no more than 128 of the 256 bytes. That keeps n below the buffer
        // size and the subtraction from wrapping.
        n += snprintf(text + n, sizeof text - (size_t)n, "%d=%d ", 128 >> k, app_loop.frame_histogram[k]);
        app_loop.frame_histogram[k] = 0;
    }
    msg_print(text);
    return 1;
}

static int console_force_reload(const char *)
{
    race_force_reload = 1;
    msg_print("Track will be reloaded on next restart");
    return 1;
}

static int console_add_key(const char *)
{
    if (keycam_add_keyframe())
        msg_print("Keyframe added");
    return 1;
}

static int console_delete_key(const char *)
{
    keycam_delete_keyframe();
    msg_print("Keyframe deleted");
    return 1;
}

static int console_clear_keys(const char *)
{
    keycam_clear_keyframes();
    msg_print("Keyframes cleared");
    return 1;
}

static int console_list_keys(const char *)
{
    const keycam_frame *frames = (const keycam_frame *)app_keyframes.data;
    for (int i = 0; i < app_keyframes.count; i++) {
        const keycam_frame &f = frames[i];
        console_printf("pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f", f.x, f.y, f.z,
                       f.qx, f.qy, f.qz, f.qw, f.tick * maths_tick_seconds);
    }
    return 1;
}

static int console_keycam(const char *)
{
    console_toggle(&keycam_enabled, "Keycam mode");
    return 1;
}

static int console_toggle_fps(const char *)
{
    console_toggle(&config_draw_fps, "FPS display");
    return 1;
}

static int console_toggle_time(const char *)
{
    console_toggle(&config_draw_time, "Time display");
    return 1;
}

static int console_toggle_ping(const char *)
{
    console_toggle(&config_draw_ping, "Ping display");
    return 1;
}

// "sendfile": a plain file name of "@outgoing" (letters, digits, '_' and
// '.', not "." or ".."), uploaded to the server. Offline nothing is opened.
static int console_send_file(const char *args)
{
    const char *name = console_skip_space(args);
    for (const char *c = name; *c; c++) {
        if (!isalnum((unsigned char)*c) && *c != '_' && *c != '.') {
            msg_print("Filename may only contain alphanumeric characters, '_' or '.'");
            return 1;
        }
    }
    if (strlen("@outgoing/") + strlen(name) > CONSOLE_NAME_MAX) {
        msg_print("Filename too long");
        return 1;
    }
    // "." and ".." pass the character test above because dots are allowed, so they have to be
    // refused by name.
    if (name[0] == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        msg_print("Usage: sendfile <file in the outgoing folder>");
        return 1;
    }
    if (!net_online()) {
        msg_print("Not connected to server");
        return 1;
    }
    net_send_file(name);
    return 1;
}

enum console_match { CONSOLE_EXACT, CONSOLE_PREFIX, CONSOLE_WORD };

// One row of the command table. run gets the text after the word, or an empty string for an exact
// word, and returns 1 when the line was taken or 0 to keep it in the input.
struct console_command {
    const char *word;
    console_match match;
    int (*run)(const char *args);
};

// The first row that matches wins, so a prefix word hides later words that begin with it: a word
// "pipeline" would have to stand above "pipe" to be reached.
static const console_command console_commands[] = {
    {"savetrackinfo", CONSOLE_EXACT, console_track_info},
    {"renderstats", CONSOLE_EXACT, console_render_stats},
    {"togglespy", CONSOLE_EXACT, console_spy},
    {"bbopt", CONSOLE_PREFIX, console_bbopt},
    {"pipe", CONSOLE_PREFIX, console_pipe},
    {"namedemo", CONSOLE_PREFIX, console_name_demo},
    {"camangle", CONSOLE_PREFIX, console_camangle},
    {"fov", CONSOLE_PREFIX, console_fov},
    {"fpshist", CONSOLE_PREFIX, console_fps_histogram},
    {"forcereload", CONSOLE_EXACT, console_force_reload},
    {"readsetup", CONSOLE_PREFIX, console_read_setup},
    {"writesetup", CONSOLE_PREFIX, console_write_setup},
    {"addkey", CONSOLE_EXACT, console_add_key},
    {"deletekey", CONSOLE_EXACT, console_delete_key},
    {"rmkey", CONSOLE_EXACT, console_delete_key},
    {"clearkeys", CONSOLE_EXACT, console_clear_keys},
    {"listkeys", CONSOLE_EXACT, console_list_keys},
    {"togglekeycam", CONSOLE_EXACT, console_keycam},
    {"togglefps", CONSOLE_EXACT, console_toggle_fps},
    {"toggletime", CONSOLE_EXACT, console_toggle_time},
    {"toggleping", CONSOLE_EXACT, console_toggle_ping},
    {"sendfile", CONSOLE_WORD, console_send_file},
};

// Tries the rows in order and returns the result of the first match. An unknown command gives 0,
// so it stays in the input, and no message is printed for it here.
static int console_command_line(const char *rest)
{
    for (const console_command &c : console_commands) {
        size_t n = strlen(c.word);
        switch (c.match) {
        case CONSOLE_EXACT:
            // The whole rest must be equal, so even a blank after the word stops the match.
            if (strcmp(rest, c.word) == 0)
                return c.run("");
            break;
        case CONSOLE_PREFIX:
            if (strncmp(rest, c.word, n) == 0)
                return c.run(rest[n] ? rest + n + 1 : rest + n);
            break;
        case CONSOLE_WORD: {
            const char *s = console_skip_space(rest);
            // Unlike the prefix words, this one may follow blanks and must end at a blank or at
            // the end of the line, so "sendfiles" doesn't match. The blank is passed on with the
            // arguments and skipped by the command.
            if (strncmp(s, c.word, n) == 0 && (s[n] == 0 || s[n] == ' ' || s[n] == '\t'))
                return c.run(s + n);
            break;
        }
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Chat

static int console_chat(const char *text)
{
    // After a line at clock 10.0, one at 12.0 is refused and one at 12.1 is taken. A refused line
    // returns 0 before the time is stored, so trying again doesn't lengthen the wait.
    if (app_clock <= console_last_chat_time + 2.0) {
        msg_print("No one likes a spammer");
        return 0;
    }
    // Stored before the connection test, so lines entered offline count towards the limit too.
    console_last_chat_time = app_clock;
    if (!net_online()) {
        msg_print("Not connected to server");
        return 1;
    }
    char cut[CONSOLE_CHAT_BYTES + 1];
    // strnlen never looks past the limit, and cut has one byte more for the terminator. Typed
    // lines are at most 119 characters, so only a longer line from another caller is shortened.
    size_t n = strnlen(text, CONSOLE_CHAT_BYTES);
    memcpy(cut, text, n);
    cut[n] = 0;
    net_send_chat(cut);
    return 1;
}

// ---------------------------------------------------------------------------
// Lines

int console_execute_line(const char *line)
{
    // Printable text only from here on: a line handed in from elsewhere
    // loses its control characters.
    char text[CONSOLE_NAME_MAX + 1];
    int n = 0;
    for (const char *s = line; *s && n < CONSOLE_NAME_MAX; s++)
        if ((unsigned char)*s >= 32 && *s != 127)
            text[n++] = *s;
    text[n] = 0;
    if (text[0] == '/' || text[0] == '\\')
        return console_command_line(text + 1);
    return console_chat(text);
}

// Shows a history entry in the field with the caret at its end. The index must already be in
// range, and the text shown before must have been saved by the caller, since it is overwritten
// here.
static void console_load_entry(int index)
{
    console_history_position = index;
    widget_text_set(&console_field, console_history[index]);
    console_field.caret = (int)strlen(console_buffer);
}

// Inserts the line as entry 1 and moves the older ones back by one. When 100 entries are in use,
// the count stays there and the oldest, entry 99, is overwritten.
static void console_push_history(const char *line)
{
    int count = console_history_count < CONSOLE_HISTORY ? console_history_count + 1 : CONSOLE_HISTORY;
    // Runs from the end so that each entry is copied before it is overwritten. For the first line
    // entered, count is 2 and the loop does nothing.
    for (int i = count - 1; i > 1; i--)
        memcpy(console_history[i], console_history[i - 1], sizeof console_history[i]);
    snprintf(console_history[1], sizeof console_history[1], "%s", line);
    console_history[0][0] = 0;
    console_history_count = count;
}

void console_input_key(int code)
{
    if (code == app_key_enter || code == app_key_keypad_enter) {
        char line[CONSOLE_LINE_MAX + 1];
        // The copy keeps one fixed text for both running the line and storing it, as
        // console_buffer is emptied through the field afterwards.
        snprintf(line, sizeof line, "%s", console_buffer);
        if (console_execute_line(line)) {
            console_push_history(line);
            widget_text_set(&console_field, "");
            console_field.caret = 0;
            console_history_position = 0;
        }
        return;
    }
    if (code == app_key_up || code == app_key_down) {
        // The text on screen goes back into its own entry before another is loaded, so a
        // half-typed line is there again after Up and Down. Changes made to a recalled line are
        // kept in the same way.
        snprintf(console_history[console_history_position], sizeof console_history[0], "%s", console_buffer);
        int to = console_history_position + (code == app_key_up ? 1 : -1);
        // With 5 entries in use, Up at entry 4 gives 5 and comes back to 4, and Down at entry 0
        // stays at 0. The same entry is then loaded again, which only moves the caret to the end.
        if (to >= console_history_count)
            to = console_history_count - 1;
        if (to < 0)
            to = 0;
        console_load_entry(to);
        return;
    }
    if (code == app_key_page_up) {
        // At the limit of 950, the 50 lines shown reach back to 950 + 50 = 1000, the whole ring.
        // Scrolling further would wrap round to the newest lines.
        if (console_scroll < CONSOLE_SCROLL_MAX)
            console_scroll++;
        return;
    }
    if (code == app_key_page_down) {
        if (console_scroll > 0)
            console_scroll--;
        return;
    }
    widget_text_input(&console_field, code);
}

// ---------------------------------------------------------------------------
// Drawing

void console_draw()
{
    float w = widget_view_half_width, h = widget_view_half_height;
    // The darkening rectangle is drawn under its own pushed matrix, so that its shift in depth
    // doesn't carry over to the text.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -1.0f);
    widget_draw_rect(0.0f, 0.0f, 0.0f, 0.75f, -w, h, w, -h);
    glPopMatrix();

    // 53 lines: the 50 message lines that end at the scroll offset, oldest
    // on top, then the input.
    widget_begin_screen(53);
    glTranslatef(2.0f / 3.0f, 0.0f, 0.0f);
    for (int i = 0; i < CONSOLE_SHOWN_LINES; i++) {
        int back = console_scroll + CONSOLE_SHOWN_LINES - i;  // 1 = the newest line
        // % keeps the sign of its left side, so a negative difference needs the ring size added.
        // With msg_ring_next = 10 and no scroll, the top line has back = 50: -40 becomes 960. The
        // bottom line has back = 1 and is slot 9.
        int line = ((msg_ring_next - back) % MSG_RING_LINES + MSG_RING_LINES) % MSG_RING_LINES;
        const char *text = msg_ring[line];
        // When scrolled back, the lowest message line gives way to a row of carets, a sign that
        // newer messages follow below.
        if (i == CONSOLE_SHOWN_LINES - 1 && console_scroll > 0)
            text = "^    ^    ^    ^    ^";
        text_draw(0.75f, 0.75f, 0.75f, 1.0f, text);
        glTranslatef(0.0f, -1.0f, 0.0f);
    }
    // The loop ends one row below the last message, so this step leaves an empty row above the
    // input.
    glTranslatef(0.0f, -1.0f, 0.0f);
    text_draw_white(console_field.label);
    // Moves past the label first, so that the caret and the text are both placed from the first
    // character of the input.
    glTranslatef(text_width(console_field.label), 0.0f, 0.0f);
    widget_draw_caret(&console_field, 0.5f, 0.5f, 0.5f, console_field.caret);
    text_draw_white(console_buffer);
    widget_end();
}
