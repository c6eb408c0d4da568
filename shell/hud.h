// hud.h: the head-up display drawn over the scene every frame - the rider's
// instruments (tachometer, shifter, pitboard, lapping warning, remote name,
// lean indicator, track map, start caption) and the overlays of every view
// (results board, frame rate, race clock, ping, render statistics, message
// lines).
//
// The layout maths and the text formatting are plain functions below the
// drawing entry points, so they run without a GL context.
#pragma once
#include "race/standings.h"

struct bike;

// Pictures loaded at start-up ("!@tach.png", "!@shifter.png",
// "!@pitboard.png"); 0 = none (the part is then drawn untextured or left out).
extern unsigned int hud_tach_texture, hud_shifter_texture, hud_pitboard_texture;
void hud_set_textures(unsigned int tach, unsigned int shifter, unsigned int pitboard);

// Render statistics lines (console "renderstats", --render-stats).
enum {
    HUD_STAT_GROUND_TRIANGLES,
    HUD_STAT_MODEL_TRIANGLES,
    HUD_STAT_MODEL_VERTICES,
    HUD_STAT_BILLBOARDS,
    HUD_STAT_DECALS,
    HUD_STAT_TEXTURE_CHANGES,
    HUD_STAT_SHADER_CHANGES,
    HUD_STATS
};
extern int hud_render_stats;
extern int hud_render_stats_max[HUD_STATS];
// Switches the lines on and zeroes the maxima.
void hud_render_stats_reset();

// The frame-step pair the main loop keeps (shortest and longest step since
// the last overlay draw); the overlay reads the frame rate from it and resets
// it to 1 and 0. Null pointers (the default): the frame rate shows 0.
void hud_set_frame_steps(double *step_min, double *step_max);

// What the overlays need from the network client; offline by default.
struct hud_net_view {
    int online;                      // the client is online
    int client_slot;                 // its own slot, 160 = none
    const int *rider_ping;           // ticks per slot, or null
    const char *const *rider_name;   // per slot, null entries when unknown
    int server_tick;
};
extern hud_net_view hud_net;

// Drawing (GL context, projection of the frame current).
void hud_draw_rider(int slot);
void hud_draw_overlays(int slot);
void hud_draw_lean_indicator(bike *b);
void hud_draw_arc_band(float a0, float a1, float r_in, float r_out, const float color_in[4],
                       const float color_out[4]);

// ---------------------------------------------------------------------------
// Maths and texts (headless)

// "%d:%02d.%d" (tenths) or, with millis, "%d:%02d.%03d" of a time in seconds.
void hud_time_text(char *out, int size, double seconds, int millis);
// Race length text: "%d minutes + %d laps", "%d minutes" or "%d laps";
// hud_race_length_text reads the race globals and needs 64 bytes.
void hud_race_length_text(char *buffer);
void hud_race_length_format(char *buffer, int size, int duration_ticks, int laps);
// Clockwise needle rotation in degrees for an engine speed.
float hud_tach_needle_degrees(float rpm);
// Texture origin (s, t) of a gear's cell in the 3 x 3 shifter atlas.
void hud_shifter_cell(int gear, float *s, float *t);
// Lap of a gate count (0 before the first lap line).
int hud_lap_of_count(int gates, int first_lap_count, int lap_count);
// Best lap from the lap times times[1..n] (times[0] unused; 0 = no time);
// 0 when n <= 1. Lap 1 never counts.
int hud_best_lap_of(const float *times, int n);
// Best lap of a bike (race_lap_time).
int hud_best_lap(const bike *b);
// Gate ticks by slot, for the gap and lapping maths: tick of gate n of the
// slot's rider, -1 when unknown.
typedef int (*hud_gate_tick_fn)(void *context, int slot, int n);
// Gap of entry i in ticks (negative behind the one ahead, positive for the
// leader, 0 when unknown or fewer than two entries).
int hud_gap_ticks(const standings_entry *entries, int count, int i, hud_gate_tick_fn tick, void *context);
// Lapping warning of the rider at entry own: " %.5s (%.1f) " for each rider
// ahead about to lap it (number from numbers[slot], may be null). Returns the
// length; out holds at least 1024 bytes.
int hud_lapping_text(const standings_entry *entries, int count, int own, int first_lap_count, int lap_count,
                     hud_gate_tick_fn tick, void *context, const char *(*number)(void *context, int slot),
                     char *out);
// Pitboard texts.
struct hud_pitboard_text {
    char place[32];  // "P%d" or "L%d P%d"
    char gap[32];    // "%+.1f "
    char last[32];   // "Last - ..." or ""
    char best[32];   // "Best - ..." or ""
};
void hud_pitboard_format(hud_pitboard_text *out, int time_trial, int laps_completed, int position,
                         int gap_ticks, double last_seconds, double best_seconds);
// Alpha of the start caption at race time t seconds.
float hud_caption_alpha(double t);
// The message-ring lines to show, oldest first; returns how many (0..shown).
int hud_message_lines(int next, int shown, int out[]);
// Lean indicator band for a lean angle: a0, a1 and whether it shows red.
void hud_lean_band(float angle, float *a0, float *a1, int *red);
// Vertex pairs of an arc band from a0 to a1 (n + 2).
int hud_arc_band_pairs(float a0, float a1);
// Frames per second from the longest frame step (0 when none).
int hud_fps(double step_max);
// Results board: the magnitude of a negative gap in seconds, 0 otherwise.
double hud_results_gap_seconds(int gap_ticks);
// Penalty line of the results board ("" when the rider has no penalty).
void hud_penalty_text(char *out, int size, const char *number, int lost_laps, int penalty_ticks);
// Ping line: "Ping - %dms (%dms offset)".
void hud_ping_text(char *out, int size, int ping_ticks, int offset_ticks);
