// setup_menu.cpp: the setup pages, the video-mode choices and the graphics
// presets.
//
// Sections: video modes; graphics presets; items; what changes do; the page
// tables; keys; texts beside the items; drawing.
//
// Each page is a table of items drawn in one column from the top. An item
// edits a settings record: a widget record of the settings (graphics, video,
// camera), or a record of the bike setup, which is copied into a widget
// record of the item for drawing and input and copied back after each key
// (setup_item_pull and setup_item_push). Bike changes go at once to the
// local rider's bike when the camera follows it.
#include "shell/setup_menu.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/mem.h"
#include "assets/model.h"
#include "platform/input.h"
#include "platform/window.h"
#include "race/net.h"
#include "race/race.h"
#include "render/glcaps.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/controls.h"
#include "shell/font.h"
#include "shell/menu.h"
#include "world/bike.h"
#include "world/bike_info.h"
#include "world/roost.h"
#include "world/setup.h"

// Width and height for each entry of config_video_mode.choices, at the same index. It points into
// the block built by app_build_video_modes_from, so it is null before the first build and a
// pointer kept from it dangles after the next one.
int (*app_video_mode_sizes)[2];
// The choice last switched to by setup_switch_mode_pressed. It can differ from
// config_video_mode.value, which moves as soon as the player browses the option.
int app_video_mode_active;
int app_shader_capable;
// Only read in this file, by setup_draw_availability. Like the flag above it starts at 0, which
// the page shows as not available.
int app_framebuffer_capable;

// ---------------------------------------------------------------------------
// Video modes

static const char *const setup_video_builtin[2] = {"Default Fullscreen", "Windowed"};

// Builds the choice list in two passes over the modes: the first counts the entries to keep, the
// second fills them in. The input ends at an entry whose width, height and bits are all zero. A
// null list is accepted and leaves just the two built-in choices.
void app_build_video_modes_from(const vren_display_mode *modes)
{
    int kept = 0;
    // The depth of the first mode decides which modes are listed. With 1920x1080 at 32 bits,
    // 1280x720 at 16 and 1024x768 at 32, bits is 32, kept becomes 2 and count 4. For an empty list
    // bits is 0 and both loops end at once.
    int bits = modes && (modes[0].width || modes[0].height || modes[0].bits) ? modes[0].bits : 0;
    for (const vren_display_mode *m = modes; m && (m->width || m->height || m->bits); m++)
        kept += m->bits == bits;
    int count = 2 + kept;
    enum { TEXT_SIZE = 24 };
    // Pointers, sizes and texts in one allocation.
    size_t size = (size_t)count * (sizeof(char *) + 2 * sizeof(int)) + (size_t)kept * TEXT_SIZE;
    // The zero fill matters: sizes[0] and sizes[1] are never written, and the 0x0 left in sizes[0]
    // is what setup_switch_mode_pressed passes on for the default fullscreen mode.
    char *block = (char *)mem_xcalloc(1, size);
    // The parts lie in order of falling alignment, pointers, then ints, then characters, so none
    // needs padding. With count 4 and 8-byte pointers the sizes start at byte 32, the texts at 64,
    // and two texts of 24 bytes end the block at 112.
    const char **choices = (const char **)block;
    int(*sizes)[2] = (int(*)[2])(choices + count);
    char *texts = (char *)(sizes + count);
    choices[0] = setup_video_builtin[0];
    choices[1] = setup_video_builtin[1];
    int n = 2;
    for (const vren_display_mode *m = modes; m && (m->width || m->height || m->bits); m++) {
        if (m->bits != bits)
            continue;
        // The two built-in choices use string literals, so the text slots start at choice 2:
        // choice 2 takes slot 0, choice 3 slot 1.
        char *text = texts + (n - 2) * TEXT_SIZE;
        // Two ints of 32 bits, both negative with ten digits, plus the x and the terminator need
        // exactly 24 characters, so no mode text is cut.
        snprintf(text, TEXT_SIZE, "%dx%d", m->width, m->height);
        choices[n] = text;
        sizes[n][0] = m->width;
        sizes[n][1] = m->height;
        n++;
    }
    static char *previous;  // the block of the list built before
    // The old block is released only after the new one is complete, and the global pointers into
    // it are replaced just below. Nothing may read the choices or sizes between these lines. On
    // the first call previous is null, which free accepts.
    free(previous);
    previous = block;
    app_video_mode_sizes = sizes;
    config_video_mode.choices = choices;
    config_video_mode.count = count;
    // The selected index can come from a longer list. A value of 7 with only 5 choices falls back
    // to 0, the default fullscreen entry, so later lookups by this index stay inside the arrays.
    if (config_video_mode.value < 0 || config_video_mode.value >= count)
        config_video_mode.value = 0;
}

void app_build_video_modes()
{
    app_build_video_modes_from(vren_display_modes());
}

// ---------------------------------------------------------------------------
// Graphics presets

struct setup_preset_row {
    // Exactly one of slider and option is set in a row. It also decides which array counts:
    // numbers for a slider, names for an option.
    widget_slider *slider;  // or
    widget_option *option;
    double numbers[SETUP_PRESET_COUNT];
    const char *names[SETUP_PRESET_COUNT];
};

// The columns follow setup_preset_names and the column numbers in the setup_preset_pressed
// functions, so all three must change together. The table needs exactly SETUP_PRESET_SETTINGS
// rows: a missing one would be zero-filled and treated as an option row with null pointers. The
// names have to equal the choice texts of their options.
static const setup_preset_row setup_presets[SETUP_PRESET_SETTINGS] = {
    {&config_ground_detail, nullptr, {70, 50, 70, 90}, {}},
    {&config_ground_texture_detail, nullptr, {9, 7, 9, 10}, {}},
    {nullptr, &config_ground_texture_dim, {}, {"64x64", "64x64", "128x128", "256x256"}},
    {nullptr, &config_ground_mipmaps, {}, {"Yes", "Yes", "Yes", "Yes"}},
    {nullptr, &config_texture_compress, {}, {"No", "Yes", "Yes", "No"}},
    {nullptr, &config_render_texture, {}, {"Software", "Hardware/Direct", "Shaders/Direct", "Shaders/Direct"}},
    {nullptr, &config_use_shader, {}, {"Yes", "No", "Yes", "Yes"}},
    {&config_model_detail, nullptr, {50, 25, 50, 75}, {}},
    {&config_model_texture_detail, nullptr, {9, 7, 9, 10}, {}},
    {nullptr, &config_lens_flare, {}, {"Yes", "No", "Yes", "Yes"}},
    {nullptr, &config_reflections, {}, {"Yes", "No", "Yes", "Yes"}},
    {&config_roost_density, nullptr, {1000, 0, 1000, 1000}, {}},
};

static const char *const setup_preset_names[SETUP_PRESET_COUNT] = {"Compatibility", "High FPS", "Normal",
                                                                   "High Detail"};

// Options are set by their text rather than by index, so the table does not depend on the order of
// an option's choices. A column out of range changes nothing.
void setup_graphics_preset_apply(int column)
{
    if (column < 0 || column >= SETUP_PRESET_COUNT)
        return;
    for (const setup_preset_row &row : setup_presets) {
        if (row.slider)
            row.slider->value = row.numbers[column];
        else
            widget_option_set_by_name(row.option, row.names[column]);
    }
}

static int setup_preset_matches(int column)
{
    // One differing setting is enough to reject the column. Comparing the doubles exactly works
    // because applying a preset stores these same constants; options are compared by the text they
    // show.
    for (const setup_preset_row &row : setup_presets) {
        if (row.slider ? row.slider->value != row.numbers[column]
                       : strcmp(widget_option_text(row.option), row.names[column]) != 0)
            return 0;
    }
    return 1;
}

// Recomputed from the settings on each call, with no record of which preset was pressed, so one
// edit by hand gives -1. At most one column can match, since each pair differs somewhere: columns
// 0 and 2 share ground detail 70 but differ in texture size, 64x64 against 128x128.
int setup_graphics_preset_current()
{
    int current = -1;
    for (int column = 0; column < SETUP_PRESET_COUNT; column++)
        if (setup_preset_matches(column))
            current = column;
    return current;
}

// ---------------------------------------------------------------------------
// Items

enum { SETUP_BUTTON, SETUP_OPTION, SETUP_SLIDER, SETUP_TEXT, SETUP_BINDING };

struct setup_item;
// Called once the new value is stored in the record, with the old one passed as before. An
// option's old index arrives converted to double.
typedef void (*setup_changed_fn)(setup_item *item, double before);

// The kind decides which of the pointers are used. For an option or slider, set either the
// settings record or the bike record, not both: the settings record would be the one drawn while
// the bike record is still copied. The designated initializers in the page tables must keep the
// order of these fields.
struct setup_item {
    int kind;
    const char *label = nullptr;           // buttons
    int target = MENU_NONE;                // the page a button opens
    void (*action)() = nullptr;            // a button's work
    widget_option *option = nullptr;       // a settings option, or
    setup_option *bike_option = nullptr;   // a bike setup option
    widget_slider *slider = nullptr;       // a settings slider, or
    setup_slider *bike_slider = nullptr;   // a bike setup slider
    setup_text *bike_text = nullptr;
    input_binding *binding = nullptr;
    setup_changed_fn changed = nullptr;    // after a change of the value
    const char *chooser = nullptr;         // Enter opens the list chooser with this title
    float gap = 0.0f;                      // extra space above the item
    // The widget records of the item.
    widget_button button = {nullptr, {-1, -1, -1, -1}};
    // Working copies for bike records, unused when the item points at a settings record. They live
    // as long as the item, because their rectangles must last from one draw to the next key.
    widget_option own_option = {};
    widget_slider own_slider = {};
    widget_text_field field = {};
};

// For a bike item this returns the working copy, whose value is current only after
// setup_item_pull. The rectangle can be used without a pull.
static widget_option *setup_item_option(setup_item *item)
{
    return item->option ? item->option : &item->own_option;
}

static widget_slider *setup_item_slider(setup_item *item)
{
    return item->slider ? item->slider : &item->own_slider;
}

// Records to the item's widget records.
static void setup_item_pull(setup_item *item)
{
    item->button.label = item->label;
    // The rectangle is left out of the copy on purpose: it belongs to the widget, is filled in by
    // drawing, and is needed for mouse tests when the next key arrives.
    if (setup_option *o = item->bike_option) {
        item->own_option.label = o->label;
        item->own_option.choices = o->choices;
        item->own_option.count = o->count;
        item->own_option.value = o->value;
    }
    if (setup_slider *s = item->bike_slider) {
        item->own_slider.label = s->label;
        item->own_slider.value = s->value;
        item->own_slider.step = s->step;
        item->own_slider.min = s->min;
        item->own_slider.max = s->max;
    }
    if (setup_text *t = item->bike_text) {
        item->field.label = t->label;
        item->field.max_length = t->max_length;
        // The field shares the record's own buffer instead of copying it, so typing edits the
        // setup in place. That is why setup_item_push has no branch for texts.
        item->field.buffer = t->buffer;
        item->field.insert = 1;
        int length = (int)strlen(t->buffer);
        // The text may have become shorter since the last pull. A caret at 9 in a text that is now
        // 3 characters long moves to 3; a caret within the text stays where it is.
        if (item->field.caret > length || item->field.caret < 0)
            item->field.caret = length;
    }
}

// The item's widget records back to the records.
static void setup_item_push(setup_item *item)
{
    // Only the value travels back. Labels, choices and limits belong to the record and are
    // refreshed from it by the next pull.
    if (item->bike_option)
        item->bike_option->value = item->own_option.value;
    if (item->bike_slider)
        item->bike_slider->value = item->own_slider.value;
}

// Gives null when the camera slot is out of range or its rider is not controlled locally. Each
// caller tests for null, so a change made then is kept in the setup record without touching a
// bike.
static bike *setup_local_bike()
{
    int slot = app_camera_slot;
    if (slot < 0 || slot >= RACE_SLOTS || race_slot_controller[slot] != CONTROLLER_LOCAL)
        return nullptr;
    return race_slot_bike[slot];
}

// ---------------------------------------------------------------------------
// What changes do

static void setup_apply_local(setup_item *, double)
{
    if (bike *b = setup_local_bike())
        setup_apply(b);
}

static void setup_bike_changed(setup_item *, double)
{
    // The bike item is not among those of setup_item_is_rider_info, so this hook raises the
    // network flag itself, and only when another bike was really chosen.
    setup_rebuild_bike_graphics();
    net_rider_info_changed = 1;
}

// The items the server's rider info is made of besides the bike: the outfit,
// name and number. Any key on them tells the network client to send it again.
static int setup_item_is_rider_info(const setup_item *item)
{
    // Items are recognised by the address of their record. Pointers an item does not use are null
    // and match none of these.
    return item->bike_text == &setup_name || item->bike_text == &setup_number ||
           item->bike_option == &setup_rider_texture || item->bike_option == &setup_head_texture ||
           item->bike_option == &setup_bike_texture || item->bike_option == &setup_wheel_texture;
}

static void setup_stability_changed(setup_item *item, double before)
{
    // The preset is chosen by the whole part of the slider, so moving from 2.0 to 2.4 does not
    // load it again, while 2.4 to 3.0 does. It has to run before setup_apply_local, so that the
    // bike gets the setup as the preset leaves it.
    if ((int)item->bike_slider->value != (int)before)
        setup_stability_preset((int)item->bike_slider->value);
    setup_apply_local(item, before);
}

static void setup_arcade_changed(setup_item *, double)
{
    // While net_no_arcade is set the bike gets 0 whatever the option says. The player's choice
    // stays in the record.
    if (bike *b = setup_local_bike())
        bike_set_arcade(b, net_no_arcade ? 0 : setup_arcade.value);
}

static void setup_brakes_changed(setup_item *, double)
{
    // One hook serves both brake options: it sends both values, so it need not know which one
    // changed.
    if (bike *b = setup_local_bike()) {
        bike_set_front_antilock(b, setup_front_brake.value);
        bike_set_rear_antilock(b, setup_rear_brake.value);
    }
}

static void setup_wheelies_changed(setup_item *, double)
{
    // An index outside the three modes falls back to mode 0, which keeps the table lookup in
    // range.
    int choice = setup_stop_wheelies.value >= 0 && setup_stop_wheelies.value < 3 ? setup_stop_wheelies.value : 0;
    if (bike *b = setup_local_bike())
        bike_set_stop_wheelies(b, setup_stop_wheelies_modes[choice]);
}

static void setup_assists_changed(setup_item *, double)
{
    if (bike *b = setup_local_bike()) {
        bike_set_auto_shift(b, setup_auto_shift.value);
        bike_set_auto_dab(b, setup_auto_dab.value);
    }
}

// Advanced Stability: each slider through its own setter.
static const double setup_degrees = 0.017453292519943295;

// Finds the setter by the address of the slider's record. A slider given this hook but no branch
// below would change its record and leave the bike as it was, so a new row on the stability page
// needs both.
static void setup_assist_changed(setup_item *item, double)
{
    bike *b = setup_local_bike();
    if (!b)
        return;
    setup_slider *s = item->bike_slider;
    float v = (float)s->value;
    // Two of these sliders hold degrees and are converted to radians for the bike: the roll limit
    // angle and the restricted lock. A setting of 45 is passed as about 0.785. The others are
    // passed unchanged.
    if (s == &setup_leveling) bike_set_leveling(b, v);
    else if (s == &setup_roll_damping) bike_set_roll_damping(b, v);
    else if (s == &setup_roll_limit_angle) bike_set_roll_limit_angle(b, (float)(s->value * setup_degrees));
    else if (s == &setup_roll_limit_factor) bike_set_roll_limit_factor(b, v);
    else if (s == &setup_steering_damping) bike_set_steering_damping(b, v);
    else if (s == &setup_steering_strength) bike_set_steering_strength(b, v);
    else if (s == &setup_max_steering_force) bike_set_max_steering_force(b, v);
    else if (s == &setup_direct_steering) bike_set_direct_steering(b, v);
    else if (s == &setup_slow_damping_speed) bike_set_slow_damping_speed(b, v);
    else if (s == &setup_slow_damping_factor) bike_set_slow_damping_factor(b, v);
    else if (s == &setup_land_damping_falloff) bike_set_landing_damping_falloff(b, v);
    else if (s == &setup_land_damping_factor) bike_set_landing_damping_factor(b, v);
    else if (s == &setup_full_lock_speed) bike_set_full_lock_speed(b, v);
    else if (s == &setup_restricted_lock_speed) bike_set_restricted_lock_speed(b, v);
    else if (s == &setup_restricted_lock) bike_set_restricted_lock_angle(b, (float)(s->value * setup_degrees));
}

static void setup_reflections_changed(setup_item *, double)
{
    model_reflections = config_reflections.value;
}

static void setup_roost_changed(setup_item *, double)
{
    // The slider holds a double and the frequency is an int, so a fraction is dropped: 1000.0
    // gives 1000.
    roost_frequency = (int)config_roost_density.value;
}

// A button's action takes no arguments, so each preset column needs a function of its own.
static void setup_preset_pressed_0() { setup_graphics_preset_apply(0); }
static void setup_preset_pressed_1() { setup_graphics_preset_apply(1); }
static void setup_preset_pressed_2() { setup_graphics_preset_apply(2); }
static void setup_preset_pressed_3() { setup_graphics_preset_apply(3); }

static void setup_switch_mode_pressed()
{
    int choice = config_video_mode.value;
    // Choice 1 is the window, sized from config_xres and config_yres instead of the table. Choice
    // 0 goes through the next branch with its zero size. The last branch makes the same 0x0
    // fullscreen request when no table has been built or the choice is out of range.
    if (choice == 1)
        vren_set_video_mode(app_window, config_xres, config_yres, 0);
    else if (app_video_mode_sizes && choice >= 0 && choice < config_video_mode.count)
        vren_set_video_mode(app_window, app_video_mode_sizes[choice][0], app_video_mode_sizes[choice][1],
                            VREN_WINDOW_FULLSCREEN);
    else
        vren_set_video_mode(app_window, 0, 0, VREN_WINDOW_FULLSCREEN);
    app_video_mode_active = choice;
}

// ---------------------------------------------------------------------------
// Page tables

#define SETUP_BACK(text, page) {.kind = SETUP_BUTTON, .label = text, .target = page}
// The address of the record also serves as the item's identity for the hooks and the key code, so
// a record should appear in one row only. The hook may be nullptr when no work has to follow a
// change.
#define SETUP_BIKE_SLIDER(record, hook) {.kind = SETUP_SLIDER, .bike_slider = &record, .changed = hook}
#define SETUP_BIKE_OPTION(record, hook) {.kind = SETUP_OPTION, .bike_option = &record, .changed = hook}

// A chooser title makes Enter or a click open the list; without one, the same key goes to the
// option widget. Rows with a null hook or none still store their value, with no further call.
static setup_item setup_bike_items[] = {
    SETUP_BACK("Back to Main Menu", MENU_MAIN),
    SETUP_BACK("Suspension and Gearing", MENU_SUSPENSION),
    SETUP_BACK("Advanced Stability Setup", MENU_STABILITY),
    {.kind = SETUP_OPTION, .bike_option = &setup_bike, .changed = setup_bike_changed, .chooser = "Choose Bike"},
    {.kind = SETUP_TEXT, .bike_text = &setup_name},
    {.kind = SETUP_TEXT, .bike_text = &setup_number},
    {.kind = SETUP_OPTION, .bike_option = &setup_rider_texture, .chooser = "Choose Riding Gear"},
    {.kind = SETUP_OPTION, .bike_option = &setup_head_texture, .chooser = "Choose Helmet"},
    {.kind = SETUP_OPTION, .bike_option = &setup_bike_texture, .chooser = "Choose Bike Graphics"},
    {.kind = SETUP_OPTION, .bike_option = &setup_wheel_texture, .chooser = "Choose Wheel Graphics"},
    SETUP_BIKE_SLIDER(setup_stability, setup_stability_changed),
    SETUP_BIKE_SLIDER(setup_auto_clutch_rpms, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_brake_torque, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_rear_brake_torque, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_max_dab_speed, setup_apply_local),
    SETUP_BIKE_OPTION(setup_arcade, setup_arcade_changed),
    SETUP_BIKE_OPTION(setup_front_brake, setup_brakes_changed),
    SETUP_BIKE_OPTION(setup_rear_brake, setup_brakes_changed),
    SETUP_BIKE_OPTION(setup_stop_wheelies, setup_wheelies_changed),
    SETUP_BIKE_OPTION(setup_auto_shift, setup_assists_changed),
    SETUP_BIKE_OPTION(setup_auto_dab, setup_assists_changed),
    SETUP_BIKE_OPTION(setup_sticky_dab, nullptr),
    SETUP_BIKE_OPTION(setup_reverse_steering, nullptr),
    SETUP_BIKE_OPTION(setup_lean_indicator, nullptr),
};

enum { SETUP_ITEM_STABILITY = 10 };

// The row numbers matter here: setup_menu_physical_text and setup_draw_suspension_values address
// rows 3 to 11 by index, such as 3 for the fork spring rate and 10 for the front sprocket. Adding
// or moving a row above them means renumbering both.
static setup_item setup_suspension_items[] = {
    SETUP_BACK("Back to Bike Setup Menu", MENU_BIKE_SETUP),
    {.kind = SETUP_SLIDER, .bike_slider = &setup_fork_compression_adjustment, .changed = setup_apply_local, .gap = 0.5f},
    SETUP_BIKE_SLIDER(setup_fork_rebound_adjustment, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_fork_spring_rate_adjustment, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_fork_preload_adjustment, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_fork_oil_level_adjustment, setup_apply_local),
    {.kind = SETUP_SLIDER, .bike_slider = &setup_shock_compression_adjustment, .changed = setup_apply_local, .gap = 0.5f},
    SETUP_BIKE_SLIDER(setup_shock_rebound_adjustment, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_shock_spring_rate_adjustment, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_shock_preload_adjustment, setup_apply_local),
    {.kind = SETUP_SLIDER, .bike_slider = &setup_front_sprocket_adjustment, .changed = setup_apply_local, .gap = 0.5f},
    SETUP_BIKE_SLIDER(setup_rear_sprocket_adjustment, setup_apply_local),
    {.kind = SETUP_SLIDER, .bike_slider = &setup_rider_yspring, .changed = setup_apply_local, .gap = 0.5f},
    SETUP_BIKE_SLIDER(setup_rider_ydamping, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_rider_zspring, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_rider_zdamping, setup_apply_local),
    SETUP_BIKE_SLIDER(setup_rider_mass_distribution, setup_apply_local),
};

// All sliders here share one hook that singles out the changed record, so the order of the rows
// can be changed freely.
static setup_item setup_stability_items[] = {
    SETUP_BACK("Back to Bike Setup Menu", MENU_BIKE_SETUP),
    SETUP_BIKE_SLIDER(setup_leveling, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_roll_damping, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_roll_limit_angle, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_roll_limit_factor, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_steering_damping, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_steering_strength, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_max_steering_force, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_direct_steering, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_slow_damping_speed, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_slow_damping_factor, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_land_damping_falloff, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_land_damping_factor, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_full_lock_speed, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_restricted_lock_speed, setup_assist_changed),
    SETUP_BIKE_SLIDER(setup_restricted_lock, setup_assist_changed),
};

#define SETUP_BINDING_ROW(b) {.kind = SETUP_BINDING, .binding = &b}

// With the back button the page has 21 rows, the last at -4 - 20 * 1.375 = -31.5, which leaves
// some room in the 36 rows of its layout. Further bindings must fit below that.
static setup_item setup_controls_items[] = {
    SETUP_BACK("Back to Main Menu", MENU_MAIN),
    SETUP_BINDING_ROW(input_binding_throttle),      SETUP_BINDING_ROW(input_binding_front_brake),
    SETUP_BINDING_ROW(input_binding_rear_brake),    SETUP_BINDING_ROW(input_binding_left),
    SETUP_BINDING_ROW(input_binding_right),         SETUP_BINDING_ROW(input_binding_clutch),
    SETUP_BINDING_ROW(input_binding_upshift),       SETUP_BINDING_ROW(input_binding_downshift),
    SETUP_BINDING_ROW(input_binding_dab),           SETUP_BINDING_ROW(input_binding_back_up),
    SETUP_BINDING_ROW(input_binding_lean_forward),  SETUP_BINDING_ROW(input_binding_lean_backward),
    SETUP_BINDING_ROW(input_binding_pause),         SETUP_BINDING_ROW(input_binding_step),
    SETUP_BINDING_ROW(input_binding_rewind),        SETUP_BINDING_ROW(input_binding_skip),
    SETUP_BINDING_ROW(input_binding_previous_bike), SETUP_BINDING_ROW(input_binding_next_bike),
    SETUP_BINDING_ROW(input_binding_chat),          SETUP_BINDING_ROW(input_binding_screenshot),
};

// These rows point straight at the settings records, so input changes them directly and
// setup_item_push has nothing to copy.
static setup_item setup_graphics_items[] = {
    SETUP_BACK("Back to Main Menu", MENU_MAIN),
    SETUP_BACK("Advanced Graphics Setup", MENU_ADVANCED_GRAPHICS),
    {.kind = SETUP_BUTTON, .label = "Use Compatibility Settings", .action = setup_preset_pressed_0},
    {.kind = SETUP_BUTTON, .label = "Use High FPS Settings", .action = setup_preset_pressed_1},
    {.kind = SETUP_BUTTON, .label = "Use Normal Settings", .action = setup_preset_pressed_2},
    {.kind = SETUP_BUTTON, .label = "Use High Detail Settings", .action = setup_preset_pressed_3},
    {.kind = SETUP_OPTION, .option = &config_video_mode},
    {.kind = SETUP_BUTTON, .label = "Switch To Selected Mode Now", .action = setup_switch_mode_pressed},
    {.kind = SETUP_OPTION, .option = &config_hide_rider},
    {.kind = SETUP_OPTION, .option = &config_rigid_camera},
    {.kind = SETUP_SLIDER, .slider = &config_fov},
    {.kind = SETUP_SLIDER, .slider = &config_first_person_height},
    {.kind = SETUP_SLIDER, .slider = &config_first_person_angle},
    {.kind = SETUP_SLIDER, .slider = &config_third_person_height},
    {.kind = SETUP_SLIDER, .slider = &config_third_person_distance},
    {.kind = SETUP_SLIDER, .slider = &config_volume},
};

// Rows 6 and 7 must stay the render texture and shader options, because setup_draw_availability
// places its two labels beside those indexes.
static setup_item setup_advanced_items[] = {
    SETUP_BACK("Back to Graphics/Sound Menu", MENU_GRAPHICS),
    {.kind = SETUP_SLIDER, .slider = &config_ground_detail},
    {.kind = SETUP_SLIDER, .slider = &config_ground_texture_detail},
    {.kind = SETUP_OPTION, .option = &config_ground_texture_dim},
    {.kind = SETUP_OPTION, .option = &config_ground_mipmaps},
    {.kind = SETUP_OPTION, .option = &config_texture_compress},
    {.kind = SETUP_OPTION, .option = &config_render_texture},
    {.kind = SETUP_OPTION, .option = &config_use_shader},
    {.kind = SETUP_SLIDER, .slider = &config_model_detail},
    {.kind = SETUP_SLIDER, .slider = &config_model_texture_detail},
    {.kind = SETUP_SLIDER, .slider = &config_roost_density, .changed = setup_roost_changed},
    {.kind = SETUP_OPTION, .option = &config_lens_flare},
    {.kind = SETUP_OPTION, .option = &config_reflections, .changed = setup_reflections_changed},
};

struct setup_page {
    int page;
    const char *title;
    setup_item *items;
    int count;
    // The height of the page in layout units, with a width of 4/3 of it. More rows make each unit
    // smaller on the screen, so a long page needs a higher number to fit.
    int rows;       // of the 4:3 layout
    float width;    // of an item
    // A fraction of the width, not a length: on the controls page 24 * 0.4 gives the labels 9.6
    // units.
    float split;    // label part of an option or slider
    void (*draw)(float x, float y);  // the page's texts, at the column's left and below the last item
};

static void setup_draw_suspension_values(float x, float y);
static void setup_draw_graphics_texts(float x, float y);
static void setup_draw_availability(float x, float y);

// Works on a real array only. With a pointer, sizeof would give a wrong count.
#define SETUP_ITEMS(items) items, (int)(sizeof items / sizeof items[0])

static const setup_page setup_pages[] = {
    {MENU_BIKE_SETUP, "Bike Setup", SETUP_ITEMS(setup_bike_items), 40, 24.0f, 0.62f, nullptr},
    {MENU_SUSPENSION, "Suspension and Gearing", SETUP_ITEMS(setup_suspension_items), 36, 24.0f, 0.65f,
     setup_draw_suspension_values},
    {MENU_STABILITY, "Advanced Stability Setup", SETUP_ITEMS(setup_stability_items), 32, 24.0f, 0.65f, nullptr},
    {MENU_CONTROLS, "Customize Controls", SETUP_ITEMS(setup_controls_items), 36, 24.0f, 0.4f, nullptr},
    {MENU_GRAPHICS, "Graphics/Sound Setup", SETUP_ITEMS(setup_graphics_items), 36, 24.0f, 0.62f,
     setup_draw_graphics_texts},
    {MENU_ADVANCED_GRAPHICS, "Advanced Graphics Setup", SETUP_ITEMS(setup_advanced_items), 30, 24.0f, 0.62f,
     setup_draw_availability},
};

#undef SETUP_ITEMS

// Null means the page is not one of the setup pages. The public functions rely on this to ignore
// such pages or to report them as empty.
static const setup_page *setup_page_of(int page)
{
    for (const setup_page &p : setup_pages)
        if (p.page == page)
            return &p;
    return nullptr;
}

static const float setup_item_spacing = 1.375f;
// Heights run downwards as negative numbers. The first item starts below the title, which
// setup_menu_draw puts at -2.
static const float setup_top = -4.0f;

// The left edge of the column: centred in the 4:3 box (rows x 4/3 wide).
static float setup_column_x(const setup_page *p)
{
    // For the bike page, 40 rows are 53.33 units wide; less the 24 of an item that leaves 29.33,
    // so the column starts at 14.67.
    return ((float)p->rows * 4.0f / 3.0f - p->width) / 2.0f;
}

// The y of every item, from the top.
static float setup_item_y(const setup_page *p, int index)
{
    float y = setup_top;
    // Each item adds the normal spacing plus its own gap, so a gap pushes down that item and all
    // after it. On the suspension page item 1 has gap 0.5 and lands at -5.875, item 2 at -7.25.
    // The gap of item 0 is not counted, as the loop starts at 1.
    for (int i = 1; i <= index; i++)
        y -= setup_item_spacing + p->items[i].gap;
    return y;
}

int setup_menu_owns(int page)
{
    return setup_page_of(page) != nullptr;
}

int setup_menu_item_count(int page)
{
    const setup_page *p = setup_page_of(page);
    return p ? p->count : 0;
}

// ---------------------------------------------------------------------------
// Keys

static setup_item *setup_chooser_item;

// The chooser hands back only an index, so the item was remembered in setup_chooser_item when the
// list was opened.
static void setup_chooser_chosen(int index)
{
    setup_item *item = setup_chooser_item;
    if (!item)
        return;
    // Refreshes the working copy first, so that the count and the old value compared below are
    // those of the record now, not those from when the list was opened.
    setup_item_pull(item);
    widget_option *option = setup_item_option(item);
    int before = option->value;
    if (index < 0 || index >= option->count || index == before)
        return;  // the same model (or none) changes nothing
    option->value = index;
    // The record must be written before the hook runs, because the hooks read the setup records
    // and not the widget copy.
    setup_item_push(item);
    if (item->changed)
        item->changed(item, before);
}

static int setup_binding_activated(const input_binding *binding, int code)
{
    if (code == app_key_enter || code == app_key_keypad_enter)
        return 1;
    // The rectangle is the one stored when the row was last drawn, so this code counts only while
    // the mouse is over the row.
    return code == app_key_cursor_left && widget_mouse_in_rect(&binding->rect);
}

static void setup_item_key(const setup_page *p, setup_item *item, int code)
{
    // Done before the value is handled, since the text items have no hook that could report a
    // change. Up and down never get here, so merely moving through the items does not raise the
    // flag.
    if (setup_item_is_rider_info(item))
        net_rider_info_changed = 1;
    switch (item->kind) {
    case SETUP_BUTTON:
        if (!widget_button_activated(&item->button, code))
            return;
        if (item->action)
            item->action();
        // The action comes before the page change, so a button with both would do its work while
        // its own page is still open.
        if (item->target != MENU_NONE)
            menu_open(item->target);
        return;
    case SETUP_OPTION: {
        widget_option *option = setup_item_option(item);
        // A temporary button over the option's rectangle, used only to ask whether the key
        // activates it. This test must come before widget_option_input, or the key would go to the
        // option instead of opening the list.
        widget_button box = {nullptr, option->rect};
        if (item->chooser && widget_button_activated(&box, code)) {
            setup_chooser_item = item;
            menu_chooser_open(p->page, option, item->chooser, setup_chooser_chosen);
            return;
        }
        int before = option->value;
        widget_option_input(option, code);
        // Push, then compare, then call the hook: hooks such as setup_arcade_changed read the
        // record, and would see the old value if it were not written first. A key that leaves the
        // value as it was calls no hook.
        setup_item_push(item);
        if (option->value != before && item->changed)
            item->changed(item, before);
        return;
    }
    case SETUP_SLIDER: {
        widget_slider *slider = setup_item_slider(item);
        // A shortcut on the stability slider to its advanced page, taken before the slider sees
        // the key. The slider is recognised by its record, so the shortcut does not depend on its
        // row.
        if (code == '*' && item->bike_slider == &setup_stability) {
            menu_open(MENU_STABILITY);
            return;
        }
        double before = slider->value;
        widget_slider_input(slider, code);
        setup_item_push(item);
        if (slider->value != before && item->changed)
            item->changed(item, before);
        return;
    }
    case SETUP_TEXT:
        widget_text_input(&item->field, code);
        return;
    case SETUP_BINDING:
        if (setup_binding_activated(item->binding, code))
            input_begin_assignment(item->binding);
        return;
    default:
        return;
    }
}

void setup_menu_key(int code, int page)
{
    const setup_page *p = setup_page_of(page);
    if (!p)
        return;
    // Up and down are used up here even at the ends of the page, where the selection stays put
    // instead of wrapping round. They never reach a slider, option or text field.
    if (code == app_key_down || code == app_key_up) {
        int next = menu_item + (code == app_key_down ? 1 : -1);
        if (next >= 0 && next < p->count)
            menu_item = next;
        return;
    }
    // menu_item is shared with the menu and may hold an index that this page does not have, so it
    // is checked before it is used in the table.
    if (menu_item < 0 || menu_item >= p->count)
        return;
    setup_item *item = &p->items[menu_item];
    // Must come before the key is handled: the widgets edit the working copy, and setup_item_push
    // would otherwise write an outdated value over the record.
    setup_item_pull(item);
    setup_item_key(p, item, code);
}

// One list shared by all pages and overwritten by each call of setup_menu_rects. It holds at most
// 63 rectangles and the closing null; the longest page has 24 items.
static const widget_rect *setup_rect_list[64];

// Each item adds exactly one rectangle, so a position in the list equals the item's index. The
// pointers lead to the live rectangles, which later draws update. A page that is not a setup page
// gives a list with just the null.
const widget_rect *const *setup_menu_rects(int page)
{
    const setup_page *p = setup_page_of(page);
    int n = 0;
    for (int i = 0; p && i < p->count && n < 63; i++) {
        setup_item *item = &p->items[i];
        switch (item->kind) {
        case SETUP_BUTTON: setup_rect_list[n++] = &item->button.rect; break;
        case SETUP_OPTION: setup_rect_list[n++] = &setup_item_option(item)->rect; break;
        case SETUP_SLIDER: setup_rect_list[n++] = &setup_item_slider(item)->rect; break;
        case SETUP_TEXT: setup_rect_list[n++] = &item->field.rect; break;
        default: setup_rect_list[n++] = &item->binding->rect; break;
        }
    }
    setup_rect_list[n] = nullptr;
    return setup_rect_list;
}

// ---------------------------------------------------------------------------
// Texts beside the items

const char *setup_menu_physical_text(int item)
{
    static char text[64];
    // The text starts empty and stays so when the bike index is out of range, the bike is not
    // found or the row has no physical value. The buffer is static, so the next call overwrites
    // the result.
    text[0] = 0;
    if (setup_bike.value < 0 || setup_bike.value >= 33)
        return text;
    const bike_info *info = bike_info_find(setup_bike_names[setup_bike.value]);
    if (!info)
        return text;
    // The cases are row numbers of setup_suspension_items.
    switch (item) {
    case 3:
        // The spring, preload and oil adjustments are percentages, passed on as fractions: a
        // slider at 10 gives 0.1.
        snprintf(text, sizeof text, "%.3f kg/mm",
                 bike_info_fork_spring_rate(info, (float)(setup_fork_spring_rate_adjustment.value * 0.01)));
        break;
    case 4:
        snprintf(text, sizeof text, "%.2f mm",
                 bike_info_fork_preload(info, (float)(setup_fork_preload_adjustment.value * 0.01)));
        break;
    case 5:
        snprintf(text, sizeof text, "%.2f mm",
                 bike_info_fork_oil_level(info, (float)(setup_fork_oil_level_adjustment.value * 0.01)));
        break;
    case 8:
        snprintf(text, sizeof text, "%.2f kg/mm",
                 bike_info_shock_spring_rate(info, (float)(setup_shock_spring_rate_adjustment.value * 0.01)));
        break;
    case 9:
        snprintf(text, sizeof text, "%.2f mm",
                 bike_info_shock_preload(info, (float)(setup_shock_preload_adjustment.value * 0.01)));
        break;
    case 10:
        // Sprocket adjustments are added as teeth instead of being scaled: a 13-tooth sprocket
        // with +1 shows 14.00 teeth.
        snprintf(text, sizeof text, "%.2f teeth",
                 bike_info_front_sprocket(info) + (float)setup_front_sprocket_adjustment.value);
        break;
    case 11:
        snprintf(text, sizeof text, "%.2f teeth",
                 bike_info_rear_sprocket(info) + (float)setup_rear_sprocket_adjustment.value);
        break;
    default: break;
    }
    return text;
}

static void setup_text_at(float x, float y, float scale, const widget_color &color, const char *text)
{
    // The saved matrix keeps the offset and scale of one text from carrying over to the next, so
    // callers can give each position from the same origin.
    glPushMatrix();
    glTranslatef(x, y, 0.0f);
    glScalef(scale, scale, 1.0f);
    text_draw(color.r, color.g, color.b, color.a, text);
    glPopMatrix();
}

static const widget_color setup_white = {1, 1, 1, 1};
static const widget_color setup_red = {1, 0.2f, 0.2f, 1};

static void setup_draw_suspension_values(float x, float)
{
    const setup_page *p = setup_page_of(MENU_SUSPENSION);
    for (int i = 3; i <= 11; i++) {
        const char *text = setup_menu_physical_text(i);
        // The range 3 to 11 includes the shock compression and rebound rows, 6 and 7, which have
        // no physical value and come back empty. The text is drawn before the next call reuses the
        // buffer.
        if (text[0])
            setup_text_at(x + p->width + 0.5f, setup_item_y(p, i), 1.0f, setup_white, text);
    }
}

static void setup_draw_graphics_texts(float x, float y)
{
    // Worked out anew at each draw, so the line turns to Custom as soon as a setting leaves its
    // preset.
    int current = setup_graphics_preset_current();
    char line[64];
    snprintf(line, sizeof line, "Current Settings: %s", current >= 0 ? setup_preset_names[current] : "Custom");
    setup_text_at(x, y - 1.5f, 1.0f, setup_white, line);
    setup_text_at(x, y - 2.5f, 1.0f, setup_red, "Some settings will not take effect until next restart");
    setup_text_at(x, y - 3.75f, 0.75f, setup_white, "Driver info:");
    // The driver strings may still be null, and an empty text is drawn in their place.
    setup_text_at(x, y - 4.5f, 0.75f, setup_white, glcaps_vendor ? glcaps_vendor : "");
    setup_text_at(x, y - 5.25f, 0.75f, setup_white, glcaps_renderer ? glcaps_renderer : "");
    setup_text_at(x, y - 6.0f, 0.75f, setup_white, glcaps_version ? glcaps_version : "");
}

static void setup_draw_availability(float x, float)
{
    const setup_page *p = setup_page_of(MENU_ADVANCED_GRAPHICS);
    // Only choice 2 of the render texture option depends on the framebuffer capability; the other
    // choices are reported as available on any system.
    int method_ok = !(config_render_texture.value == 2 && !app_framebuffer_capable);
    int shaders_ok = app_shader_capable;
    const int ok[2] = {method_ok, shaders_ok};
    for (int i = 0; i < 2; i++) {
        glPushMatrix();
        // Label 0 belongs to row 6, the render texture option, and label 1 to row 7, the shader
        // option. Both start half a unit right of the column.
        glTranslatef(x + p->width + 0.5f, setup_item_y(p, 6 + i), 0.0f);
        const widget_color *colors = ok[i] ? widget_ok_colors : widget_warn_colors;
        widget_draw_label_box(ok[i] ? "Available" : "Not Available", &colors[1], &colors[0], 0.0f, 0.0f);
        glPopMatrix();
    }
}

// ---------------------------------------------------------------------------
// Drawing

const char *setup_menu_binding_text(const input_binding *binding)
{
    static char text[256];
    // The order sets the priority: waiting for a key hides the current binding, and a key name
    // wins over an axis name. The result is in a static buffer that the next call overwrites.
    if (app_assign_binding == binding)
        snprintf(text, sizeof text, "<<PRESS A KEY>>");
    else if (binding->key_name)
        snprintf(text, sizeof text, "%s", binding->key_name);
    else if (binding->axis_name)
        snprintf(text, sizeof text, "%.200s %s", binding->axis_name, binding->hi >= 0 ? "(Positive)" : "(Negative)");
    else
        snprintf(text, sizeof text, "None");
    return text;
}

// A binding row: the label in a box, then what the binding holds.
static void setup_draw_binding_row(input_binding *binding, int focused, const widget_cursor *c,
                                   const widget_scale *s, float width, float split)
{
    // Stored here for setup_binding_activated and the hover list, which both work with the
    // rectangle of the last draw.
    binding->rect = widget_rect_at(c, s, width);
    const widget_color *colors = focused ? widget_focus_colors : widget_normal_colors;
    widget_draw_label_box(binding->label, &colors[1], &colors[0], width * split, 0.0f);
    const char *text = setup_menu_binding_text(binding);
    glPushMatrix();
    glTranslatef(width * split + 0.5f, 0.0f, 0.0f);
    text_draw(1, 1, 1, 1, text);
    glPopMatrix();
}

void setup_menu_draw(int page)
{
    const setup_page *p = setup_page_of(page);
    if (!p)
        return;
    widget_cursor base;
    widget_scale sc;
    widget_begin_4x3(p->rows, 0.0f, 0.0f, &base, &sc);
    glPushMatrix();
    glTranslatef(0.0f, -2.0f, 0.0f);
    // Centred between 0 and the full width of the layout, not over the item column.
    text_draw_centred_shadowed(1, 1, 1, 1, 0.0f, (float)p->rows * 4.0f / 3.0f, p->title);
    glPopMatrix();
    float x = setup_column_x(p);
    for (int i = 0; i < p->count; i++) {
        setup_item *item = &p->items[i];
        // Pulled again at each draw, so a record changed elsewhere, for example by a preset or the
        // chooser, shows its new value at once.
        setup_item_pull(item);
        int focused = menu_item == i;
        // Item positions are absolute, measured from the top of the page. Each item therefore
        // moves a fresh copy of the base cursor under its own saved matrix; moving one shared
        // cursor would add up the offsets.
        widget_cursor c = base;
        glPushMatrix();
        widget_cursor_move(&c, &sc, x, setup_item_y(p, i));
        switch (item->kind) {
        case SETUP_BUTTON: widget_draw_button(&item->button, focused, &c, &sc, p->width, 0.5f); break;
        case SETUP_OPTION:
            widget_draw_option(setup_item_option(item), focused, &c, &sc, p->width, 0.0f, p->split);
            break;
        case SETUP_SLIDER:
            widget_draw_slider(setup_item_slider(item), focused, &c, &sc, p->width, 0.0f, p->split);
            break;
        case SETUP_TEXT: widget_draw_text_field(&item->field, focused, &c, &sc, p->width, 0.0f, p->split); break;
        case SETUP_BINDING: setup_draw_binding_row(item->binding, focused, &c, &sc, p->width, p->split); break;
        default: break;
        }
        glPopMatrix();
    }
    // Runs after the items but before widget_end, so the page's own texts use the same 4:3 layout
    // units as the column.
    if (p->draw)
        p->draw(x, setup_item_y(p, p->count - 1));
    widget_end();
}
