// controls.h: the twenty input bindings, the control table that turns them
// into the nine control channels, the reassignment of a binding by pressing
// a key or moving an axis, and the rules that turn channels into bike inputs.
#pragma once

#include "platform/event.h"
#include "shell/widget.h"

struct vren_window;
struct vren_axis;
struct bike;

// One binding: a key or an axis with a range, never both in effect.
struct input_binding {
    const char *label;    // shown in the menu
    const char *key_name; // interned, or null
    vren_code key_code;   // 0 = none
    const char *axis_name;
    vren_axis *axis;
    float lo;             // axis position (-1..1) giving 0
    float hi;             // axis position giving 1
    widget_rect rect;     // hit box of its row on the Customize Controls page
};

enum input_channel {
    INPUT_CHANNEL_STEER,
    INPUT_CHANNEL_THROTTLE,
    INPUT_CHANNEL_FRONT_BRAKE,
    INPUT_CHANNEL_REAR_BRAKE,
    INPUT_CHANNEL_SHIFT,
    INPUT_CHANNEL_CLUTCH,
    INPUT_CHANNEL_DAB,
    INPUT_CHANNEL_BACK_UP,
    INPUT_CHANNEL_LEAN,
    INPUT_CHANNEL_COUNT
};

struct input_map_entry {
    input_binding *binding; // null ends the table
    int channel;
    float scale;
    float value;
};

enum { INPUT_MAP_COUNT = 12, INPUT_BINDING_COUNT = 20 };

// The twelve riding controls and the eight function keys.
extern input_binding input_binding_left, input_binding_right, input_binding_throttle,
    input_binding_front_brake, input_binding_rear_brake, input_binding_upshift,
    input_binding_downshift, input_binding_clutch, input_binding_dab, input_binding_back_up,
    input_binding_lean_forward, input_binding_lean_backward;
extern input_binding input_binding_pause, input_binding_step, input_binding_rewind,
    input_binding_skip, input_binding_next_bike, input_binding_previous_bike, input_binding_chat,
    input_binding_screenshot;

// All twenty in the order of the settings file and the Customize Controls
// page: Throttle, Front Brake, Rear Brake, Left, Right, Clutch, Upshift,
// Downshift, Sit/Dab, Back up, Lean Forward, Lean Backward, Pause, Step,
// Rewind, Skip, Previous Bike, Next Bike, Chat, Screenshot.
extern input_binding *const input_bindings[INPUT_BINDING_COUNT];

// The control table (12 entries and the end); the game loop works on a copy
// (controls_map_copy) so that the values are its own.
extern const input_map_entry input_map[INPUT_MAP_COUNT + 1];
void controls_map_copy(input_map_entry *map);

// Reassignment state.
extern input_binding *app_assign_binding;
extern const char *const *app_assign_axis_names;
extern vren_axis **app_assign_axes;

// Sticky sit/dab state.
extern int app_sticky_dab_on;
extern float app_sticky_dab_last;

// Parses a saved binding: "(lo,hi)axis name" or a key name, with or without
// "(k)" in front. Codes and handles are resolved later (controls_bind_all).
int config_parse_binding(input_binding *binding, const char *text);

// Start-up: resolves the key codes and axis handles of all twenty bindings on
// the window (debug_level > 0 logs the reassignment steps).
void controls_bind_all(vren_window *window, int debug_level);
// Shutdown: closes every axis handle held by a binding.
void controls_close_axes();

// Every control whose key code equals the event's code takes 1 on a press
// and 0 on a release.
void controls_key_event(input_map_entry *map, vren_code code, int pressed);

// Reassignment from the Customize Controls page.
void input_begin_assignment(input_binding *binding);
// While assigning: a press ends it (Esc cancels, a named key becomes the
// binding, an unnamed one is ignored). 1 when the event goes no further.
int controls_assignment_event(vren_code code, int pressed);
// While assigning, once per tick after the events: an axis moved past half
// deflection becomes the binding.
void controls_assignment_poll();
void controls_assignment_end();

// The value of an axis binding for a raw reading (-32768..32767).
float controls_axis_value(const input_binding *binding, int raw);

// Reads the axis controls, then sums scale x value into the channels.
void controls_channels(input_map_entry *map, float channels[INPUT_CHANNEL_COUNT]);

// What the local bike gets this tick.
struct controls_bike_inputs {
    float steering;
    float front_brake;
    float rear_brake;
    float throttle;
    float dab;
    float back_up;
    float lean;
    float clutch;  // the new clutch engagement
    int shift;     // +1 up, -1 down, 0 no request
};

// Applies the settings "Reversed Steering" and "Sticky Sit/Dab" (updating
// its state; setup_reverse_steering and setup_sticky_dab) and the clutch rule
// (present_clutch = the bike's engagement now). Once per tick.
void controls_bike_inputs_from(const float channels[INPUT_CHANNEL_COUNT], float present_clutch,
                               controls_bike_inputs *out);
// The same, handed to the bike's setters in order: steering, front brake,
// rear brake, throttle, sit/dab, back up, lean, clutch, gear request.
void controls_apply_to_bike(bike *b, const float channels[INPUT_CHANNEL_COUNT]);
