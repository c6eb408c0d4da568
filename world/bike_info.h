// bike_info.h: the built-in, read-only table of the 33 stock bike models.
//
// Coordinates are feet in the bike's rest frame (x to the rider's side, y up
// with the ground at 0, z backward: the bike faces -z); masses in slugs,
// spring rates in lbf/ft, angles in radians, torques in lbf ft, engine
// speeds in RPM. A bike copies its record at creation and reads only the copy.
#pragma once

enum {
    BIKE_INFO_MODELS = 33,
    BIKE_INFO_GEARS = 6,
    BIKE_INFO_TORQUE_POINTS = 50,  // entry i at i x 500 RPM
};

// The 23 part file names of a model, in table order.
enum bike_info_file {
    BIKE_FILE_FRAME_MODEL,
    BIKE_FILE_FRAME_SHAPE,
    BIKE_FILE_BIKE_TEXTURE,
    BIKE_FILE_FORK_UPPER_MODEL,
    BIKE_FILE_FORK_UPPER_SHAPE,
    BIKE_FILE_FORK_LOWER_MODEL,
    BIKE_FILE_FORK_LOWER_SHAPE,
    BIKE_FILE_SWINGARM_MODEL,
    BIKE_FILE_SWINGARM_SHAPE,
    BIKE_FILE_FRONT_WHEEL_MODEL,
    BIKE_FILE_FRONT_WHEEL_SHAPE,
    BIKE_FILE_REAR_WHEEL_MODEL,
    BIKE_FILE_REAR_WHEEL_SHAPE,
    BIKE_FILE_WHEEL_TEXTURE,
    BIKE_FILE_HEAD_MODEL,
    BIKE_FILE_HEAD_TEXTURE,
    BIKE_FILE_RIDER_BODY_MODEL,
    BIKE_FILE_RIDER_BODY_FP_MODEL,
    BIKE_FILE_RIDER_SHAPE,
    BIKE_FILE_RIDER_TEXTURE,
    BIKE_FILE_SIDE_PLATES_MODEL,
    BIKE_FILE_FRONT_PLATE_MODEL,
    BIKE_FILE_RIDER_PLATE_MODEL,
    BIKE_FILE_COUNT
};

struct bike_info_wheel {
    float axle[3];
    float ring_radius;     // tyre ring (torus) radius
    float section_radius;  // tyre section (tube) radius
    float tyre_mass;
    float hub_radius;
    float hub_mass;
};

struct bike_info {
    const char *name;
    const char *engine_class;  // "450f", "250", "250f", "125" or "50"
    bike_info_wheel front_wheel;
    bike_info_wheel rear_wheel;
    float frame_position[3];
    float frame_mass;
    float frame_sides[3];
    float fork_upper_position[3];  // also the steering hinge anchor
    float swingarm_position[3];
    float swingarm_pivot[3];
    float fork_lower_position[3];  // steering and fork axes run from here to the fork upper
    float fork_leg_spacing;
    float fork_length;
    float fork_mass;
    float fork_spring_min, fork_spring_max;
    float fork_preload_min, fork_preload_max;
    float fork_air_gap_at_0, fork_air_gap_at_1;  // at oil-level adjustment 0 and 1
    float fork_compression;
    float fork_rebound;
    float fork_travel;
    float swingarm_side_mass;  // each of the two side boxes
    float shock_spring_min, shock_spring_max;
    float shock_preload_min, shock_preload_max;
    float shock_compression;
    float shock_rebound;
    float swingarm_travel;     // angle
    float shock_linkage[2];
    float primary_ratio;
    float countershaft_teeth;
    float rear_teeth;
    float gear_ratios[BIKE_INFO_GEARS];  // <= 0: the gear does not exist
    float engine_inertia;
    float clutch[2];
    const float *closed_torque;  // BIKE_INFO_TORQUE_POINTS entries
    const float *full_torque;    // BIKE_INFO_TORQUE_POINTS entries
    float shift_down_rpm;
    float shift_up_rpm;
    float rev_limit_rpm;
    float rider_axis[3];      // frame body coordinates, normalised where used
    float rider_position[3];  // rider body rest position
    float rider_range[2];     // placement along the axis: minimum, maximum
    float rider_mass;
    const char *files[BIKE_FILE_COUNT];
    // Rider limbs; pairs are left then right.
    float head[3];            // rider body coordinates
    float shoulders[2][3];    // rider body coordinates
    float hips[2][3];         // rider body coordinates
    float grips[2][3];        // fork upper coordinates
    float foot_pegs[2][3];    // frame body coordinates
    float upper_arm, forearm;
    float thigh, shin;
    const float (*skeleton)[3];  // nine bone rest positions, rider body coordinates
};

// The records in table order, ended by a null pointer.
extern const bike_info *const bike_info_table[BIKE_INFO_MODELS + 1];

// The record whose name equals `name` exactly (case-sensitive), else null.
const bike_info *bike_info_find(const char *name);

// The record bike creation uses for a name: the exact match, else the first
// record whose name contains "125" when the name does, else the first
// containing "250f", else the first record. A fallback shows
// "bike info for '%.20s' not found using '%.20s' instead".
const bike_info *bike_info_find_or_fallback(const char *name);

// Points of the adjustment ranges (x clamped to 0..1) in display units:
// kg/mm per fork leg, kg/mm for the shock, mm for the lengths.
float bike_info_fork_spring_rate(const bike_info *info, float x);
float bike_info_fork_preload(const bike_info *info, float x);
float bike_info_fork_oil_level(const bike_info *info, float x);
float bike_info_shock_spring_rate(const bike_info *info, float x);
float bike_info_shock_preload(const bike_info *info, float x);
float bike_info_front_sprocket(const bike_info *info);
float bike_info_rear_sprocket(const bike_info *info);
