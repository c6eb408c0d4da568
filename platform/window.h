// window.h: the program's window with its OpenGL context, display modes and
// full-screen switching, and the frame bracket (begin/end frame).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/array.h"
#include "platform/event.h"
#include "platform/log.h"

struct SDL_Window;
union SDL_Event;
struct vren_device;

// What vren_begin_frame gives: for OpenGL no pixels, the drawable size.
struct vren_frame {
    void *pixels;
    int width;
    int height;
    int pitch;
    int reserved;
};

// Display-mode lists end with an all-zero entry.
struct vren_display_mode {
    int width;
    int height;
    int bits;
};

enum {
    VREN_WINDOW_NO_MODE_SWITCH = 0x100, // open flag: never change display modes
    VREN_WINDOW_FULLSCREEN = 0x200,     // open flag: start full-screen
    VREN_WINDOW_FLAG_MODE_SWITCH = 2,   // state flags
    VREN_WINDOW_FLAG_THREADED = 4,
    VREN_WINDOW_FLAG_FULLSCREEN = 8,
};

struct vren_window {
    SDL_Window *sdl_window;
    void *gl_context;                    // SDL_GLContext, null without OpenGL
    vren_frame frame;
    std::atomic<int> client_width;       // the requested size, then every resize
    std::atomic<int> client_height;
    int color_bits;
    int fullscreen_width;                // the mode last set
    int fullscreen_height;
    char *title;
    uint64_t opener_thread;              // pthread ids
    uint64_t owner_thread;
    vren_mutex *frame_mutex;             // begin-frame to end-frame
    std::atomic<uint64_t> frame_holder;  // thread holding a frame, 0 none
    int frame_depth;                     // nested begin-frames of that thread
    std::atomic<vren_device *> devices;  // added on the game thread, read by both
    growable_array axis_names;           // const char*, always null-terminated
    vren_mutex *queue_mutex;
    vren_event_queue queue;
    int open_flags;
    std::atomic<int> close_flag;
    std::atomic<int> suspended;          // no frames while set
    std::atomic<int> hidden;             // minimised or not shown
    std::atomic<int> flags;              // VREN_WINDOW_FLAG_*
    int want_gl;                         // create an OpenGL context with the window
    int gl_attributes[4];                // alpha, depth, stencil, accumulation bits
    std::atomic<int> open_status;        // message thread: 0 waiting, 1 open, -1 failed
    uint64_t message_thread;             // pthread_t of the message thread
    int video_ready;                     // the owner thread initialised SDL video
    unsigned char key_down[512];         // presses delivered, so releases match
    int left_alt_held;                   // no typed characters while set
    int64_t sdl_clock_offset_ms;         // vren clock minus SDL ticks
    std::atomic<int> joystick_ready;     // the joystick subsystems are up for this window
};

// Opens the window with an OpenGL context. Flags: low byte colour bits
// (32 asks for 24), VREN_WINDOW_NO_MODE_SWITCH, VREN_WINDOW_FULLSCREEN.
// Width or height 0: the desktop size. Null on failure, the reason logged.
vren_window *vren_gl_window_open(const char *title, int width, int height, int flags,
                                 int alpha_bits, int depth_bits, int stencil_bits,
                                 int accumulation_bits);
// Deletes the context and closes the window. Safe while the calling thread
// is inside a frame (the fatal out-of-memory path).
void vren_gl_window_close(vren_window *window);

// The client size with the frame mutex held, or null (no frame this time:
// hidden, minimised or suspended). vren_end_frame swaps and releases the
// mutex; 0 when the swap failed (the shell then ends its loop).
vren_frame *vren_begin_frame(vren_window *window);
int vren_end_frame(vren_window *window);
void vren_frame_unlock(vren_window *window);

// Asks the window's own thread to switch: flags & VREN_WINDOW_FULLSCREEN
// full-screen at the best listed mode for width x height, else windowed at
// that client size (0: the desktop). Returns 1.
int vren_set_video_mode(vren_window *window, int width, int height, int flags);

// The display modes (built once, cached) and the desktop size (640 x 480
// and 0 when it cannot be read).
const vren_display_mode *vren_display_modes();
int vren_desktop_size(int *width, int *height);

// The full-screen mode for a requested size: the listed mode at least as
// large with the smallest excess (the first on a tie); none, or a zero
// request: the desktop size.
void vren_display_mode_choose(const vren_display_mode *modes, int width, int height,
                              int desktop_width, int desktop_height, int *out_width,
                              int *out_height);

// 1 when the window's messages run on a thread of their own.
int vren_window_threaded(vren_window *window);
SDL_Window *vren_window_sdl(vren_window *window);

// Lower level: the window without a context, and its event handling (the
// window procedure turns one window-system event into queued events).
vren_window *vren_window_open(const char *title, int width, int height, int flags);
void vren_window_close(vren_window *window);
void vren_window_handle_events(vren_window *window);
