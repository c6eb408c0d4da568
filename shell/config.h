// config.h: the user settings and the settings file "@config".
//
// Every user setting lives for the whole run in a widget record (or a plain
// integer) whose static initial contents are its default; the bike setup's
// 52 settings live in the setup module and the twenty bindings in the
// controls module. config_read loads "@config" once at start-up, after the
// built-in presets and before the command line; config_write rewrites it at
// shutdown.
#pragma once

#include "shell/widget.h"

struct app_command_line;
struct file_stream;

// Plain integers.
extern int config_xres, config_yres;
extern int config_draw_fps, config_draw_time, config_draw_ping;
extern int config_spy;
extern int config_billboard_optimize_lookahead;

// The "track" key as read (interned); the Track choice is selected from it
// at start-up (config_select_track).
extern const char *config_track_dir;

// Race settings.
extern widget_option config_track;  // "Track": the long names of the installed tracks
extern widget_option config_record;
extern widget_option config_skill;
extern widget_slider config_minutes;
extern widget_slider config_laps;
enum { CONFIG_GATES = 40 };
// How many numbered backups of "@config" ("config.~N~") a save keeps.
enum { CONFIG_BACKUPS_KEPT = 3 };
extern widget_option config_slots[CONFIG_GATES];  // "Gate 1" .. "Gate 40"
extern widget_slider config_ghost_fade_distance;
extern widget_option config_time_trial_abort;
extern widget_option config_playback_mode;

// Video and network.
extern widget_option config_video_mode;  // choices built at start-up
enum { CONFIG_SERVER_NAME_MAX = 127, CONFIG_SERVER_HISTORY = 16 };
extern widget_text_field config_server_name;
extern char config_server_name_hist[CONFIG_SERVER_HISTORY][CONFIG_SERVER_NAME_MAX + 1];

// Graphics and sound.
extern widget_slider config_ground_detail;
extern widget_slider config_ground_texture_detail;
extern widget_option config_ground_texture_dim;
extern widget_option config_ground_mipmaps;
extern widget_option config_texture_compress;
extern widget_option config_render_texture;
extern widget_option config_use_shader;
extern widget_slider config_roost_density;
extern widget_option config_lens_flare;
extern widget_option config_reflections;
extern widget_option config_hide_rider;
extern widget_option config_rigid_camera;
extern widget_slider config_model_detail;
extern widget_slider config_model_texture_detail;
extern widget_slider config_fov;
extern widget_slider config_first_person_height;
extern widget_slider config_first_person_angle;
extern widget_slider config_third_person_height;
extern widget_slider config_third_person_distance;
extern widget_slider config_volume;
extern widget_option config_use_fbo;  // only read, from older files

// The Track option's choices: parallel lists of directories and long names
// (kept by the caller for the whole run). The choice stays in range.
void config_set_track_choices(const char *const *dirs, const char *const *long_names, int count);
// The directory of the chosen track, else config_track_dir.
const char *config_chosen_track_dir();
// Chooses the first track whose directory equals dir (case-sensitive);
// 1 when one did, else the choice is unchanged.
int config_select_track(const char *dir);

// Applies one key=value pair as a line of the settings file would; 1 when
// the key was known.
int config_apply(const char *key, const char *value);
// Reads "@config"; without one every default stays. 1 when a file was read.
int config_read();
// Reads settings lines from an open stream (the settings file's rules).
void config_read_stream(file_stream *stream);
// Rewrites "@config" whole: the lines go to "@config.tmp", which replaces
// the old file (kept as a numbered backup) only once every byte is written.
// Backups beyond the newest few are removed before and after, so there is
// always a backup name free. 1 when the new file is in place; a failure is
// shown as a message line and on standard error.
int config_write();

// The command line starts from the settings (before parsing) and gives its
// values back to them (after parsing): size, HUD flags and the track.
void config_to_command_line(app_command_line *line);
void config_from_command_line(const app_command_line *line);

// The value that Gate option n (0..39) stands for in a lineup: its choice
// index, 0 empty .. 4 computer rider on a four-stroke.
int config_slot_value(int gate);

// Copies the settings that the renderer and the track load read into their
// plain views (render_config, track_ground_choice). The shell calls it
// before every frame, so a change anywhere reaches the next frame.
void config_fill_views();
