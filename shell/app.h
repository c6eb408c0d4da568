// app.h: the program-wide state of the game shell, start-up and shutdown.
#pragma once

#include <cstdint>

struct vren_window;
struct vren_audio;
struct app_loop_state;

extern vren_window *app_window;       // null until the window is open
extern vren_audio *app_audio_device;  // null: no sound
extern int app_quit;                  // the main loop ends when set
extern double app_clock;              // game seconds, advanced by each frame's step
extern int app_has_mmx;
extern int app_lineup[160];           // 0 empty, 1 human, 2 computer rider
extern int app_view;                  // a view_kind (shell/view.h)
extern int app_paused;
extern app_loop_state app_loop;      // the frame clock and its frame-time histogram

// The editor's part in the main loop; all null without an editor (the
// editor sets them before app_main runs).
struct app_editor_hooks {
    int (*key_event)(int code, int pressed);  // 1 when the editor took the event
    void (*frame_update)();                   // once per tick in view 2
    void (*draw)(int width, int height);      // the frame of view 2
    int (*view_active)();                     // 1 while the editor view shows
};
extern app_editor_hooks app_editor;
// 1 when the command line has --editor.
int app_editor_enabled();

// The installed tracks, sorted by long name (built at start-up).
int app_build_track_list();
int app_track_count();
const char *app_track_dir(int index);
const char *app_track_long_name_at(int index);
int app_build_demo_list();

// Chooses the "Track" setting at start-up: the track named by --track
// (wanted), else the saved one. A wanted track that is not installed is
// reported ("Track '<name>' not found", log and message ring) and the saved
// track stays chosen. 1 when wanted (or, without it, the saved track) is
// installed.
int app_select_track(const char *wanted);

// Closes audio and the window when they are open (the fatal paths use it).
void app_close_devices();

// The whole program: start-up, the main loop and shutdown. Returns the exit
// status.
int app_main(int argc, char **argv);
