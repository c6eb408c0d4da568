// engine_sound.h: every rider's engine sound, described by an engine
// description (built in, or from ".braap" files and SOUNDTABLE files) and
// synthesized each frame into the rider's looping voice.
#pragma once

#include "platform/array.h"

struct bike;
struct file_stream;
struct vren_audio;
struct vren_voice;

enum {
    ENGINE_SOUND_TAPS = 16,
    ENGINE_SOUND_LIST = 100,     // bias and scale entries
    ENGINE_SOUND_RING = 32768,   // samples of the ring and the voice
    ENGINE_SOUND_RATE = 44100,   // synthesis rate
    ENGINE_SOUND_MAX_BLOCK = 8820,
    ENGINE_SOUND_MAX_SAMPLES = 1 << 21,  // longest sample file, in samples
};

// One recorded cell of a sound table: several firing segments back to back.
struct soundtable_cell {
    const float *samples;  // -1..1, shared with every cell of the same file
    int sample_count;
    int segment_count;     // >= 1
    int *remap;            // segment indices 0..segment_count-1, or null
    int remap_count;
    float row_key;         // engine RPM
    float column_key;      // load 0..1
};

struct soundtable {
    soundtable *next;
    const char *name;       // interned file name
    soundtable_cell *cells; // rows x columns, row-major
    int rows, columns;
};

struct engine_sound_template {
    soundtable *table;
    float firings_per_rev;
    float low_torque, high_torque;
    float closed_level, full_level;
    float min_rpm;
    int delays[ENGINE_SOUND_TAPS];  // stored as 0x8000 - delay in samples
    float gains[ENGINE_SOUND_TAPS];
    float bias[ENGINE_SOUND_LIST];
    int bias_count;
    float scale[ENGINE_SOUND_LIST];
    int scale_count;
};

struct engine_sound_voice {
    const soundtable_cell *cell;
    float gain;
    long long phase;  // 1/1024 sample
    int step;         // 1/1024 samples per output sample
};

struct engine_sound {
    vren_voice *voice;  // null: no audio
    engine_sound_template desc;
    float ring[ENGINE_SOUND_RING];
    float level;
    float firing_hz;
    float previous_rpm;
    int write_position;
    int phase;          // 2^24 = one firing period
    int firing_count;
    engine_sound_voice voices[4];
    int last_count;     // samples made by the last update
};

// What the synthesis takes from a bike.
struct engine_sound_source {
    float rpm, throttle, torque;  // torque in lbf ft
    double position[3], velocity[3];
};

// One record per rider slot.
extern engine_sound engine_sounds[160];
// The device voices are made on (set by the shell when audio opens).
extern vren_audio *engine_sound_device;
// The loaded sound tables, found by name.
extern soundtable *engine_sound_tables;

// Fills the door's sound slots (assets/present.h) so that every bike the
// race makes gets its slot's engine sound and every bike it frees loses its
// voice, and demo volumes and time-trial ghosts reach the mix.
void engine_sound_attach();

// Prepares one slot's record: a new voice, the built-in description for the
// bike's class, then a ".braap" file found from name (else from the bike's
// bike graphics name), else the class's default file. bike and name may be
// null.
void engine_sound_init(engine_sound *s, const bike *b, const char *name);
// Frees the record's voice (the rest stays for a later init).
void engine_sound_release(engine_sound *s);

// Synthesizes what the voice needs next and sets its rate, volume and pan
// from the listener (render_camera_state).
void engine_sound_update(const bike *b, engine_sound *s, float volume);
void engine_sound_update_source(const engine_sound_source *source, engine_sound *s, float volume);
// The firing phase step for a frequency: hz / 44100 x 2^24, rounded.
int engine_sound_phase_step(float hz);
// Every slot with a bike and a voice, at volume (0 while muted).
void engine_sound_update_all(float volume);
// Mutes every engine voice while set (the editor view).
void engine_sound_set_muted(int muted);

// Pipe taps first..last from a pipe length (ft), spread and total gain.
void engine_sound_set_pipe(engine_sound_template *d, float length, float spread, float gain, int first, int last);
// The console's pipe: the same for a live slot, refused (0) for bad values.
int engine_sound_pipe(int slot, float length, float spread, float gain, int first, int last);

// Applies every statement of an open ".braap" stream to d; the name is for
// messages only.
void engine_sound_read_braap(engine_sound_template *d, file_stream *stream);
// The table of that name, loaded once; null when it cannot be read. Tables,
// their sample files and ".braap" files are read by data name only
// (file_open_data_name).
soundtable *engine_sound_load_table(const char *name);
// Opens the ".braap" file found from name (the class's default file when no
// name leads to one); the name opened goes to found. Null when none.
file_stream *engine_sound_open_file(const char *name, const char *engine_class, char *found, int size);
// The class's default ".braap" file, or null.
file_stream *engine_sound_default_file(const char *engine_class);
// The built-in descriptions: 0 four-stroke, 1 two-stroke, 2 50 cc.
const engine_sound_template *engine_sound_builtin(int which);
// Frees every loaded table and sample file (shutdown).
void engine_sound_free_tables();
