// window.cpp: the program's one window with its OpenGL context, over SDL2.
//
// Sections: display modes; events (the window procedure); creating and
// destroying the native window; opening and closing; frames.
//
// The window record owns the SDL window and context, the frame mutex (held
// from vren_begin_frame to vren_end_frame), the event queue with its mutex,
// and the input devices. With the option "threaded" a message thread of its
// own creates the window, pumps its events and performs full-screen switches
// (SDL wants all of that on the thread that initialised video), while the
// OpenGL context is current on the opening (game) thread, which draws and
// swaps. Without it everything runs on the game thread and events are pumped
// when the game asks (vren_pump_messages).
//
// Window-system events become queued input events here:
//   key down/up      0x1000 + set-1 scan code (no events while Alt is held,
//                    none for the Alt keys themselves; a release always
//                    follows a delivered press)
//   text input       one event per character in the Latin-1 range
//   key down         also Backspace 8, Tab 9, Enter 13, Esc 27, Delete 127
//                    and Ctrl+letter 1..26, which SDL sends as no text
//   mouse buttons    0x2000 left, 0x2001 middle, 0x2002 right
//   close request    0xdead, pressed, stamped now; the window stays open
// The pump takes an SDL event only when the queue has room for everything it
// makes, so a full queue leaves events waiting in SDL instead of losing them.
#include "platform/window.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/joystick.h"
#include "platform/timer.h"

static int window_options_read;
static int window_option_threaded;
static Uint32 window_user_event; // our full-screen switch requests

static uint64_t window_self()
{
    return (uint64_t)pthread_self();
}

static int64_t window_clock_ms()
{
    int64_t seconds;
    int microseconds;
    vren_time(&seconds, &microseconds);
    return seconds * 1000 + microseconds / 1000;
}

static void window_nap_ms(int ms)
{
    timespec ts = {0, (long)ms * 1000000};
    nanosleep(&ts, nullptr);
}

// SIGINT and SIGTERM must keep ending the program: SDL would turn them into
// a quit event, which this program does not act on.
static void window_sdl_hints()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

// Brings SDL video up. Without a display SDL falls back to drivers that show
// nothing and take no input; the game must not run unseen then (asked for by
// name in SDL_VIDEODRIVER, they are used). With DISPLAY set, a refused
// connection (a busy X server's full listen queue) is tried again a few
// times. 1 when a usable driver is up.
static int window_video_init()
{
    window_sdl_hints();
    const char *asked = SDL_getenv("SDL_VIDEODRIVER");
    const char *display = SDL_getenv("DISPLAY");
    for (int attempt = 0;; attempt++) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            vren_log("Can't initialise video: %s\n", SDL_GetError());
            return 0;
        }
        const char *driver = SDL_GetCurrentVideoDriver();
        int unseen = driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
        if (!unseen || (asked && SDL_strcasecmp(asked, driver) == 0))
            return 1;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (!display || !display[0] || attempt >= 5) {
            vren_log("No display (only the \"%s\" video driver)\n", driver);
            return 0;
        }
        window_nap_ms(20 * (attempt + 1));
    }
}

// ---------------------------------------------------------------------------
// Display modes

static vren_display_mode *window_modes;
static int window_modes_ready;

static int window_mode_depth_ok(int bits)
{
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Video must be up to ask SDL about displays; when no window has it up, it
// is brought up for the question and down again (so that a message thread
// can later own it). 1 when video is usable; *temporary tells whether the
// caller must quit it.
static int window_video_begin(int *temporary)
{
    *temporary = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return 1;
    if (!window_video_init())
        return 0;
    *temporary = 1;
    return 1;
}

static void window_video_end(int temporary)
{
    if (temporary)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

const vren_display_mode *vren_display_modes()
{
    if (window_modes_ready)
        return window_modes;
    int temporary;
    int count = 0;
    if (window_video_begin(&temporary))
        count = SDL_GetNumDisplayModes(0);
    if (count < 0)
        count = 0;
    window_modes = (vren_display_mode *)calloc((size_t)count + 2, sizeof(vren_display_mode));
    if (!window_modes) {
        window_video_end(temporary);
        return nullptr;
    }
    int listed = 0;
    SDL_DisplayMode mode;
    if (count > 0 && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        int bits = SDL_BITSPERPIXEL(mode.format);
        if (window_mode_depth_ok(bits)) {
            vren_log("Registry mode is %dx%dx%d@%dhz\n", mode.w, mode.h, bits, mode.refresh_rate);
            window_modes[listed++] = {mode.w, mode.h, bits};
        } else {
            vren_log("Registry mode is %dx%dx%d@%dhz (ignored)\n", mode.w, mode.h, bits,
                     mode.refresh_rate);
        }
    }
    for (int i = 0; i < count; i++) {
        if (SDL_GetDisplayMode(0, i, &mode) != 0)
            continue;
        int bits = SDL_BITSPERPIXEL(mode.format);
        if (!window_mode_depth_ok(bits)) {
            vren_log("Found mode %dx%dx%d@%dhz (ignored)\n", mode.w, mode.h, bits, mode.refresh_rate);
            continue;
        }
        int seen = 0;
        for (int j = 0; j < listed; j++)
            if (window_modes[j].width == mode.w && window_modes[j].height == mode.h
                && window_modes[j].bits == bits)
                seen = 1;
        if (seen || listed > count)
            continue;
        window_modes[listed++] = {mode.w, mode.h, bits};
        vren_log("Found mode %dx%dx%d@%dhz\n", mode.w, mode.h, bits, mode.refresh_rate);
    }
    window_video_end(temporary);
    window_modes_ready = 1;
    return window_modes;
}

int vren_desktop_size(int *width, int *height)
{
    *width = 640;
    *height = 480;
    int temporary;
    if (!window_video_begin(&temporary))
        return 0;
    SDL_DisplayMode mode;
    int ok = SDL_GetDesktopDisplayMode(0, &mode) == 0;
    if (ok) {
        *width = mode.w;
        *height = mode.h;
    }
    window_video_end(temporary);
    return ok;
}

void vren_display_mode_choose(const vren_display_mode *modes, int width, int height,
                              int desktop_width, int desktop_height, int *out_width,
                              int *out_height)
{
    *out_width = desktop_width;
    *out_height = desktop_height;
    if (width == 0 || height == 0 || !modes)
        return;
    long best = -1;
    for (const vren_display_mode *m = modes; m->width || m->height || m->bits; m++) {
        if (m->width < width || m->height < height)
            continue;
        long excess = (long)(m->width - width) + (m->height - height);
        if (best < 0 || excess < best) {
            best = excess;
            *out_width = m->width;
            *out_height = m->height;
        }
    }
}

// Switches the display for full-screen at the best mode for width x height
// (the desktop when the choice is the desktop size). 1 on success.
static int window_display_mode_set(vren_window *window, int width, int height)
{
    int desktop_width, desktop_height;
    int desktop_ok = vren_desktop_size(&desktop_width, &desktop_height);
    int w, h;
    vren_display_mode_choose(vren_display_modes(), width, height, desktop_width, desktop_height,
                             &w, &h);
    window->fullscreen_width = w;
    window->fullscreen_height = h;
    if (!desktop_ok || w != desktop_width || h != desktop_height) {
        SDL_DisplayMode want = {0, w, h, 0, nullptr};
        SDL_DisplayMode got;
        if (!SDL_GetClosestDisplayMode(0, &want, &got))
            got = want;
        if (SDL_SetWindowDisplayMode(window->sdl_window, &got) != 0)
            return 0;
        return SDL_SetWindowFullscreen(window->sdl_window, SDL_WINDOW_FULLSCREEN) == 0;
    }
    return SDL_SetWindowFullscreen(window->sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
}

static void window_set_suspended(vren_window *window, int suspended)
{
    vren_mutex_lock(window->frame_mutex);
    window->suspended = suspended;
    vren_mutex_unlock(window->frame_mutex);
}

static void window_enter_fullscreen(vren_window *window, int width, int height)
{
    if (!(window->flags & VREN_WINDOW_FLAG_MODE_SWITCH))
        return;
    window->flags &= ~VREN_WINDOW_FLAG_FULLSCREEN;
    if (!window_display_mode_set(window, width, height))
        vren_log("Can't switch to full-screen: %s\n", SDL_GetError());
    window->flags |= VREN_WINDOW_FLAG_FULLSCREEN;
}

static void window_enter_windowed(vren_window *window, int width, int height)
{
    window->flags &= ~VREN_WINDOW_FLAG_FULLSCREEN;
    if (!(window->flags & VREN_WINDOW_FLAG_MODE_SWITCH))
        return;
    SDL_SetWindowFullscreen(window->sdl_window, 0);
    if (width == 0 || height == 0)
        vren_desktop_size(&width, &height);
    SDL_SetWindowSize(window->sdl_window, width, height);
    SDL_SetWindowPosition(window->sdl_window, 0, 0);
}

int vren_set_video_mode(vren_window *window, int width, int height, int flags)
{
    if (!window || window_user_event == (Uint32)-1 || window_user_event == 0)
        return 1;
    SDL_Event event;
    SDL_zero(event);
    event.type = window_user_event;
    event.user.code = (flags & VREN_WINDOW_FULLSCREEN) ? 1 : 0;
    event.user.data1 = window;
    event.user.data2 = (void *)(intptr_t)((width & 0xffff) << 16 | (height & 0xffff));
    if (SDL_PushEvent(&event) < 0)
        vren_log("Can't post a video mode change: %s\n", SDL_GetError());
    return 1;
}

// ---------------------------------------------------------------------------
// Events: the window procedure

struct window_pending {
    vren_code code;
    int pressed;
    int64_t ms;
};

enum { WINDOW_PENDING_MAX = 256 };  // never more than the queue holds

static int64_t window_event_ms(vren_window *window, Uint32 timestamp, int64_t now_ms)
{
    // SDL stamps in 32-bit milliseconds of its own tick count, which runs on
    // the same monotonic clock as vren_time with a fixed offset.
    Uint64 ticks = SDL_GetTicks64();
    Uint64 stamp = ticks - (Uint32)((Uint32)ticks - timestamp);
    int64_t ms = (int64_t)stamp + window->sdl_clock_offset_ms;
    return ms > now_ms ? now_ms : ms;
}

static int window_control_char(const SDL_KeyboardEvent &key)
{
    switch (key.keysym.sym) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_ESCAPE: return 27;
    case SDLK_DELETE: return 127;
    default: break;
    }
    if ((key.keysym.mod & KMOD_CTRL) && key.keysym.sym >= 'a' && key.keysym.sym <= 'z')
        return key.keysym.sym - 'a' + 1;
    return 0;
}

static int window_is_alt(SDL_Scancode scancode)
{
    return scancode == SDL_SCANCODE_LALT || scancode == SDL_SCANCODE_RALT;
}

// The input events one SDL event makes, without changing any state.
static int window_translate(vren_window *window, const SDL_Event &event, int64_t now_ms,
                            window_pending *out)
{
    int n = 0;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_KeyboardEvent &key = event.key;
        int scan = vren_scan_from_sdl(key.keysym.scancode);
        if (scan == 0 || window_is_alt(key.keysym.scancode))
            break;
        int64_t ms = window_event_ms(window, key.timestamp, now_ms);
        if (event.type == SDL_KEYUP) {
            if (window->key_down[scan])
                out[n++] = {VREN_CODE_KEY + scan, 0, ms};
            break;
        }
        if (key.keysym.mod & KMOD_ALT)
            break; // system keys make no events
        out[n++] = {VREN_CODE_KEY + scan, 1, ms};
        int c = window_control_char(key);
        if (c)
            out[n++] = {c, 1, ms};
        break;
    }
    case SDL_TEXTINPUT: {
        if (window->left_alt_held)
            break;
        int64_t ms = window_event_ms(window, event.text.timestamp, now_ms);
        const unsigned char *p = (const unsigned char *)event.text.text;
        while (*p && n < WINDOW_PENDING_MAX) {
            int c;
            if (p[0] < 0x80) {
                c = p[0];
                p += 1;
            } else if ((p[0] & 0xe0) == 0xc0 && (p[1] & 0xc0) == 0x80) {
                c = (p[0] & 0x1f) << 6 | (p[1] & 0x3f);
                p += 2;
            } else {
                // Beyond Latin-1 (or malformed): skip this sequence.
                p++;
                while ((*p & 0xc0) == 0x80)
                    p++;
                continue;
            }
            if (c >= 0x20 && c != 0x7f && c <= 0xff)
                out[n++] = {c, 1, ms};
        }
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        vren_code code = 0;
        if (event.button.button == SDL_BUTTON_LEFT)
            code = VREN_CODE_MOUSE_LEFT;
        else if (event.button.button == SDL_BUTTON_MIDDLE)
            code = VREN_CODE_MOUSE_MIDDLE;
        else if (event.button.button == SDL_BUTTON_RIGHT)
            code = VREN_CODE_MOUSE_RIGHT;
        if (code)
            out[n++] = {code, event.type == SDL_MOUSEBUTTONDOWN,
                        window_event_ms(window, event.button.timestamp, now_ms)};
        break;
    }
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE)
            out[n++] = {VREN_CODE_CLOSE, 1, now_ms};
        break;
    default:
        break;
    }
    // Device buttons (joysticks, controllers, the relative mouse), stamped
    // with SDL's time; an unplugged device's releases are stamped now.
    vren_joystick_event buttons[WINDOW_PENDING_MAX];
    int made = vren_joystick_translate(window, event, buttons, WINDOW_PENDING_MAX - n);
    int64_t ms = event.type == SDL_JOYDEVICEREMOVED ? now_ms
                                                    : window_event_ms(window, event.common.timestamp, now_ms);
    for (int i = 0; i < made; i++)
        out[n++] = {buttons[i].code, buttons[i].pressed, ms};
    return n;
}

// The state changes of an SDL event that was taken.
static void window_commit(vren_window *window, const SDL_Event &event,
                          const window_pending *made, int count)
{
    vren_joystick_commit(window, event);
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        const SDL_KeyboardEvent &key = event.key;
        if (key.keysym.scancode == SDL_SCANCODE_LALT)
            window->left_alt_held = event.type == SDL_KEYDOWN;
        else
            window->left_alt_held = (key.keysym.mod & KMOD_LALT) != 0;
        for (int i = 0; i < count; i++) {
            int scan = made[i].code - VREN_CODE_KEY;
            if (scan >= 0 && scan < 512)
                window->key_down[scan] = (unsigned char)made[i].pressed;
        }
        return;
    }
    if (event.type == SDL_WINDOWEVENT) {
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            window->client_width = event.window.data1;
            window->client_height = event.window.data2;
            vren_log("WM_SIZE message %dx%d\n", event.window.data1, event.window.data2);
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
            window->hidden = 1;
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_EXPOSED:
            window->hidden = 0;
            break;
        default:
            break;
        }
        return;
    }
    if (event.type == window_user_event && event.user.data1 == window) {
        intptr_t size = (intptr_t)event.user.data2;
        int width = (int)((size >> 16) & 0xffff);
        int height = (int)(size & 0xffff);
        window_set_suspended(window, 1);
        if (event.user.code)
            window_enter_fullscreen(window, width, height);
        else
            window_enter_windowed(window, width, height);
        window_set_suspended(window, 0);
    }
}

void vren_window_handle_events(vren_window *window)
{
    if (!window || !window->sdl_window || window->close_flag)
        return;
    SDL_PumpEvents();
    int64_t now_ms = window_clock_ms();
    for (;;) {
        SDL_Event event;
        if (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0)
            return;
        window_pending made[WINDOW_PENDING_MAX];
        int count = window_translate(window, event, now_ms, made);
        vren_mutex_lock(window->queue_mutex);
        if (vren_event_queue_free(&window->queue) < count) {
            // No room: the event waits in SDL's queue for the next pump.
            vren_mutex_unlock(window->queue_mutex);
            return;
        }
        for (int i = 0; i < count; i++)
            vren_event_queue_push(&window->queue, made[i].code, made[i].pressed,
                                  made[i].ms / 1000, (int)(made[i].ms % 1000) * 1000);
        vren_mutex_unlock(window->queue_mutex);
        SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (count > 0)
            vren_message_time_set(made[0].ms / 1000, (int)(made[0].ms % 1000) * 1000);
        window_commit(window, event, made, count);
    }
}

// ---------------------------------------------------------------------------
// Creating and destroying the native window (on the thread that owns it)

static void window_gl_attributes(vren_window *window)
{
    int bits = window->color_bits;
    int red = 8, green = 8, blue = 8;
    if (bits == 16) {
        red = 5, green = 6, blue = 5;
    } else if (bits == 15) {
        red = green = blue = 5;
    } else if (bits == 8) {
        red = 3, green = 3, blue = 2;
    }
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, red);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, green);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, blue);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, window->gl_attributes[0]);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, window->gl_attributes[1]);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, window->gl_attributes[2]);
    int accumulation = window->gl_attributes[3] / 4;
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accumulation);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accumulation);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accumulation);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accumulation);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // No profile or version request: Mesa then gives the compatibility
    // context the renderer needs.
}

static void window_destroy_native(vren_window *window)
{
    // The devices go first (the bindings' axes are closed before the window
    // closes), then their axis names and the subsystems.
    if (window->devices) {
        vren_log("Closing input devices\n");
        vren_devices_close_all(window);
    }
    vren_joystick_shutdown(window);
    if (window->axis_names.data) {
        free(window->axis_names.data);
        window->axis_names.data = nullptr;
        window->axis_names.count = window->axis_names.capacity = 0;
    }
    if (window->gl_context) {
        // Only left here when the context was made but the open failed.
        SDL_GL_MakeCurrent(window->sdl_window, nullptr);
        SDL_GL_DeleteContext((SDL_GLContext)window->gl_context);
        window->gl_context = nullptr;
    }
    if (window->sdl_window) {
        vren_log("Destroying window\n");
        SDL_DestroyWindow(window->sdl_window);
        window->sdl_window = nullptr;
    }
    if (window->video_ready) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        window->video_ready = 0;
    }
    vren_log("Window shutdown complete\n");
}

// Collects the names of the loaded shared objects (dl_iterate_phdr).
static int window_list_object(struct dl_phdr_info *info, size_t, void *names)
{
    if (info->dlpi_name && info->dlpi_name[0])
        ((std::vector<std::string> *)names)->push_back(info->dlpi_name);
    return 0;
}

// The GL driver and the libraries that SDL and the context loaded stay
// loaded until the program ends instead of being unloaded when the display
// closes. Some drivers allocate process-wide state once (Mesa's software
// driver does) and keep it only in their own variables: unloaded, that
// state is lost memory the leak checker reports with no symbol left to
// name it by; loaded, it is still reachable at exit.
static void window_pin_libraries()
{
    std::vector<std::string> names;
    dl_iterate_phdr(window_list_object, &names);
    for (const std::string &name : names)
        if (void *handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose(handle);
}

static int window_create_native(vren_window *window)
{
    window->owner_thread = window_self();
    if (!window_video_init())
        return 0;
    window->video_ready = 1;
    vren_joystick_start(window);
    window->sdl_clock_offset_ms = window_clock_ms() - (int64_t)SDL_GetTicks64();
    if (window_user_event == 0)
        window_user_event = SDL_RegisterEvents(1);

    int width = window->client_width, height = window->client_height;
    if (width == 0 || height == 0) {
        vren_desktop_size(&width, &height);
        window->client_width = width;
        window->client_height = height;
    }
    Uint32 sdl_flags = SDL_WINDOW_SHOWN;
    if (window->flags & VREN_WINDOW_FLAG_MODE_SWITCH)
        sdl_flags |= SDL_WINDOW_RESIZABLE;
    if (window->want_gl) {
        vren_log("Choosing pixel format\n");
        window_gl_attributes(window);
        sdl_flags |= SDL_WINDOW_OPENGL;
    }
    vren_log("Creating window\n");
    window->sdl_window = SDL_CreateWindow(window->title, SDL_WINDOWPOS_UNDEFINED,
                                          SDL_WINDOWPOS_UNDEFINED, width, height, sdl_flags);
    if (!window->sdl_window) {
        if (window->want_gl)
            vren_log("No suitable pixel formats found\n");
        vren_log("SDL: %s\n", SDL_GetError());
        vren_error("Can't create window!\n");
        return 0;
    }
    if (window->want_gl) {
        vren_log("Creating OpenGL context\n");
        window->gl_context = SDL_GL_CreateContext(window->sdl_window);
        if (!window->gl_context) {
            vren_log("SDL: %s\n", SDL_GetError());
            vren_log("Couldn't create OpenGL context\n");
            return 0;
        }
    }
    window_pin_libraries();
    Uint32 shown = SDL_GetWindowFlags(window->sdl_window);
    window->hidden = (shown & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) ? 1 : 0;
    if (window->flags & VREN_WINDOW_FLAG_FULLSCREEN)
        window_enter_fullscreen(window, window->client_width, window->client_height);
    SDL_RaiseWindow(window->sdl_window);
    return 1;
}

static void *window_message_thread(void *argument)
{
    vren_window *window = (vren_window *)argument;
    if (!window_create_native(window)) {
        window_destroy_native(window);
        window->open_status = -1;
        return nullptr;
    }
    // The context becomes current on the game thread, which draws.
    if (window->gl_context)
        SDL_GL_MakeCurrent(window->sdl_window, nullptr);
    window->open_status = 1;
    while (!window->close_flag) {
        vren_window_handle_events(window);
        window_nap_ms(1);
    }
    window_destroy_native(window);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Opening and closing

static void window_free_record(vren_window *window)
{
    if (window->frame_mutex)
        vren_mutex_destroy(window->frame_mutex);
    if (window->queue_mutex)
        vren_mutex_destroy(window->queue_mutex);
    free(window->title);
    delete window;
}

static vren_window *window_open(const char *title, int width, int height, int flags,
                                const int *gl_attributes)
{
    window_sdl_hints();
    vren_window *window = new (std::nothrow) vren_window{};
    if (!window)
        return nullptr;
    window->title = strdup(title ? title : "");
    if (!window->title) {
        delete window;
        return nullptr;
    }
    vren_display_modes();
    // The options are logged once per run; they are read at every open.
    vren_option_bool("fullscreen", 0);
    window_option_threaded = vren_option_bool("threaded", 0);
    if (!window_options_read) {
        window_options_read = 1;
        vren_log("Options:\n");
        vren_log("%10s [%s]\n", "threaded:", window_option_threaded ? "on" : "off");
    }
    window->client_width = width;
    window->client_height = height;
    window->color_bits = flags & 0xff;
    if (window->color_bits == 32)
        window->color_bits = 24;
    window->open_flags = flags;
    int state = 0;
    if (!(flags & VREN_WINDOW_NO_MODE_SWITCH))
        state |= VREN_WINDOW_FLAG_MODE_SWITCH;
    if (window_option_threaded)
        state |= VREN_WINDOW_FLAG_THREADED;
    if (flags & VREN_WINDOW_FULLSCREEN)
        state |= VREN_WINDOW_FLAG_FULLSCREEN;
    window->flags = state;
    window->opener_thread = window_self();
    if (gl_attributes) {
        window->want_gl = 1;
        memcpy(window->gl_attributes, gl_attributes, sizeof window->gl_attributes);
    }
    window->axis_names.element_size = sizeof(const char *);
    window->frame_mutex = vren_mutex_create();
    window->queue_mutex = vren_mutex_create();
    if (!window->frame_mutex || !window->queue_mutex) {
        vren_error("Can't create mutex\n");
        window_free_record(window);
        return nullptr;
    }

    if (window_option_threaded) {
        vren_log("Starting message processing thread\n");
        pthread_t thread;
        if (pthread_create(&thread, nullptr, window_message_thread, window) != 0) {
            vren_error("Can't create thread!\n");
            window_free_record(window);
            return nullptr;
        }
        window->message_thread = (uint64_t)thread;
        while (window->open_status == 0)
            window_nap_ms(1);
        if (window->open_status < 0) {
            pthread_join(thread, nullptr);
            window_free_record(window);
            return nullptr;
        }
        if (window->gl_context
            && SDL_GL_MakeCurrent(window->sdl_window, (SDL_GLContext)window->gl_context) != 0) {
            vren_log("Can't make the OpenGL context current: %s\n", SDL_GetError());
            vren_window_close(window);
            return nullptr;
        }
    } else if (!window_create_native(window)) {
        window_destroy_native(window);
        window_free_record(window);
        return nullptr;
    }

    // The layout is readable now that video is up.
    vren_key_names_init();
    // Input devices: joysticks, controllers and the relative mouse, then
    // the cursor.
    vren_dinput_init(window);
    window_pin_libraries();  // the joystick subsystem loads its own (udev)
    vren_cursor_device_add(window);
    static int aliases_added;
    if (!aliases_added) {
        aliases_added = 1;
        vren_alias_add("cursor-left", "Mouse Left");
        vren_alias_add("cursor-middle", "Mouse Middle");
        vren_alias_add("cursor-right", "Mouse Right");
    }
    return window;
}

vren_window *vren_window_open(const char *title, int width, int height, int flags)
{
    return window_open(title, width, height, flags, nullptr);
}

vren_window *vren_gl_window_open(const char *title, int width, int height, int flags,
                                 int alpha_bits, int depth_bits, int stencil_bits,
                                 int accumulation_bits)
{
    int attributes[4] = {alpha_bits, depth_bits, stencil_bits, accumulation_bits};
    return window_open(title, width, height, flags, attributes);
}

// Lets go of a frame the calling thread is inside, so that closing never
// waits on it (the out-of-memory exit can come in the middle of a frame).
static void window_release_own_frame(vren_window *window)
{
    if (window->frame_holder != window_self())
        return;
    while (window->frame_depth > 0) {
        window->frame_depth--;
        vren_mutex_unlock(window->frame_mutex);
    }
    window->frame_holder = 0;
}

void vren_window_close(vren_window *window)
{
    if (!window)
        return;
    window_release_own_frame(window);
    if (window->flags & VREN_WINDOW_FLAG_THREADED) {
        vren_log("Setting close flag\n");
        window->close_flag = 1;
        pthread_join((pthread_t)window->message_thread, nullptr);
        vren_log("Message processing thread done\n");
    } else {
        window->close_flag = 1;
        window_destroy_native(window);
    }
    window_free_record(window);
}

void vren_gl_window_close(vren_window *window)
{
    if (!window)
        return;
    window_release_own_frame(window);
    if (window->gl_context) {
        vren_log("Deleting OpenGL context\n");
        SDL_GL_MakeCurrent(window->sdl_window, nullptr);
        SDL_GL_DeleteContext((SDL_GLContext)window->gl_context);
        window->gl_context = nullptr;
    }
    vren_window_close(window);
}

// ---------------------------------------------------------------------------
// Frames

vren_frame *vren_begin_frame(vren_window *window)
{
    if (!window || !window->gl_context || window->hidden || window->close_flag)
        return nullptr;
    vren_mutex_lock(window->frame_mutex);
    if (window->suspended) {
        vren_mutex_unlock(window->frame_mutex);
        return nullptr;
    }
    window->frame.pixels = nullptr;
    window->frame.pitch = 0;
    window->frame.reserved = 0;
    window->frame.width = window->client_width;
    window->frame.height = window->client_height;
    if (!(window->flags & VREN_WINDOW_FLAG_THREADED)) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window->sdl_window, &w, &h);
        if (w > 0 && h > 0) {
            window->frame.width = w;
            window->frame.height = h;
        }
    }
    window->frame_holder = window_self();
    window->frame_depth++;
    return &window->frame;
}

void vren_frame_unlock(vren_window *window)
{
    if (!window || window->frame_holder != window_self() || window->frame_depth <= 0)
        return;
    if (--window->frame_depth == 0)
        window->frame_holder = 0;
    vren_mutex_unlock(window->frame_mutex);
}

int vren_end_frame(vren_window *window)
{
    if (!window)
        return 0;
    int ok = 0;
    // A window or context that is gone, or not current here, is a failed
    // swap: the shell then ends its loop.
    if (window->gl_context && window->sdl_window && !window->close_flag
        && SDL_GL_GetCurrentContext() == (SDL_GLContext)window->gl_context) {
        SDL_GL_SwapWindow(window->sdl_window);
        ok = 1;
    }
    vren_frame_unlock(window);
    return ok;
}

int vren_window_threaded(vren_window *window)
{
    return window && (window->flags & VREN_WINDOW_FLAG_THREADED) ? 1 : 0;
}

SDL_Window *vren_window_sdl(vren_window *window)
{
    return window ? window->sdl_window : nullptr;
}
