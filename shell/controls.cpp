// controls.cpp: the bindings of the twenty controls, the control table and
// channel sums, reassignment by key or axis, and the channel-to-bike rules.
//
// Each of the twelve riding controls adds scale x value to one of nine
// channels every tick: a key control's value is 1 while its key is held, an
// axis control's value is its position mapped through (lo, hi) to 0..1. The
// eight function keys (Pause ... Screenshot) are only matched by key code.
#include "shell/controls.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/file.h"
#include "assets/mem.h"
#include "assets/str.h"
#include "platform/input.h"
#include "platform/joystick.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "world/bike.h"
#include "world/setup.h"

// Key name, code, axis name, axis, lo, hi: all default bindings are keys.
#define CONTROLS_KEY(label, key) {label, key, 0, nullptr, nullptr, 0.0f, 0.0f, {-1, -1, -1, -1}}

// Turns key and axis bindings into channel sums and those into the inputs of a bike, and lets a
// binding be read from saved text or reassigned live. controls_bind_all has to run first, because
// it stores the window through which names become key codes and open axes. After that, key events
// set values in a caller's copy of the map, controls_channels adds the axes and sums, and
// controls_apply_to_bike sets the bike. One reassignment runs at a time in the app_assign_
// variables; a key event or the axis poll completes it, and both finish through
// controls_assignment_end.
input_binding input_binding_left = CONTROLS_KEY("Left", "left");
input_binding input_binding_right = CONTROLS_KEY("Right", "right");
input_binding input_binding_throttle = CONTROLS_KEY("Throttle", "x");
input_binding input_binding_front_brake = CONTROLS_KEY("Front Brake", "c");
input_binding input_binding_rear_brake = CONTROLS_KEY("Rear Brake", "v");
input_binding input_binding_upshift = CONTROLS_KEY("Upshift", "up");
input_binding input_binding_downshift = CONTROLS_KEY("Downshift", "down");
input_binding input_binding_clutch = CONTROLS_KEY("Clutch", "z");
input_binding input_binding_dab = CONTROLS_KEY("Sit/Dab", "right ctrl");
input_binding input_binding_back_up = CONTROLS_KEY("Back up", "b");
input_binding input_binding_lean_forward = CONTROLS_KEY("Lean Forward", "n");
input_binding input_binding_lean_backward = CONTROLS_KEY("Lean Backward", "m");

input_binding input_binding_pause = CONTROLS_KEY("Pause", "pause");
input_binding input_binding_step = CONTROLS_KEY("Step", ".");
input_binding input_binding_rewind = CONTROLS_KEY("Rewind", "\\");
input_binding input_binding_skip = CONTROLS_KEY("Skip", "/");
input_binding input_binding_next_bike = CONTROLS_KEY("Next Bike", "]");
input_binding input_binding_previous_bike = CONTROLS_KEY("Previous Bike", "[");
input_binding input_binding_chat = CONTROLS_KEY("Chat", "t");
input_binding input_binding_screenshot = CONTROLS_KEY("Screenshot", "s");

// The order matters: the riding controls fill the first INPUT_MAP_COUNT places and the function
// keys the rest. controls_bind_all starts its second loop at that index, so a function key placed
// earlier would not be bound there.
input_binding *const input_bindings[INPUT_BINDING_COUNT] = {
    &input_binding_throttle,     &input_binding_front_brake,   &input_binding_rear_brake,
    &input_binding_left,         &input_binding_right,         &input_binding_clutch,
    &input_binding_upshift,      &input_binding_downshift,     &input_binding_dab,
    &input_binding_back_up,      &input_binding_lean_forward,  &input_binding_lean_backward,
    &input_binding_pause,        &input_binding_step,          &input_binding_rewind,
    &input_binding_skip,         &input_binding_previous_bike, &input_binding_next_bike,
    &input_binding_chat,         &input_binding_screenshot,
};

// Opposite controls share a channel with opposite signs, so Left and Right held together cancel
// out to 0. The last field is the current value, which is written only in copies of this table.
// The row with a null binding ends the loops over the map.
const input_map_entry input_map[INPUT_MAP_COUNT + 1] = {
    {&input_binding_left, INPUT_CHANNEL_STEER, +1.0f, 0.0f},
    {&input_binding_right, INPUT_CHANNEL_STEER, -1.0f, 0.0f},
    {&input_binding_throttle, INPUT_CHANNEL_THROTTLE, +1.0f, 0.0f},
    {&input_binding_front_brake, INPUT_CHANNEL_FRONT_BRAKE, +1.0f, 0.0f},
    {&input_binding_rear_brake, INPUT_CHANNEL_REAR_BRAKE, +1.0f, 0.0f},
    {&input_binding_upshift, INPUT_CHANNEL_SHIFT, +1.0f, 0.0f},
    {&input_binding_downshift, INPUT_CHANNEL_SHIFT, -1.0f, 0.0f},
    {&input_binding_clutch, INPUT_CHANNEL_CLUTCH, +1.0f, 0.0f},
    {&input_binding_dab, INPUT_CHANNEL_DAB, +1.0f, 0.0f},
    {&input_binding_back_up, INPUT_CHANNEL_BACK_UP, +1.0f, 0.0f},
    {&input_binding_lean_forward, INPUT_CHANNEL_LEAN, -1.0f, 0.0f},
    {&input_binding_lean_backward, INPUT_CHANNEL_LEAN, +1.0f, 0.0f},
    {nullptr, 0, 0.0f, 0.0f},
};

// Null when no assignment is running, which is how the functions below tell whether one is.
input_binding *app_assign_binding;
const char *const *app_assign_axis_names;
// Runs parallel to the names: place i is the open axis of name i, or null when it was not opened,
// was off centre, or has been handed to a binding.
vren_axis **app_assign_axes;

// The state of the sticky dab and the dab reading of the previous call. There is one pair for the
// program, not one for each bike.
int app_sticky_dab_on;
float app_sticky_dab_last;

static vren_window *controls_window;
static int controls_debug;
static vren_code controls_key_esc;

// map needs room for INPUT_MAP_COUNT + 1 entries, because the closing null row is copied too.
void controls_map_copy(input_map_entry *map)
{
    memcpy(map, input_map, sizeof input_map);
}

// ---------------------------------------------------------------------------
// Saved bindings

// Reads "(lo,hi)" with the program's own scanf, which takes no "nan" or
// "inf"; 1 when both ends are finite numbers.
static int controls_read_range(const char *text, float *lo, float *hi)
{
    file_stream *s = file_open_memory(text, strlen(text), 0);
    if (!s)
        return 0;
    int ok = file_scanf(s, "(%f,%f)", lo, hi) == 2 && std::isfinite(*lo) && std::isfinite(*hi);
    file_close(s);
    return ok;
}

// Takes "(lo,hi)name" for an axis, and "(k)name" or a bare name for a key; "(0.1,0.9)name" gives
// an axis with that range. Only names are stored here: the key code stays 0 and the axis closed
// until controls_bind_one looks them up. A bracketed start that isn't a valid range is treated as
// a key name.
int config_parse_binding(input_binding *binding, const char *text)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        text++;
    // The old axis must be closed before the pointer is cleared below, or nothing could close it
    // any more.
    if (binding->axis)
        vren_axis_close(binding->axis);
    binding->key_name = nullptr;
    binding->key_code = 0;
    binding->axis_name = nullptr;
    binding->axis = nullptr;
    binding->lo = 0.0f;
    binding->hi = 1.0f;
    const char *close = strchr(text, ')');
    float lo = 0, hi = 0;
    if (text[0] == '(' && close && controls_read_range(text, &lo, &hi)) {
        binding->lo = lo;
        binding->hi = hi;
        binding->axis_name = str_intern(close + 1);
        return 1;
    }
    if (strncmp(text, "(k)", 3) == 0)
        text += 3;
    // An empty name is a cleared binding ("None").
    binding->key_name = text[0] ? str_intern(text) : nullptr;
    return 1;
}

// A key name takes precedence over an axis name. A name the window doesn't know gives code 0,
// which means unbound. An axis already open is left alone, so a second call doesn't open it twice.
static void controls_bind_one(input_binding *binding)
{
    if (binding->key_name) {
        vren_code code = 0;
        binding->key_code = vren_code_from_name(controls_window, &code, binding->key_name) ? code : 0;
    } else if (binding->axis_name && !binding->axis) {
        binding->axis = vren_axis_open(controls_window, binding->axis_name);
    }
}

// A device plugged in after start-up: the bindings that name one of its
// buttons or axes, and found nothing then, take it now.
static void controls_bind_unresolved(vren_window *window)
{
    if (window != controls_window)
        return;
    for (input_binding *binding : input_bindings)
        if ((binding->key_name && binding->key_code == 0) || (binding->axis_name && !binding->axis))
            controls_bind_one(binding);
}

void controls_bind_all(vren_window *window, int debug_level)
{
    controls_window = window;
    controls_debug = debug_level;
    // Lets bindings whose device is missing now be resolved when it is plugged in, without another
    // call from the program.
    vren_device_added_hook = controls_bind_unresolved;
    // If the window can't name "esc", a fixed code is used, so that there is still a key to cancel
    // an assignment with.
    if (!vren_code_from_name(window, &controls_key_esc, "esc"))
        controls_key_esc = VREN_CODE_KEY + 0x01;
    // The twelve controls first, then the eight function keys.
    for (const input_map_entry *e = input_map; e->binding; e++)
        controls_bind_one(e->binding);
    for (int i = INPUT_MAP_COUNT; i < INPUT_BINDING_COUNT; i++)
        controls_bind_one(input_bindings[i]);
}

// A running assignment is ended first because it holds open axes of its own. The axis names stay
// in the bindings, so a later controls_bind_all can open the axes again.
void controls_close_axes()
{
    if (app_assign_binding)
        controls_assignment_end();
    for (input_binding *binding : input_bindings) {
        if (binding->axis) {
            vren_axis_close(binding->axis);
            binding->axis = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// Values and channels

void controls_key_event(input_map_entry *map, vren_code code, int pressed)
{
    for (input_map_entry *e = map; e->binding; e++)
        if (e->binding->key_code != 0 && e->binding->key_code == code)
            e->value = pressed ? 1.0f : 0.0f;
}

float controls_axis_value(const input_binding *binding, int raw)
{
    // Scales the reading to -1..1. With lo 0.0625 and hi 0.9375, raw 16384 is position 0.5 and
    // gives 0.4375 / 0.875 = 0.5. A range running downwards works too: both differences are then
    // negative, so raw -16384 with -0.0625 and -0.9375 also gives 0.5.
    float position = raw / 32768.0f;
    float lo = binding->lo, hi = binding->hi;
    float value;
    // Handled apart because the division below would be by zero. With both ends at 0.5, the value
    // jumps from 0 to 1 at position 0.5.
    if (hi == lo) {
        // An empty range is a step at that position, in the direction away
        // from the centre.
        value = (lo >= 0.0f ? position >= lo : position <= lo) ? 1.0f : 0.0f;
    } else {
        value = (position - lo) / (hi - lo);
    }
    if (!(value > 0.0f)) // also NaN from a broken saved range
        return 0.0f;
    return value < 1.0f ? value : 1.0f;
}

// Clears the sums, then reads the open axes and adds each row's scaled value. Key rows keep what
// controls_key_event last stored, so events have to reach the same map. The sums are not clamped
// here.
void controls_channels(input_map_entry *map, float channels[INPUT_CHANNEL_COUNT])
{
    for (int c = 0; c < INPUT_CHANNEL_COUNT; c++)
        channels[c] = 0.0f;
    for (input_map_entry *e = map; e->binding; e++) {
        if (e->binding->axis)
            e->value = controls_axis_value(e->binding, vren_axis_read(e->binding->axis));
        // The channel is used as an index into the caller's array, so a row with a number outside
        // it is skipped.
        if (e->channel >= 0 && e->channel < INPUT_CHANNEL_COUNT)
            channels[e->channel] += e->scale * e->value;
    }
}

// Works out the inputs without touching a bike; present_clutch is the bike's clutch before this
// tick. It also updates the sticky dab state, so the result depends on the previous call as well
// as on the channels.
void controls_bike_inputs_from(const float channels[INPUT_CHANNEL_COUNT], float present_clutch,
                               controls_bike_inputs *out)
{
    out->steering = setup_reverse_steering.value == 1 ? -channels[INPUT_CHANNEL_STEER]
                                            : channels[INPUT_CHANNEL_STEER];
    out->front_brake = channels[INPUT_CHANNEL_FRONT_BRAKE];
    out->rear_brake = channels[INPUT_CHANNEL_REAR_BRAKE];
    out->throttle = channels[INPUT_CHANNEL_THROTTLE];
    out->back_up = channels[INPUT_CHANNEL_BACK_UP];
    out->lean = channels[INPUT_CHANNEL_LEAN];

    float dab = channels[INPUT_CHANNEL_DAB];
    if (setup_sticky_dab.value == 1) {
        // Flips only on the way up through 0.5: a change from 0.3 to 0.6 counts as a press, while
        // one from 0.6 to 0.9 or a release does not. Without the earlier reading, a held button
        // would flip the state every tick.
        if (app_sticky_dab_last < 0.5f && dab >= 0.5f)
            app_sticky_dab_on = !app_sticky_dab_on;
        out->dab = app_sticky_dab_on ? 1.0f : 0.0f;
    } else {
        out->dab = dab;
    }
    // Stored with sticky dab off as well, so that switching it on while the button is held doesn't
    // count as a new press.
    app_sticky_dab_last = dab;

    // Fully out at 7/8 of the travel; engaging again takes a quarter second.
    float target = 1.0f - (8.0f / 7.0f) * channels[INPUT_CHANNEL_CLUTCH];
    target = target < 0.0f ? 0.0f : (target > 1.0f ? 1.0f : target);
    // Pulling the clutch takes effect at once. Letting it out is limited to a step of 4 x the tick
    // length in each call, so a sudden release of the key still engages it gradually.
    if (target <= present_clutch) {
        out->clutch = target;
    } else {
        float next = present_clutch + (float)(4.0 * maths_tick_seconds);
        out->clutch = next > 1.0f ? 1.0f : next;
    }

    float shift = channels[INPUT_CHANNEL_SHIFT];
    // Turns the sum into one step up, one step down or none. Upshift and Downshift together add up
    // to 0 and so shift nothing.
    out->shift = shift > 0.5f ? 1 : (shift < -0.5f ? -1 : 0);
}

// The clutch is read from the bike before anything is set, because its release continues from the
// present value.
void controls_apply_to_bike(bike *b, const float channels[INPUT_CHANNEL_COUNT])
{
    controls_bike_inputs in;
    controls_bike_inputs_from(channels, bike_get_clutch(b), &in);
    bike_set_steering(b, in.steering);
    bike_set_front_brake(b, in.front_brake);
    bike_set_rear_brake(b, in.rear_brake);
    bike_set_throttle(b, in.throttle);
    bike_set_dab(b, in.dab);
    bike_set_back_up(b, in.back_up);
    bike_set_lean(b, in.lean);
    bike_set_clutch(b, in.clutch);
    bike_shift_gear(b, in.shift);
}

// ---------------------------------------------------------------------------
// Reassignment

static const char **controls_assign_names;  // the copy app_assign_axis_names shows

// Counts up to the closing null of the copied list, and gives 0 when there is none.
static int controls_axis_count()
{
    int n = 0;
    if (app_assign_axis_names)
        while (app_assign_axis_names[n])
            n++;
    return n;
}

// Starts watching for a key or an axis to put into this binding. An assignment still running is
// ended first, which closes its axes and frees its lists. The binding itself keeps its old values
// until something new is chosen.
void input_begin_assignment(input_binding *binding)
{
    if (app_assign_binding)
        controls_assignment_end();
    app_assign_binding = binding;
    // A copy of the list: a device plugged in meanwhile adds names to the
    // window's list (which may move), not to the axes watched here.
    const char *const *names = vren_axis_names(controls_window);
    int count = 0;
    while (names[count])
        count++;
    // The extra zeroed place is the null that ends the list; controls_axis_count depends on it.
    controls_assign_names = (const char **)mem_xcalloc((size_t)count + 1, sizeof(const char *));
    memcpy(controls_assign_names, names, (size_t)count * sizeof(const char *));
    app_assign_axis_names = controls_assign_names;
    if (controls_debug)
        vren_log("Watching pots\n");
    // With no axes, app_assign_axes stays null and the poll does nothing, but a key can still be
    // assigned.
    if (count == 0)
        return;
    app_assign_axes = (vren_axis **)mem_xcalloc((size_t)count, sizeof(vren_axis *));
    for (int i = 0; i < count; i++) {
        const char *name = app_assign_axis_names[i];
        vren_axis *axis = vren_axis_open(controls_window, name);
        // 16384 is half of the range, the same mark controls_assignment_poll uses. An axis that
        // rests beyond it, such as a trigger resting at one end, would otherwise be chosen before
        // the player moved anything.
        if (axis && std::abs(vren_axis_read(axis)) > 16384) {
            if (controls_debug)
                vren_log("\t%s Ignored (not centered)\n", name);
            vren_axis_close(axis);
            continue;
        }
        if (controls_debug)
            vren_log("\t%s %s\n", name, axis ? "Ok" : "Failed");
        app_assign_axes[i] = axis;
    }
}

// Closes the axes still held and frees both lists. The count has to be taken first, since it is
// read from the list of names. An axis taken over by a binding has had its place set to null, so
// it stays open.
void controls_assignment_end()
{
    int count = controls_axis_count();
    if (app_assign_axes) {
        for (int i = 0; i < count; i++)
            if (app_assign_axes[i])
                vren_axis_close(app_assign_axes[i]);
        free(app_assign_axes);
    }
    free(controls_assign_names);
    controls_assign_names = nullptr;
    app_assign_axes = nullptr;
    app_assign_axis_names = nullptr;
    app_assign_binding = nullptr;
    if (controls_debug)
        vren_log("Done watching pots\n");
}

// Returns 1 when the event was used up by the assignment. Releases give 0, and so does any event
// when no assignment is running. Esc ends the assignment with the binding unchanged, so it can't
// be assigned here.
int controls_assignment_event(vren_code code, int pressed)
{
    if (!app_assign_binding || !pressed)
        return 0;
    if (code == controls_key_esc) {
        controls_assignment_end();
        return 1;
    }
    const char *name = vren_code_to_name(controls_window, code);
    if (!name)
        return 1; // not nameable: the assignment goes on
    input_binding *binding = app_assign_binding;
    binding->key_name = str_intern(name);
    binding->key_code = code;
    // A binding has either a key or an axis, so the old axis is dropped when a key is chosen. Its
    // name goes too, or a later lookup could still find it.
    binding->axis_name = nullptr;
    if (binding->axis) {
        vren_axis_close(binding->axis);
        binding->axis = nullptr;
    }
    controls_assignment_end();
    return 1;
}

// Looks for the watched axis furthest from the centre and takes it once it is past half of its
// travel. Until then the assignment goes on, so this has to be called repeatedly. On a tie the
// earlier axis is kept.
void controls_assignment_poll()
{
    if (!app_assign_binding || !app_assign_axes)
        return;
    int count = controls_axis_count();
    int best = -1;
    float best_magnitude = 0.0f, best_position = 0.0f;
    for (int i = 0; i < count; i++) {
        if (!app_assign_axes[i])
            continue;
        float position = vren_axis_read(app_assign_axes[i]) / 32768.0f;
        float magnitude = std::fabs(position);
        if (best < 0 || magnitude > best_magnitude) {
            best = i;
            best_magnitude = magnitude;
            best_position = position;
        }
    }
    if (best < 0 || best_magnitude <= 0.5f)
        return;
    input_binding *binding = app_assign_binding;
    binding->key_name = nullptr;
    binding->key_code = 0;
    // The name has to be fetched before controls_assignment_end, which frees the list it is read
    // from.
    binding->axis_name = str_intern(app_assign_axis_names[best]);
    if (binding->axis)
        vren_axis_close(binding->axis);
    binding->axis = app_assign_axes[best];
    // The open axis now belongs to the binding. Left in the list, it would be closed by
    // controls_assignment_end while the binding still used it.
    app_assign_axes[best] = nullptr;
    if (best_position > 0.0f) {
        // The range follows the side the axis was pushed to. It leaves 1/16 of the travel free at
        // the centre and reaches full value 1/16 before the end, so position 0.03 gives 0 and 0.95
        // gives 1.
        binding->lo = 0.0625f;
        binding->hi = 0.9375f;
    } else {
        binding->lo = -0.0625f;
        binding->hi = -0.9375f;
    }
    controls_assignment_end();
}
