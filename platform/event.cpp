// event.cpp: the window's event queue, the message pump and the main loop's
// next-event calls.
//
// The queue is a ring of 256 events kept in time order: a push lands at the
// tail and walks back past every queued event stamped later than itself, so
// events with equal times keep their order. A full queue refuses the push;
// the window's pump checks for room before it takes an event from the window
// system, so nothing is lost there (a dropped key release would leave a
// control held).
#include "platform/event.h"

#include <sched.h>

#include "platform/input.h"
#include "platform/joystick.h"
#include "platform/timer.h"
#include "platform/window.h"

// Time of the window event being handled, per thread (the message thread and
// the game thread each handle their own).
static thread_local int64_t event_message_seconds;
static thread_local int event_message_microseconds;

static int event_time_later(int64_t s1, int us1, int64_t s2, int us2)
{
    return s1 > s2 || (s1 == s2 && us1 > us2);
}

int vren_event_queue_free(const vren_event_queue *queue)
{
    return VREN_EVENT_QUEUE_SIZE - queue->count;
}

int vren_event_queue_push(vren_event_queue *queue, vren_code code, int pressed, int64_t seconds,
                          int microseconds)
{
    if (queue->count >= VREN_EVENT_QUEUE_SIZE)
        return 0;
    uint32_t word = (uint32_t)code & 0x7fffffffu;
    if (!pressed)
        word |= 0x80000000u;
    int i = queue->count;
    queue->count++;
    // Walk back from the tail past the events stamped later than this one.
    while (i > 0) {
        int prev = (queue->head + i - 1) % VREN_EVENT_QUEUE_SIZE;
        if (!event_time_later(queue->seconds[prev], queue->microseconds[prev], seconds,
                              microseconds))
            break;
        int slot = (queue->head + i) % VREN_EVENT_QUEUE_SIZE;
        queue->codes[slot] = queue->codes[prev];
        queue->seconds[slot] = queue->seconds[prev];
        queue->microseconds[slot] = queue->microseconds[prev];
        i--;
    }
    int slot = (queue->head + i) % VREN_EVENT_QUEUE_SIZE;
    queue->codes[slot] = word;
    queue->seconds[slot] = seconds;
    queue->microseconds[slot] = microseconds;
    return 1;
}

int vren_event_queue_push_now(vren_event_queue *queue, vren_code code, int pressed)
{
    int64_t seconds;
    int microseconds;
    vren_time(&seconds, &microseconds);
    return vren_event_queue_push(queue, code, pressed, seconds, microseconds);
}

int vren_event_queue_pop(vren_event_queue *queue, vren_code *code, int *pressed, int64_t *seconds,
                         int *microseconds)
{
    if (queue->count == 0)
        return 0;
    int slot = queue->head;
    uint32_t word = queue->codes[slot];
    *code = (vren_code)(word & 0x7fffffffu);
    *pressed = (word & 0x80000000u) ? 0 : 1;
    if (seconds)
        *seconds = queue->seconds[slot];
    if (microseconds)
        *microseconds = queue->microseconds[slot];
    queue->head = (queue->head + 1) % VREN_EVENT_QUEUE_SIZE;
    queue->count--;
    return 1;
}

int vren_event_queue_pop_code(vren_event_queue *queue, vren_code *code, int *pressed)
{
    return vren_event_queue_pop(queue, code, pressed, nullptr, nullptr);
}

int vren_event_queue_pop_until(vren_event_queue *queue, vren_code *code, int *pressed,
                               int64_t seconds, int microseconds)
{
    if (queue->count == 0)
        return 0;
    int slot = queue->head;
    if (event_time_later(queue->seconds[slot], queue->microseconds[slot], seconds, microseconds))
        return 0;
    return vren_event_queue_pop(queue, code, pressed, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Through the window

int vren_event_push_at(vren_window *window, vren_code code, int pressed, int64_t seconds,
                       int microseconds)
{
    vren_mutex_lock(window->queue_mutex);
    int result = vren_event_queue_push(&window->queue, code, pressed, seconds, microseconds);
    vren_mutex_unlock(window->queue_mutex);
    return result;
}

int vren_event_push_now(vren_window *window, vren_code code, int pressed)
{
    int64_t seconds;
    int microseconds;
    vren_time(&seconds, &microseconds);
    return vren_event_push_at(window, code, pressed, seconds, microseconds);
}

// Called by the window's event handling for the event it is working on.
void vren_message_time_set(int64_t seconds, int microseconds)
{
    event_message_seconds = seconds;
    event_message_microseconds = microseconds;
}

int vren_message_time(int64_t *seconds, int *microseconds)
{
    *seconds = event_message_seconds;
    *microseconds = event_message_microseconds;
    return 1;
}

void vren_pump_messages(vren_window *window)
{
    if (!window)
        return;
    if (vren_window_threaded(window)) {
        sched_yield();
        return;
    }
    vren_window_handle_events(window);
}

// ---------------------------------------------------------------------------
// The main loop's calls

// One pop under the queue's lock: the oldest event, or, with a limit, the
// oldest one that is not later than the limit.
static int event_pop_locked(vren_window *window, vren_code *code, int *pressed, int64_t *seconds,
                            int *microseconds, const int64_t *limit_seconds, int limit_microseconds)
{
    vren_mutex_lock(window->queue_mutex);
    int got = limit_seconds ? vren_event_queue_pop_until(&window->queue, code, pressed, *limit_seconds,
                                                         limit_microseconds)
                            : vren_event_queue_pop(&window->queue, code, pressed, seconds, microseconds);
    vren_mutex_unlock(window->queue_mutex);
    return got;
}

// The window's messages first; when they gave nothing, the joysticks and
// the polled devices, then once more.
static int event_next(vren_window *window, vren_code *code, int *pressed, int64_t *seconds, int *microseconds,
                      const int64_t *limit_seconds, int limit_microseconds)
{
    if (!window)
        return 0;
    vren_pump_messages(window);
    if (event_pop_locked(window, code, pressed, seconds, microseconds, limit_seconds, limit_microseconds))
        return 1;
    vren_joystick_update(window);
    vren_devices_poll(window->devices);
    return event_pop_locked(window, code, pressed, seconds, microseconds, limit_seconds, limit_microseconds);
}

int vren_next_event_until(vren_window *window, vren_code *code, int *pressed, int64_t seconds,
                          int microseconds)
{
    return event_next(window, code, pressed, nullptr, nullptr, &seconds, microseconds);
}

int vren_next_event_timed(vren_window *window, vren_code *code, int *pressed, int64_t *seconds,
                          int *microseconds)
{
    return event_next(window, code, pressed, seconds, microseconds, nullptr, 0);
}

int vren_next_event(vren_window *window, vren_code *code, int *pressed)
{
    return vren_next_event_timed(window, code, pressed, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Sleeping while pumping

static int64_t event_clock_us()
{
    int64_t seconds;
    int microseconds;
    vren_time(&seconds, &microseconds);
    return seconds * 1000000 + microseconds;
}

void vren_sleep_pumping(vren_window *window, int64_t seconds, int microseconds)
{
    if (!window || vren_window_threaded(window)) {
        vren_sleep(seconds, microseconds);
        return;
    }
    int64_t end = event_clock_us() + seconds * 1000000 + microseconds;
    for (;;) {
        vren_window_handle_events(window);
        int64_t left = end - event_clock_us();
        if (left <= 0)
            return;
        // Nap a millisecond at a time while more than one is left, so the
        // pump keeps the inputs' own times; the last one is yielded away.
        if (left >= 2000)
            vren_sleep(0, 1000);
        else
            sched_yield();
    }
}
