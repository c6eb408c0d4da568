// demo.h: recording races into demo files, playing them back, seeking
// during playback, and the time trial's lap and ghost files.
//
// A recording writes one packed frame per recorded rider per tick; the
// race start writes the first tick, the race step every later one. A
// playback drives every slot whose controller is CONTROLLER_FRAMES from the
// recorded frames, in slot order, through the same race step as a live
// race. The layout of the file is written out at the top of demo.cpp.
#pragma once

#include <cstdint>

struct bike;
struct file_stream;

enum {
    DEMO_MAX_RIDERS = 160,  // a header naming more riders is refused
    DEMO_LINE_MAX = 1024,   // header lines hold at most 1023 characters
    DEMO_NUMBER_CHARS = 3,  // a recorded race number keeps 3 characters
    DEMO_NAME_MAX = 200,    // a name given to the recording
};

// The file to play: set by the command line or the Playback page; null
// plays the default ("fastlap.kvdemo" of the track in a time trial, else
// "@demos/default.kvdemo").
extern const char *demo_play_path;

// The demo being played, from its header (valid while demo_playing()).
extern int demo_play_version;          // 4 or 5
extern int demo_play_riders;           // recorded riders R, 0..160
extern long long demo_play_data_offset; // first byte of the frames
extern const char *demo_play_track;    // interned track folder
// Per recorded rider, in header order: interned names, null when none.
extern const char *demo_rider_bike[DEMO_MAX_RIDERS];
extern const char *demo_rider_texture[DEMO_MAX_RIDERS]; // riding gear
extern const char *demo_bike_texture[DEMO_MAX_RIDERS];
extern const char *demo_wheel_texture[DEMO_MAX_RIDERS];
extern const char *demo_head_texture[DEMO_MAX_RIDERS];
extern char demo_rider_number[DEMO_MAX_RIDERS][DEMO_NUMBER_CHARS + 1];

// --accurate-skip: a skip forward runs the race step instead of seeking.
extern int demo_accurate_skip;
// The roost frequency setting an accurate skip turns off while it runs
// and restores afterwards; null when there is none.
extern int *demo_roost_frequency;

// The engine-sound volume factor of each slot as playback set it: 1 while
// the slot's frames are read, 0 once a frame could not be read. The engine
// sound is told every change (present.demo_volume), and of every ghost bike
// the time trial creates (present.ghost_created).
extern float demo_slot_volume[160];

int demo_recording();
int demo_playing();

// Creates the recording file and writes its header for the riders that
// exist now. 0 (and no recording) when the file cannot be created.
int demo_record_open();
// Closes the recording; a name given by demo_set_name then renames
// "@demos/default.kvdemo" to it (unless a demo of that name exists).
void demo_record_close();
// Offline: one tick of the recording, the frame of every recorded slot.
void demo_record_frame();
// Online: with race_tick >= 127 the frames of tick race_tick - 127 from
// the frame history; a slot other than own_slot whose newest state
// (rider_tick[slot]) is 1 s old or more gets its position and engine
// bytes zeroed.
void demo_record_frame_online(int own_slot, const int *rider_tick);
// One tick of recording as the race step does it (offline or online).
void demo_record_step();

// Opens the demo to play and reads its header; 1 on success, 0 on any
// error (the file is then closed and nothing is set, with a message).
int demo_play_open();
void demo_play_close();
// One tick of playback: the next frame of every replayed slot.
void demo_play_frame();
// The bike names of recorded rider k for the race start (k < riders).
int demo_rider(int k, const char **bike, const char **rider_texture, const char **head_texture,
               const char **bike_texture, const char **wheel_texture, const char **number);

// Skip (seconds > 0) or Rewind during playback.
void demo_seek_relative(double seconds);

// The name the recording is renamed to when it closes: a plain file name
// (letters, digits, ' ', '-', '_', '.', no leading '.'), ".kvdemo" added
// when missing. 0 for any other name, which leaves the name unset.
int demo_set_name(const char *name);
// The name set, "" when none.
const char *demo_save_name();

// One recorded rider's names for the header writer (null: empty text).
struct demo_header_rider {
    const char *bike, *rider_texture, *bike_texture, *wheel_texture, *head_texture, *number;
};
// Writes the header; 1 when every write succeeded.
int demo_write_header(file_stream *f, int riders, int duration, int laps, int drop_tick, const char *track,
                      const demo_header_rider *list);

// Time trial: a ghost bike in slot i + 1 for every recorded rider i of
// the demo being played, driven by frames, its bodies disabled, its gate
// count set.
void demo_create_ghosts(int gate_count);

// Time trial: replaces the track's "fastlap.kvdemo" by its "lastlap.kvdemo"
// in one step (a temporary file renamed over it); 1 when replaced. The old
// fast lap stays whole when the last lap cannot be read.
int demo_keep_last_lap();
