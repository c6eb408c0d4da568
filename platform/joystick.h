// joystick.h: joysticks, game controllers and the relative mouse as input
// devices of the window (over SDL's joystick and game-controller
// subsystems).
//
// The devices are event-driven: the window's event handling hands every
// joystick, controller and mouse event to vren_joystick_translate (which
// changes nothing and says which input events the SDL event makes) and, once
// the event was taken, to vren_joystick_commit (which updates the device
// records). A device that is unplugged keeps its record, id and name, reads
// 0 and holds no button; the same device plugged back in takes that record
// again.
#pragma once

#include "platform/event.h"

struct vren_window;
union SDL_Event;

// On the thread that owns the window, right after video is up (SDL wants
// its joystick subsystem brought up where the events are pumped): the
// subsystems, unless the option "dinput" is off. 1 when they are up.
int vren_joystick_start(vren_window *window);
// Sets up the devices at window open, before the cursor device (nothing
// when the subsystems are not up); with "dinputsticksonly" off also the
// relative device "Mouse". Adds the mouse and joystick aliases. 1 when the
// roll call ran.
int vren_dinput_init(vren_window *window);

// On the game thread (the event pops call it): opens the devices plugged in
// since the last look; after a new device (not one coming back) the hook
// runs, so that bindings naming it can be resolved.
void vren_joystick_update(vren_window *window);
extern void (*vren_device_added_hook)(vren_window *window);

// One input event of a device.
struct vren_joystick_event {
    vren_code code;
    int pressed;
};

enum { VREN_JOYSTICK_EVENTS_MAX = 512 };

// The button events an SDL event makes (only for bound buttons whose state
// changes; an unplugged device releases every button it holds). Changes
// nothing. Returns the count, at most max.
int vren_joystick_translate(vren_window *window, const SDL_Event &event, vren_joystick_event *out,
                            int max);
// The device changes of an SDL event that was taken: axis values, button
// states, unplugging, noting a plugged-in device for vren_joystick_update.
void vren_joystick_commit(vren_window *window, const SDL_Event &event);

// After the window's devices are destroyed: the subsystems go down.
void vren_joystick_shutdown(vren_window *window);

// The longest device name (the name parser reads at most 63 bytes).
enum { VREN_DEVICE_NAME_MAX = 63 };
// The device name for an SDL name: spaces and '.' removed, then "#2",
// "#3", ... while taken(name) says the name is used; at most 63 bytes in
// all. out holds 64 bytes. 1 when a free name was found.
int vren_joystick_device_name(const char *sdl_name, int (*taken)(void *context, const char *name),
                              void *context, char *out);
