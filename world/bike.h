// bike.h: the record of one bike and rider, and the bike interface.
//
// A bike is seven ODE bodies joined by six joints, with its controls,
// drivetrain state, suspension and assist settings, race progress, crash
// state, part models and textures. Other subsystems change it only through
// the accessors and setters declared here; the per-tick physics, the gate
// progress and the computer-rider driver own the blocks named for them.
// Everything inside is in world units: feet, slugs, seconds, radians, lbf ft.
#pragma once

#include <ode/ode.h>

#include "platform/array.h"
#include "world/bike_info.h"

struct model_part;
struct shape;

// The one ODE world every bike lives in, and the group of per-tick contact
// joints and motors (emptied by the race step after each world step).
extern dWorldID bike_world;
extern dJointGroupID bike_contacts;

// Starts ODE and creates the world (gravity (0, -32, 0)) and the contact
// group; call once before any bike exists. 1 on success.
int bike_physics_init();
// Destroys the contact group and the world and closes ODE.
void bike_physics_shutdown();

// Shared with the lean controller of the steering: the dab speed reference.
constexpr float bike_dab_speed_ref = 15.0f;

enum bike_body_index {
    BIKE_BODY_FRAME,
    BIKE_BODY_FRONT_WHEEL,
    BIKE_BODY_REAR_WHEEL,
    BIKE_BODY_FORK_UPPER,
    BIKE_BODY_FORK_LOWER,
    BIKE_BODY_SWINGARM,
    BIKE_BODY_RIDER,
    BIKE_BODY_COUNT
};

enum bike_joint_index {
    BIKE_JOINT_FRONT_AXLE,  // hinge: fork lower, front wheel
    BIKE_JOINT_REAR_AXLE,   // hinge: swingarm, rear wheel
    BIKE_JOINT_STEERING,    // hinge: fork upper, frame
    BIKE_JOINT_FORK,        // slider: fork upper, fork lower
    BIKE_JOINT_SWINGARM,    // hinge: swingarm, frame
    BIKE_JOINT_RIDER,       // hinge-2: rider, frame
    BIKE_JOINT_COUNT
};

// Per-bike part handles, in this order. Models are model_part chains,
// shapes per-bike copies, textures GL texture names; 0 means none.
enum bike_part_index {
    BIKE_PART_FRAME_MODEL,
    BIKE_PART_FRAME_SHAPE,
    BIKE_PART_BIKE_TEXTURE,
    BIKE_PART_BIKE_NORMAL_MAP,
    BIKE_PART_BIKE_SPECULAR_MAP,
    BIKE_PART_FORK_UPPER_MODEL,
    BIKE_PART_FORK_UPPER_SHAPE,
    BIKE_PART_FORK_LOWER_MODEL,
    BIKE_PART_FORK_LOWER_SHAPE,
    BIKE_PART_SWINGARM_MODEL,
    BIKE_PART_SWINGARM_SHAPE,
    BIKE_PART_FRONT_WHEEL_MODEL,
    BIKE_PART_FRONT_WHEEL_SHAPE,
    BIKE_PART_REAR_WHEEL_MODEL,
    BIKE_PART_REAR_WHEEL_SHAPE,
    BIKE_PART_WHEEL_TEXTURE,
    BIKE_PART_WHEEL_NORMAL_MAP,
    BIKE_PART_WHEEL_SPECULAR_MAP,
    BIKE_PART_HEAD_MODEL,
    BIKE_PART_RIDER_BODY_MODEL,
    BIKE_PART_RIDER_BODY_FP_MODEL,
    BIKE_PART_RIDER_SHAPE,
    BIKE_PART_HEAD_TEXTURE,
    BIKE_PART_HEAD_NORMAL_MAP,
    BIKE_PART_HEAD_SPECULAR_MAP,
    BIKE_PART_RIDER_TEXTURE,
    BIKE_PART_RIDER_NORMAL_MAP,
    BIKE_PART_RIDER_SPECULAR_MAP,
    BIKE_PART_SIDE_PLATES_MODEL,
    BIKE_PART_FRONT_PLATE_MODEL,
    BIKE_PART_RIDER_PLATE_MODEL,
    BIKE_PART_NUMBER_TEXTURE,
    BIKE_PART_COUNT
};

// Flag bits of bike::flags.
enum {
    BIKE_FLAG_BIT0 = 0x01,            // keeps the direct steering term (steering control)
    BIKE_FLAG_STOP_WHEELIES = 0x06,   // mode 0..3 in bits 1-2
    BIKE_FLAG_FRONT_ANTILOCK = 0x08,
    BIKE_FLAG_REAR_ANTILOCK = 0x10,
    BIKE_FLAG_AUTO_SHIFT = 0x20,
    BIKE_FLAG_AUTO_DAB = 0x40,
    BIKE_FLAG_ARCADE = 0x80,
};

// A contact of a tyre (or a sphere standing in for it) with the ground or
// another object.
struct wheel_contact {
    float point[3];
    float velocity[3];  // of the tyre's body at the point
    float normal[3];
    float depth;        // > 0: touching
    dJointFeedback feedback;
};

struct wheel {
    dBodyID body;
    float axle[3];          // axle axis in the wheel body's frame: (1, 0, 0)
    float ring_radius;
    float section_radius;
    wheel_contact contact;  // written by the tyre contact every tick
};

struct bike_controls {
    float throttle;      // 0..1
    float clutch;        // engagement 0..1, 1 = lever released
    float front_brake;   // 0..1
    float rear_brake;    // 0..1
    float steering;      // -1..1, Left +1
    float dab;           // sit/dab 0..1
    float foot_down;     // 0..1, the dab amount (a state of the bike step)
    float back_up;       // 0..1
    float lean;          // -1..1, Lean Forward -1
};

// Gate progress; read and written only by the gate-progress code.
struct race_progress {
    int gates_passed;
    growable_array gate_ticks;  // int per gate; -1 = a skipped gate
    int finished;
};

// Computer-rider state; owned by the computer-rider driver.
struct bike_autopilot {
    int personality;        // row of the personality table; 0 = not a computer rider
    growable_array path;    // 20-byte line points (x, y, z, speed, lean) the rider follows
    int progress;           // index of the next path point to reach
    int last_advance;       // tick at which progress last moved
    int recovery;           // 0 normal driving; > 0 recovery, counts down per point reached
    int planned_section;    // line section whose line is appended next
    int pick_retry_tick;    // a section without lines is tried again from this tick
    float launch_timer;     // start sequence; 0 = unset
    int lean_limit_tick;    // tick the lean limit last cut the speed; -1000000 after reset
    float previous_throttle;
    int picked_ids[4];      // line taken for section s at s mod 4 (0 = none); bike collisions clear them
    int rejoin_tick;        // tick the line of a rejoin was taken into the path; 0 = none taken yet
    int gate_seen;          // gates passed when the next gate's distance was last reset
    float gate_nearest;     // nearest the bike came to that gate since (feet, horizontal)
    int gate_near_tick;     // tick it last came a foot nearer or passed a gate; 0 = not measured
    float drop_nearest;     // the same measure, not restarted when the rider rejoins its line ...
    int drop_near_tick;     // ... so a rider going round in the same place is found; 0 = not measured
    int blocked_tick;       // recovery: tick since which it has stood still on the throttle; 0 = moving
    int back_up_until;      // recovery: backing away from what blocks it until this tick
    float traffic_offset;   // feet to the right of the path the rider aims, to pass a bike that is down
};

// One part handle: the member named by the part's index is the one in use.
union bike_part {
    model_part *model;
    shape *collision;
    unsigned int texture;  // texture_id, 0 = none
};

struct bike_rut {
    float x, z, fx, fz;
};

enum { BIKE_RUT_RING = 1024 };

struct bike {
    bike_info info;  // the model's record, copied at creation

    dBodyID bodies[BIKE_BODY_COUNT];
    dJointID joints[BIKE_JOINT_COUNT];
    dJointFeedback feedback[BIKE_JOINT_COUNT];
    wheel wheels[2];  // front, rear
    bike_controls controls;

    // Drivetrain.
    int gear;                 // 0..5, 0 = first gear
    int last_shift_request;   // -1, 0 or +1
    float rear_axle_angle;    // carried engine shaft angle at the rear wheel
    float engine_speed;       // radians per second
    float engine_inertia;
    float final_drive;        // rear teeth / countershaft teeth after adjustment

    // Suspension settings.
    float fork_compression, fork_rebound, fork_spring_rate, fork_preload, fork_air_gap;
    float shock_compression, shock_rebound, shock_spring_rate, shock_preload;
    float rider_vertical_spring, rider_vertical_damping;
    float rider_forward_spring, rider_forward_damping;

    race_progress progress;

    // Racing-line recording (owned by the line code).
    growable_array lines[3];  // 20-byte line points
    int lines_bookkeeping;    // between the second and the third array

    bike_autopilot autopilot;

    float total_mass;  // sum of the seven body masses at creation

    // Setup scalars.
    float roll_damping, leveling, roll_limit_factor, roll_limit_angle;
    float steering_damping, steering_strength, max_steering_force, direct_steering;
    float slow_damping_speed, slow_damping_factor;
    float landing_damping_falloff, landing_damping_factor;
    float auto_clutch_rpm, front_brake_torque, rear_brake_torque, max_dab_speed;
    float full_lock_speed, restricted_lock_speed, restricted_lock_angle;

    bike_part parts[BIKE_PART_COUNT];  // indexed by bike_part_index

    char number[8];
    int slot;
    int last_bike_contact_tick;  // -1 after reset

    // The bike-pair collisions' bound on how far the parts reach from the
    // frame body, valid for one tick at one frame position.
    float collide_reach;
    int collide_reach_tick;  // INT_MIN after reset: not computed
    double collide_reach_at[3];

    // Body poses as the collisions use them (float position, row-major
    // rotation), taken once per collision pass: bodies do not move while the
    // contacts of a tick are made. Valid while collide_pose_pass equals the
    // open pass (collide.h).
    int collide_pose_pass;  // 0: none taken
    float collide_pose[BIKE_BODY_COUNT][12];

    int down;
    float landing_damping;  // multiplier, 1 after reset
    int crash_counter;      // ticks: 0 riding, 512 at a crash

    // Crash state (owned by the crash code).
    float crash_points[2][3];
    float crash_point_velocities[2][3];
    float rider_velocity_history[4][3];  // slot world_tick AND 3

    float bump_timer;

    float saved_positions[BIKE_BODY_COUNT][3];
    float saved_linear_velocities[BIKE_BODY_COUNT][3];
    float saved_angular_velocities[BIKE_BODY_COUNT][3];

    bike_rut ruts[BIKE_RUT_RING];
    int rut_read, rut_write;

    unsigned char flags;
    unsigned char number_background[3];
    unsigned char number_foreground[3];
};

// ---------------------------------------------------------------------------
// Creation and destruction

// Never fails: a missing model falls back (with a message), missing files
// leave handles 0. Texture names may be null (the model's defaults).
bike *bike_create(const char *model_name, int slot, const char *number, const char *rider_texture,
                  const char *head_texture, const char *bike_texture, const char *wheel_texture);
void bike_destroy(bike *b);
// Rest pose and cleared state; the setup, parts, number, slot and total
// mass stay.
void bike_reset(bike *b);
// Puts the rider body on the seat (the frame's point at the rider's rest
// offset, the frame's rotation) and attaches the rider joint again.
void bike_seat_rider(bike *b);
// The default setup values.
void bike_init_setup(bike *b);
void wheel_set_mass(dBodyID body, const bike_info_wheel *model);

// Outfit variants of part files (new heap strings or null).
char *bike_part_variant_name(const char *path, const char *texture, const char *extension);
char *bike_replace_name_suffix(const char *name, const char *suffix, const char *replacement);
model_part *bike_load_part_model(const char *path, const char *texture, int warn);
unsigned int bike_load_normal_map(const char *name, const char *alternative);
unsigned int bike_load_specular_map(const char *name, const char *alternative);

// The rider's two foot points in world coordinates; weights may be null.
void bike_rider_anchor_points(const bike *b, float left[3], float *left_weight, float right[3],
                              float *right_weight);

// ---------------------------------------------------------------------------
// Flags (setters store only the low bit, two bits for the wheelie mode)

int bike_get_flags_bit0(const bike *b);
void bike_set_flags_bit0(bike *b, int on);
int bike_get_stop_wheelies(const bike *b);
void bike_set_stop_wheelies(bike *b, int mode);
int bike_get_front_antilock(const bike *b);
void bike_set_front_antilock(bike *b, int on);
int bike_get_rear_antilock(const bike *b);
void bike_set_rear_antilock(bike *b, int on);
int bike_get_auto_shift(const bike *b);
void bike_set_auto_shift(bike *b, int on);
int bike_get_auto_dab(const bike *b);
void bike_set_auto_dab(bike *b, int on);
int bike_get_arcade(const bike *b);
void bike_set_arcade(bike *b, int on);

// ---------------------------------------------------------------------------
// Setup scalars (clamping setters)

void bike_set_leveling(bike *b, float value);
void bike_set_roll_damping(bike *b, float value);
void bike_set_roll_limit_angle(bike *b, float radians);
void bike_set_roll_limit_factor(bike *b, float value);
void bike_set_steering_damping(bike *b, float value);
void bike_set_steering_strength(bike *b, float value);
void bike_set_max_steering_force(bike *b, float value);
void bike_set_direct_steering(bike *b, float value);
void bike_set_slow_damping_speed(bike *b, float value);
void bike_set_slow_damping_factor(bike *b, float value);
void bike_set_landing_damping_falloff(bike *b, float value);
void bike_set_landing_damping_factor(bike *b, float value);
void bike_set_full_lock_speed(bike *b, float value);
void bike_set_restricted_lock_speed(bike *b, float value);
void bike_set_restricted_lock_angle(bike *b, float radians);
void bike_set_auto_clutch_rpm(bike *b, float rpm);
void bike_set_front_brake_torque(bike *b, float value);
void bike_set_rear_brake_torque(bike *b, float value);
void bike_set_max_dab_speed(bike *b, float feet_per_second);

float bike_get_leveling(const bike *b);
float bike_get_roll_damping(const bike *b);
float bike_get_roll_limit_angle(const bike *b);
float bike_get_roll_limit_factor(const bike *b);
float bike_get_steering_damping(const bike *b);
float bike_get_steering_strength(const bike *b);
float bike_get_max_steering_force(const bike *b);
float bike_get_direct_steering(const bike *b);
float bike_get_slow_damping_speed(const bike *b);
float bike_get_slow_damping_factor(const bike *b);

// ---------------------------------------------------------------------------
// Controls

void bike_set_throttle(bike *b, float value);
void bike_set_clutch(bike *b, float value);
void bike_set_front_brake(bike *b, float value);
void bike_set_rear_brake(bike *b, float value);
void bike_set_steering(bike *b, float value);
void bike_set_dab(bike *b, float value);
void bike_set_back_up(bike *b, float value);
void bike_set_lean(bike *b, float value);

void bike_set_gear(bike *b, int gear);
// request -1 (down), 0 (released) or +1 (up); a held request shifts once.
void bike_shift_gear(bike *b, int request);

// ---------------------------------------------------------------------------
// Composite setters

void bike_set_sprockets(bike *b, float front_adjust, float rear_adjust);
void bike_set_fork(bike *b, float compression, float rebound, float spring, float preload,
                   float oil_level);
void bike_set_shock(bike *b, float compression, float rebound, float spring, float preload);
void bike_set_rider_springs(bike *b, float vertical, float forward);
void bike_set_rider_damping(bike *b, float vertical, float forward);
void bike_set_rider_mass_distribution(bike *b, float x);

// ---------------------------------------------------------------------------
// Getters

dBodyID bike_get_frame_body(const bike *b);
dBodyID bike_get_rider_body(const bike *b);
int bike_get_gear(const bike *b);
float bike_get_clutch(const bike *b);
float bike_get_throttle(const bike *b);
float bike_get_rpm(const bike *b);
const char *bike_get_model_name(const bike *b);
const char *bike_get_class(const bike *b);
const char *bike_get_number(const bike *b);
const char *bike_get_rider_texture_name(const bike *b);
const char *bike_get_head_texture_name(const bike *b);
const char *bike_get_bike_texture_name(const bike *b);
const char *bike_get_wheel_texture_name(const bike *b);
float bike_get_speed_mph(const bike *b);
float bike_get_max_rpm(const bike *b);
int bike_is_down(const bike *b);
