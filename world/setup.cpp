// setup.cpp: the 52 bike setup settings, their text form, the Stability
// preset and the application of the setup to a bike.
//
// Text form (the settings file "@config" embeds it; "@setups/" files hold
// it alone): one line key=value per setting, in table order, sliders with
// "%f", options as the text of the chosen choice, text fields as they are:
//   bike=450sxf(2011)
//   name=Joe Motocross
//   ...
//   rider_mass_distribution=0.330000
// Reading a line sets the record: options by choice text (the first choice
// when none matches), sliders clamped to their range, texts cut to their
// maximum length. Stability is written before the 15 assists, so reading a
// saved setup back restores custom assist values after the preset.
#include "world/setup.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/file.h"
#include "assets/path.h"
#include "platform/array.h"
#include "world/bike.h"

// Keeps the player's setup in global records and moves it between text and a bike. A table ties
// each key to its record, and both reading and writing walk that table, so the two directions
// share one list of names. Reading has side effects: a bike line refills the graphics list, and a
// stability line overwrites the assist sliders, so lines take effect in the order they arrive. The
// outfit lists have to be built before saved outfit names are read, because an option matches only
// the choices it holds at that moment. Nothing reaches a bike until setup_apply converts the
// records to the units its setters are given.
int net_no_arcade;

// ---------------------------------------------------------------------------
// Choices

const char *const setup_bike_names[33] = {
    "450sxf(2011)", "crf450(2011)", "kx450f(2011)", "rmz450(2011)", "yz450f(2011)",
    "350sxf(2011)", "250sx(2012)",  "cr250(2007)",  "kx250(2006)",  "rm250(2008)",
    "yz250(2012)",  "crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)",
    "crf250(2008)", "kx250f(2008)", "rmz250(2008)", "yz250f(2008)", "crf250(2007)",
    "kx250f(2007)", "rmz250(2007)", "yz250f(2007)", "yz250f_se(2006)", "125sx",
    "cr125",        "kx125",        "rm125",        "yz125",        "rs50cr",
    "rs50kx",       "rs50rm",       "rs50yz",
};

// Runs parallel to setup_bike_names: the same index is the same model, so an entry inserted in one
// table must be inserted in the other. Several models share a prefix and therefore one set of
// graphics files; rs50kx at index 30, for example, uses "kx125-", as kx125 at index 26 does.
const char *const setup_bike_graphics_prefixes[33] = {
    "450sxf-", "crf450-", "kx450f-", "rmz450-", "yz450f-", "350sxf-", "250sx-",
    "cr250-",  "kx250-",  "rm250-",  "yz250-",  "crf250-", "kx250f-", "rmz250-",
    "yz250f-", "crf250-", "kx250f-", "rmz250-", "yz250f-", "crf250-", "kx250f-",
    "rmz250-", "yz250f-", "yz250f_se-", "125sx-", "cr125-", "kx125-", "rm125-",
    "yz125-",  "cr125-",  "kx125-",  "rm125-",  "yz125-",
};

// Indexed by the Stop Wheelies choice, because the bike's mode numbers do not follow the menu
// order: No gives 0, Yes gives 3 and Front Only gives 2.
const int setup_stop_wheelies_modes[3] = {0, 3, 2};

// Older names read as later models.
static const char *const setup_bike_name_aliases[4][2] = {
    {"crf250", "crf250(2008)"},
    {"kx250f", "kx250f(2008)"},
    {"rmz250", "rmz250(2008)"},
    {"yz250f", "yz250f(2008)"},
};

// The choice index doubles as the flag handed to the bike, so No must stay at 0 and Yes at 1.
static const char *const setup_no_yes[2] = {"No", "Yes"};
// The index is passed straight to the antilock setters, which makes Normal 0 and Antilock 1.
static const char *const setup_brake_choices[2] = {"Normal", "Antilock"};
static const char *const setup_wheelie_choices[3] = {"No", "Yes", "Front Only"};
static const char *const setup_default_only[1] = {"default"};

// ---------------------------------------------------------------------------
// The records

static char setup_name_buffer[64] = "Joe Motocross";
// One byte longer than the maximum length given in setup_number, since setup_text_set writes its
// terminator at index max_length. The name buffer follows the same rule with 64 bytes for 63
// characters.
static char setup_number_buffer[4] = "999";

// For options the numbers are the count of choices and the chosen index. The count must match the
// array, as it is the only bound on the search by name.
setup_option setup_bike = {"Bike", setup_bike_names, 33, 0};
setup_text setup_name = {"Name", 63, setup_name_buffer};
setup_text setup_number = {"Number", 3, setup_number_buffer};
setup_option setup_rider_texture = {"Riding Gear", setup_default_only, 1, 0};
setup_option setup_head_texture = {"Helmet", setup_default_only, 1, 0};
setup_option setup_bike_texture = {"Bike Graphics", setup_default_only, 1, 0};
setup_option setup_wheel_texture = {"Wheel Graphics", setup_default_only, 1, 0};
// For sliders the first number is the current value and the last two are the lowest and highest it
// may take when read from text. Moving this value by itself does not change the assists; that
// takes a call to setup_stability_preset.
setup_slider setup_stability = {"Stability", 100, 1, 0, 100};
setup_slider setup_leveling = {"Leveling", 20, 1, 0, 100};
setup_slider setup_roll_damping = {"Roll Damping", 60, 1, 0, 100};
setup_slider setup_roll_limit_angle = {"Roll Limit Angle", 45, 1, 0, 180};
setup_slider setup_roll_limit_factor = {"Roll Limit Factor", 10, 1, 0, 64};
setup_slider setup_steering_damping = {"Steering Damping", 45, 1, 0, 100};
setup_slider setup_steering_strength = {"Steering Strength", 75, 1, 0, 100};
setup_slider setup_max_steering_force = {"Max Steering Force", 400, 5, 0, 1000};
setup_slider setup_direct_steering = {"Direct Steering", 1, 0.125, 0, 1};
setup_slider setup_slow_damping_speed = {"Slow Damping Speed", 40, 1, 0, 100};
setup_slider setup_slow_damping_factor = {"Slow Damping Factor", 2, 0.25, 1, 10};
setup_slider setup_land_damping_falloff = {"Landing Damping Falloff", 0.25, 0.0625, 0, 0.5};
setup_slider setup_land_damping_factor = {"Landing Damping Factor", 2, 0.25, 1, 3};
setup_slider setup_full_lock_speed = {"Full Lock Speed", 10, 1, 1, 100};
setup_slider setup_restricted_lock_speed = {"Restricted Lock Speed", 50, 1, 1, 100};
setup_slider setup_restricted_lock = {"Restricted Lock Angle", 7.5, 0.125, 0, 45};
// The record holds the player's own wish. setup_apply can override it for a bike without changing
// it here, so the saved setting survives.
setup_option setup_arcade = {"Arcade Physics", setup_no_yes, 2, 1};
setup_option setup_front_brake = {"Front Brake", setup_brake_choices, 2, 1};
setup_option setup_rear_brake = {"Rear Brake", setup_brake_choices, 2, 0};
setup_option setup_stop_wheelies = {"Stop Wheelies", setup_wheelie_choices, 3, 0};
setup_option setup_auto_shift = {"Automatic Shifting", setup_no_yes, 2, 1};
setup_option setup_auto_dab = {"Dab When Stopped", setup_no_yes, 2, 1};
setup_option setup_sticky_dab = {"Sticky Sit/Dab", setup_no_yes, 2, 0};
setup_option setup_reverse_steering = {"Reversed Steering", setup_no_yes, 2, 1};
setup_option setup_lean_indicator = {"Lean Indicator", setup_no_yes, 2, 1};
setup_slider setup_auto_clutch_rpms = {"Auto Clutch RPMs", 5000, 100, 0, 5000};
setup_slider setup_brake_torque = {"Braking Torque (Front)", 250, 10, 0, 500};
setup_slider setup_rear_brake_torque = {"Braking Torque (Rear)", 250, 10, 0, 500};
setup_slider setup_max_dab_speed = {"Max Dab Speed (MPH)", 20, 1, 5, 20};
setup_slider setup_front_sprocket_adjustment = {"Countershaft Sprocket", 0, 1, -2, 2};
setup_slider setup_rear_sprocket_adjustment = {"Rear Sprocket", 0, 1, -2, 2};
setup_slider setup_fork_compression_adjustment = {"Fork Compression Damping", 50, 1, 0, 100};
setup_slider setup_fork_rebound_adjustment = {"Fork Rebound Damping", 50, 1, 0, 100};
setup_slider setup_fork_spring_rate_adjustment = {"Fork Spring Rate", 50, 1, 0, 100};
setup_slider setup_fork_preload_adjustment = {"Fork Preload", 50, 1, 0, 100};
setup_slider setup_fork_oil_level_adjustment = {"Fork Oil Level", 50, 1, 0, 100};
setup_slider setup_shock_compression_adjustment = {"Shock Compression Damping", 50, 1, 0, 100};
setup_slider setup_shock_rebound_adjustment = {"Shock Rebound Damping", 50, 1, 0, 100};
setup_slider setup_shock_spring_rate_adjustment = {"Shock Spring Rate", 50, 1, 0, 100};
setup_slider setup_shock_preload_adjustment = {"Shock Preload", 50, 1, 0, 100};
setup_slider setup_rider_yspring = {"Rider Vertical Spring", 50, 1, 0, 100};
setup_slider setup_rider_ydamping = {"Rider Vertical Damping", 50, 1, 0, 100};
setup_slider setup_rider_zspring = {"Rider Forward Spring", 50, 1, 0, 100};
setup_slider setup_rider_zdamping = {"Rider Forward Damping", 50, 1, 0, 100};
// The initial value equals the minimum, so this slider can only be raised from its starting point.
setup_slider setup_rider_mass_distribution = {"Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5};

enum setup_kind { SETUP_OPTION, SETUP_SLIDER, SETUP_TEXT };

// Pairs a text key with an untyped record. The kind alone decides which type the pointer is cast
// to, with no check, so a wrong kind in a row would read or write the record as the wrong
// structure.
struct setup_key_entry {
    const char *key;
    setup_kind kind;
    void *record;
};

// Row order is the order of the written lines, and reading depends on it. "bike" comes before
// "bike_texture" because setting the model refills the graphics choices and resets the selection;
// the other way round, a saved graphics name would be looked up among the previous model's files
// and then lost.
static const setup_key_entry setup_keys[SETUP_KEY_COUNT] = {
    {"bike", SETUP_OPTION, &setup_bike},
    {"name", SETUP_TEXT, &setup_name},
    {"number", SETUP_TEXT, &setup_number},
    {"rider_texture", SETUP_OPTION, &setup_rider_texture},
    {"head_texture", SETUP_OPTION, &setup_head_texture},
    {"bike_texture", SETUP_OPTION, &setup_bike_texture},
    {"wheel_texture", SETUP_OPTION, &setup_wheel_texture},
    {"stability", SETUP_SLIDER, &setup_stability},
    {"leveling", SETUP_SLIDER, &setup_leveling},
    {"roll_damping", SETUP_SLIDER, &setup_roll_damping},
    {"roll_limit_angle", SETUP_SLIDER, &setup_roll_limit_angle},
    {"roll_limit_factor", SETUP_SLIDER, &setup_roll_limit_factor},
    {"steering_damping", SETUP_SLIDER, &setup_steering_damping},
    {"steering_strength", SETUP_SLIDER, &setup_steering_strength},
    {"max_steering_force", SETUP_SLIDER, &setup_max_steering_force},
    {"direct_steering", SETUP_SLIDER, &setup_direct_steering},
    {"slow_damping_speed", SETUP_SLIDER, &setup_slow_damping_speed},
    {"slow_damping_factor", SETUP_SLIDER, &setup_slow_damping_factor},
    {"land_damping_falloff", SETUP_SLIDER, &setup_land_damping_falloff},
    {"land_damping_factor", SETUP_SLIDER, &setup_land_damping_factor},
    {"full_lock_speed", SETUP_SLIDER, &setup_full_lock_speed},
    {"restricted_lock_speed", SETUP_SLIDER, &setup_restricted_lock_speed},
    {"restricted_lock", SETUP_SLIDER, &setup_restricted_lock},
    {"arcade", SETUP_OPTION, &setup_arcade},
    {"front_brake", SETUP_OPTION, &setup_front_brake},
    {"rear_brake", SETUP_OPTION, &setup_rear_brake},
    {"stop_wheelies", SETUP_OPTION, &setup_stop_wheelies},
    {"auto_shift", SETUP_OPTION, &setup_auto_shift},
    {"auto_dab", SETUP_OPTION, &setup_auto_dab},
    {"sticky_dab", SETUP_OPTION, &setup_sticky_dab},
    {"reverse_steering", SETUP_OPTION, &setup_reverse_steering},
    {"lean_indicator", SETUP_OPTION, &setup_lean_indicator},
    {"auto_clutch_rpms", SETUP_SLIDER, &setup_auto_clutch_rpms},
    {"brake_torque", SETUP_SLIDER, &setup_brake_torque},
    {"rear_brake_torque", SETUP_SLIDER, &setup_rear_brake_torque},
    {"max_dab_speed", SETUP_SLIDER, &setup_max_dab_speed},
    {"front_sprocket_adjustment", SETUP_SLIDER, &setup_front_sprocket_adjustment},
    {"rear_sprocket_adjustment", SETUP_SLIDER, &setup_rear_sprocket_adjustment},
    {"fork_compression_adjustment", SETUP_SLIDER, &setup_fork_compression_adjustment},
    {"fork_rebound_adjustment", SETUP_SLIDER, &setup_fork_rebound_adjustment},
    {"fork_spring_rate_adjustment", SETUP_SLIDER, &setup_fork_spring_rate_adjustment},
    {"fork_preload_adjustment", SETUP_SLIDER, &setup_fork_preload_adjustment},
    {"fork_oil_level_adjustment", SETUP_SLIDER, &setup_fork_oil_level_adjustment},
    {"shock_compression_adjustment", SETUP_SLIDER, &setup_shock_compression_adjustment},
    {"shock_rebound_adjustment", SETUP_SLIDER, &setup_shock_rebound_adjustment},
    {"shock_spring_rate_adjustment", SETUP_SLIDER, &setup_shock_spring_rate_adjustment},
    {"shock_preload_adjustment", SETUP_SLIDER, &setup_shock_preload_adjustment},
    {"rider_yspring", SETUP_SLIDER, &setup_rider_yspring},
    {"rider_ydamping", SETUP_SLIDER, &setup_rider_ydamping},
    {"rider_zspring", SETUP_SLIDER, &setup_rider_zspring},
    {"rider_zdamping", SETUP_SLIDER, &setup_rider_zdamping},
    {"rider_mass_distribution", SETUP_SLIDER, &setup_rider_mass_distribution},
};

// ---------------------------------------------------------------------------
// Outfit lists: asset data names (entry 0 null = the model's default) and
// the display names that are the option's choices.

struct setup_outfit_list {
    // The option whose choices, count and value are kept in step with the two arrays below; one
    // index selects the same entry in both.
    setup_option *option;
    const char *prefix;  // null: the chosen model's bike graphics prefix
    growable_array assets;
    growable_array names;
};

// The order matters: setup_rebuild_bike_graphics uses index 2 for the bike graphics, and
// setup_outfit_known indexes the table with its outfit number.
static setup_outfit_list setup_outfits[4] = {
    {&setup_rider_texture, "rider_body-", {}, {}},
    {&setup_head_texture, "rider_head-", {}, {}},
    {&setup_bike_texture, nullptr, {}, {}},
    {&setup_wheel_texture, "wheels-", {}, {}},
};

// Refills one list from the PNG files with its prefix, then points the option at the new names.
// The selection is kept as an index, not as a name, so after files were added or removed the same
// number may mean another outfit.
static void setup_fill_outfit(setup_outfit_list *list)
{
    const char *prefix = list->prefix;
    if (!prefix) {
        // An index outside the 33 models falls back to the first, so the prefix table is never
        // read out of bounds.
        int model = setup_bike.value >= 0 && setup_bike.value < 33 ? setup_bike.value : 0;
        prefix = setup_bike_graphics_prefixes[model];
    }
    file_list_png_by_prefix(&list->assets, &list->names, prefix);
    // The option borrows the array's storage instead of copying it. Both pointer and count are set
    // again after each fill, because growing the array can move its data.
    list->option->choices = (const char *const *)list->names.data;
    list->option->count = list->names.count;
    if (list->option->value >= list->option->count || list->option->value < 0)
        list->option->value = 0;
}

// Uses the currently chosen model for the graphics list, so a later change of model needs
// setup_rebuild_bike_graphics as well.
void setup_build_outfit_lists()
{
    for (setup_outfit_list &list : setup_outfits)
        setup_fill_outfit(&list);
}

// Called when the model changes. The selection returns to the default even if the old index would
// still fit, since that index referred to a different model's files.
void setup_rebuild_bike_graphics()
{
    setup_fill_outfit(&setup_outfits[2]);
    setup_bike_texture.value = 0;
}

// Finds the list by the address of the option, so only the four outfit records give a result. Null
// covers the default choice, an index out of range, a list not yet filled and an option that is no
// outfit.
const char *setup_outfit_texture_name(const setup_option *option)
{
    for (const setup_outfit_list &list : setup_outfits) {
        if (list.option != option)
            continue;
        if (!list.assets.data || option->value <= 0 || option->value >= list.assets.count)
            return nullptr;
        return ((const char *const *)list.assets.data)[option->value];
    }
    return nullptr;
}

// Checks whether an outfit name exists for any given model, not just the selected one. It searches
// temporary lists, which leaves the menu's choices and selection untouched. Only bike graphics
// depend on the model; there, a null or unknown model gives null. The model must be a full name
// from setup_bike_names, as the older aliases are not translated here.
const char *setup_outfit_known(int outfit, const char *name, const char *model)
{
    if (!name || !name[0] || outfit < SETUP_OUTFIT_RIDER || outfit > SETUP_OUTFIT_WHEELS)
        return nullptr;
    growable_array assets{}, names{};
    const char *prefix = setup_outfits[outfit].prefix;
    if (outfit == SETUP_OUTFIT_BIKE) {
        prefix = nullptr;
        for (int m = 0; m < 33 && model; m++)
            if (strcmp(setup_bike_names[m], model) == 0)
                prefix = setup_bike_graphics_prefixes[m];
        if (!prefix)
            return nullptr;
    }
    file_list_png_by_prefix(&assets, &names, prefix);
    const char *found = nullptr;
    // Starts at 1 because entry 0 is the default and has no asset name to compare.
    for (int i = 1; i < assets.count && !found; i++) {
        const char *known = ((const char *const *)assets.data)[i];
        if (known && strcmp(known, name) == 0)
            found = known;
    }
    array_free(&assets);
    array_free(&names);
    return found;
}

// ---------------------------------------------------------------------------
// Record setters

int setup_option_set_by_name(setup_option *option, const char *text)
{
    // The match is exact and case-sensitive, and the first equal choice wins. Without a match the
    // value stays as it was, leaving the fallback to the caller.
    for (int i = 0; i < option->count; i++) {
        if (option->choices[i] && strcmp(option->choices[i], text) == 0) {
            option->value = i;
            return 1;
        }
    }
    return 0;
}

int setup_slider_set_from_string(setup_slider *slider, const char *text)
{
    float v;
    // NaN has to be refused here: it fails both comparisons of the clamp below and would be stored
    // unchanged. Infinities need no such test, as they clamp to an end of the range.
    if (sscanf(text, "%f", &v) != 1 || std::isnan(v))
        return 0;
    // The limits are narrowed to float like the scanned number, so text that spells a limit such
    // as 0.33 compares equal to it instead of falling just beside it.
    float low = (float)slider->min, high = (float)slider->max;
    slider->value = v < low ? low : (v > high ? high : v);
    return 1;
}

void setup_text_set(setup_text *field, const char *text)
{
    // strncpy adds no terminator when the text fills the whole length, so the next line always
    // writes one. For the number field, "12345" becomes "123".
    strncpy(field->buffer, text, (size_t)field->max_length);
    field->buffer[field->max_length] = 0;
}

// ---------------------------------------------------------------------------
// Reading and writing

int setup_read_key(const char *key, const char *value)
{
    // The result says whether the key is known, not whether the value was usable: an unmatched
    // choice or an unreadable number still returns 1.
    if (!key || !value)
        return 0;
    const setup_key_entry *entry = nullptr;
    for (const setup_key_entry &e : setup_keys)
        if (strcmp(e.key, key) == 0)
            entry = &e;
    if (!entry)
        return 0;

    switch (entry->kind) {
    case SETUP_OPTION: {
        setup_option *option = (setup_option *)entry->record;
        if (option == &setup_bike) {
            // Aliases are replaced before the lookup, so "crf250" selects "crf250(2008)". Without
            // this step the old name would match no choice and select the first bike.
            for (const auto &alias : setup_bike_name_aliases)
                if (strcmp(value, alias[0]) == 0)
                    value = alias[1];
        }
        if (!setup_option_set_by_name(option, value))
            option->value = 0;
        // Runs even when the model is the same as before, so each bike line also resets the bike
        // graphics to the default.
        if (option == &setup_bike)
            setup_rebuild_bike_graphics();
        break;
    }
    case SETUP_TEXT:
        setup_text_set((setup_text *)entry->record, value);
        break;
    case SETUP_SLIDER: {
        setup_slider *slider = (setup_slider *)entry->record;
        // A value that does not scan changes nothing, not even the assists.
        if (setup_slider_set_from_string(slider, value) && slider == &setup_stability)
            setup_stability_preset((int)setup_stability.value);
        break;
    }
    }
    return 1;
}

// Writes every row of the key table, so a new setting is saved as soon as it has a row.
void setup_write(file_stream *stream)
{
    for (const setup_key_entry &e : setup_keys) {
        switch (e.kind) {
        case SETUP_OPTION: {
            const setup_option *option = (const setup_option *)e.record;
            // Guards both the index and a null choice, because printing a null string with %s is
            // undefined.
            const char *choice = option->value >= 0 && option->value < option->count
                                     ? option->choices[option->value]
                                     : "";
            file_printf(stream, "%s=%s\n", e.key, choice ? choice : "");
            break;
        }
        case SETUP_TEXT:
            file_printf(stream, "%s=%s\n", e.key, ((const setup_text *)e.record)->buffer);
            break;
        case SETUP_SLIDER:
            // Six decimals are enough to hold the finest step in the slider table, 0.0625,
            // exactly.
            file_printf(stream, "%s=%f\n", e.key, ((const setup_slider *)e.record)->value);
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Stability preset: one row per assist, columns for Stability 0, 20, 40,
// 60, 80 and 100, interpolated linearly in between.

struct setup_preset_row {
    // Each row carries its own target, so the rows need not follow the order of the key table.
    setup_slider *slider;
    double column[6];
};

// Preset values are stored without clamping, so each number must lie within its slider's range;
// the 45 for the restricted lock is already that slider's maximum.
static const setup_preset_row setup_preset_table[SETUP_ASSIST_COUNT] = {
    {&setup_leveling, {20, 20, 20, 20, 20, 20}},
    {&setup_roll_damping, {40, 50, 60, 70, 75, 80}},
    {&setup_roll_limit_angle, {90, 45, 45, 40, 35, 35}},
    {&setup_roll_limit_factor, {0, 5, 10, 32, 32, 32}},
    {&setup_steering_damping, {45, 45, 45, 45, 45, 45}},
    {&setup_steering_strength, {75, 75, 75, 75, 75, 75}},
    {&setup_direct_steering, {1, 1, 1, 1, 1, 0}},
    {&setup_max_steering_force, {400, 400, 400, 400, 400, 400}},
    {&setup_slow_damping_speed, {40, 40, 40, 40, 40, 40}},
    {&setup_slow_damping_factor, {1, 1, 1.5, 2, 2, 2}},
    {&setup_land_damping_falloff, {0, 0.125, 0.25, 0.25, 0.25, 0.25}},
    {&setup_land_damping_factor, {1, 1.5, 2, 2, 2, 2}},
    {&setup_full_lock_speed, {10, 10, 10, 10, 10, 10}},
    {&setup_restricted_lock_speed, {50, 50, 50, 50, 50, 50}},
    {&setup_restricted_lock, {45, 15, 10, 5, 5, 5}},
};

// Overwrites all the assist sliders but leaves the Stability slider itself alone. For 50, b is
// 2.5, so i is 2 and t is 0.5: Roll Damping lands halfway between 60 and 70 at 65, and Roll Limit
// Factor between 10 and 32 at 21.
void setup_stability_preset(int stability)
{
    double b = stability * 5 * 0.01;
    b = b < 0 ? 0 : (b > 5 ? 5 : b);
    int i = (int)floor(b);
    // Capped at 4 so that column i + 1 exists. At 100, b is 5, which gives i = 4 and t = 1 and
    // yields exactly the last column.
    i = i < 0 ? 0 : (i > 4 ? 4 : i);
    double t = b - i;
    for (const setup_preset_row &row : setup_preset_table)
        row.slider->value = row.column[i] + (row.column[i + 1] - row.column[i]) * t;
}

// ---------------------------------------------------------------------------
// Applying the setup

static float setup_damping_factor(const setup_slider &slider)
{
    // Exponential scale with 50 as neutral: 0 gives half the damping, 50 gives a factor of 1 and
    // 100 gives double, so equal steps either way change it by equal ratios.
    return (float)pow(2.0, slider.value * 0.02 - 1);
}

static float setup_fraction(const setup_slider &slider)
{
    return (float)(slider.value * 0.01);
}

// Radians per degree; 45 degrees becomes about 0.785.
static constexpr double setup_degrees = 0.0174533;
// Feet per second in one mile per hour; 20 becomes about 29.3.
static constexpr double setup_mph = 1.4666667;

// Pushes the records into one bike, so a later change to a record has no effect on that bike until
// this runs again. Stability is not passed on, as it acts only through the assists it has set.
// Model, outfits, name, number, reversed steering and the lean indicator are not handed over here
// either.
void setup_apply(bike *b)
{
    bike_set_leveling(b, (float)setup_leveling.value);
    bike_set_roll_damping(b, (float)setup_roll_damping.value);
    bike_set_roll_limit_angle(b, (float)(setup_roll_limit_angle.value * setup_degrees));
    bike_set_roll_limit_factor(b, (float)setup_roll_limit_factor.value);
    bike_set_steering_damping(b, (float)setup_steering_damping.value);
    bike_set_steering_strength(b, (float)setup_steering_strength.value);
    bike_set_max_steering_force(b, (float)setup_max_steering_force.value);
    // A nonzero net_no_arcade forces arcade physics off whatever the player chose.
    bike_set_arcade(b, net_no_arcade ? 0 : setup_arcade.value);
    bike_set_front_antilock(b, setup_front_brake.value);
    bike_set_rear_antilock(b, setup_rear_brake.value);
    // The choice is checked first because it indexes the three-entry mode table.
    int wheelies = setup_stop_wheelies.value >= 0 && setup_stop_wheelies.value < 3
                       ? setup_stop_wheelies.value
                       : 0;
    bike_set_stop_wheelies(b, setup_stop_wheelies_modes[wheelies]);
    bike_set_auto_shift(b, setup_auto_shift.value);
    bike_set_auto_dab(b, setup_auto_dab.value);
    bike_set_direct_steering(b, (float)setup_direct_steering.value);
    bike_set_slow_damping_speed(b, (float)setup_slow_damping_speed.value);
    bike_set_slow_damping_factor(b, (float)setup_slow_damping_factor.value);
    bike_set_landing_damping_falloff(b, (float)setup_land_damping_falloff.value);
    bike_set_landing_damping_factor(b, (float)setup_land_damping_factor.value);
    bike_set_full_lock_speed(b, (float)setup_full_lock_speed.value);
    bike_set_restricted_lock_speed(b, (float)setup_restricted_lock_speed.value);
    bike_set_restricted_lock_angle(b, (float)(setup_restricted_lock.value * setup_degrees));
    bike_set_auto_clutch_rpm(b, (float)setup_auto_clutch_rpms.value);
    bike_set_front_brake_torque(b, (float)setup_brake_torque.value);
    bike_set_rear_brake_torque(b, (float)setup_rear_brake_torque.value);
    // The only speed converted here; the slow damping and lock speeds are handed over in the
    // slider's own units.
    bike_set_max_dab_speed(b, (float)(setup_max_dab_speed.value * setup_mph));
    bike_set_sprockets(b, (float)setup_front_sprocket_adjustment.value,
                       (float)setup_rear_sprocket_adjustment.value);
    // Compression and rebound go through the exponential scale, while spring rate, preload and oil
    // level go as fractions from 0 to 1, where the middle setting is 0.5.
    bike_set_fork(b, setup_damping_factor(setup_fork_compression_adjustment),
                  setup_damping_factor(setup_fork_rebound_adjustment),
                  setup_fraction(setup_fork_spring_rate_adjustment),
                  setup_fraction(setup_fork_preload_adjustment),
                  setup_fraction(setup_fork_oil_level_adjustment));
    bike_set_shock(b, setup_damping_factor(setup_shock_compression_adjustment),
                   setup_damping_factor(setup_shock_rebound_adjustment),
                   setup_fraction(setup_shock_spring_rate_adjustment),
                   setup_fraction(setup_shock_preload_adjustment));
    // Both rider calls take the vertical value first and the forward one second; swapped arguments
    // would still compile.
    bike_set_rider_springs(b, setup_fraction(setup_rider_yspring), setup_fraction(setup_rider_zspring));
    bike_set_rider_damping(b, setup_fraction(setup_rider_ydamping), setup_fraction(setup_rider_zdamping));
    bike_set_rider_mass_distribution(b, (float)setup_rider_mass_distribution.value);
}

// ---------------------------------------------------------------------------
// Setups files

int setup_read_stream(file_stream *f)
{
    // Hands each pair to setup_read_key, so settings missing from the stream keep their present
    // values instead of returning to defaults.
    return file_read_key_values(f, setup_read_key);
}
