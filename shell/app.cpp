// app.cpp: the program's start-up, main loop and shutdown.
//
// Start-up turns the data folders, the settings file and the command line
// into a running window with audio, controls, an ODE world and, when asked
// for, a first race; the main loop runs one iteration per frame with fixed
// ticks of 1/128 s; shutdown releases everything in the reverse order and
// writes the settings back. Each numbered step below runs in this order.
//
// Sections: the settings that the renderer and the asset managers read as
// plain values; track and demo lists; one fixed tick; one frame; shutdown;
// what the network client asks the shell; start-up.
#include "shell/app.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "assets/file.h"
#include "assets/mem.h"
#include "assets/model.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/sort.h"
#include "assets/str.h"
#include "assets/texture.h"
#include "platform/array.h"
#include "platform/audio.h"
#include "platform/event.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "platform/message_box.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "platform/udp.h"
#include "race/demo.h"
#include "race/lines.h"
#include "race/net.h"
#include "race/race.h"
#include "race/series.h"
#include "race/standings.h"
#include "render/glcaps.h"
#include "render/engine_sound.h"
#include "render/ground.h"
#include "render/lighting.h"
#include "render/model_draw.h"
#include "render/scene.h"
#include "render/shader.h"
#include "render/sky.h"
#include "render/texture_upload.h"
#include "shell/cmdline.h"
#include "shell/config.h"
#include "shell/controls.h"
#include "shell/font.h"
#include "shell/hud.h"
#include "shell/ingame.h"
#include "shell/mainloop.h"
#include "shell/menu.h"
#include "shell/menu_series.h"
#include "shell/multiplayer.h"
#include "shell/setup_menu.h"
#include "shell/startclock.h"
#include "shell/view.h"
#include "shell/warp.h"
#include "shell/widget.h"
#include "world/bike.h"
#include "world/roost.h"
#include "world/setup.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

vren_window *app_window;
vren_audio *app_audio_device;
int app_quit;
double app_clock;
int app_has_mmx;
int app_lineup[160];
int app_view;
app_editor_hooks app_editor;
int app_paused;

// Installed tracks, sorted together by long name.
static growable_array app_track_dirs;
static growable_array app_track_long_names;

// Recorded demos found at start-up.
static growable_array app_demo_paths;
static growable_array app_demo_names;

static app_command_line app_args;

int app_editor_enabled()
{
    return app_args.editor_enabled;
}
app_loop_state app_loop;

// With --record-audio: the file the mixed audio goes to, 2 x 690 bytes a tick.
static FILE *app_audio_record_file;
enum { APP_AUDIO_RECORD_RATE = 88320, APP_AUDIO_BLOCK = 690 };


// The twelve controls with their current values, and the cursor axes.
static input_map_entry app_controls[INPUT_MAP_COUNT + 1];
static vren_axis *app_cursor_axis_x, *app_cursor_axis_y;
static float app_channels[INPUT_CHANNEL_COUNT];
static int app_drag;

// The HUD pictures and the title picture (generation 0: never freed).
static texture_id app_tach_texture, app_shifter_texture, app_pitboard_texture, app_title_texture;

// Sleeps with the window's messages pumped, so input keeps its own times.
static void app_clock_sleep(void *, double seconds)
{
    if (seconds <= 0)
        return;
    int64_t whole = (int64_t)seconds;
    int micro = (int)((seconds - (double)whole) * 1e6);
    if (app_window)
        vren_sleep_pumping(app_window, whole, micro);
    else
        vren_sleep(whole, micro);
}

static double app_clock_now(void *)
{
    return vren_time_seconds();
}

static const app_clock_source app_clock_pumped = {app_clock_now, app_clock_sleep, nullptr};

void app_close_devices()
{
    // Audio first, then the window; closing is safe from inside a frame.
    if (app_audio_device) {
        vren_audio_close(app_audio_device);
        app_audio_device = nullptr;
        engine_sound_device = nullptr;
    }
    if (app_window) {
        vren_gl_window_close(app_window);
        app_window = nullptr;
    }
}

// The fatal exit: audio and the window close first, then the box shows why.
static void app_fatal(const char *text)
{
    app_close_devices();
    vren_message_box("Error", "%s", text);
}

// ---------------------------------------------------------------------------
// Settings that the renderer and the asset managers read as plain values

// Start-up step 12: the render globals derived from the settings.
static void app_derive_render_settings()
{
    ground_lod_detail = config_ground_detail.value > 0 ? (float)(0.125 / config_ground_detail.value) : 0.125f;
    ground_finest_level = (int)maths_clamp(10 - config_ground_texture_detail.value, 0, 10);
    ground_texture_size = 32 << config_ground_texture_dim.value;
    double t = maths_clamp(100 - config_model_detail.value, 0, 100) * 0.02;
    model_lod_scale = (float)(t <= 1 ? t : t * t * t);
    model_lod_bias = (float)(50 - 50 * maths_clamp((config_model_detail.value - 10) * 0.05, 0, 1));
    texture_detail = (int)maths_clamp(10 - config_model_texture_detail.value, 0, 10);
    texture_compress_mode = config_texture_compress.value;
    model_reflections = config_reflections.value;
}

// A loading step of the race start or the track load: the loading picture
// with the step's text (which it logs), in a frame of its own; with nothing
// to draw on, the text is only logged.
static void app_loading_step(const char *text)
{
    vren_frame *frame = app_window ? vren_begin_frame(app_window) : nullptr;
    if (!frame) {
        vren_log("%s\n", text);
        return;
    }
    glViewport(0, 0, frame->width, frame->height);
    render_set_projection(frame->width, frame->height, (float)config_fov.value);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    view_loading_screen(text);
    vren_end_frame(app_window);
}

// The command line starts from those values and overrides them.
static void app_render_settings_to_command_line(app_command_line *line)
{
    line->ground_lod_detail = ground_lod_detail;
    line->ground_finest_level = ground_finest_level;
    line->texture_detail = texture_detail;
    line->model_lod_scale = model_lod_scale;
    line->model_lod_bias = model_lod_bias;
    line->roost_frequency = (int)config_roost_density.value;
}

static void app_render_settings_from_command_line(const app_command_line *line)
{
    ground_lod_detail = (float)line->ground_lod_detail;
    ground_finest_level = line->ground_finest_level;
    texture_detail = line->texture_detail;
    model_lod_scale = (float)line->model_lod_scale;
    model_lod_bias = (float)line->model_lod_bias;
    render_no_vertex_arrays = line->render_no_vertex_arrays;
    roost_frequency = line->roost_frequency;
    rut_erode_rate = line->rut_erode_rate;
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

struct app_track_pair {
    const char *long_name;
    const char *dir;
    int order; // place in the data-name list
};

static int app_track_pair_compare(const void *a, const void *b)
{
    const app_track_pair *x = (const app_track_pair *)a, *y = (const app_track_pair *)b;
    int c = strcasecmp(x->long_name, y->long_name);
    if (c != 0)
        return c;
    return x->order - y->order;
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
    // Both lists sorted together by long name, ignoring case; equal long
    // names keep the order of their directories. A heap sort of pairs, so
    // that an archive of many thousand tracks does not stall the start.
    int count = app_track_dirs.count;
    const char **dirs = (const char **)app_track_dirs.data;
    const char **longs = (const char **)app_track_long_names.data;
    app_track_pair *pairs = (app_track_pair *)mem_xmalloc(sizeof(app_track_pair) * (count ? count : 1));
    for (int i = 0; i < count; i++)
        pairs[i] = {longs[i], dirs[i], i};
    sort_heap(pairs, count, sizeof(app_track_pair), app_track_pair_compare);
    for (int i = 0; i < count; i++) {
        longs[i] = pairs[i].long_name;
        dirs[i] = pairs[i].dir;
    }
    free(pairs);
    if (app_debug_level >= 1)
        for (int i = 0; i < app_track_dirs.count; i++)
            vren_log("%s -> %s\n", dirs[i], longs[i]);
    return app_track_dirs.count;
}

int app_select_track(const char *wanted)
{
    if (!wanted)
        return config_select_track(config_track_dir);
    if (config_select_track(wanted))
        return 1;
    // Said in the log and on screen; the saved track stays chosen.
    char line[MSG_RING_WIDTH];
    snprintf(line, sizeof line, "Track '%s' not found", wanted);
    msg_print(line);
    config_select_track(config_track_dir);
    return 0;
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
    // 1. The tick's wall time, for the event queue.
    int64_t seconds = (int64_t)floor(wall_time);
    int micro = (int)((wall_time - (double)seconds) * 1e6);

    // 2. The channel sums start from zero; remember the tick's menu page.
    for (float &channel : app_channels)
        channel = 0;
    menu_tick_begin();

    // 3. The events due by this tick; the last tick of a frame takes every
    //    pending event.
    vren_code code;
    int pressed;
    while (app_window && (last ? vren_next_event(app_window, &code, &pressed)
                               : vren_next_event_until(app_window, &code, &pressed, seconds, micro))) {
        menu_tick_note_page();
        controls_key_event(app_controls, code, pressed);
        if (code == app_key_cursor_left)
            app_drag = pressed;
        if (controls_assignment_event(code, pressed))
            continue;
        // Esc opens or closes the menu; an open menu takes every press.
        if (menu_tick_route(code, pressed))
            continue;
        // With no menu, outside the editor view, the Chat key opens the
        // console line.
        if (pressed && app_view != VIEW_EDITOR && input_binding_chat.key_code != 0 && code == input_binding_chat.key_code) {
            menu_open(MENU_CONSOLE);
            continue;
        }
        // In the title view the event goes no further; in the editor view
        // the editor sees it first.
        if (app_view == VIEW_TITLE)
            continue;
        if (app_view == VIEW_EDITOR && app_editor.key_event && app_editor.key_event((int)code, pressed))
            continue;
        // In-game keys: Pause, Step, Tab, Rewind, Skip, Previous and Next
        // Bike, Screenshot.
        ingame_key_event(code, pressed, net_connect_target, app_args.editor_enabled);
    }

    // 4-5. Watched axes while a binding is assigned; the channel sums.
    if (app_assign_binding)
        controls_assignment_poll();
    controls_channels(app_controls, app_channels);

    // 6. Offline, a menu open while the camera is on the local rider pauses
    //    the game behind it.
    int camera_local = app_camera_slot >= 0 && app_camera_slot < RACE_SLOTS &&
                       race_slot_controller[app_camera_slot] == CONTROLLER_LOCAL;
    if (menu_page != MENU_NONE && camera_local && !net_connect_target)
        return;
    // 7. In the editor view the editor's step runs instead; online the
    //    race goes on behind it.
    int editor_step = app_view == VIEW_EDITOR && app_editor.frame_update;
    if (editor_step) {
        app_editor.frame_update();
        if (!net_connect_target)
            return;
        app_paused = 0;
    }
    // 8. The channels drive the local rider's bike.
    //    On another rider they steer the camera of views 3 and 4.
    if (!editor_step && menu_page == MENU_NONE && app_view != VIEW_TITLE) {
        if (camera_local) {
            if (race_time_trial && app_channels[INPUT_CHANNEL_BACK_UP] > 0.5f &&
                config_time_trial_abort.value == 1)
                race_time_trial_restart();
            if (bike *b = race_slot_bike[app_camera_slot])
                controls_apply_to_bike(b, app_channels);
        } else {
            view_steer_camera(app_view, app_channels, app_camera_slot, app_paused);
        }
    }
    //    While connecting nothing pauses.
    if (net_connect_target)
        app_paused = 0;
    // 9. The network client step. With no track loaded the title view shows;
    //    a connection that ended then leaves the player on the Multiplayer
    //    page, not on the bare title picture.
    static char tried[CONFIG_SERVER_NAME_MAX + 1];
    int connecting = net_connect_target != nullptr;
    if (connecting)
        snprintf(tried, sizeof tried, "%s", strlen(net_connect_target) < sizeof tried ? net_connect_target : "");
    net_rider_info_held = menu_page == MENU_BIKE_SETUP || menu_page == MENU_CHOOSER;
    net_step();
    if (connecting && !net_connect_target && !track_dir)
        multiplayer_connection_ended(tried);
    if (!track_dir)
        app_view = VIEW_TITLE;
    // 10. The race step, unless paused, on the title view, or online before
    //     the server's clock has come.
    if (!app_paused && app_view != VIEW_TITLE && !(net_online() && net_server_tick < 1))
        race_step();
    // 11. With --record-audio, one mixed block to the recording file.
    if (app_args.record_audio && app_audio_device)
        if (const uint8_t *block = vren_audio_read_block(app_audio_device))
            if (app_audio_record_file)
                fwrite(block, 1, 2 * APP_AUDIO_BLOCK, app_audio_record_file);
}

// ---------------------------------------------------------------------------
// One frame

// With --record-video: the drawn frame as a binary PPM on standard output,
// rows from the bottom one up (the order GL reads them in). A frame whose
// buffer cannot be had is skipped.
static void app_record_video_frame(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    size_t bytes = (size_t)width * (size_t)height * 3;
    unsigned char *pixels = (unsigned char *)malloc(bytes);
    if (!pixels)
        return;
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    printf("P6\n%d %d\n255\n", width, height);
    fwrite(pixels, 1, bytes, stdout);
    fflush(stdout);
    free(pixels);
}

// 1 when the camera follows the local rider.
static int app_camera_local()
{
    return app_camera_slot >= 0 && app_camera_slot < RACE_SLOTS &&
           race_slot_controller[app_camera_slot] == CONTROLLER_LOCAL;
}

// What the HUD and the renderer show of the network client.
static int app_rider_off_course[RACE_SLOTS];

static void app_fill_net_views()
{
    int online = net_online();
    hud_net = {online, net_client_slot, net_rider_ping, net_rider_name, net_server_tick};
    if (online)
        for (int s = 0; s < RACE_SLOTS; s++)
            app_rider_off_course[s] = race_slot_bike[s] ? race_rider_off_course(race_slot_bike[s]) : 0;
    render_remote = {online, online ? net_client_slot : RENDER_NO_SLOT, online ? net_rider_tick : nullptr,
                     online ? app_rider_off_course : nullptr};
}

static int app_frame()
{
    // 1. Choose the view: the local rider is seen in first person or from
    //    the chase camera, a slot without a bike from the free camera, and
    //    with no track loaded the title view shows.
    int camera_ok = app_camera_slot >= 0 && app_camera_slot < RACE_SLOTS;
    if (track_dir && app_view == VIEW_TITLE)
        app_view = VIEW_FIRST_PERSON;
    if (camera_ok && race_slot_controller[app_camera_slot] == CONTROLLER_LOCAL && app_view != VIEW_EDITOR &&
        app_view != VIEW_FIRST_PERSON && app_view != VIEW_CHASE)
        app_view = VIEW_FIRST_PERSON;
    if (!camera_ok || !race_slot_bike[app_camera_slot])
        app_view = VIEW_FREE;
    if (!track_dir)
        app_view = VIEW_TITLE;

    // 2-3. Begin the frame, draw the view, the HUD and the menu, end the
    //      frame. No frame (minimised): nothing is drawn or swapped.
    config_fill_views();
    app_fill_net_views();
    if (vren_frame *frame = vren_begin_frame(app_window)) {
        if (app_video_mode_active == 1) {
            config_xres = frame->width;
            config_yres = frame->height;
        }
        glViewport(0, 0, frame->width, frame->height);
        render_set_projection(frame->width, frame->height, (float)config_fov.value);
        // The view: first person, chase or orbit, free or keyframe camera,
        // or the title picture; the editor draws view 2.
        if (app_view == VIEW_EDITOR && app_editor.draw)
            app_editor.draw(frame->width, frame->height);
        else if (!view_draw(app_view, app_camera_slot))
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The rider HUD in first person and chase views, the overlays in
        // every view.
        if (!app_args.hidden_hud) {
            if (app_view == VIEW_FIRST_PERSON || app_view == VIEW_CHASE)
                hud_draw_rider(app_camera_slot);
            hud_draw_overlays(app_camera_slot);
        }
        if (app_args.record_video && !app_paused && app_view != VIEW_TITLE)
            app_record_video_frame(frame->width, frame->height);
        // "Paused", one row below the top of a 30-row screen layout.
        if (app_paused && !app_args.hidden_pause && widget_view_half_height > 0) {
            widget_begin_screen(30);
            glTranslatef(0, -1, 0);
            float width = 30 * widget_view_half_width / widget_view_half_height;
            text_draw_centred_shadowed(1, 1, 1, 1, 0, width, "Paused");
            widget_end();
        }
        // Online without a race slot the rider only warms up.
        if (app_camera_local() && net_online() && net_race_slot == RACE_NO_SLOT && widget_view_half_height > 0) {
            widget_begin_screen(30);
            glTranslatef(0, -28, 0);
            float width = 30 * widget_view_half_width / widget_view_half_height;
            text_draw_centred_shadowed(1, 1, 1, 1, 0, width, "Warmup mode - collisions disabled");
            widget_end();
        }
        menu_draw_page();
        if (app_args.glfinish)
            glFinish();
        if (!vren_end_frame(app_window))
            return 0;
        startclock_frame_drawn(menu_page != MENU_NONE, app_view != VIEW_TITLE);
    }
    // 4.   Engine sounds, then the audio driver update. Silent while paused
    //      or in the editor view; a menu silences the local rider and
    //      leaves a watched race at a quarter.
    if (app_audio_device) {
        float factor = 1;
        if (app_paused || app_view == VIEW_EDITOR)
            factor = 0;
        else if (menu_page != MENU_NONE)
            factor = camera_ok && race_slot_controller[app_camera_slot] == CONTROLLER_LOCAL ? 0 : 0.25f;
        engine_sound_update_all(factor * (float)config_volume.value * 0.1f);
        vren_audio_update(app_audio_device);
    }

    // 5-7. The frame's step of game time.
    app_loop_config config{app_args.lock_fps, app_args.warp, net_online()};
    double step = app_measure_frame_step(&app_loop, &app_clock_pumped, &config);
    // 6.   Online the step is scaled toward the server's clock.
    if (net_online())
        step *= app_online_step_factor(net_server_tick, race_tick, race_gate_drop_tick);
    app_advance_target(&app_loop, step);
    app_clock += step;

    // 8-9. Cursor axes and the menu's hover item.
    int previous_x = app_cursor_x, previous_y = app_cursor_y;
    app_cursor_x = app_cursor_axis_x ? vren_axis_read(app_cursor_axis_x) : 0;
    app_cursor_y = app_cursor_axis_y ? vren_axis_read(app_cursor_axis_y) : 0;
    // The hover looks at the pointer in every frame, so that only motion
    // while a page is shown moves the focus.
    if (!app_drag)
        menu_hover_item();
    else if (menu_page != MENU_NONE && (app_cursor_x != previous_x || app_cursor_y != previous_y))
        menu_dispatch_key(widget_drag_code, menu_page);
    // 9. Key presses count again from this frame on.
    menu_page_changed = 0;
    // 10.  The fixed ticks.
    app_run_fixed_ticks(&app_loop, app_tick, nullptr);
    // 11.  With --warp a finished race starts again, the lineup rotated.
    if (app_args.warp && app_view != VIEW_TITLE)
        warp_restart_when_done(app_lineup);
    // 12.  The ground update and the expiry of the newest message line.
    if (app_view == VIEW_TITLE)
        return 1;
    if (track_dir)
        ground_update_step(track_terrain);
    if (app_clock > msg_ring_expiry && msg_ring_shown >= 1) {
        msg_ring_shown--;
        msg_ring_expiry = app_clock + 5;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Shutdown

static int app_shutdown()
{
    // 1. Leave the server.
    net_leave();
    // 2. The series race in progress is recorded.
    series_record_result();
    // 3. Write the racing-line library when learning, then free it.
    if (lines_loaded_skill >= 0 && lines_loaded_skill < 3)
        lines_write_library(lines_file_names[lines_loaded_skill]);
    lines_clear_library();
    // 5. Free every rider's voice and bike.
    vren_log("Deallocating bikes\n");
    race_free_bikes();
    vren_log("Finished deallocating bikes\n");
    // 6. Close the demos being played and recorded.
    demo_play_close();
    demo_record_close();
    // 7. Unload the track; destroy the ODE world; close ODE.
    race_unload_track();
    bike_physics_shutdown();
    // 8. Free the object grids and the keyframes.
    statue_grid_destroy();
    keycam_clear_keyframes();
    // 9. Close the cursor axes and every binding's axis.
    vren_axis_close(app_cursor_axis_x);
    vren_axis_close(app_cursor_axis_y);
    app_cursor_axis_x = app_cursor_axis_y = nullptr;
    controls_close_axes();
    // 10. Close audio, the audio-recording file, then the window.
    if (app_audio_device) {
        vren_audio_close(app_audio_device);
        app_audio_device = nullptr;
        engine_sound_device = nullptr;
    }
    if (app_audio_record_file) {
        fclose(app_audio_record_file);
        app_audio_record_file = nullptr;
    }
    app_close_devices();
    // 11. Free the engine-sound tables.
    engine_sound_free_tables();
    // 12. Write the settings file.
    config_write();
    // 13. Close the log; clean up the socket library.
    vren_log_close();
    udp_cleanup();
    // 14. Wait one second and end with status 0.
    vren_sleep(1, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// What the network client asks the shell

static double app_net_clock()
{
    return app_clock;
}

// The installed track folder of exactly that name.
static const char *app_installed_track(const char *name)
{
    for (int i = 0; i < app_track_dirs.count; i++)
        if (strcmp(((const char **)app_track_dirs.data)[i], name) == 0)
            return ((const char **)app_track_dirs.data)[i];
    return nullptr;
}

static int app_record_demo_setting()
{
    return config_record.value == 1;
}

static int app_arcade_setting()
{
    return setup_arcade.value == 1;
}

// The race slot while online (160 warming up), 0 offline.

// ---------------------------------------------------------------------------
// Start-up

// New Race from the menu: the wait until the race's first frame is logged.
static int app_menu_race_start(const int *lineup, int playback, int record, int time_limit_ticks, int laps,
                               int skill, const char *demo)
{
    startclock_new_race();
    return race_start(lineup, playback, record, time_limit_ticks, laps, skill, demo);
}

// Start-up, step by step. Each step that can fail says so; app_main
// returns what the step asks for.

// The door between the simulation and what shows it (assets/present.h),
// filled here and nowhere else: the renderer's and the engine sound's
// slots by their own attach functions, the shell's here.
static void app_fill_present()
{
    present = present_imports{};
    render_attach_world();   // ground, lighting file, flares
    texture_upload_attach(); // textures (they wait for a current context)
    model_draw_attach();     // display lists (the same)
    engine_sound_attach();   // a voice per slot, demo volumes, ghosts
    present.text_raster = font_plate_raster;
    present.loading = app_loading_step;
    present.clock = app_net_clock;
    present.track_setting = config_chosen_track_dir;
    present.track_installed = app_installed_track;
    present.record_demo_setting = app_record_demo_setting;
    present.arcade_setting = app_arcade_setting;
}

static void app_start_attach()
{
    // 1. The start-up clock, the door, and the hooks the lower layers call
    //    back through.
    startclock_launch();
    app_fill_present();
    vren_fatal_hook = app_fatal;
    msg_clock = &app_clock;
    render_projection_hook = widget_set_view;
}

static void app_start_settings()
{
    // 3. Empty the server history and the message ring.
    msg_ring_clear();

    // 4. The video-mode choices.
    app_build_video_modes();

    // 5. Probe the processor. x86-64 always has MMX.
#if defined(__x86_64__) || defined(__MMX__)
    app_has_mmx = 1;
#else
    app_has_mmx = 0;
    vren_log("This CPU does not have MMX!\n");
#endif
    // 6. The stability preset for the Stability slider's value.
    setup_stability_preset((int)setup_stability.value);
    // 7. The "Use Compatibility Settings" graphics preset.
    setup_graphics_preset_apply(0);
    // 8. Asset choice lists (rider bodies, heads, bike graphics, wheels).
    setup_build_outfit_lists();
    // 9. Lighting defaults.
    lighting_reset();
    // 10. The settings file "@config": its values win over the presets.
    config_read();
    // 11. No track and no engine-sound voices yet.
    track_set_dir(nullptr);
    // 12. Render globals derived from the settings.
    app_derive_render_settings();
}

// The exit status when the command line ends the run here, else -1.
static int app_start_command_line(int argc, char **argv)
{
    // 13. The command line overrides the settings for this run.
    app_command_line_init(&app_args);
    app_args.has_mmx = app_has_mmx;
    app_args.debug_level = app_debug_level;
    config_to_command_line(&app_args);
    app_render_settings_to_command_line(&app_args);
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
    // A connect target wins over --track.
    if (app_args.connect_target)
        app_args.track_dir = nullptr;
    net_set_connect_target(app_args.connect_target);
    net_set_password(app_args.password);
    net_fake_lag = app_args.net_fake_lag;
    net_fake_loss = app_args.net_fake_loss;
    config_from_command_line(&app_args);
    app_render_settings_from_command_line(&app_args);
    app_rotate_lineup = app_args.rotate_lineup;
    render_fugly = app_args.render_fugly;
    lines_learn = app_args.lines_learn;
    memcpy(view_chase_centre, app_args.chase_center, sizeof view_chase_centre);
    render_print_orientation = app_args.print_orientation;
    config_fill_views();
    return -1;
}

// 0 when there is no track to race on.
static int app_start_lists()
{
    // 14. The track list.
    if (app_build_track_list() == 0) {
        fputs("No tracks found\n", stderr);
        return 0;
    }
    config_set_track_choices((const char *const *)app_track_dirs.data,
                             (const char *const *)app_track_long_names.data, app_track_dirs.count);
    // 15. The demo list, shown from its first page.
    app_build_demo_list();
    menu_set_demo_list((const char *const *)app_demo_paths.data, (const char *const *)app_demo_names.data,
                       app_demo_paths.count);
    // 16. Every points series, with its standings.
    menu_series_load();
    // 17. Select the track setting: --track, else the saved track.
    app_select_track(app_args.track_dir);
    return 1;
}

// 0 when no window opens.
static int app_start_window()
{
    // 18. Open the window with its OpenGL context: "Windowed" (choice 1)
    //     at the saved size, any other choice full-screen at its mode's
    //     size (the desktop's for "Default Fullscreen").
    int window_flags = app_args.depth;
    int window_width = config_xres, window_height = config_yres;
    if (config_video_mode.value != 1) {
        int choice = config_video_mode.value;
        int listed = app_video_mode_sizes && choice >= 0 && choice < config_video_mode.count;
        window_width = listed ? app_video_mode_sizes[choice][0] : 0;
        window_height = listed ? app_video_mode_sizes[choice][1] : 0;
        window_flags |= VREN_WINDOW_FULLSCREEN;
    }
    app_window = vren_gl_window_open("Korvane", window_width, window_height, window_flags, 0, 16, 0, 0);
    if (!app_window)
        return 0;
    app_video_mode_active = config_video_mode.value;
    return 1;
}

static void app_start_audio()
{
    // 19. Audio: with --record-audio the readback driver feeds the file;
    //     else, unless --nosound, the first driver that opens. None means no
    //     sound.
    //     A recording file that cannot be opened is reported, and the
    //     mix still runs so the game sounds the same to itself.
    if (app_args.record_audio) {
        app_audio_record_file = fopen(app_args.record_audio, "wb");
        if (!app_audio_record_file)
            msg_print((std::string("Can't write '") + app_args.record_audio + "', audio is mixed but not recorded\n").c_str());
        app_audio_device = vren_audio_open_readback(app_window, APP_AUDIO_RECORD_RATE, APP_AUDIO_BLOCK);
    } else if (!app_args.no_sound) {
        app_audio_device = vren_audio_open(app_window);
    }
    engine_sound_device = app_audio_device;
}

// 0 when the window never becomes drawable or its first frame fails.
static int app_start_first_frame()
{
    // 20. Wait until the window can be drawn: 161 tries, 1/16 s apart.
    int tries = 0;
    while (!vren_begin_frame(app_window)) {
        if (++tries > 161)
            return 0;
        vren_sleep_pumping(app_window, 0, 62500);
    }

    // 21. Probe OpenGL and build the shaders.
    glcaps_probe();
    vren_log("GL_VENDOR: %s\n", glcaps_vendor);
    vren_log("GL_RENDERER: %s\n", glcaps_renderer);
    vren_log("GL_VERSION: %s\n", glcaps_version);
    vren_log("GL_EXTENSIONS: %s\n", glcaps_extensions);
    app_framebuffer_capable = glcaps_framebuffer_object;
    app_shader_capable = shader_supported();
    if (config_ground_mipmaps.value == 0)
        ground_use_mipmaps = 0;
    shader_startup(config_use_shader.value == 1);
    ground_use_shaders = config_render_texture.value >= 3 ? render_use_shaders : 0;

    // 22. Clear, the clear colour, back-face culling, byte-aligned rows.
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glEnable(GL_CULL_FACE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (app_args.render_fugly)
        glShadeModel(GL_FLAT);

    // 23. Fonts, the HUD and title pictures.
    font_load_all();
    app_tach_texture = texture_get("!@tach.png");
    app_shifter_texture = texture_get("!@shifter.png");
    app_pitboard_texture = texture_get("!@pitboard.png");
    app_title_texture = texture_get("!@title.ppm");
    render_title_texture = app_title_texture;
    hud_set_textures(app_tach_texture, app_shifter_texture, app_pitboard_texture);
    hud_render_stats = app_args.render_stats;

    // 24. End the frame begun in step 20.
    if (!vren_end_frame(app_window))
        return 0;
    return 1;
}

// 0 when the physics world cannot be made.
static int app_start_input_and_physics()
{
    // 25. Cursor axes, every control and function key, the menu keys.
    app_cursor_axis_x = vren_axis_open(app_window, "cursor-x");
    app_cursor_axis_y = vren_axis_open(app_window, "cursor-y");
    controls_bind_all(app_window, app_debug_level);
    controls_map_copy(app_controls);
    widget_keys_init();

    // 26. Object grids, keyframes, the ODE world and the contact group.
    statue_grid_create();
    track_terrain = &track_terrain_data;
    if (!bike_physics_init()) {
        vren_log("Can't create the physics world\n");
        return 0;
    }
    return 1;
}

static void app_start_first_race()
{
    // 27. A demo named on the command line: its header must read, and its
    //     track is then the race's (the race start opens it again).
    const char *demo_path = app_args.demo_play_path;
    int demo_ok = 0;
    demo_accurate_skip = app_args.demo_accurate_skip;
    demo_roost_frequency = &roost_frequency;
    if (demo_path) {
        demo_play_path = demo_path;
        demo_ok = demo_play_open();
        demo_play_close();
    }

    // 28. Reset the lineup: every slot driven by frames, none filled; without
    //     a demo one computer rider.
    for (int slot = 0; slot < RACE_SLOTS; slot++) {
        race_slot_bike[slot] = nullptr;
        race_slot_controller[slot] = CONTROLLER_FRAMES;
        app_lineup[slot] = LINEUP_EMPTY;
    }
    if (!demo_path)
        app_lineup[0] = LINEUP_ROBOT;
    race_practice = app_args.race_practice;
    menu_race_start = app_menu_race_start;

    // 29. With --track, one computer rider rides laps behind the main menu;
    //     a demo that opened plays.
    if (app_args.track_dir || demo_ok) {
        track_set_dir(nullptr);
        if (!race_start(app_lineup, demo_path != nullptr, 0, 0, 1000, config_skill.value, demo_path))
            msg_print("The track could not be loaded");
    }
    demo_play_path = nullptr;
}

static int app_run()
{
    // 30. Enter the main loop.
    app_view = VIEW_FIRST_PERSON;
    app_clock = 0;
    menu_page = app_args.connect_target ? MENU_NONE : MENU_MAIN;
    menu_item = 0;
    app_loop_begin(&app_loop, &app_clock_pumped);
    hud_set_frame_steps(&app_loop.frame_step_min, &app_loop.frame_step_max);
    while (!app_quit)
        if (!app_frame())
            break;
    return app_shutdown();
}

int app_main(int argc, char **argv)
{
    app_start_attach();
    // 2. Find the game data; this also names the log file.
    if (!path_find_game_data()) {
        vren_message_box("Problem starting Korvane", "Can't find game data\n");
        return 0;
    }
    app_start_settings();
    int status = app_start_command_line(argc, argv);
    if (status >= 0)
        return status;
    if (!app_start_lists())
        return 1;
    if (!app_start_window())
        return 1;
    app_start_audio();
    if (!app_start_first_frame() || !app_start_input_and_physics())
        return app_shutdown();
    app_start_first_race();
    return app_run();
}
