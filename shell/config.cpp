// config.cpp: the user settings and the settings file "@config".
//
// The settings file is text, one "key=value" line per setting, LF line
// ends, in this fixed order:
//   xres, yres, draw_fps, draw_time, draw_ping, spy            "%d"
//   track                          the chosen track's directory
//   record, skill                  the text of the chosen choice
//   minutes, laps                  "%f"
//   slot00 .. slot39               Gate 1 .. Gate 40, choice text
//   ghost_fade_distance            "%f"
//   time_trial_abort               choice text
//   the 52 bike-setup keys         (written by the setup module)
//   video_mode                     choice text
//   server_name, server_name_hist00 .. server_name_hist15   text
//   ground_detail ... volume       graphics and sound, "%f" or choice text
//   playback_mode                  choice text
//   billboard_optimize_lookahead   "%d"
//   throttle_key ... screenshot_key   bindings: "(k)<key name>" or
//                                  "(<lo>,<hi>)<axis name>" with "%f"
// Reading splits each line at its first '=' and strips CR and LF from the
// value; the setup module gets the first look at every pair; unknown keys
// and unreadable values are skipped one by one, and a key given twice takes
// its last value. "use_fbo" (older files) and "ground_texture_distance" are
// only read. Nothing about reading the file is shown to the user; a save
// that fails is.
#include "shell/config.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "assets/file.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/str.h"
#include "platform/log.h"
#include "render/scene.h"
#include "shell/cmdline.h"
#include "shell/controls.h"
#include "world/setup.h"
#include "world/track.h"

// ---------------------------------------------------------------------------
// The settings records

#define CONFIG_OPTION(label, choices, value) \
    {label, choices, (int)(sizeof choices / sizeof choices[0]), value, {-1, -1, -1, -1}}
#define CONFIG_SLIDER(label, value, step, min, max) \
    {label, value, step, min, max, {-1, -1, -1, -1}, 0, 0}

int config_xres = 640;
int config_yres = 480;
int config_draw_fps = 0;
int config_draw_time = 0;
int config_draw_ping = 1;
int config_spy = 0;
int config_billboard_optimize_lookahead = 8;
const char *config_track_dir = "dovidorezo";

static const char *const config_no_yes[] = {"No", "Yes"};
static const char *const config_skills[] = {"Novice", "Amateur", "Expert"};
static const char *const config_slot_choices[] = {"Empty", "Human", "Robot", "Robot (2 stroke)",
                                                  "Robot (4 stroke)"};
static const char *const config_playback_modes[] = {"Playback Only", "Race Against"};
static const char *const config_video_modes_builtin[] = {"Default Fullscreen", "Windowed"};
static const char *const config_texture_dims[] = {"32x32",   "64x64",   "128x128",
                                                  "256x256", "512x512", "1024x1024"};
static const char *const config_compress_modes[] = {"No", "Yes", "Always"};
static const char *const config_render_methods[] = {"Software", "Hardware/Copy", "Hardware/Direct",
                                                    "Shaders/Copy", "Shaders/Direct"};

// Until start-up installs the installed tracks there is no choice at all.
static const char *const *config_track_dirs;
widget_option config_track = {"Track", nullptr, 0, 0, {-1, -1, -1, -1}};

widget_option config_record = CONFIG_OPTION("Record Demo", config_no_yes, 0);
widget_option config_skill = CONFIG_OPTION("Robot Skill", config_skills, 0);
widget_slider config_minutes = CONFIG_SLIDER("Minutes", 0, 1, 0, 60);
widget_slider config_laps = CONFIG_SLIDER("Laps", 5, 1, 0, 50);

#define CONFIG_GATE(n, value) CONFIG_OPTION("Gate " #n, config_slot_choices, value)
widget_option config_slots[CONFIG_GATES] = {
    CONFIG_GATE(1, 0),  CONFIG_GATE(2, 0),  CONFIG_GATE(3, 0),  CONFIG_GATE(4, 0),  CONFIG_GATE(5, 0),
    CONFIG_GATE(6, 0),  CONFIG_GATE(7, 0),  CONFIG_GATE(8, 0),  CONFIG_GATE(9, 0),  CONFIG_GATE(10, 0),
    CONFIG_GATE(11, 0), CONFIG_GATE(12, 0), CONFIG_GATE(13, 0), CONFIG_GATE(14, 0), CONFIG_GATE(15, 0),
    CONFIG_GATE(16, 0), CONFIG_GATE(17, 0), CONFIG_GATE(18, 2), CONFIG_GATE(19, 2), CONFIG_GATE(20, 1),
    CONFIG_GATE(21, 2), CONFIG_GATE(22, 2), CONFIG_GATE(23, 2), CONFIG_GATE(24, 0), CONFIG_GATE(25, 0),
    CONFIG_GATE(26, 0), CONFIG_GATE(27, 0), CONFIG_GATE(28, 0), CONFIG_GATE(29, 0), CONFIG_GATE(30, 0),
    CONFIG_GATE(31, 0), CONFIG_GATE(32, 0), CONFIG_GATE(33, 0), CONFIG_GATE(34, 0), CONFIG_GATE(35, 0),
    CONFIG_GATE(36, 0), CONFIG_GATE(37, 0), CONFIG_GATE(38, 0), CONFIG_GATE(39, 0), CONFIG_GATE(40, 0),
};

widget_slider config_ghost_fade_distance = CONFIG_SLIDER("Ghost Fade Distance", 10, 1, 0, 40);
widget_option config_time_trial_abort = CONFIG_OPTION("Backing Up Aborts Attempt", config_no_yes, 1);
widget_option config_playback_mode = CONFIG_OPTION("Playback Mode", config_playback_modes, 0);

widget_option config_video_mode = CONFIG_OPTION("Video Mode", config_video_modes_builtin, 0);
static char config_server_name_buffer[CONFIG_SERVER_NAME_MAX + 1];
widget_text_field config_server_name = {"Server", CONFIG_SERVER_NAME_MAX, config_server_name_buffer, 0, 1,
                                        {-1, -1, -1, -1}};
char config_server_name_hist[CONFIG_SERVER_HISTORY][CONFIG_SERVER_NAME_MAX + 1];

widget_slider config_ground_detail = CONFIG_SLIDER("Ground Geometric Detail", 70, 1, 0, 100);
widget_slider config_ground_texture_detail = CONFIG_SLIDER("Ground Texture Levels", 9, 1, 0, 10);
widget_option config_ground_texture_dim = CONFIG_OPTION("Ground Texture Resolution", config_texture_dims, 1);
widget_option config_ground_mipmaps = CONFIG_OPTION("Enable Ground Mipmaps", config_no_yes, 1);
widget_option config_texture_compress = CONFIG_OPTION("Compress Textures", config_compress_modes, 0);
widget_option config_render_texture = CONFIG_OPTION("Terrain Rendering Method", config_render_methods, 0);
widget_option config_use_shader = CONFIG_OPTION("Use Shader Programs", config_no_yes, 1);
widget_slider config_roost_density = CONFIG_SLIDER("Roost Density", 1000, 10, 0, 1000);
widget_option config_lens_flare = CONFIG_OPTION("Enable Lens Flares", config_no_yes, 1);
widget_option config_reflections = CONFIG_OPTION("Enable Reflections", config_no_yes, 1);
widget_option config_hide_rider = CONFIG_OPTION("Hide 1st Person Rider", config_no_yes, 0);
widget_option config_rigid_camera = CONFIG_OPTION("Rigid 3rd person camera", config_no_yes, 0);
widget_slider config_model_detail = CONFIG_SLIDER("Model Geometric Detail", 50, 1, 0, 100);
widget_slider config_model_texture_detail = CONFIG_SLIDER("Model Texture Detail", 9, 1, 0, 10);
widget_slider config_fov = CONFIG_SLIDER("Field Of View", 110, 1, 10, 170);
widget_slider config_first_person_height = CONFIG_SLIDER("1st Person Height", 0, 1.0 / 32.0, 0, 1);
widget_slider config_first_person_angle = CONFIG_SLIDER("1st Person Angle", 0, 1, 0, 40);
widget_slider config_third_person_height = CONFIG_SLIDER("3rd Person Height", 5, 1, 0, 20);
widget_slider config_third_person_distance = CONFIG_SLIDER("3rd Person Distance", 10, 1, 5, 40);
widget_slider config_volume = CONFIG_SLIDER("Volume", 10, 1, 0, 10);
widget_option config_use_fbo = CONFIG_OPTION("Use Framebuffer Objects", config_no_yes, 0);

// ---------------------------------------------------------------------------
// Tables of keys

struct config_int_key {
    const char *key;
    int *value;
};
static const config_int_key config_int_keys[] = {
    {"xres", &config_xres},           {"yres", &config_yres}, {"draw_fps", &config_draw_fps},
    {"draw_time", &config_draw_time}, {"draw_ping", &config_draw_ping}, {"spy", &config_spy},
    {"billboard_optimize_lookahead", &config_billboard_optimize_lookahead},
};

struct config_option_key {
    const char *key;
    widget_option *option;
};
struct config_slider_key {
    const char *key;
    widget_slider *slider;
};

static const config_option_key config_option_keys[] = {
    {"record", &config_record},
    {"skill", &config_skill},
    {"time_trial_abort", &config_time_trial_abort},
    {"video_mode", &config_video_mode},
    {"ground_texture_dim", &config_ground_texture_dim},
    {"ground_mipmaps", &config_ground_mipmaps},
    {"texture_compress", &config_texture_compress},
    {"render_texture", &config_render_texture},
    {"use_shader", &config_use_shader},
    {"lens_flare", &config_lens_flare},
    {"reflections", &config_reflections},
    {"hide_rider", &config_hide_rider},
    {"rigid_camera", &config_rigid_camera},
    {"playback_mode", &config_playback_mode},
};

static const config_slider_key config_slider_keys[] = {
    {"minutes", &config_minutes},
    {"laps", &config_laps},
    {"ghost_fade_distance", &config_ghost_fade_distance},
    {"ground_detail", &config_ground_detail},
    {"ground_texture_detail", &config_ground_texture_detail},
    {"roost_density", &config_roost_density},
    {"model_detail", &config_model_detail},
    {"model_texture_detail", &config_model_texture_detail},
    {"fov", &config_fov},
    {"first_person_height", &config_first_person_height},
    {"first_person_angle", &config_first_person_angle},
    {"third_person_height", &config_third_person_height},
    {"third_person_distance", &config_third_person_distance},
    {"volume", &config_volume},
};

// In the order of input_bindings.
static const char *const config_binding_keys[INPUT_BINDING_COUNT] = {
    "throttle_key", "front_brake_key", "rear_brake_key", "left_key",         "right_key",
    "clutch_key",   "upshift_key",     "downshift_key",  "dab_key",          "back_up_key",
    "lean_forward_key", "lean_backward_key", "pause_key", "step_key",       "rewind_key",
    "skip_key",     "prev_key",        "next_key",       "console_key",      "screenshot_key",
};

// ---------------------------------------------------------------------------
// Track choice

void config_set_track_choices(const char *const *dirs, const char *const *long_names, int count)
{
    config_track_dirs = dirs;
    config_track.choices = long_names;
    config_track.count = count > 0 ? count : 0;
    track_choice_dirs = dirs;
    track_choice_names = long_names;
    track_choice_count = config_track.count;
    if (config_track.value < 0 || config_track.value >= config_track.count)
        config_track.value = 0;
}

const char *config_chosen_track_dir()
{
    if (config_track_dirs && config_track.value >= 0 && config_track.value < config_track.count)
        return config_track_dirs[config_track.value];
    return config_track_dir;
}

int config_select_track(const char *dir)
{
    if (!dir || !config_track_dirs)
        return 0;
    for (int i = 0; i < config_track.count; i++) {
        if (config_track_dirs[i] && strcmp(config_track_dirs[i], dir) == 0) {
            config_track.value = i;
            return 1;
        }
    }
    return 0;
}

int config_slot_value(int gate)
{
    if (gate < 0 || gate >= CONFIG_GATES)
        return 0;
    return config_slots[gate].value;
}

// ---------------------------------------------------------------------------
// Reading

// "%d" through the program's own scanf; 0 and nothing changed when the
// value does not start with a number.
static int config_scan_int(const char *text, int *out)
{
    file_stream *s = file_open_memory(text, strlen(text), 0);
    if (!s)
        return 0;
    int v;
    int got = file_scanf(s, "%d", &v);
    file_close(s);
    if (got != 1)
        return 0;
    *out = v;
    return 1;
}

// An axis binding "(lo,hi)name" whose range is not two finite numbers for
// the program's own scanf ("nan", "inf") would feed NaN into the controls:
// such a line is skipped. Key names pass.
static int config_axis_range_readable(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    if (text[0] != '(' || strncmp(text, "(k)", 3) == 0 || !strchr(text, ')'))
        return 1;
    file_stream *s = file_open_memory(text, strlen(text), 0);
    if (!s)
        return 0;
    float lo, hi;
    int got = file_scanf(s, "(%f,%f)", &lo, &hi);
    file_close(s);
    if (got == 2)
        return std::isfinite(lo) && std::isfinite(hi);
    // Not an axis form after all: the controls read it as a key name, unless
    // a library scanf would still take its numbers.
    float a, b;
    return sscanf(text, "(%f,%f)", &a, &b) != 2;
}

// "slot00" .. "slot39" and "server_name_hist00" .. "server_name_hist15":
// the number after the prefix, or -1.
static int config_key_number(const char *key, const char *prefix, int count)
{
    size_t n = strlen(prefix);
    if (strncmp(key, prefix, n) != 0)
        return -1;
    const char *d = key + n;
    if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9' || d[2] != 0)
        return -1;
    int v = (d[0] - '0') * 10 + (d[1] - '0');
    return v < count ? v : -1;
}

int config_apply(const char *key, const char *value)
{
    if (setup_read_key(key, value))
        return 1;
    for (const config_int_key &k : config_int_keys) {
        if (strcmp(key, k.key) == 0) {
            int v;
            // A window of no or negative size can not be opened: such a
            // size leaves the setting as it was.
            int is_size = k.value == &config_xres || k.value == &config_yres;
            if (config_scan_int(value, &v) && (!is_size || v > 0))
                *k.value = v;
            return 1;
        }
    }
    for (const config_option_key &k : config_option_keys) {
        if (strcmp(key, k.key) == 0) {
            widget_option_set_by_name(k.option, value);
            return 1;
        }
    }
    for (const config_slider_key &k : config_slider_keys) {
        if (strcmp(key, k.key) == 0) {
            widget_slider_set_from_string(k.slider, value);
            return 1;
        }
    }
    for (int i = 0; i < INPUT_BINDING_COUNT; i++) {
        if (strcmp(key, config_binding_keys[i]) == 0) {
            if (config_axis_range_readable(value))
                config_parse_binding(input_bindings[i], value);
            return 1;
        }
    }
    if (strcmp(key, "track") == 0) {
        config_track_dir = str_intern(value);
        return 1;
    }
    if (strcmp(key, "server_name") == 0) {
        widget_text_set(&config_server_name, value);
        return 1;
    }
    int n = config_key_number(key, "slot", CONFIG_GATES);
    if (n >= 0) {
        widget_option_set_by_name(&config_slots[n], value);
        return 1;
    }
    n = config_key_number(key, "server_name_hist", CONFIG_SERVER_HISTORY);
    if (n >= 0) {
        if (strlen(value) <= CONFIG_SERVER_NAME_MAX - 1)
            strcpy(config_server_name_hist[n], value);
        return 1;
    }
    if (strcmp(key, "use_fbo") == 0) {
        if (widget_option_set_by_name(&config_use_fbo, value))
            config_render_texture.value = config_use_fbo.value ? 2 : 1;  // Hardware/Direct or /Copy
        return 1;
    }
    if (strcmp(key, "ground_texture_distance") == 0)
        return 1;
    return 0;
}

int config_read()
{
    file_stream *f = file_open("@config", "rb");
    if (!f)
        return 0;
    config_read_stream(f);
    file_close(f);
    return 1;
}

void config_read_stream(file_stream *f)
{
    file_read_key_values(f, config_apply);
}

// ---------------------------------------------------------------------------
// Writing

struct config_writer {
    file_stream *f;
    int ok;
};

static void config_put(config_writer *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void config_put(config_writer *w, const char *format, ...)
{
    char line[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0 || n >= (int)sizeof line) {
        w->ok = 0;
        return;
    }
    if (file_write(w->f, line, n) != n)
        w->ok = 0;
}

static void config_put_option(config_writer *w, const char *key, const widget_option *option)
{
    config_put(w, "%s=%s\n", key, widget_option_text(option));
}

static void config_put_slider(config_writer *w, const char *key, const widget_slider *slider)
{
    config_put(w, "%s=%f\n", key, slider->value);
}

static void config_write_lines(config_writer *w)
{
    config_put(w, "xres=%d\n", config_xres);
    config_put(w, "yres=%d\n", config_yres);
    config_put(w, "draw_fps=%d\n", config_draw_fps);
    config_put(w, "draw_time=%d\n", config_draw_time);
    config_put(w, "draw_ping=%d\n", config_draw_ping);
    config_put(w, "spy=%d\n", config_spy);
    const char *dir = config_chosen_track_dir();
    config_put(w, "track=%s\n", dir ? dir : "");
    config_put_option(w, "record", &config_record);
    config_put_option(w, "skill", &config_skill);
    config_put_slider(w, "minutes", &config_minutes);
    config_put_slider(w, "laps", &config_laps);
    for (int i = 0; i < CONFIG_GATES; i++)
        config_put(w, "slot%02d=%s\n", i, widget_option_text(&config_slots[i]));
    config_put_slider(w, "ghost_fade_distance", &config_ghost_fade_distance);
    config_put_option(w, "time_trial_abort", &config_time_trial_abort);
    setup_write(w->f);
    config_put_option(w, "video_mode", &config_video_mode);
    config_put(w, "server_name=%s\n", config_server_name.buffer);
    for (int i = 0; i < CONFIG_SERVER_HISTORY; i++)
        config_put(w, "server_name_hist%02d=%s\n", i, config_server_name_hist[i]);
    config_put_slider(w, "ground_detail", &config_ground_detail);
    config_put_slider(w, "ground_texture_detail", &config_ground_texture_detail);
    config_put_option(w, "ground_texture_dim", &config_ground_texture_dim);
    config_put_option(w, "ground_mipmaps", &config_ground_mipmaps);
    config_put_option(w, "texture_compress", &config_texture_compress);
    config_put_option(w, "render_texture", &config_render_texture);
    config_put_option(w, "use_shader", &config_use_shader);
    config_put_slider(w, "roost_density", &config_roost_density);
    config_put_option(w, "lens_flare", &config_lens_flare);
    config_put_option(w, "reflections", &config_reflections);
    config_put_option(w, "hide_rider", &config_hide_rider);
    config_put_option(w, "rigid_camera", &config_rigid_camera);
    config_put_slider(w, "model_detail", &config_model_detail);
    config_put_slider(w, "model_texture_detail", &config_model_texture_detail);
    config_put_slider(w, "fov", &config_fov);
    config_put_slider(w, "first_person_height", &config_first_person_height);
    config_put_slider(w, "first_person_angle", &config_first_person_angle);
    config_put_slider(w, "third_person_height", &config_third_person_height);
    config_put_slider(w, "third_person_distance", &config_third_person_distance);
    config_put_slider(w, "volume", &config_volume);
    config_put_option(w, "playback_mode", &config_playback_mode);
    config_put(w, "billboard_optimize_lookahead=%d\n", config_billboard_optimize_lookahead);
    for (int i = 0; i < INPUT_BINDING_COUNT; i++) {
        const input_binding *b = input_bindings[i];
        if (b->axis_name)
            config_put(w, "%s=(%f,%f)%s\n", config_binding_keys[i], (double)b->lo, (double)b->hi, b->axis_name);
        else if (b->key_name)
            config_put(w, "%s=(k)%s\n", config_binding_keys[i], b->key_name);
        else  // cleared: kept cleared, not back to its default key
            config_put(w, "%s=(k)\n", config_binding_keys[i]);
    }
}

// Keeps the newest CONFIG_BACKUPS_KEPT numbered backups of "@config" and
// removes the older ones. The safe save numbers its backups 1, 2, ... from
// the first free number, so the backups form a run from 1 with the newest
// last; the newest few are renamed down to the front of the run, each one
// over an older one, and what lies above them is removed, newest first.
enum { CONFIG_BACKUP_NUMBERS = 9999 }; // the safe save's numbers, 1..9999

static void config_prune_backups()
{
    const char *home = path_search_dir(0);
    if (!home)
        return;
    std::string path = std::string(home) + "config";
    auto backup = [&](int n) { return path + ".~" + std::to_string(n) + "~"; };
    int count = 0;
    struct stat st;
    while (count < CONFIG_BACKUP_NUMBERS && lstat(backup(count + 1).c_str(), &st) == 0)
        count++;
    if (count <= CONFIG_BACKUPS_KEPT)
        return;
    int shift = count - CONFIG_BACKUPS_KEPT;
    for (int n = 1; n <= CONFIG_BACKUPS_KEPT; n++)
        if (rename(backup(n + shift).c_str(), backup(n).c_str()) != 0)
            return;
    for (int n = shift; n > CONFIG_BACKUPS_KEPT; n--)
        unlink(backup(n).c_str());
}

// The settings are written at shutdown, after the window has closed: a
// failure goes to the message lines (and the log) and to standard error,
// where a player who started the game from a terminal sees it.
static void config_report_failure()
{
    const char *home = path_search_dir(0);
    char line[1100];
    snprintf(line, sizeof line, "Error writing settings file '%.1000s%s'; the settings of this run are lost\n",
             home ? home : "", "config");
    msg_print(line);
    fputs(line, stderr);
}

int config_write()
{
    // Old backups go first: with every backup number taken the save would
    // find no name for the file it replaces.
    config_prune_backups();
    // The new file is written beside the old one and only then renamed over
    // it (the old one kept as a numbered backup), so a crash or a full disk
    // never leaves a torn "@config".
    file_stream *f = file_open_replace("@config", 1);
    if (!f) {
        config_report_failure();
        return 0;
    }
    config_writer w{f, 1};
    config_write_lines(&w);
    if (!file_close_replace(f, w.ok)) {
        config_report_failure();
        return 0;
    }
    config_prune_backups();
    return 1;
}

// ---------------------------------------------------------------------------
// Command line

void config_to_command_line(app_command_line *line)
{
    line->xres = config_xres;
    line->yres = config_yres;
    line->draw_fps = config_draw_fps;
    line->draw_time = config_draw_time;
    line->draw_ping = config_draw_ping;
}

void config_from_command_line(const app_command_line *line)
{
    config_xres = line->xres;
    config_yres = line->yres;
    config_draw_fps = line->draw_fps;
    config_draw_time = line->draw_time;
    config_draw_ping = line->draw_ping;
}

void config_fill_views()
{
    render_config.fov = config_fov.value;
    render_config.first_person_height = config_first_person_height.value;
    render_config.first_person_angle = config_first_person_angle.value;
    render_config.ghost_fade_distance = config_ghost_fade_distance.value;
    render_config.model_detail = config_model_detail.value;
    render_config.hide_rider = config_hide_rider.value;
    render_config.lens_flare = config_lens_flare.value;
    render_config.billboard_optimize_lookahead = config_billboard_optimize_lookahead;
    track_ground_choice = config_render_texture.value;
}
