// setup.h: the player's bike setup - bike, outfit, riding assists and
// suspension and gearing adjustments - as 52 key=value settings, the
// Stability preset that sets the 15 assist sliders at once, and the
// application of the setup to a bike.
//
// Each setting is a record that lives for the whole run (its static initial
// contents are its default); the settings file, the setups files and the
// setup menus all read and change these records.
#pragma once


struct bike;
struct file_stream;

struct setup_slider {
    const char *label;
    double value, step, min, max;
};

struct setup_option {
    const char *label;
    const char *const *choices;
    int count;
    int value;  // index of the current choice
};

struct setup_text {
    const char *label;
    int max_length;
    char *buffer;  // max_length + 1 bytes
};

enum { SETUP_KEY_COUNT = 52, SETUP_ASSIST_COUNT = 15 };

// 1-8: bike, rider and the stability slider.
extern setup_option setup_bike;
extern setup_text setup_name;
extern setup_text setup_number;
extern setup_option setup_rider_texture;
extern setup_option setup_head_texture;
extern setup_option setup_bike_texture;
extern setup_option setup_wheel_texture;
extern setup_slider setup_stability;
// 9-23: the assists (the two angles in degrees).
extern setup_slider setup_leveling;
extern setup_slider setup_roll_damping;
extern setup_slider setup_roll_limit_angle;
extern setup_slider setup_roll_limit_factor;
extern setup_slider setup_steering_damping;
extern setup_slider setup_steering_strength;
extern setup_slider setup_max_steering_force;
extern setup_slider setup_direct_steering;
extern setup_slider setup_slow_damping_speed;
extern setup_slider setup_slow_damping_factor;
extern setup_slider setup_land_damping_falloff;
extern setup_slider setup_land_damping_factor;
extern setup_slider setup_full_lock_speed;
extern setup_slider setup_restricted_lock_speed;
extern setup_slider setup_restricted_lock;
// 24-32: choices.
extern setup_option setup_arcade;
extern setup_option setup_front_brake;
extern setup_option setup_rear_brake;
extern setup_option setup_stop_wheelies;
extern setup_option setup_auto_shift;
extern setup_option setup_auto_dab;
extern setup_option setup_sticky_dab;
extern setup_option setup_reverse_steering;
extern setup_option setup_lean_indicator;
// 33-52: drivetrain, brakes, suspension and rider.
extern setup_slider setup_auto_clutch_rpms;
extern setup_slider setup_brake_torque;
extern setup_slider setup_rear_brake_torque;
extern setup_slider setup_max_dab_speed;  // MPH
extern setup_slider setup_front_sprocket_adjustment;
extern setup_slider setup_rear_sprocket_adjustment;
extern setup_slider setup_fork_compression_adjustment;
extern setup_slider setup_fork_rebound_adjustment;
extern setup_slider setup_fork_spring_rate_adjustment;
extern setup_slider setup_fork_preload_adjustment;
extern setup_slider setup_fork_oil_level_adjustment;
extern setup_slider setup_shock_compression_adjustment;
extern setup_slider setup_shock_rebound_adjustment;
extern setup_slider setup_shock_spring_rate_adjustment;
extern setup_slider setup_shock_preload_adjustment;
extern setup_slider setup_rider_yspring;
extern setup_slider setup_rider_ydamping;
extern setup_slider setup_rider_zspring;
extern setup_slider setup_rider_zdamping;
extern setup_slider setup_rider_mass_distribution;

// The 33 model names in menu order (the Bike choices), and the texture
// file prefix of each model's bike graphics ("crf450-" and so on).
extern const char *const setup_bike_names[33];
extern const char *const setup_bike_graphics_prefixes[33];
// Stop Wheelies choice -> bike mode: No 0, Yes 3, Front Only 2.
extern const int setup_stop_wheelies_modes[3];

// Set by the network client while the server forbids arcade physics.
extern int net_no_arcade;

// Builds the four outfit choice lists from the data files ("default" first)
// and the bike graphics list for the chosen model. Start-up calls it once
// the data-file list exists; before that every outfit has only "default".
void setup_build_outfit_lists();
// Rebuilds the bike graphics choices for the chosen model and selects
// "default".
void setup_rebuild_bike_graphics();
// The texture data name of an outfit option's choice, null for "default".
const char *setup_outfit_texture_name(const setup_option *option);
// A texture name from outside (a network peer): the same name from the
// local choice list of that outfit (bike graphics: of the given model), or
// null (the default) when the list does not hold it.
enum { SETUP_OUTFIT_RIDER, SETUP_OUTFIT_HEAD, SETUP_OUTFIT_BIKE, SETUP_OUTFIT_WHEELS };
const char *setup_outfit_known(int outfit, const char *name, const char *model);

// Applies one key=value line: 1 when key is a setup key, else 0 (nothing
// changes).
int setup_read_key(const char *key, const char *value);
// Writes the 52 lines key=value in table order.
void setup_write(file_stream *stream);
// Reads a setups file: every key=value line of a setup key is applied, other
// lines are skipped. Returns the number of settings applied.
int setup_read_stream(file_stream *stream);
// Sets the 15 assist sliders from the Stability value 0..100.
void setup_stability_preset(int stability);
// Hands the setup to a bike through its clamping setters.
void setup_apply(bike *b);

// Record-level helpers (the toolkit's setters behave the same way).
int setup_option_set_by_name(setup_option *option, const char *text);
int setup_slider_set_from_string(setup_slider *slider, const char *text);
void setup_text_set(setup_text *field, const char *text);
