// cmdline.h: the command line.
//
// Options begin with two hyphens; a value option takes its value from the
// next argument or after an '=' ("--width 800", "--width=800"). An argument
// "--" ends the options; one further argument names a demo file to play.
// Parsing only fills a record: start-up copies it into the settings and
// globals of the modules that own them, so it can be tested without exiting.
#pragma once

#include <string>

struct app_arg_iterator {
    int count;          // arguments left
    char **next;        // the next argument
    int options_ended;  // set by "--"
};

// Everything the command line can set. app_command_line_init gives the values
// the program has before parsing (start-up fills the settings-derived ones).
struct app_command_line {
    int render_fugly;
    int no_sound;
    int render_no_vertex_arrays;
    int lines_learn;
    int has_mmx;               // in: MMX detected; out: cleared by --nommx
    int debug_level;
    int race_practice;
    int warp;
    int texture_detail;
    int ground_finest_level;
    int roost_frequency;
    double rut_erode_rate;
    double ground_lod_detail;
    double ground_max_detail_distance;
    double ground_max_detail_distance_outer;
    double model_lod_scale;
    double model_lod_bias;
    double lock_fps;           // frames per second, <= 0 off
    double net_fake_lag;       // seconds
    int net_fake_loss;         // percent
    const char *record_audio;  // file name or null
    int record_video;
    int rotate_lineup;
    int editor_enabled;
    int hidden_pause;
    int hidden_hud;
    int xres;
    int yres;
    int depth;
    int draw_fps;
    int draw_time;
    int draw_ping;
    int render_stats;
    int demo_accurate_skip;
    const char *track_dir;
    const char *connect_target;
    const char *password;
    float chase_center[3];
    int open_home;
    int glfinish;
    int print_orientation;
    const char *demo_play_path;
};

struct app_command_line_result {
    int exit_status;        // -1: go on with start-up; else end with this status
    std::string error_text; // for standard error (notices and the error)
};

void app_command_line_init(app_command_line *line);

// 1 when the next argument is the option (consumed), else 0. With value a
// value option: *value gets its text, or null when it was the last argument.
int app_match_option(app_arg_iterator *it, const char *name, const char **value);

// Parses the arguments after the program name into line.
app_command_line_result app_parse_command_line(int argc, char **argv, app_command_line *line);
