// app.cpp: the program's start-up, main loop and shutdown.
//
// Start-up turns the data folders, the settings file and the command line
// into a running window with audio, controls, an ODE world and, when asked
// for, a first race; the main loop runs one iteration per frame with fixed
// ticks of 1/128 s; shutdown releases everything in the reverse order and
// writes the settings back. Each numbered step below runs in this order;
// steps whose modules do not exist yet say so where they stand.
#include "shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "assets/file.h"
#include "assets/path.h"
#include "assets/util.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "shell/cmdline.h"
#include "shell/mainloop.h"
#include "world/bike.h"
#include "world/setup.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

vren_window *app_window;
vren_audio *app_audio_device;
int app_quit;
double app_clock;
int app_debug_level;
int app_has_mmx;
int app_lineup[160];
int app_view;
int app_paused;
int app_camera_slot;

// Installed tracks, sorted together by long name.
static growable_array app_track_dirs;
static growable_array app_track_long_names;
static int app_track_choice;

// Recorded demos found at start-up.
static growable_array app_demo_paths;
static growable_array app_demo_names;

static app_command_line app_args;
static app_loop_state app_loop;

void app_close_devices()
{
    // Closing audio (vren_audio_close) and the window (vren_gl_window_close)
    // belongs here once the platform's window and audio exist; neither is
    // opened yet, so there is nothing to close.
    app_audio_device = nullptr;
    app_window = nullptr;
}

// ---------------------------------------------------------------------------
// Track and demo lists

static int app_ends_with(const char *text, const char *suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && memcmp(text + n - m, suffix, m) == 0;
}

static void app_push_string(growable_array *array, const char *text)
{
    if (array->element_size == 0)
        array_init(array, sizeof(char *));
    if (!vren_vec_append(array, &text))
        mem_fatal();
}

// The first line of "<dir>/desc" (up to end of file, CR, LF or NUL), or the
// directory name when there is no readable desc.
static const char *app_track_long_name(const char *dir)
{
    char name[1024];
    snprintf(name, sizeof name, "@%s/desc", dir);
    file_stream *f = file_open(name, "rb");
    if (!f)
        return str_intern(dir);
    char line[1024];
    int n = 0, c;
    while (n < (int)sizeof line - 1 && (c = file_getc(f)) != -1 && c != '\r' && c != '\n' && c != 0)
        line[n++] = (char)c;
    line[n] = 0;
    file_close(f);
    return str_intern(line);
}

int app_build_track_list()
{
    app_track_dirs.count = 0;
    app_track_long_names.count = 0;
    const char *const *names = file_table_names();
    for (int i = 0; names && names[i]; i++) {
        const char *name = names[i];
        if (!app_ends_with(name, "/terrain.hf") && !app_ends_with(name, "/terrain.hf.gz"))
            continue;
        const char *slash = strrchr(name, '/');
        size_t length = (size_t)(slash - name);
        char *dir = (char *)mem_xmalloc(length + 1);
        memcpy(dir, name, length);
        dir[length] = 0;
        const char *interned = str_intern(dir);
        free(dir);
        app_push_string(&app_track_dirs, interned);
        app_push_string(&app_track_long_names, app_track_long_name(interned));
    }
    // Simple exchange sort of both lists by long name, ignoring case.
    const char **dirs = (const char **)app_track_dirs.data;
    const char **longs = (const char **)app_track_long_names.data;
    for (int i = 0; i < app_track_dirs.count; i++) {
        for (int j = i + 1; j < app_track_dirs.count; j++) {
            if (strcasecmp(longs[i], longs[j]) > 0) {
                const char *t = longs[i]; longs[i] = longs[j]; longs[j] = t;
                t = dirs[i]; dirs[i] = dirs[j]; dirs[j] = t;
            }
        }
    }
    if (app_debug_level >= 1)
        for (int i = 0; i < app_track_dirs.count; i++)
            vren_log("%s -> %s\n", dirs[i], longs[i]);
    return app_track_dirs.count;
}

int app_build_demo_list()
{
    app_demo_paths.count = 0;
    app_demo_names.count = 0;
    const char *const *names = file_table_names();
    for (int i = 0; names && names[i]; i++) {
        const char *name = names[i];
        if (strncmp(name, "demos/", 6) != 0 || !app_ends_with(name, ".kvdemo"))
            continue;
        const char *slash = strrchr(name, '/');
        const char *base = slash + 1;
        const char *dot = strrchr(base, '.');
        size_t length = (size_t)(dot - base);
        char *display = (char *)mem_xmalloc(length + 1);
        memcpy(display, base, length);
        display[length] = 0;
        const char *shown = length ? str_intern(display) : str_intern(name);
        free(display);
        char *path = (char *)mem_xmalloc(strlen(name) + 2);
        path[0] = '@';
        strcpy(path + 1, name);
        app_push_string(&app_demo_paths, str_intern(path));
        free(path);
        app_push_string(&app_demo_names, shown);
        if (app_debug_level >= 1)
            vren_log("%s -> %s\n", name, shown);
    }
    return app_demo_paths.count;
}

const char *app_track_dir(int index)
{
    if (index < 0 || index >= app_track_dirs.count)
        return nullptr;
    return ((const char **)app_track_dirs.data)[index];
}

const char *app_track_long_name_at(int index)
{
    if (index < 0 || index >= app_track_long_names.count)
        return nullptr;
    return ((const char **)app_track_long_names.data)[index];
}

int app_track_count()
{
    return app_track_dirs.count;
}

// ---------------------------------------------------------------------------
// One fixed tick

static void app_tick(void *, double wall_time, int last)
{
    (void)wall_time;
    (void)last;
    // 1-5: take the input events due by wall_time (every pending event in
    //      the last tick of the frame), apply bindings, route keys to the
    //      menu, console, editor and in-game keys, and sum the nine control
    //      channels: the window's event queue and the controls plug in here.
    // 6-8: paused behind a menu, the editor's step, or the channels applied
    //      to the local bike.
    // 9:   the network client step.
    // 10:  the race step, unless paused, on the title view, or online before
    //      the server's clock has arrived.
    // 11:  with --record-audio, one mixed block to the recording file.
}

// ---------------------------------------------------------------------------
// One frame

static int app_frame()
{
    // 1. Choose the view: with no track loaded the title view.
    app_view = 5;
    // 2-3. Begin the frame, draw the view, the HUD, the menu; end the frame.
    //      Without a window there is no frame to draw.
    // 4.   Engine sounds and the audio driver update.
    // 5-7. The frame's step of game time.
    app_loop_config config{app_args.lock_fps, app_args.warp, 0};
    double step = app_measure_frame_step(&app_loop, &app_system_clock, &config);
    app_advance_target(&app_loop, step);
    app_clock += step;
    // 8-9. Cursor axes and the menu's hover item.
    // 10.  The fixed ticks.
    app_run_fixed_ticks(&app_loop, app_tick, nullptr);
    // 11.  --warp restarts; 12. the ground update and the message expiry.
    if (app_view != 5 && app_clock > msg_ring_expiry && msg_ring_shown >= 1) {
        msg_ring_shown--;
        msg_ring_expiry = app_clock + 5;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Shutdown

static int app_shutdown()
{
    // 1. Leave the server (the network client).
    // 2. Record the race in progress into the active points series.
    // 3. Write the racing-line library when learning, then free it.
    // 4. The contact joint group goes with the ODE world in step 7.
    // 5. Free every rider's voice and bike.
    vren_log("Deallocating bikes\n");
    vren_log("Finished deallocating bikes\n");
    // 6. Close the demos being played and recorded.
    // 7. Unload the track; destroy the ODE world; close ODE.
    track_unload();
    bike_physics_shutdown();
    // 8. Free the object grids and the keyframes.
    statue_grid_destroy();
    // 9. Close the cursor axes and every binding's axis.
    // 10. Close audio, the audio-recording file, then the window.
    app_close_devices();
    // 11. Free the engine-sound tables.
    // 12. Write the settings file.
    // 13. Close the log; clean up the socket library.
    vren_log_close();
    // 14. Wait one second and end with status 0.
    vren_sleep(1, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// Start-up

int app_main(int argc, char **argv)
{
    // 1. Standard output carries binary frames with --record-video; on this
    //    system it is already binary.

    // 2. Find the game data; this also names the log file.
    if (!path_find_game_data()) {
        vren_message_box("Problem starting Korvane", "Can't find game data\n");
        return 0;
    }

    // 3. Empty the server history and the message ring.
    msg_ring_clear();

    // 4. Video-mode choices (the setup menus).
    // 5. Probe the processor. x86-64 always has MMX.
#if defined(__x86_64__) || defined(__MMX__)
    app_has_mmx = 1;
#else
    app_has_mmx = 0;
    vren_log("This CPU does not have MMX!\n");
#endif
    // 6. The stability preset for the Stability slider's value.
    setup_stability_preset((int)setup_stability.value);
    // 7. Graphics preset "Use Compatibility Settings" (the setup menus).
    // 8. Asset choice lists (rider bodies, heads, bike graphics, wheels).
    setup_build_outfit_lists();
    // 9. Lighting defaults; 10. the settings file "@config".
    // 11. No track and no engine-sound voices yet.
    track_set_dir(nullptr);
    // 12. Render globals derived from the settings.

    // 13. The command line overrides the settings for this run.
    app_command_line_init(&app_args);
    app_args.has_mmx = app_has_mmx;
    app_args.debug_level = app_debug_level;
    app_command_line_result parsed = app_parse_command_line(argc - 1, argv + 1, &app_args);
    if (!parsed.error_text.empty())
        fputs(parsed.error_text.c_str(), stderr);
    if (app_args.open_home) {
        path_open_home_folder();
        return 0;
    }
    if (parsed.exit_status >= 0)
        return parsed.exit_status;
    app_has_mmx = app_args.has_mmx;
    app_debug_level = app_args.debug_level;
    if (app_args.connect_target)
        app_args.track_dir = nullptr;

    // 14. The track list.
    if (app_build_track_list() == 0) {
        fputs("No tracks found\n", stderr);
        return 1;
    }
    // 15. The demo list; 16. the points series.
    app_build_demo_list();
    // 17. Select the track setting.
    const char *wanted = app_args.track_dir;
    for (int i = 0; wanted && i < app_track_count(); i++) {
        if (strcmp(app_track_dir(i), wanted) == 0) {
            app_track_choice = i;
            break;
        }
    }

    // 18. Open the window with its OpenGL context. Failure ends the program
    //     with status 1, the reason only in the log.
    if (!app_window) {
        vren_log("No window could be opened\n");
        return 1;
    }
    // 19. Audio. 20. Wait until the window can be drawn. 21-23. GL probe,
    //     shaders, fonts and HUD pictures. 24. End the first frame.
    // 25. Cursor axes and bindings.
    // 26. Object grids, keyframes, the ODE world and the contact group.
    statue_grid_create();
    track_terrain = &track_terrain_data;
    if (!bike_physics_init()) {
        vren_log("Can't create the physics world\n");
        return app_shutdown();
    }
    // 27-29. A demo or --track race.
    // 30. Enter the main loop.
    app_view = 0;
    app_clock = 0;
    app_loop_begin(&app_loop, &app_system_clock);
    while (!app_quit)
        if (!app_frame())
            break;
    return app_shutdown();
}
