// engine_sound.cpp: engine descriptions, their files, and the per-frame
// synthesis of every rider's engine.
//
// Sections: pipe taps; built-in descriptions; sample files and sound tables;
// ".braap" files; finding the file of a bike; slots; synthesis.
//
// A description holds the firings per revolution, the torque range that maps
// to the load 0..1, the volume levels at closed and full throttle, the
// minimum RPM, 16 pipe taps and per-firing bias and scale lists, and a sound
// table of recorded firings keyed by RPM (rows) and load (columns).
//
// ".braap" file: text, one statement a line, "#" starts a comment:
//   pipe <length> [<spread> [<gain> [<first> [<last>]]]]
//   minrpm <rpm>          lowtorque <lbf ft>      hightorque <lbf ft>
//   bias <n>...           scale <n>...            (up to 100 numbers)
//   soundtable <file>
// SOUNDTABLE file (read token by token):
//   "SOUNDTABLE <rows> <columns>" <row keys (RPM)> <column keys (load)>
//   then per cell, rows outer: <remap entries> -1 <segments> <sample file>
// Sample files are raw signed 16-bit little-endian samples.
//
// Synthesis: a phase accumulator fires at the engine's firing frequency;
// each firing starts four recorded segments picked bilinearly by RPM and
// load, each played for one firing period, and their sum runs through a
// feedback comb of the pipe taps into a 32768-sample ring that parallels the
// rider's looping voice. Each frame makes the samples up to 0.1 s ahead of
// the voice's play position and sets its rate (Doppler), volume (distance)
// and pan from the listener.
#include "render/engine_sound.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/file.h"
#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/str.h"
#include "platform/audio.h"
#include "platform/log.h"
#include "race/demo.h"
#include "race/race.h"
#include "render/scene.h"
#include "world/bike.h"
#include "world/drivetrain.h"

engine_sound engine_sounds[160];
vren_audio *engine_sound_device;
soundtable *engine_sound_tables;

static const double engine_sound_speed_of_sound = 1140.63;  // ft/s
static const float engine_sound_max_firing_hz = 22050;
static const double engine_sound_rate = ENGINE_SOUND_RATE;

// Sample files by interned path, shared by every cell that names them.
struct engine_sound_sample_file {
    const char *path;
    float *samples;
    int count;
};
static growable_array engine_sound_samples = {nullptr, 0, 0, sizeof(engine_sound_sample_file)};

static engine_sound_template engine_sound_builtins[3];
static int engine_sound_builtins_made;
static int engine_sound_muted;
// Per slot, how far the demo module turned the engine down: 0 playing, 1
// muted (a replayed rider whose frames ran out).
static float engine_sound_slot_down[160];

// ---------------------------------------------------------------------------
// Pipe taps

void engine_sound_set_pipe(engine_sound_template *d, float length, float spread, float gain, int first, int last)
{
    first = first < 0 ? 0 : first > 15 ? 15 : first;
    last = last < first ? first : last > 15 ? 15 : last;
    int n = last - first + 1;
    double m = length < spread ? length : spread;
    for (int i = first; i <= last; i++) {
        double l = length, g = gain;
        if (first != last) {
            double t = i - first, r = last - first;
            l = length - m * (t + t * t / (r * r)) / n;
            g = gain / n;
        }
        double samples = 2 * 44100.0 * l / engine_sound_speed_of_sound;
        // The delay reads back into the ring, so it stays inside it.
        int delay = !(samples >= 1) ? 1 : samples > ENGINE_SOUND_RING - 1 ? ENGINE_SOUND_RING - 1 : int(samples);
        d->delays[i] = 0x8000 - delay;
        d->gains[i] = float(g);
    }
}

int engine_sound_pipe(int slot, float length, float spread, float gain, int first, int last)
{
    if (slot < 0 || slot >= 160 || !std::isfinite(length) || !std::isfinite(spread) || !std::isfinite(gain))
        return 0;
    if (std::fabs(length) > 1000 || std::fabs(spread) > 1000 || std::fabs(gain) > 16)
        return 0;
    engine_sound_set_pipe(&engine_sounds[slot].desc, length, spread, gain, first, last);
    return 1;
}

// ---------------------------------------------------------------------------
// Built-in descriptions

static soundtable *engine_sound_builtin_table(const char *name, int two_stroke)
{
    static float waves[2][2][1024];
    float (*w)[1024] = waves[two_stroke];
    for (int i = 0; i < 1024; i++) {
        double x = i / 1023.0, v;
        if (two_stroke) {
            v = x < 0.25 ? std::sin(8 * M_PI * x) * (1 - 4 * x) : 0;
        } else {
            v = (std::fabs(std::sin(3 * M_PI * x + 0.5246)) - 0.5) * 0.5;
            if (x < 0.25)
                v += std::sin(16 * M_PI * x) * (1 - 4 * x);
        }
        w[0][i] = float(v * 0.25);
        w[1][i] = float(v);
    }
    soundtable *t = static_cast<soundtable *>(mem_xcalloc(1, sizeof(soundtable)));
    t->name = str_intern(name);
    t->rows = 1;
    t->columns = 2;
    t->cells = static_cast<soundtable_cell *>(mem_xcalloc(2, sizeof(soundtable_cell)));
    for (int c = 0; c < 2; c++) {
        t->cells[c].samples = w[c];
        t->cells[c].sample_count = 1024;
        t->cells[c].segment_count = 1;
        t->cells[c].column_key = float(c);
    }
    return t;
}

static void engine_sound_make_builtins()
{
    if (engine_sound_builtins_made)
        return;
    engine_sound_builtins_made = 1;
    soundtable *four = engine_sound_builtin_table("default_four_stroke", 0);
    soundtable *two = engine_sound_builtin_table("default_two_stroke", 1);
    struct row {
        soundtable *table;
        float fpr, low, high, closed, full, length, spread, gain;
    } rows[3] = {
        {four, 0.5f, -2.5f, 2.5f, 0.5f, 1.0f, 5.0f, 0.9182072f, -0.85f},
        {two, 1.0f, -3.5f, 3.5f, 0.75f, 1.0f, 1.75f, 0.3f, -0.75f},
        {two, 1.0f, -3.5f, 1.5f, 0.75f, 1.0f, 1.75f, 0.3f, -0.75f},
    };
    for (int i = 0; i < 3; i++) {
        engine_sound_template &d = engine_sound_builtins[i];
        std::memset(&d, 0, sizeof d);
        d.table = rows[i].table;
        d.firings_per_rev = rows[i].fpr;
        d.low_torque = rows[i].low;
        d.high_torque = rows[i].high;
        d.closed_level = rows[i].closed;
        d.full_level = rows[i].full;
        d.min_rpm = 1000;
        engine_sound_set_pipe(&d, rows[i].length, rows[i].spread, rows[i].gain, 0, 15);
        d.bias[0] = 0;
        d.bias_count = 1;
        d.scale[0] = 1;
        d.scale_count = 1;
    }
}

const engine_sound_template *engine_sound_builtin(int which)
{
    engine_sound_make_builtins();
    return which >= 0 && which < 3 ? &engine_sound_builtins[which] : nullptr;
}

// ---------------------------------------------------------------------------
// Sample files and sound tables

static const engine_sound_sample_file *engine_sound_sample(const char *name)
{
    const char *path = str_intern(name);
    const engine_sound_sample_file *files = static_cast<const engine_sound_sample_file *>(engine_sound_samples.data);
    for (int i = 0; i < engine_sound_samples.count; i++)
        if (files[i].path == path)
            return &files[i];
    file_stream *stream = file_open_data_name(name);
    if (!stream)
        return nullptr;
    // Read whole, refusing more samples than a voice's phase can address.
    size_t limit = size_t(ENGINE_SOUND_MAX_SAMPLES) * 2, used = 0, capacity = 65536;
    unsigned char *bytes = static_cast<unsigned char *>(mem_xmalloc(capacity));
    for (;;) {
        if (used == capacity) {
            if (capacity > limit)
                break;
            capacity *= 2;
            bytes = static_cast<unsigned char *>(std::realloc(bytes, capacity));
            if (!bytes)
                vren_fatal("Out of virtual memory");
        }
        int got = file_read(stream, bytes + used, int(capacity - used));
        if (got <= 0)
            break;
        used += size_t(got);
    }
    file_close(stream);
    int count = int(used / 2);
    if (count < 1 || used > limit) {
        if (used > limit)
            vren_log("'%s' holds more than %d samples\n", name, ENGINE_SOUND_MAX_SAMPLES);
        std::free(bytes);
        return nullptr;
    }
    float *samples = static_cast<float *>(mem_xmalloc(size_t(count) * sizeof(float)));
    for (int i = 0; i < count; i++)
        samples[i] = float(int16_t(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8))) / 32768.0f;
    std::free(bytes);
    engine_sound_sample_file file = {path, samples, count};
    if (!vren_vec_append(&engine_sound_samples, &file))
        vren_fatal("Out of virtual memory");
    return &static_cast<const engine_sound_sample_file *>(engine_sound_samples.data)[engine_sound_samples.count - 1];
}

static void engine_sound_table_free(soundtable *t)
{
    if (!t)
        return;
    if (t->cells)
        for (int i = 0; i < t->rows * t->columns; i++)
            std::free(t->cells[i].remap);
    std::free(t->cells);
    std::free(t);
}

static void engine_sound_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void engine_sound_message(const char *format, ...)
{
    char text[700];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    msg_print(text);
}

static int engine_sound_finite_keys(const float *keys, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(keys[i]) || std::fabs(keys[i]) > 1e7f)
            return 0;
    return 1;
}

// Reads the table; null (with a message for a bad cell) when it fails.
static soundtable *engine_sound_read_table(file_stream *f)
{
    enum { MAX_SIDE = 256, MAX_CELLS = 4096, MAX_REMAP = 4096 };
    int rows = 0, columns = 0;
    if (file_scanf(f, " SOUNDTABLE %d %d", &rows, &columns) != 2)
        return nullptr;
    if (rows < 1 || columns < 1 || rows > MAX_SIDE || columns > MAX_SIDE || rows * columns > MAX_CELLS)
        return nullptr;
    float row_keys[MAX_SIDE], column_keys[MAX_SIDE];
    for (int r = 0; r < rows; r++)
        if (file_scanf(f, "%f", &row_keys[r]) != 1)
            return nullptr;
    for (int c = 0; c < columns; c++)
        if (file_scanf(f, "%f", &column_keys[c]) != 1)
            return nullptr;
    if (!engine_sound_finite_keys(row_keys, rows) || !engine_sound_finite_keys(column_keys, columns))
        return nullptr;
    soundtable *t = static_cast<soundtable *>(mem_xcalloc(1, sizeof(soundtable)));
    t->rows = rows;
    t->columns = columns;
    t->cells = static_cast<soundtable_cell *>(mem_xcalloc(size_t(rows * columns), sizeof(soundtable_cell)));
    int *remap = static_cast<int *>(mem_xmalloc(MAX_REMAP * sizeof(int)));
    char file_name[1024];
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            soundtable_cell &cell = t->cells[r * columns + c];
            cell.row_key = row_keys[r];
            cell.column_key = column_keys[c];
            int count = 0, entry = 0;
            for (;;) {
                if (file_scanf(f, "%d", &entry) != 1 || (entry != -1 && count >= MAX_REMAP)) {
                    engine_sound_message("(%d, %d) Bad remap entry", r, c);
                    std::free(remap);
                    engine_sound_table_free(t);
                    return nullptr;
                }
                if (entry == -1)
                    break;
                remap[count++] = entry;
            }
            float segments = 0;
            file_name[0] = 0;
            const engine_sound_sample_file *file = nullptr;
            int scanned = file_scanf(f, "%f %1023s", &segments, file_name);
            // At least one segment, and no more than the samples it splits.
            // The sample file is a data name like every name in a data
            // file: '@' is added when missing, and one that could leave the
            // data folders is refused.
            if (scanned == 2 && std::isfinite(segments) && segments >= 1 && segments <= float(ENGINE_SOUND_MAX_SAMPLES))
                if (const char *data_name = path_data_name(file_name, 0))
                    file = engine_sound_sample(data_name);
            if (!file) {
                engine_sound_message("(%d, %d) Error reading '%.512s'", r, c, file_name);
                std::free(remap);
                engine_sound_table_free(t);
                return nullptr;
            }
            cell.samples = file->samples;
            cell.sample_count = file->count;
            cell.segment_count = int(segments);
            if (count > 0) {
                cell.remap = static_cast<int *>(mem_xmalloc(size_t(count) * sizeof(int)));
                for (int i = 0; i < count; i++) {
                    int e = remap[i] % cell.segment_count;
                    cell.remap[i] = e < 0 ? e + cell.segment_count : e;
                }
                cell.remap_count = count;
            }
        }
    }
    std::free(remap);
    return t;
}

soundtable *engine_sound_load_table(const char *name)
{
    const char *interned = str_intern(name);
    for (soundtable *t = engine_sound_tables; t; t = t->next)
        if (t->name == interned)
            return t;
    file_stream *f = file_open_data_name(name);
    if (!f)
        return nullptr;
    soundtable *t = engine_sound_read_table(f);
    file_close(f);
    if (!t)
        return nullptr;
    t->name = interned;
    t->next = engine_sound_tables;
    engine_sound_tables = t;
    return t;
}

void engine_sound_free_tables()
{
    while (soundtable *t = engine_sound_tables) {
        engine_sound_tables = t->next;
        engine_sound_table_free(t);
    }
    engine_sound_sample_file *files = static_cast<engine_sound_sample_file *>(engine_sound_samples.data);
    for (int i = 0; i < engine_sound_samples.count; i++)
        std::free(files[i].samples);
    array_free(&engine_sound_samples);
    array_init(&engine_sound_samples, sizeof(engine_sound_sample_file));
    // The records may still point into the freed tables.
    engine_sound_make_builtins();
    for (engine_sound &s : engine_sounds)
        if (s.desc.table && s.desc.table != engine_sound_builtins[0].table &&
            s.desc.table != engine_sound_builtins[1].table) {
            s.desc.table = nullptr;
            for (engine_sound_voice &v : s.voices)
                v.cell = nullptr;
        }
}

// ---------------------------------------------------------------------------
// ".braap" files

// Numbers a description may hold: finite and within reason.
static int engine_sound_sane(double v, double limit)
{
    return std::isfinite(v) && std::fabs(v) <= limit;
}

// "word" followed by white space or the end; the rest after it.
static const char *engine_sound_word(const char *line, const char *word)
{
    while (*line == ' ' || *line == '\t')
        line++;
    size_t n = std::strlen(word);
    if (std::strncmp(line, word, n) != 0)
        return nullptr;
    char next = line[n];
    if (next && next != ' ' && next != '\t')
        return nullptr;
    return line + n;
}

// Up to 100 numbers read with strtod until one fails; 0 when one is absurd.
static int engine_sound_read_list(const char *text, float *list, int *count, double limit)
{
    float values[ENGINE_SOUND_LIST];
    int n = 0;
    while (n < ENGINE_SOUND_LIST) {
        char *end;
        double v = std::strtod(text, &end);
        if (end == text)
            break;
        if (!engine_sound_sane(v, limit))
            return 0;
        values[n++] = float(v);
        text = end;
    }
    std::memcpy(list, values, size_t(n) * sizeof(float));
    *count = n;
    return 1;
}

static void engine_sound_bad_value(const char *line)
{
    engine_sound_message("Bad engine sound value: %.200s", line);
}

void engine_sound_read_braap(engine_sound_template *d, file_stream *stream)
{
    char line[1025];
    while (file_gets(stream, line, sizeof line)) {
        line[strcspn(line, "#\r\n")] = 0;
        float pipe[3] = {5.0f, 0.9182072f, -0.85f};
        int taps[2] = {0, 15};
        float value;
        const char *rest;
        int got = std::sscanf(line, " pipe %f %f %f %d %d", &pipe[0], &pipe[1], &pipe[2], &taps[0], &taps[1]);
        if (got >= 1) {
            if (engine_sound_sane(pipe[0], 1000) && engine_sound_sane(pipe[1], 1000) && engine_sound_sane(pipe[2], 16))
                engine_sound_set_pipe(d, pipe[0], pipe[1], pipe[2], taps[0], taps[1]);
            else
                engine_sound_bad_value(line);
        } else if (std::sscanf(line, " minrpm %f", &value) == 1) {
            if (engine_sound_sane(value, 100000) && value >= 0)
                d->min_rpm = value;
            else
                engine_sound_bad_value(line);
        } else if (std::sscanf(line, " lowtorque %f", &value) == 1) {
            if (engine_sound_sane(value, 1e5))
                d->low_torque = value;
            else
                engine_sound_bad_value(line);
        } else if (std::sscanf(line, " hightorque %f", &value) == 1) {
            if (engine_sound_sane(value, 1e5))
                d->high_torque = value;
            else
                engine_sound_bad_value(line);
        } else if ((rest = engine_sound_word(line, "bias"))) {
            if (!engine_sound_read_list(rest, d->bias, &d->bias_count, 1e5))
                engine_sound_bad_value(line);
        } else if ((rest = engine_sound_word(line, "scale"))) {
            if (!engine_sound_read_list(rest, d->scale, &d->scale_count, 100))
                engine_sound_bad_value(line);
        } else if ((rest = engine_sound_word(line, "soundtable"))) {
            while (*rest == ' ' || *rest == '\t')
                rest++;
            char name[1025];
            std::snprintf(name, sizeof name, "%s", rest);
            size_t n = std::strlen(name);
            while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t'))
                name[--n] = 0;
            // A data name, as the sample files of a table are.
            const char *data_name = n ? path_data_name(name, 0) : nullptr;
            soundtable *t = data_name ? engine_sound_load_table(data_name) : nullptr;
            if (t)
                d->table = t;
            else
                engine_sound_message("Error reading '%.512s'", name);
        }
    }
}

// ---------------------------------------------------------------------------
// Finding the file of a bike

file_stream *engine_sound_default_file(const char *engine_class)
{
    static const char *const files[][2] = {
        {"50", "@default50.braap"},     {"125", "@default125.braap"}, {"250f", "@default250f.braap"},
        {"250", "@default250.braap"},   {"450f", "@default450f.braap"},
    };
    if (!engine_class)
        return nullptr;
    for (const auto &f : files)
        if (std::strcmp(engine_class, f[0]) == 0)
            return file_open_data_name(f[1]);
    return nullptr;
}

file_stream *engine_sound_open_file(const char *name, const char *engine_class, char *found, int size)
{
    if (found && size > 0)
        found[0] = 0;
    if (name) {
        char path[1024];
        std::snprintf(path, sizeof path, "%s", name);
        const char *slash = std::strrchr(path, '/');
        char *base = path + (slash ? slash - path + 1 : 0);
        // From the last '.', then from each last '-' in turn.
        char *cut = std::strrchr(base, '.');
        while (cut) {
            *cut = 0;
            char candidate[1040];
            std::snprintf(candidate, sizeof candidate, "%s.braap", path);
            if (file_stream *f = file_open_data_name(candidate)) {
                if (found && size > 0)
                    std::snprintf(found, size_t(size), "%s", candidate);
                return f;
            }
            cut = std::strrchr(base, '-');
        }
    }
    file_stream *f = engine_sound_default_file(engine_class);
    if (f && found && size > 0)
        std::snprintf(found, size_t(size), "default %s", engine_class);
    return f;
}

// ---------------------------------------------------------------------------
// Slots

void engine_sound_release(engine_sound *s)
{
    if (s->voice)
        vren_voice_free(s->voice);
    s->voice = nullptr;
}

void engine_sound_init(engine_sound *s, const bike *b, const char *name)
{
    engine_sound_make_builtins();
    engine_sound_release(s);
    static unsigned char silence[ENGINE_SOUND_RING];
    if (silence[0] != 128)
        std::memset(silence, 128, sizeof silence);
    s->voice = vren_voice_new(engine_sound_device, ENGINE_SOUND_RING, silence, 0);
    if (s->voice) {
        vren_voice_set_loop(s->voice, 1);
        vren_voice_set_volume(s->voice, 0);
        vren_voice_play(s->voice);
    }
    std::memset(s->ring, 0, sizeof s->ring);
    s->level = 1;
    s->firing_hz = 10;
    s->previous_rpm = 1000;
    s->write_position = 11025;
    s->phase = 0;
    s->firing_count = 0;

    const char *engine_class = b ? bike_get_class(b) : nullptr;
    int which = 0;
    if (engine_class && std::strcmp(engine_class, "50") == 0)
        which = 2;
    else if (engine_class && (!*engine_class || engine_class[std::strlen(engine_class) - 1] != 'f'))
        which = 1;
    s->desc = engine_sound_builtins[which];

    if (!name && b)
        name = bike_get_bike_texture_name(b);
    if (file_stream *f = engine_sound_open_file(name, engine_class, nullptr, 0)) {
        engine_sound_set_pipe(&s->desc, 1, 1, 0, 0, 15);
        engine_sound_read_braap(&s->desc, f);
        file_close(f);
    }
    if (s->desc.bias_count == 0) {
        s->desc.bias[0] = 0;
        s->desc.bias_count = 1;
    }
    if (s->desc.scale_count == 0) {
        s->desc.scale[0] = 1;
        s->desc.scale_count = 1;
    }
    for (engine_sound_voice &v : s->voices)
        v = {s->desc.table ? &s->desc.table->cells[0] : nullptr, 0, 0, 0};
}

static void engine_sound_race_hook(int slot, bike *b)
{
    if (slot < 0 || slot >= 160)
        return;
    engine_sound_slot_down[slot] = 0;
    if (b)
        engine_sound_init(&engine_sounds[slot], b, nullptr);
    else
        engine_sound_release(&engine_sounds[slot]);
}

// A time-trial ghost is made by the demo module after the race start.
static void engine_sound_ghost_hook(int slot)
{
    if (slot >= 0 && slot < RACE_SLOTS)
        engine_sound_race_hook(slot, race_slot_bike[slot]);
}

static void engine_sound_volume_hook(int slot, float factor)
{
    if (slot >= 0 && slot < 160)
        engine_sound_slot_down[slot] = 1 - factor;
}

void engine_sound_attach()
{
    present.slot_sound = engine_sound_race_hook;
    present.ghost_created = engine_sound_ghost_hook;
    present.demo_volume = engine_sound_volume_hook;
}

// ---------------------------------------------------------------------------
// Synthesis

int engine_sound_phase_step(float hz)
{
    return int(std::lround(double(hz) / engine_sound_rate * 16777216.0));
}

// The number of leading keys at or below x.
static int engine_sound_keys_below(const soundtable *t, float x, int rows)
{
    int n = rows ? t->rows : t->columns, i = 0;
    while (i < n) {
        const soundtable_cell &cell = rows ? t->cells[i * t->columns] : t->cells[i];
        if ((rows ? cell.row_key : cell.column_key) > x)
            break;
        i++;
    }
    return i;
}

static float engine_sound_fraction(float x, float lo, float hi, int same)
{
    if (same || !(hi > lo))
        return 1;
    float f = (x - lo) / (hi - lo);
    return f < 0 ? 0 : f > 1 ? 1 : f;
}

static void engine_sound_fire(engine_sound *s, float r, float load, int c)
{
    const engine_sound_template &d = s->desc;
    float hz = r * d.firings_per_rev / 60;
    hz = !(hz >= 5) ? 5 : hz > engine_sound_max_firing_hz ? engine_sound_max_firing_hz : hz;
    s->firing_hz = hz;
    const soundtable *t = d.table;
    if (!t)
        return;
    int i = engine_sound_keys_below(t, r, 1), j = engine_sound_keys_below(t, load, 0);
    int f = i - 1 < 0 ? 0 : i - 1 > t->rows - 1 ? t->rows - 1 : i - 1;
    int g = i < t->rows - 1 ? i : t->rows - 1;
    int p = j - 1 < 0 ? 0 : j - 1 > t->columns - 1 ? t->columns - 1 : j - 1;
    int q = j < t->columns - 1 ? j : t->columns - 1;
    const soundtable_cell *cells = t->cells;
    float u = engine_sound_fraction(r, cells[f * t->columns].row_key, cells[g * t->columns].row_key, f == g);
    float w = engine_sound_fraction(load, cells[p].column_key, cells[q].column_key, p == q);
    const soundtable_cell *pick[4] = {&cells[f * t->columns + p], &cells[g * t->columns + p],
                                      &cells[f * t->columns + q], &cells[g * t->columns + q]};
    float gains[4] = {(1 - u) * (1 - w), u * (1 - w), w * (1 - u), u * w};
    for (int k = 0; k < 4; k++) {
        engine_sound_voice &v = s->voices[k];
        const soundtable_cell *cell = pick[k];
        int e = c + 1;
        if (cell->remap_count > 0) {
            int m = e % cell->remap_count;
            e = cell->remap[m < 0 ? m + cell->remap_count : m];
        }
        int segment = e % cell->segment_count;
        if (segment < 0)
            segment += cell->segment_count;
        double z = double(cell->sample_count) / cell->segment_count;
        v.cell = cell;
        v.gain = gains[k];
        v.phase = (long long)(z * segment) * 1024;
        v.step = int(double(hz) / engine_sound_rate * z * 1024);
    }
}

// The pipe taps that sound, gathered once per call.
struct engine_sound_taps {
    int count;
    int delays[ENGINE_SOUND_TAPS];
    float gains[ENGINE_SOUND_TAPS];
};

// Adds one firing voice over span samples from y.
static void engine_sound_add_voice(engine_sound_voice &v, float *y, int span)
{
    long long phase = v.phase;
    if (v.cell && v.gain != 0) {
        const float *samples = v.cell->samples;
        const float gain = v.gain;
        const long long last = v.cell->sample_count - 1;
        for (int i = 0; i < span; i++) {
            long long index = phase >> 10;
            y[i] += gain * samples[index < last ? index : last];
            phase += v.step;
        }
    } else {
        phase += (long long)v.step * span;
    }
    v.phase = phase;
}

// The taps read only samples at least the shortest delay back, so a run of
// that many samples takes its feedback from samples made before it: the taps
// are summed over the run first, in long contiguous reads. Within a run the
// firing voices stay the same from one firing to the next, so each voice is
// added over that whole span at once.
static void engine_sound_synthesize(engine_sound *s, int n, float rpm, float load, float level_target)
{
    const engine_sound_template &d = s->desc;
    engine_sound_taps taps{};
    int shortest = ENGINE_SOUND_RING;
    for (int i = 0; i < ENGINE_SOUND_TAPS; i++)
        if (d.gains[i] != 0) {
            int delay = (0x8000 - d.delays[i]) & (ENGINE_SOUND_RING - 1);
            delay = delay < 1 ? ENGINE_SOUND_RING : delay;
            shortest = delay < shortest ? delay : shortest;
            taps.delays[taps.count] = delay;
            taps.gains[taps.count++] = d.gains[i];
        }
    int A = engine_sound_phase_step(s->firing_hz);
    int w = s->write_position;
    float *ring = s->ring;
    float y[ENGINE_SOUND_MAX_BLOCK];
    for (int k0 = 0; k0 < n;) {
        int run = n - k0;
        run = run < shortest ? run : shortest;
        for (int k = 0; k < run; k++)
            y[k] = 0;
        for (int i = 0; i < taps.count; i++) {
            const float g = taps.gains[i];
            int from = (w - taps.delays[i]) & (ENGINE_SOUND_RING - 1);
            int first = ENGINE_SOUND_RING - from < run ? ENGINE_SOUND_RING - from : run;
            const float *src = ring + from;
            for (int k = 0; k < first; k++)
                y[k] += g * src[k];
            for (int k = first; k < run; k++)
                y[k] += g * ring[k - first];
        }
        for (int k = 0; k < run;) {
            // Up to and including the sample whose phase step fires.
            long long due = A > 0 ? (16777215LL - s->phase) / A + 1 : run;
            int span = due < run - k ? int(due) : run - k;
            for (engine_sound_voice &v : s->voices)
                engine_sound_add_voice(v, y + k, span);
            for (int i = 0; i < span; i++) {
                float v = y[k + i];
                ring[(w + i) & (ENGINE_SOUND_RING - 1)] = v < -16 ? -16 : v > 16 ? 16 : v;
            }
            w = (w + span) & (ENGINE_SOUND_RING - 1);
            s->phase += int((long long)A * span);
            k += span;
            if (s->phase > 16777215) {
                int c = s->firing_count;
                int at = k0 + k - 1;
                float r = (s->previous_rpm + float(at) / float(n) * (rpm - s->previous_rpm) + d.bias[c % d.bias_count]) *
                          d.scale[c % d.scale_count];
                if (!(r >= d.min_rpm))
                    r = d.min_rpm;
                s->phase -= 16777216;
                s->level = level_target;
                s->firing_count = c + 1 < 0 ? 0 : c + 1;
                engine_sound_fire(s, r, load, c);
                A = engine_sound_phase_step(s->firing_hz);
            }
        }
        k0 += run;
    }
    s->write_position = w;
    s->previous_rpm = rpm;
}

static void engine_sound_output(engine_sound *s, int n)
{
    unsigned char bytes[ENGINE_SOUND_MAX_BLOCK];
    int start = (s->write_position - n) & (ENGINE_SOUND_RING - 1);
    for (int k = 0; k < n; k++) {
        float x = s->ring[(start + k) & (ENGINE_SOUND_RING - 1)];
        // Rounded half away from zero, as lround; only values in 0..255
        // are kept, where that is floor(v + 0.5).
        double v = double(x) * 127 + 127;
        bytes[k] = (unsigned char)(!(v > 0) ? 0 : v >= 255 ? 255 : int(v + 0.5));
    }
    vren_voice_write(s->voice, n, bytes, start);
}

// The rate factor of a source moving with vs seen by a listener moving with
// vl, e pointing from the source to the listener.
static double engine_sound_doppler(const double e[3], const double vs[3], const double vl[3])
{
    double v = engine_sound_speed_of_sound;
    double a = 1 - (vs[0] * e[0] + vs[1] * e[1] + vs[2] * e[2]) / v;
    double m = 1 - (vl[0] * e[0] + vl[1] * e[1] + vl[2] * e[2]) / v;
    // A camera cut gives the listener a huge velocity for a frame, and a
    // source or listener at or above the speed of sound has no factor: they
    // play as they are.
    if (!(a > 0) || !(m > 0) || !std::isfinite(m))
        return 1;
    double factor = 8 * a >= m ? m / a : 0.125;
    return std::isfinite(factor) ? factor : 1;
}

void engine_sound_update(const bike *b, engine_sound *s, float volume)
{
    engine_sound_source source;
    source.rpm = bike_get_rpm(b);
    source.throttle = bike_get_throttle(b);
    source.torque = bike_engine_torque(b);
    dBodyID frame = bike_get_frame_body(b);
    const dReal *p = dBodyGetPosition(frame), *v = dBodyGetLinearVel(frame);
    for (int i = 0; i < 3; i++) {
        source.position[i] = p[i];
        source.velocity[i] = v[i];
    }
    engine_sound_update_source(&source, s, volume);
}

void engine_sound_update_source(const engine_sound_source *source, engine_sound *s, float volume)
{
    float rpm = std::isfinite(source->rpm) ? source->rpm : 0;
    float throttle = std::isfinite(source->throttle) ? source->throttle : 0;
    int n = (vren_voice_position(s->voice) + 37178 - s->write_position) & (ENGINE_SOUND_RING - 1);
    s->last_count = 0;
    if (n > 0 && s->desc.bias_count > 0 && s->desc.scale_count > 0) {
        if (n > ENGINE_SOUND_MAX_BLOCK)
            n = ENGINE_SOUND_MAX_BLOCK;
        const engine_sound_template &d = s->desc;
        float load = 0;
        if (d.high_torque != d.low_torque) {
            load = (source->torque - d.low_torque) / (d.high_torque - d.low_torque);
            load = !(load >= 0) ? 0 : load > 1 ? 1 : load;
        }
        float level_target = d.closed_level + (d.full_level - d.closed_level) * throttle;
        engine_sound_synthesize(s, n, rpm, load, level_target);
        engine_sound_output(s, n);
        s->last_count = n;
    }

    const render_camera &listener = render_camera_state;
    const double *p = source->position;
    double dv[3] = {listener.position[0] - p[0], listener.position[1] - p[1], listener.position[2] - p[2]};
    double d2 = dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2];
    double distance = std::sqrt(d2), factor = 1, pan = 0;
    if (d2 >= 1.0 / 1024 && std::isfinite(d2)) {
        double e[3] = {dv[0] / distance, dv[1] / distance, dv[2] / distance};
        double vl[3] = {listener.velocity[0], listener.velocity[1], listener.velocity[2]};
        factor = engine_sound_doppler(e, source->velocity, vl);
        // The first column of the listener's rotation is its right axis.
        const float *r = listener.rotation;
        pan = -(e[0] * r[0] + e[1] * r[3] + e[2] * r[6]) * 32767;
    }
    double rate = factor * engine_sound_rate;
    rate = rate < 100 ? 100 : rate > 1000000 ? 1000000 : rate;
    vren_voice_set_rate(s->voice, int(rate));
    double B = (distance - 1) / 48 + 1;
    B = !(B >= 1) ? 1 : B;
    double level = double(volume) / B * s->level * 32767;
    level = !(level >= 0) ? 0 : level > 32767 ? 32767 : level;
    vren_voice_set_volume(s->voice, int(level));
    vren_voice_set_pan(s->voice, int(pan));
}

void engine_sound_update_all(float volume)
{
    if (engine_sound_muted)
        volume = 0;
    for (int slot = 0; slot < RACE_SLOTS && slot < 160; slot++)
        if (race_slot_bike[slot] && engine_sounds[slot].voice)
            engine_sound_update(race_slot_bike[slot], &engine_sounds[slot],
                                volume * (1 - engine_sound_slot_down[slot]));
}

void engine_sound_set_muted(int muted)
{
    engine_sound_muted = muted;
}
