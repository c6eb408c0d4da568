// event.h: the timestamped input-event queue of a window, the pumping of
// window messages and the main loop's next-event calls.
//
// Every input reaches the game as a vren_event: a code, a pressed flag and
// the time it happened on the vren_time clock. The queue keeps events sorted
// by time (equal times keep their order), so a tick can take exactly the
// events that are due by its own time.
#pragma once

#include <cstdint>

struct vren_window;

// A 32-bit input code:
//   0x00..0xff        a typed character (no release event)
//   0x1000 + scan     a key; scan is the 9-bit set-1 scan code, 0x100 set
//                     for extended keys
//   0x2000..0x2002    the left, middle and right mouse buttons
//   0xdead            the window's close request (no release event)
//   id + button       a button of an input device (ids are multiples of
//                     0x10000, buttons 0..255)
typedef int vren_code;

enum {
    VREN_CODE_KEY = 0x1000,
    VREN_CODE_MOUSE_LEFT = 0x2000,
    VREN_CODE_MOUSE_MIDDLE = 0x2001,
    VREN_CODE_MOUSE_RIGHT = 0x2002,
    VREN_CODE_CLOSE = 0xdead,
};

struct vren_event {
    vren_code code;
    int pressed;
    int64_t seconds;
    int microseconds;
};

enum { VREN_EVENT_QUEUE_SIZE = 256 };

// Three parallel rings; the i-th queued event is at slot (head + i) mod 256.
// A stored code word has bit 31 set for a release.
struct vren_event_queue {
    int head;
    int count;
    uint32_t codes[VREN_EVENT_QUEUE_SIZE];
    int64_t seconds[VREN_EVENT_QUEUE_SIZE];
    int microseconds[VREN_EVENT_QUEUE_SIZE];
};

// The unlocked queue operations (the window's queue mutex must be held).
// A push into a full queue is refused: 0, else 1.
int vren_event_queue_push(vren_event_queue *queue, vren_code code, int pressed, int64_t seconds,
                          int microseconds);
int vren_event_queue_push_now(vren_event_queue *queue, vren_code code, int pressed);
int vren_event_queue_pop(vren_event_queue *queue, vren_code *code, int *pressed, int64_t *seconds,
                         int *microseconds);
int vren_event_queue_pop_code(vren_event_queue *queue, vren_code *code, int *pressed);
// Pops the oldest event only when its time is not later than the given time.
int vren_event_queue_pop_until(vren_event_queue *queue, vren_code *code, int *pressed,
                               int64_t seconds, int microseconds);
int vren_event_queue_free(const vren_event_queue *queue);

// Pushes through the window, under its queue mutex.
int vren_event_push_at(vren_window *window, vren_code code, int pressed, int64_t seconds,
                       int microseconds);
int vren_event_push_now(vren_window *window, vren_code code, int pressed);

// The time of the window event being handled (on the vren_time clock).
int vren_message_time(int64_t *seconds, int *microseconds);
void vren_message_time_set(int64_t seconds, int microseconds);

// Moves waiting window-system events into the window's queue. With a
// message thread (option "threaded") that thread pumps, and this only
// yields the processor.
void vren_pump_messages(vren_window *window);

// The main loop's calls for one tick. _until takes only an event not later
// than the given time; the other two take the oldest event whatever its
// time. Each pumps first and polls the input devices when nothing is queued.
// 1 with an event, else 0.
int vren_next_event_until(vren_window *window, vren_code *code, int *pressed, int64_t seconds,
                          int microseconds);
int vren_next_event_timed(vren_window *window, vren_code *code, int *pressed, int64_t *seconds,
                          int *microseconds);
int vren_next_event(vren_window *window, vren_code *code, int *pressed);

// vren_sleep that keeps pumping the window's messages while it waits, so
// inputs that arrive during the wait keep their own times. A null window
// sleeps plainly.
void vren_sleep_pumping(vren_window *window, int64_t seconds, int microseconds);
