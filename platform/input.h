// input.h: input names, aliases, interned strings, the device record with the
// window's device list, and axis handles.
//
// Bindings name their inputs in text ("Left Ctrl", "Mouse Left",
// "Joystick1.key[3]", "Joystick1 axis 0", "mouse-x"); this module turns such
// names into vren_code values and axis handles and codes back into names.
#pragma once

#include "platform/event.h"

struct vren_window;
struct vren_device;

// One input device (the cursor, joysticks). The device drivers fill the
// record and link it into the window's list with vren_device_add.
struct vren_device {
    vren_device *next;
    vren_window *window;
    char *name;          // unique within the window; owned by the driver
    int id;              // non-zero multiple of 0x10000 below 0x80000000
    int open_count;      // open axis handles
    int buttons_enabled; // set once a button was bound by name
    int button_count;
    int axis_count;
    int (*enable_buttons)(vren_device *device);
    int (*open)(vren_device *device);
    void (*close)(vren_device *device);
    int (*read_axis)(vren_device *device, int axis);
    void (*poll)(vren_device *device);
    void (*destroy)(vren_device *device);
    void *driver; // the driver's own state
};

// An open analogue axis of a device.
struct vren_axis {
    vren_device *device;
    int index;
};

// The table of built-in key names with their scan codes.
struct vren_key_entry {
    const char *name;
    int scan;
};
enum { VREN_KEY_TABLE_COUNT = 98 };
extern const vren_key_entry vren_key_table[VREN_KEY_TABLE_COUNT];

// Names to codes and back. The window gives the devices; null means none.
int vren_code_from_name(vren_window *window, vren_code *code, const char *name);
int vren_key_code_from_name(vren_code *code, const char *name);
int vren_code_from_device_name(vren_device *devices, vren_code *code, const char *name);
const char *vren_code_to_name(vren_window *window, vren_code code);
const char *vren_code_to_device_name(vren_device *devices, vren_code code);
const char *vren_button_name(vren_device *device, int button);

// The layer's names of the 512 scan codes, from the keyboard layout:
// printable keys get their character, others "" (the key table names them).
// Built on first use; the window open builds them again once the layout
// can be read.
void vren_key_names_init();
const char *vren_key_name(int scan);

// The set-1 scan code (0x100 set for extended keys) of an SDL scancode, or
// 0 when the key has none; and the way back (0 when none).
int vren_scan_from_sdl(int sdl_scancode);
int vren_sdl_from_scan(int scan);

// Axis handles; null when the name names no axis or the device cannot open.
vren_axis *vren_axis_open(vren_window *window, const char *name);
vren_axis *vren_axis_open_on(vren_device *devices, const char *name);
void vren_axis_close(vren_axis *axis);
int vren_axis_read(vren_axis *axis);

// The window's null-terminated list of axis names registered by the devices.
const char *const *vren_axis_names(vren_window *window);
int vren_axis_name_add(vren_window *window, const char *name);

// Aliases: followed one step only; the first one added for a name holds.
int vren_alias_add(const char *name, const char *target);
const char *vren_alias_lookup(const char *name);

// Stored copies of texts for the whole run (null when memory runs out).
const char *vren_intern(const char *text);

// Compares ignoring letter case, with blank space and '_' as one space, to
// the end of both texts; 0 when equal.
int vren_name_cmp_loose(const char *a, const char *b);

// The window's device list.
void vren_device_add(vren_window *window, vren_device *device);
vren_device *vren_device_list(vren_window *window);
int vren_device_id(vren_window *window, const char *name);
int vren_device_name_hash(const char *name);
// Polls every device whose buttons are enabled (they push button events).
void vren_devices_poll(vren_device *devices);
void vren_devices_close_all(vren_window *window);

// The cursor as a two-axis device "cursor" (client pixels), with the aliases
// "cursor-x" and "cursor-y". 1 when added.
int vren_cursor_device_add(vren_window *window);
