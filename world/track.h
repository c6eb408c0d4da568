// track.h: loading and unloading the current track (terrain, objects, timing
// gates, lighting) and the track digest.
#pragma once

#include <cstdint>

extern const char *track_dir;       // directory of the current track; set by the caller of track_load
extern const char *track_long_name; // display name of the track
extern uint8_t track_digest[20];    // RIPEMD-160 over the files that decide how the track rides
extern unsigned int hud_map_texture; // texture_id of the track's "map.png", 0 = none

// The installed tracks as the "Track" setting lists them (directory names
// and their long names, count entries), set by the shell; the track load
// takes the long name from here.
extern const char *const *track_choice_dirs;
extern const char *const *track_choice_names;
extern int track_choice_count;

// The "Terrain Rendering Method" setting's choice (0 Software, 1
// Hardware/Copy, 2 Hardware/Direct, 3 Shaders/Copy, 4 Shaders/Direct), set by
// the shell; it picks the ground texture method of the terrain load.
extern int track_ground_choice;

// What the drawing side does at fixed points of a track load and unload
// (the loading picture, the lighting file, the flares) goes through the
// door, assets/present.h.

// The editor's part: opened once the track's objects are loaded, closing
// first thing at the unload. Null without an editor.
struct track_editor_hooks {
    void (*opened)();
    void (*closing)();
};
extern track_editor_hooks track_editor;

// Loads the track named by track_dir in the fixed order; 1 on success, 0 when
// the terrain cannot be loaded (track_dir and track_long_name are then null).
int track_load();

// Removes what an editor save of the current track that was cut short (a
// kill, a crash) left in the track's folder in the home folder: the staged
// "<name>.new" files and the "<name>.tmp" temporaries, each logged. The
// track load and the editor's save call it first. Returns the files removed.
int track_remove_stale_saves();

// Frees everything track_load made, in reverse. Safe to call when no track
// is loaded.
void track_unload();

// Sets track_dir to an interned copy of dir (null clears it); the names live
// for the whole run, so track_dir and track_long_name never dangle.
void track_set_dir(const char *dir);

// The data name "@" + track_dir + "/" + file as a new heap string (free()).
char *track_file_path(const char *file);

// A name read from one of the track's object files, as an interned data name:
// a name without a leading '@' gets one, so object files never name paths of
// the operating system; texture names may keep a leading '!' (full detail) in
// front of the '@'. Names that try to leave the data folders ("..", '\\', ':',
// '/' right after '@') and empty names are refused with a warning: null.
const char *track_data_name(const char *name, int texture);

// Ground height and ground-aligned frame for the track objects; on a track
// without terrain (nothing loaded) the ground is flat at height 0.
float track_ground_height(float x, float z);
void track_ground_frame(float out[9], float x, float z, float angle);
// The side length of the ground in feet (0 without terrain).
float track_ground_extent();
