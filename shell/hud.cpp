// hud.cpp: the head-up display - the rider's instruments and the overlays of
// every view (results board, statistics lines, message lines).
//
// Sections: maths and texts; race state access; drawing helpers; the rider's
// instruments; the overlays of every view.
//
// Everything is drawn in 2-D on the plane z = -1 of the frame's projection,
// whose visible area is [-w, w] x [-h, h] (render_half_width/height); sizes
// are multiples of h so the instruments keep their size relative to the
// window height. The module owns the HUD pictures, the render statistics
// maxima and the offline defaults of what it reads from the network client.
#include "shell/hud.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <ode/ode.h>

#include "assets/model.h"
#include "assets/msg.h"
#include "platform/maths.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/series.h"
#include "render/glcaps.h"
#include "render/scene.h"
#include "render/shader.h"
#include "shell/config.h"
#include "shell/font.h"
#include "shell/mainloop.h"
#include "shell/widget.h"
#include "world/bike.h"
#include "world/gate.h"
#include "world/setup.h"
#include "world/terrain.h"
#include "world/track.h"

// Draws the instruments of the followed rider and the text overlays, reading race, standings and
// network state afresh on each call. Small calculations that take plain values produce texts,
// angles and indices, and the drawing routines feed them with live state and place the result
// through nested matrices. Pictures, step counters and network data are set from outside and may
// be absent, in which case the part that needs them is left out or shows zero. The overlay pass
// also resets the frame step range, so it should run once for each measured span.
unsigned int hud_tach_texture, hud_shifter_texture, hud_pitboard_texture;
int hud_render_stats;
int hud_render_stats_max[HUD_STATS];
hud_net_view hud_net = {0, RACE_NO_SLOT, nullptr, nullptr, 0};

// Borrowed pointers to the caller's shortest and longest frame step; hud_draw_overlays reads the
// longest and restarts both. Either may be null, otherwise the target must outlive its use here.
static double *hud_step_min, *hud_step_max;

// Stores the texture names only. A name of 0 makes the instrument skip its picture while the
// needle or the texts are still drawn.
void hud_set_textures(unsigned int tach, unsigned int shifter, unsigned int pitboard)
{
    hud_tach_texture = tach;
    hud_shifter_texture = shifter;
    hud_pitboard_texture = pitboard;
}

// Switches the statistics lines on and starts their maxima again from 0.
void hud_render_stats_reset()
{
    hud_render_stats = 1;
    memset(hud_render_stats_max, 0, sizeof hud_render_stats_max);
}

void hud_set_frame_steps(double *step_min, double *step_max)
{
    hud_step_min = step_min;
    hud_step_max = step_max;
}

// ---------------------------------------------------------------------------
// Maths and texts

void hud_time_text(char *out, int size, double seconds, int millis)
{
    // Written as a negated comparison so that NaN also becomes 0, as negative times do.
    if (!(seconds > 0))
        seconds = 0;
    if (seconds > 2.0e6)  // keeps the millisecond count inside an int
        seconds = 2.0e6;
    // Fractions are cut, not rounded: 83.4567 seconds become 83456 ms and read 1:23.456, or 1:23.4
    // without millis.
    int ms = (int)(seconds * 1000.0);
    int whole = ms / 1000;
    int minutes = whole / 60;
    int secs = whole - 60 * minutes;
    if (millis)
        snprintf(out, (size_t)size, "%d:%02d.%03d", minutes, secs, ms % 1000);
    else
        snprintf(out, (size_t)size, "%d:%02d.%d", minutes, secs, (ms % 1000) / 100);
}

void hud_race_length_format(char *buffer, int size, int duration_ticks, int laps)
{
    // Adding 0.5 before the cast rounds to the nearest whole minute.
    int minutes = (int)(duration_ticks * maths_tick_seconds / 60.0 + 0.5);
    if (duration_ticks && laps)
        snprintf(buffer, (size_t)size, "%d minutes + %d laps", minutes, laps);
    else if (duration_ticks)
        snprintf(buffer, (size_t)size, "%d minutes", minutes);
    else
        snprintf(buffer, (size_t)size, "%d laps", laps);
}

void hud_race_length_text(char *buffer)
{
    // The buffer passed in must hold at least 64 bytes, the size given here.
    hud_race_length_format(buffer, 64, race_duration, race_laps);
}

// The angle runs clockwise from straight up: 0 rpm gives -135 degrees, 8000 gives 0 and 16000
// gives 135.
float hud_tach_needle_degrees(float rpm)
{
    return (rpm * 0.000046875f - 0.375f) * 360.0f;
}

void hud_shifter_cell(int gear, float *s, float *t)
{
    // Gears fill a 3 x 3 picture row by row, so gear 4 is the middle cell with s = t = 1/3.
    // Negative gears share cell 0, and gears from 9 up wrap round.
    if (gear < 0)
        gear = 0;
    *s = (float)(gear % 3) / 3.0f;
    *t = (float)((gear / 3) % 3) / 3.0f;
}

// Lap 0 lasts until the first lap's gates are passed. With 10 gates in the first lap and 12 in
// later ones, 9 gates give lap 0, 10 to 21 give lap 1 and 22 gives lap 2.
int hud_lap_of_count(int gates, int first_lap_count, int lap_count)
{
    if (gates < first_lap_count || lap_count <= 0)
        return gates < first_lap_count ? 0 : 1;
    return (gates - first_lap_count) / lap_count + 1;
}

// The best-lap rule over lap times read through time(context, lap).
static int hud_best_lap_core(int n, float (*time)(const void *context, int lap), const void *context)
{
    // Lap 1 is left out of the comparison, so with fewer than two laps there is no best lap and 0
    // is returned.
    if (n <= 1)
        return 0;
    int best = 2;
    // A time of 0 means no time, and any later lap replaces it. On a tie the earlier lap stays.
    // For lap 2 = 0, lap 3 = 65 and lap 4 = 64 the choice moves from 2 to 3 to 4.
    for (int j = 3; j <= n; j++) {
        float tb = time(context, best), tj = time(context, j);
        if (tb == 0)
            best = j;
        else if (tj == 0)
            continue;
        else if (tb > tj)
            best = j;
    }
    return best;
}

static float hud_array_time(const void *context, int lap)
{
    // The array is indexed by the lap number itself, so lap n needs n + 1 elements; elements 0 and
    // 1 are not read.
    return ((const float *)context)[lap];
}

static float hud_bike_time(const void *context, int lap)
{
    return race_lap_time((const bike *)context, lap);
}

int hud_best_lap_of(const float *times, int n)
{
    return hud_best_lap_core(n, hud_array_time, times);
}

int hud_best_lap(const bike *b)
{
    return b ? hud_best_lap_core(race_lap_and_gate(b), hud_bike_time, b) : 0;
}

// The result is the other rider's tick minus this rider's: negative when this one came later,
// positive for a leader ahead of second place. The entries must be sorted by place, since the
// neighbour is taken by index.
int hud_gap_ticks(const standings_entry *entries, int count, int i, hud_gate_tick_fn tick, void *context)
{
    if (count < 2 || i < 0 || i >= count)
        return 0;
    const standings_entry *own = &entries[i];
    const standings_entry *other = &entries[i == 0 ? 1 : i - 1];
    int a, b;
    if (own->gates == other->gates) {
        a = other->last_tick;
        b = own->last_tick;
    } else {
        // With unequal gate counts the riders are compared at the last gate both have passed. For
        // 14 and 12 gates that is index 11, as gates count from 0.
        int g = (own->gates < other->gates ? own->gates : other->gates) - 1;
        a = tick(context, other->slot, g);
        b = tick(context, own->slot, g);
    }
    // A tick of 0 or less stands for no usable time, and the gap is then reported as 0.
    if (a <= 0 || b <= 0)
        return 0;
    return a - b;
}

// Lists riders who are ahead in gates and close behind on the track, about to lap this one. The
// buffer must hold 1024 bytes, and the length of the text is returned, 0 when nobody qualifies.
int hud_lapping_text(const standings_entry *entries, int count, int own, int first_lap_count, int lap_count,
                     hud_gate_tick_fn tick, void *context, const char *(*number)(void *context, int slot),
                     char *out)
{
    int length = 0;
    out[0] = 0;
    if (count < 2 || own < 0 || own >= count || lap_count <= 0)
        return 0;
    const standings_entry *me = &entries[own];
    if (me->gates < first_lap_count)
        return 0;
    for (int j = 0; j < own; j++) {
        const standings_entry *other = &entries[j];
        if (other->gates <= me->gates)
            continue;
        int d = other->gates - me->gates;
        // Goes back from the other rider's last gate by the fewest whole laps that reach a gate
        // this rider has passed too. With laps of 10 gates, 35 against 23 gives d = 12, so two
        // laps back, and g = 35 - 20 - 1 = 14.
        int g = other->gates - ((d - 1) / lap_count + 1) * lap_count - 1;
        int t = tick(context, me->slot, g);
        if (t < 0 || other->last_tick < t)
            continue;
        // If this rider went through that gate more than 15 seconds before his own last gate, the
        // entry is skipped.
        if ((me->last_tick - t) * maths_tick_seconds > 15.0)
            continue;
        // The time by which the other rider trails at the same gate; only gaps above 0 and up to 3
        // seconds are listed.
        double e = (other->last_tick - t) * maths_tick_seconds;
        if (!(e > 0) || e > 3.0)
            continue;
        if (length + 40 > 1023)
            break;
        const char *name = number ? number(context, other->slot) : nullptr;
        int n = snprintf(out + length, (size_t)(1024 - length), " %.5s (%.1f) ", name ? name : "", e);
        // snprintf returns the length it wanted, so a cut text must count only what fitted.
        if (n > 0)
            length += n < 1024 - length ? n : 1023 - length;
    }
    return length;
}

void hud_pitboard_format(hud_pitboard_text *out, int time_trial, int laps_completed, int position,
                         int gap_ticks, double last_seconds, double best_seconds)
{
    if (time_trial)
        snprintf(out->place, sizeof out->place, "P%d", position + 1);
    else
        snprintf(out->place, sizeof out->place, "L%d P%d", laps_completed + 1, position + 1);
    // The plus flag shows the sign both ways, so a rider ahead reads + and one behind reads -.
    snprintf(out->gap, sizeof out->gap, "%+.1f ", gap_ticks * maths_tick_seconds);
    char t[24];
    // An empty string tells the board to leave that row blank when no such time exists.
    out->last[0] = out->best[0] = 0;
    if (last_seconds > 0) {
        hud_time_text(t, sizeof t, last_seconds, 0);
        snprintf(out->last, sizeof out->last, "Last - %s ", t);
    }
    if (best_seconds > 0) {
        hud_time_text(t, sizeof t, best_seconds, 0);
        snprintf(out->best, sizeof out->best, "Best - %s", t);
    }
}

float hud_caption_alpha(double t)
{
    // Full strength for the first two seconds, then a linear fade: t = 2.5 gives 0.5 and t = 3
    // gives 0.
    double a = 3.0 - t;
    return (float)(a < 0 ? 0 : a > 1 ? 1 : a);
}

// Yields ring indices from the oldest shown line to the newest, which sits just before next. With
// next = 2 and shown = 3 that is the last ring line, then 0 and 1. The output needs room for
// MSG_RING_LINES entries.
int hud_message_lines(int next, int shown, int out[])
{
    if (shown < 0)
        shown = 0;
    if (shown > MSG_RING_LINES)
        shown = MSG_RING_LINES;
    int n = 0;
    for (int k = shown; k >= 1; k--) {
        int i = next - k;
        if (i < 0)
            i += MSG_RING_LINES;
        if (i < 0 || i >= MSG_RING_LINES)
            continue;
        out[n++] = i;
    }
    return n;
}

void hud_lean_band(float angle, float *a0, float *a1, int *red)
{
    const float half_pi = 1.5707963f;
    *red = fabsf(angle) > 0.6283185f;
    // Band angles run from straight up, positive to the right. A negative lean fills upwards from
    // the right horizontal, a positive one from the left. In both cases a0 is not below a1, which
    // keeps the strip's winding the same on either side.
    if (angle < 0) {
        *a0 = half_pi;
        *a1 = half_pi + angle;
    } else {
        *a0 = angle - half_pi;
        *a1 = -half_pi;
    }
}

int hud_arc_band_pairs(float a0, float a1)
{
    // About 31 steps for a half circle, and at least the two pairs that one quad needs: 0.5 radian
    // gives 4 + 2 = 6.
    return (int)(fabsf(a0 - a1) * 31.0f / 3.14159265f) + 2;
}

// Uses the longest step, so the figure is the lowest rate of the span: 0.02 seconds gives 50. The
// cap keeps the cast within an int.
int hud_fps(double step_max)
{
    if (!(step_max > 0))
        return 0;
    double f = 1.0 / step_max;
    return f > 1e9 ? 1000000000 : (int)f;
}

double hud_results_gap_seconds(int gap_ticks)
{
    // Turns the negative gap of a trailing rider into positive seconds; the leader's positive gap
    // becomes 0.
    return gap_ticks < 0 ? -gap_ticks * maths_tick_seconds : 0.0;
}

void hud_penalty_text(char *out, int size, const char *number, int lost_laps, int penalty_ticks)
{
    out[0] = 0;
    if (penalty_ticks <= 0)
        return;
    int n = snprintf(out, (size_t)size, "%3s penalized ", number ? number : "");
    // After a cut text n would reach past the buffer and size - n would not be positive, so
    // writing stops here.
    if (n < 0 || n >= size)
        return;
    if (lost_laps > 0) {
        int m = snprintf(out + n, (size_t)(size - n), "%d %s ", lost_laps, lost_laps == 1 ? "lap" : "laps");
        if (m < 0 || m >= size - n)
            return;
        n += m;
    }
    snprintf(out + n, (size_t)(size - n), "%.2f seconds for cutting track", penalty_ticks * maths_tick_seconds);
}

void hud_ping_text(char *out, int size, int ping_ticks, int offset_ticks)
{
    snprintf(out, (size_t)size, "Ping - %dms (%dms offset)", (int)(ping_ticks * maths_tick_seconds * 1000.0),
             (int)(offset_ticks * maths_tick_seconds * 1000.0));
}

// ---------------------------------------------------------------------------
// Race state access

static bike *hud_slot_bike(int slot)
{
    // Slots out of range and empty slots both give null, so callers need a single test.
    return slot >= 0 && slot < RACE_SLOTS ? race_slot_bike[slot] : nullptr;
}

// Fits race_gate_tick to the callback type; -1 for a missing bike counts as no time in both the
// gap and the lapping rules.
static int hud_race_gate_tick(void *, int slot, int n)
{
    bike *b = hud_slot_bike(slot);
    return b ? race_gate_tick(b, n) : -1;
}

static const char *hud_race_number(void *, int slot)
{
    bike *b = hud_slot_bike(slot);
    return b ? bike_get_number(b) : nullptr;
}

static int hud_standings_index(int slot)
{
    int count = standings_count < 0 ? 0 : standings_count > STANDINGS_MAX ? STANDINGS_MAX : standings_count;
    for (int i = 0; i < count; i++)
        if (standings[i].slot == slot)
            return i;
    // A rider who is not ranked gets the count itself, which callers recognise by position < count
    // failing.
    return count;
}

// ---------------------------------------------------------------------------
// Drawing helpers

static void hud_quad_textured(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1)
{
    // (x0, y0) lower left; t0 is the texture row at the top edge.
    glBegin(GL_QUADS);
    // The larger t goes to the lower edge because texture row 0 is the top of the picture.
    glTexCoord2f(s0, t1);
    glVertex2f(x0, y0);
    glTexCoord2f(s1, t1);
    glVertex2f(x1, y0);
    glTexCoord2f(s1, t0);
    glVertex2f(x1, y1);
    glTexCoord2f(s0, t0);
    glVertex2f(x0, y1);
    glEnd();
}

static void hud_bind(unsigned int texture)
{
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}

// ---------------------------------------------------------------------------
// The rider's instruments

static void hud_draw_tach(bike *b, float w, float h)
{
    glPushMatrix();
    glTranslatef(w, -h, -1.0f);
    float s = 0.2334025f * h;
    glScalef(s, s, 1.0f);
    // Shifts the dial by its own radius so that its square from -1 to 1 touches the right and
    // bottom window edges.
    glTranslatef(-1.0f, 1.0f, 0.0f);
    glColor4f(1, 1, 1, 1);
    if (hud_tach_texture) {
        hud_bind(hud_tach_texture);
        hud_quad_textured(-1, -1, 1, 1, 0, 0, 1, 1);
    }
    glPushMatrix();
    // glRotatef turns counter-clockwise for positive angles, so the clockwise needle angle is
    // negated. The inner push keeps the turn away from the shifter picture.
    glRotatef(-hud_tach_needle_degrees(bike_get_rpm(b)), 0, 0, 1);
    glDisable(GL_TEXTURE_2D);
    glColor4f(0.75f, 0, 0, 1);
    glBegin(GL_TRIANGLES);
    glVertex2f(0, 0.75f);
    glVertex2f(-0.1f, 0.25f);
    glVertex2f(0.1f, 0.25f);
    glEnd();
    glPopMatrix();
    if (hud_shifter_texture) {
        float cs, ct;
        hud_shifter_cell(bike_get_gear(b), &cs, &ct);
        glColor4f(1, 1, 1, 1);
        hud_bind(hud_shifter_texture);
        const float third = 1.0f / 3.0f;
        hud_quad_textured(-third, -third, third, third, cs, ct, cs + third, ct + third);
    }
    glPopMatrix();
}

static void hud_draw_pitboard(bike *b, int position, int gap, float w, float h)
{
    glPushMatrix();
    glTranslatef(-w, -h, -1.0f);
    float s = 0.6227179f * h;
    glScalef(s, s, 1.0f);
    if (hud_pitboard_texture) {
        glColor4f(1, 1, 1, 1);
        hud_bind(hud_pitboard_texture);
        // Only the middle rows are drawn. Both ranges are 0.6875 high, so the picture keeps its
        // proportions and board coordinates match those of the whole square.
        hud_quad_textured(0, 0.125f, 1, 0.8125f, 0, 0.1875f, 1, 0.875f);
    }
    int laps = race_lap_and_gate(b);
    double last = 0, best = 0;
    if (race_time_trial) {
        last = race_last_lap_ticks * maths_tick_seconds;
        best = race_best_lap_ticks * maths_tick_seconds;
    } else {
        // The first lap is not shown as a last lap, in keeping with the best-lap rule that starts
        // at lap 2.
        if (laps >= 2)
            last = race_lap_time(b, laps);
        int best_lap = hud_best_lap(b);
        if (best_lap)
            best = race_lap_time(b, best_lap);
    }
    hud_pitboard_text text;
    hud_pitboard_format(&text, race_time_trial, laps, position, gap, last, best);
    // From here on the units are text lines, and each translation is relative to the one before
    // and to the scale in force.
    glTranslatef(0.37109375f, 0.6796875f, 0.0f);
    glScalef(0.0703125f, 0.0703125f, 1.0f);
    const char *number = bike_get_number(b);
    text_draw(0, 0, 0, 1, number ? number : "");
    glTranslatef(0, -2, 0);
    glScalef(1.25f, 1.25f, 1.0f);
    text_draw(0, 0, 0, 1, text.place);
    glTranslatef(0, -1, 0);
    text_draw(0, 0, 0, 1, text.gap);
    glTranslatef(-2, -1, 0);
    if (text.last[0])
        text_draw(0, 0, 0, 1, text.last);
    // This step is taken even when the last-lap row is empty, so the best time keeps its place on
    // the board.
    glTranslatef(0, -1, 0);
    if (text.best[0])
        text_draw(0, 0, 0, 1, text.best);
    glPopMatrix();
}

static void hud_draw_lapping(int own, float w, float h)
{
    static char text[1024];
    int count = standings_count < 0 ? 0 : standings_count > STANDINGS_MAX ? STANDINGS_MAX : standings_count;
    if (hud_lapping_text(standings, count, own, gate_first_lap_count, gate_lap_count, hud_race_gate_tick,
                         nullptr, hud_race_number, text) <= 0)
        return;
    glPushMatrix();
    glTranslatef(-w, -h, -1.0f);
    float s = h / 15.0f;
    glScalef(s, s, 1.0f);
    // The window width in line units, as a line is h / 15 high: at w = 4/3 h it is 40.
    float width = 2.0f * w / s;
    widget_draw_rect(0, 0.5f, 1, 0.5f, 0, 0, width, 1);
    text_draw_centred(1, 1, 1, 1, 0, width, text);
    glPopMatrix();
}

static void hud_map_square(float x, float z, float half)
{
    glVertex3f(x - half, 0, z - half);
    glVertex3f(x - half, 0, z + half);
    glVertex3f(x + half, 0, z + half);
    glVertex3f(x + half, 0, z - half);
}

static void hud_draw_map(float w, float h)
{
    if (!hud_map_texture)
        return;
    // Bike positions are divided by the terrain extent to give map fractions; 1 stands in when
    // there is no usable terrain and avoids a division by zero.
    float size = track_terrain && track_terrain->extent > 0 ? track_terrain->extent : 1.0f;
    glPushMatrix();
    glTranslatef(w, h, -1.0f);
    float s = 0.466805f * h;
    glScalef(s, s, 1.0f);
    glTranslatef(-1.0f, 0, 0);
    // Lays the x-z plane onto the screen: world x runs right and world z runs down from the top
    // edge, so positions can be used without swapping axes.
    glRotatef(90, 1, 0, 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1, 1, 1, 1);
    hud_bind(hud_map_texture);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(0, 1);
    glVertex3f(0, 0, 1);
    glTexCoord2f(1, 1);
    glVertex3f(1, 0, 1);
    glTexCoord2f(1, 0);
    glVertex3f(1, 0, 0);
    glEnd();
    glDisable(GL_TEXTURE_2D);

    glBegin(GL_QUADS);
    glColor4f(0, 0, 0, 1);
    for (int i = 0; i < RACE_SLOTS; i++) {
        bike *b = race_slot_bike[i];
        if (!b)
            continue;
        const dReal *p = dBodyGetPosition(bike_get_frame_body(b));
        // A black square twice the size of the coloured one forms its border. Bikes missing from
        // the standings get only this black mark.
        hud_map_square((float)p[0] / size, (float)p[2] / size, 1.0f / 64.0f);
    }
    int count = standings_count < 0 ? 0 : standings_count > STANDINGS_MAX ? STANDINGS_MAX : standings_count;
    // Runs from last place to first so that the leader's square ends up on top. A finished bike is
    // grey, even the leader.
    for (int i = count - 1; i >= 0; i--) {
        bike *b = hud_slot_bike(standings[i].slot);
        if (!b)
            continue;
        if (race_check_finished(b))
            glColor4f(0.25f, 0.25f, 0.25f, 1);
        else if (i == 0)
            glColor4f(0, 1, 0, 1);
        else
            glColor4f(1, 1, 1, 1);
        const dReal *p = dBodyGetPosition(bike_get_frame_body(b));
        hud_map_square((float)p[0] / size, (float)p[2] / size, 1.0f / 128.0f);
    }
    glEnd();

    bike *camera = hud_slot_bike(app_camera_slot);
    if (camera) {
        dBodyID body = bike_get_frame_body(camera);
        const dReal *p = dBodyGetPosition(body);
        const dReal *r = dBodyGetRotation(body);
        // ODE stores rotations as rows of four, so elements 2 and 10 are the x and z parts of the
        // body's z axis in the world.
        float ax = (float)r[2], az = (float)r[10];
        // Tilting shortens the flattened axis, so it is brought back to length 1 to keep the
        // arrow's size. A vertical axis has no heading, and world z is used instead.
        float len = sqrtf(ax * ax + az * az);
        if (len > 0) {
            ax /= len;
            az /= len;
        } else {
            ax = 0;
            az = 1;
        }
        // Local (u, v) in map units: v along the heading axis, u across it.
        float cx = (float)p[0] / size, cz = (float)p[2] / size;
        auto vertex = [&](float u, float v) {
            glVertex3f(cx + u * az + v * ax, 0, cz - u * ax + v * az);
        };
        // The tip has negative v, so the arrow points against the body's z axis. The smaller red
        // shapes drawn over the black ones leave an outline.
        static const float black[2][6] = {
            {0, -0.03515625f, -0.03515625f, 0.03515625f, 0.03515625f, 0.03515625f},
            {0, -0.03515625f, -0.0234375f, 0.05859375f, 0.0234375f, 0.05859375f}};
        static const float red[2][6] = {{0, -0.0234375f, -0.0234375f, 0.0234375f, 0.0234375f, 0.0234375f},
                                        {0, -0.0234375f, -0.01171875f, 0.046875f, 0.01171875f, 0.046875f}};
        glBegin(GL_TRIANGLES);
        glColor4f(0, 0, 0, 1);
        for (auto &tri : black)
            for (int k = 0; k < 3; k++)
                vertex(tri[2 * k], tri[2 * k + 1]);
        glColor4f(1, 0, 0, 1);
        for (auto &tri : red)
            for (int k = 0; k < 3; k++)
                vertex(tri[2 * k], tri[2 * k + 1]);
        glEnd();
    }
    glPopMatrix();
}

static void hud_draw_caption()
{
    double t = race_tick * maths_tick_seconds;
    // The same three seconds as in hud_caption_alpha, so nothing is drawn once the fade has ended.
    if (t >= 3.0)
        return;
    float alpha = hud_caption_alpha(t);
    glPushMatrix();
    glTranslatef(0, 0, -1.0f);
    // A line is 0.1 high, so the span from -10 to 10 used for centring covers -1 to 1 around the
    // middle.
    glScalef(0.1f, 0.1f, 1.0f);
    const char *event = series_entered_event_title();
    if (event) {
        text_draw_centred_shadowed(1, 1, 1, alpha, -10, 10, event);
    } else {
        text_draw_centred_shadowed(1, 1, 1, alpha, -10, 10, track_long_name ? track_long_name : "");
        char length[64];
        hud_race_length_text(length);
        glTranslatef(0, -1, 0);
        text_draw_centred_shadowed(1, 1, 1, alpha, -10, 10, length);
    }
    glPopMatrix();
}

void hud_draw_arc_band(float a0, float a1, float r_in, float r_out, const float color_in[4],
                       const float color_out[4])
{
    int pairs = hud_arc_band_pairs(a0, a1);
    int n = pairs - 2;
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i < pairs; i++) {
        // Dividing by n + 1, which is pairs - 1, puts the last pair exactly on a1.
        float a = a0 + (a1 - a0) * (float)i / (float)(n + 1);
        float sa = sinf(a), ca = cosf(a);
        glColor4fv(color_in);
        glVertex2f(r_in * sa, r_in * ca);
        glColor4fv(color_out);
        glVertex2f(r_out * sa, r_out * ca);
    }
    glEnd();
}

void hud_draw_lean_indicator(bike *b)
{
    if (!b || !track_terrain || !track_terrain->heights)
        return;
    dBodyID body = bike_get_frame_body(b);
    const dReal *p = dBodyGetPosition(body);
    float n[3];
    terrain_triangle_normal(track_terrain, (float)p[0], (float)p[2], n);
    dVector3 local;
    // Taking the ground normal into the body's frame measures the lean against the slope under the
    // bike, not against the horizon. The angle is 0 when the normal has no sideways part and
    // points along the body's y axis.
    dBodyVectorFromWorld(body, n[0], n[1], n[2], local);
    float angle = (float)atan2(local[0], local[1]);
    float a0, a1;
    int red;
    hud_lean_band(angle, &a0, &a1, &red);
    // The inner edge has alpha 0 and the outer 0.25, so the band fades towards the centre; past
    // the limit only its colour changes from black to red.
    float inner[4] = {red ? 1.0f : 0.0f, 0, 0, 0};
    float outer[4] = {red ? 1.0f : 0.0f, 0, 0, 0.25f};
    float h = render_half_height;
    glPushMatrix();
    glTranslatef(0, 0, -1.0f);
    glScalef(0.93361f * h, 0.93361f * h, 0.93361f * h);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    hud_draw_arc_band(a0, a1, 0.5f, 1.0f, inner, outer);
    glPopMatrix();
}

// With no bike in the slot the instruments are left out, but the map and the caption are still
// drawn.
void hud_draw_rider(int slot)
{
    float w = render_half_width, h = render_half_height;
    glMatrixMode(GL_MODELVIEW);
    bike *b = hud_slot_bike(slot);
    if (b) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        hud_draw_tach(b, w, h);

        int position = hud_standings_index(slot);
        int count = standings_count < 0 ? 0 : standings_count > STANDINGS_MAX ? STANDINGS_MAX : standings_count;
        // An unranked rider has no neighbour to compare with: the gap stays 0, the lapping line is
        // skipped and the board shows one place after the last.
        int gap = position < count ? hud_gap_ticks(standings, count, position, hud_race_gate_tick, nullptr) : 0;
        hud_draw_pitboard(b, position, gap, w, h);
        if (position < count)
            hud_draw_lapping(position, w, h);

        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);

        // The name appears only when another rider is being watched online. A bike was found, so
        // the slot is a valid index for the names, and h > 0 protects the division below.
        if (hud_net.online && slot != hud_net.client_slot && hud_net.rider_name && hud_net.rider_name[slot] &&
            h > 0) {
            widget_begin_screen(30);
            glTranslatef(0, -28, 0);
            text_draw_centred_shadowed(1, 1, 1, 1, 0, 30.0f * w / h, hud_net.rider_name[slot]);
            widget_end();
        }
        if (setup_lean_indicator.value)
            hud_draw_lean_indicator(b);
    }
    hud_draw_map(w, h);
    glDisable(GL_TEXTURE_2D);
    hud_draw_caption();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

// ---------------------------------------------------------------------------
// The overlays of every view

static void hud_line_down(float lines)
{
    // Moves in the units of the current scale, so at half scale two steps equal one full line.
    glTranslatef(0, -lines, 0);
}

static void hud_draw_results(int slot)
{
    int final = race_results_final;
    const standings_entry *entries = final ? standings_final : standings;
    int count = standings_count > STANDINGS_MAX ? STANDINGS_MAX : standings_count;

    glTranslatef(0.25f, -0.25f, 0);
    widget_draw_rect(0, 0, 0, 0.25f, 0, 1, 19, -0.5f);
    text_draw_centred_shadowed(1, 1, 1, 1, 0, 19, final ? "Final Results" : "Unofficial Results");
    hud_line_down(1);

    // The headings are half size, so their columns from 0 to 38 cover the same 19 units as the
    // rows below.
    glScalef(0.5f, 0.5f, 1.0f);
    hud_line_down(1);
    static const struct {
        const char *text;
        float x0, x1;
    } heads[] = {{"Pos.", 0, 4},   {"No.", 4, 8},         {"Lap", 8, 12.5f},
                 {"Gap", 12.5f, 23}, {"Best Time", 23, 33}, {"BLap", 33, 38}};
    for (auto &head : heads)
        text_draw_centred_shadowed(1, 1, 1, 1, head.x0, head.x1, head.text);
    glScalef(2.0f, 2.0f, 1.0f);
    hud_line_down(1);

    int drawn = 0;
    char text[128];
    for (int i = 0; i < count; i++) {
        bike *b = hud_slot_bike(entries[i].slot);
        // Unofficial results list only riders who have finished; the place printed is still the
        // index in the standings, so numbers may be skipped.
        if (!final && !(b && race_check_finished(b)))
            continue;
        float c = entries[i].slot == slot ? 1.0f : 0.75f;
        // Counts the rows drawn, not the loop index, so the stripes keep alternating when riders
        // are skipped.
        if (++drawn % 2 == 0)
            widget_draw_rect(1, 1, 1, 0.25f, 0, 1, 19, 0);
        snprintf(text, sizeof text, "%d", i + 1);
        text_draw_right_shadowed(c, c, c, 1, 1.5f, text);
        const char *number = b ? bike_get_number(b) : nullptr;
        snprintf(text, sizeof text, "%3s", number ? number : "");
        text_draw_right_shadowed(c, c, c, 1, 4, text);
        snprintf(text, sizeof text, "L%d", hud_lap_of_count(entries[i].gates, gate_first_lap_count, gate_lap_count));
        text_draw_right_shadowed(c, c, c, 1, 6.25f, text);
        int gap = hud_gap_ticks(entries, count, i, hud_race_gate_tick, nullptr);
        snprintf(text, sizeof text, "%7.3f", hud_results_gap_seconds(gap));
        text_draw_right_shadowed(c, c, c, 1, 11, text);
        int best = hud_best_lap(b);
        // Without a best lap the row shows 0:00.000 and lap (0).
        hud_time_text(text, sizeof text, best && b ? race_lap_time(b, best) : 0.0, 1);
        text_draw_right_shadowed(c, c, c, 1, 16.5f, text);
        snprintf(text, sizeof text, "(%d)", best);
        text_draw_right_shadowed(c, c, c, 1, 19, text);
        hud_line_down(1);
    }

    if (final && count > 0) {
        char t[32];
        hud_time_text(t, sizeof t, (entries[0].last_tick - race_gate_drop_tick) * maths_tick_seconds, 1);
        snprintf(text, sizeof text, "Total Race Time: %s", t);
        text_draw_shadowed(0.75f, 0.75f, 0.75f, 1, text);
        hud_line_down(2);
        glScalef(0.5f, 0.5f, 1.0f);
        for (int i = 0; i < count; i++) {
            bike *b = hud_slot_bike(entries[i].slot);
            if (!b)
                continue;
            int gates = race_gate_count(b);
            if (gates <= 0)
                continue;
            int t_own = race_gate_tick(b, gates - 1);
            // A final tick later than the rider's own last gate tick holds the added penalty: 9500
            // against 9000 is 500 ticks. Equal or earlier ticks mean no line.
            if (t_own < 0 || entries[i].last_tick <= t_own)
                continue;
            // Laps by the rider's own record minus the laps credited in the final entry.
            int lost = race_lap_and_gate(b) - hud_lap_of_count(entries[i].gates, gate_first_lap_count, gate_lap_count);
            hud_penalty_text(text, sizeof text, bike_get_number(b), lost, entries[i].last_tick - t_own);
            text_draw_shadowed(1, 0, 0, 1, text);
            hud_line_down(1);
        }
        glScalef(2.0f, 2.0f, 1.0f);
        hud_line_down(0.5f);
    }
}

static void hud_stat_line(const char *format, int value, int *max)
{
    // The maximum is raised before printing, so the value shown does not exceed it. The format
    // must take exactly two ints, value first.
    if (value > *max)
        *max = value;
    char text[96];
    snprintf(text, sizeof text, format, value, *max);
    text_draw_shadowed_white(text);
    hud_line_down(1);
}

void hud_draw_overlays(int slot)
{
    char text[160];
    widget_begin_screen(50);

    int count = standings_count > STANDINGS_MAX ? STANDINGS_MAX : standings_count;
    bike *leader = count > 0 ? hud_slot_bike(standings[0].slot) : nullptr;
    if (leader && race_check_finished(leader)) {
        glPushMatrix();
        hud_draw_results(slot);
        glPopMatrix();
        // The results panel ends at 19.25, so the remaining lines start just to its right and,
        // after the pop, at the top again.
        glTranslatef(19.5f, 0, 0);
    }

    int fps = hud_fps(hud_step_max ? *hud_step_max : 0.0);
    // The range restarts even when the rate is not displayed. The maximum goes to 0 so that the
    // next frame's step can replace it, which is why it was read first.
    if (hud_step_min)
        *hud_step_min = 1;
    if (hud_step_max)
        *hud_step_max = 0;
    if (config_draw_fps) {
        snprintf(text, sizeof text, "FPS - %d", fps);
        text_draw_shadowed_white(text);
        hud_line_down(1);
    }
    if (config_draw_time) {
        // Before the gate drops the difference is not positive and the clock stays at 0:00.0.
        int ticks = race_tick - race_gate_drop_tick;
        char t[32];
        hud_time_text(t, sizeof t, (ticks > 0 ? ticks : 0) * maths_tick_seconds, 0);
        snprintf(text, sizeof text, "Time - %s ", t);
        text_draw_shadowed_white(text);
        hud_line_down(1);
    }
    if (config_draw_ping && hud_net.online && hud_net.client_slot >= 0 && hud_net.client_slot < RACE_SLOTS) {
        int ping = hud_net.rider_ping ? hud_net.rider_ping[hud_net.client_slot] : 0;
        hud_ping_text(text, sizeof text, ping, hud_net.server_tick - race_tick);
        text_draw_shadowed_white(text);
        hud_line_down(1);
    }
    if (hud_render_stats) {
        // No per-frame counter exists for ground triangles or decals yet;
        // their lines show 0.
        hud_stat_line("Ground polygons - %d max=%d", 0, &hud_render_stats_max[HUD_STAT_GROUND_TRIANGLES]);
        hud_stat_line("Model polygons - %d max=%d", model_triangles_drawn,
                      &hud_render_stats_max[HUD_STAT_MODEL_TRIANGLES]);
        // Keeps the vertex maximum up to date although no line is printed for it.
        if (model_vertices_drawn > hud_render_stats_max[HUD_STAT_MODEL_VERTICES])
            hud_render_stats_max[HUD_STAT_MODEL_VERTICES] = model_vertices_drawn;
        hud_stat_line("Billboards - %d max=%d", render_billboards_drawn, &hud_render_stats_max[HUD_STAT_BILLBOARDS]);
        hud_stat_line("Decals - %d max=%d", 0, &hud_render_stats_max[HUD_STAT_DECALS]);
        hud_stat_line("Texture Changes - %d max=%d", render_texture_binds,
                      &hud_render_stats_max[HUD_STAT_TEXTURE_CHANGES]);
        hud_stat_line("Shader Changes - %d max=%d", shader_switches, &hud_render_stats_max[HUD_STAT_SHADER_CHANGES]);
    }

    // Messages follow directly below whichever status lines are on, oldest at the top.
    int lines[MSG_RING_LINES];
    int n = hud_message_lines(msg_ring_next, msg_ring_shown, lines);
    for (int i = 0; i < n; i++) {
        text_draw_shadowed_white(msg_ring[lines[i]]);
        hud_line_down(1);
    }
    widget_end();
}
