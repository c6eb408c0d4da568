// bike.cpp: the bike interface (flags, clamping setters, getters) and the
// ODE world that all bikes share.
//
// Setters clamp their argument to a fixed range and never fail; a value that
// is not a number is taken as the low end of the range. While the crash
// counter is above 0 the throttle, sit/dab, back-up and lean setters store 0
// and shift requests are ignored.
#include "world/bike.h"

#include <cmath>

#include "assets/texture.h"
#include "platform/maths.h"

// Both handles are usable only between a successful bike_physics_init and bike_physics_shutdown;
// outside that span they are null.
dWorldID bike_world;
dJointGroupID bike_contacts;

// Set as the last step of init and cleared as the last step of shutdown, so a repeated call to
// either does nothing, and init after a shutdown builds a fresh world.
static int bike_physics_ready;

int bike_physics_init()
{
    if (bike_physics_ready)
        return 1;
    // On failure the ready flag stays 0, so a later call tries again from the start.
    if (!dInitODE2(0))
        return 0;
    bike_world = dWorldCreate();
    // In feet and seconds with y up, 32 is the usual gravity; a change of world units would have
    // to change it too.
    dWorldSetGravity(bike_world, 0, -32, 0);
    // The world step's working memory is taken at 8 MiB from the first step
    // on, so that the larger islands of a race under way (160 riders, bikes
    // tangled) fit without growing it mid-race; past that it grows by half.
    dWorldStepReserveInfo reserve = {sizeof(dWorldStepReserveInfo), 1.5f, 8u << 20};
    // The fields are the struct's own size, the growth factor and the minimum in bytes: 8u << 20
    // is 8388608.
    dWorldSetStepMemoryReservationPolicy(bike_world, &reserve);
    bike_contacts = dJointGroupCreate(0);
    bike_physics_ready = 1;
    return 1;
}

void bike_physics_shutdown()
{
    if (!bike_physics_ready)
        return;
    // The group goes first, while the world its joints act in still exists, and dCloseODE comes
    // after all ODE objects are gone. Destroying the world also destroys its bodies, so body
    // handles still held in a bike record must not be used afterwards.
    dJointGroupDestroy(bike_contacts);
    dWorldDestroy(bike_world);
    bike_contacts = nullptr;
    bike_world = nullptr;
    dCloseODE();
    bike_physics_ready = 0;
}

// ---------------------------------------------------------------------------
// Flags

static int bike_flag(const bike *b, int mask)
{
    // Reduces the masked bit to exactly 1 or 0, whatever its position: with mask 0x40 a set bit
    // gives 1, not 64.
    return (b->flags & mask) ? 1 : 0;
}

static void bike_set_flag(bike *b, int mask, int on)
{
    // Only the low bit counts, so an even non-zero value such as 2 clears the flag, while 1, 3 or
    // -1 sets it.
    if (on & 1)
        b->flags |= mask;
    else
        b->flags &= ~mask;
}

int bike_get_flags_bit0(const bike *b) { return bike_flag(b, BIKE_FLAG_BIT0); }
void bike_set_flags_bit0(bike *b, int on) { bike_set_flag(b, BIKE_FLAG_BIT0, on); }
int bike_get_front_antilock(const bike *b) { return bike_flag(b, BIKE_FLAG_FRONT_ANTILOCK); }
void bike_set_front_antilock(bike *b, int on) { bike_set_flag(b, BIKE_FLAG_FRONT_ANTILOCK, on); }
int bike_get_rear_antilock(const bike *b) { return bike_flag(b, BIKE_FLAG_REAR_ANTILOCK); }
void bike_set_rear_antilock(bike *b, int on) { bike_set_flag(b, BIKE_FLAG_REAR_ANTILOCK, on); }
int bike_get_auto_shift(const bike *b) { return bike_flag(b, BIKE_FLAG_AUTO_SHIFT); }
void bike_set_auto_shift(bike *b, int on) { bike_set_flag(b, BIKE_FLAG_AUTO_SHIFT, on); }
int bike_get_auto_dab(const bike *b) { return bike_flag(b, BIKE_FLAG_AUTO_DAB); }
void bike_set_auto_dab(bike *b, int on) { bike_set_flag(b, BIKE_FLAG_AUTO_DAB, on); }
int bike_get_arcade(const bike *b) { return bike_flag(b, BIKE_FLAG_ARCADE); }
void bike_set_arcade(bike *b, int on) { bike_set_flag(b, BIKE_FLAG_ARCADE, on); }

int bike_get_stop_wheelies(const bike *b)
{
    // The two mode bits sit one place up: flags 0x45 masked with 0x06 leave 4, which shifts down
    // to mode 2. bike_flag would not do here, as it reduces any mode above 0 to 1.
    return (b->flags & BIKE_FLAG_STOP_WHEELIES) >> 1;
}

void bike_set_stop_wheelies(bike *b, int mode)
{
    // The old mode is cleared before the new one is merged in, so the other flags survive. The
    // mode wraps instead of clamping: 5 & 3 gives mode 1.
    b->flags = (unsigned char)((b->flags & ~BIKE_FLAG_STOP_WHEELIES) | ((mode & 3) << 1));
}

// ---------------------------------------------------------------------------
// Setup scalars

void bike_set_leveling(bike *b, float v) { b->leveling = maths_clamp_or_low(v, 0, 200); }
void bike_set_roll_damping(bike *b, float v) { b->roll_damping = maths_clamp_or_low(v, 0, 200); }
void bike_set_roll_limit_angle(bike *b, float v) { b->roll_limit_angle = maths_clamp_or_low(v, 0, (float)M_PI); }
void bike_set_roll_limit_factor(bike *b, float v) { b->roll_limit_factor = maths_clamp_or_low(v, 0, 64); }
void bike_set_steering_damping(bike *b, float v) { b->steering_damping = maths_clamp_or_low(v, 0, 100); }
void bike_set_steering_strength(bike *b, float v) { b->steering_strength = maths_clamp_or_low(v, 0, 200); }
void bike_set_max_steering_force(bike *b, float v) { b->max_steering_force = maths_clamp_or_low(v, 0, 1000); }
void bike_set_direct_steering(bike *b, float v) { b->direct_steering = maths_clamp_or_low(v, 0, 1); }
void bike_set_slow_damping_speed(bike *b, float v) { b->slow_damping_speed = maths_clamp_or_low(v, 0, 100); }
// The range starts at 1, so 0 or a value that is not a number is stored as 1, which leaves
// anything multiplied by it unchanged.
void bike_set_slow_damping_factor(bike *b, float v) { b->slow_damping_factor = maths_clamp_or_low(v, 1, 10); }
void bike_set_landing_damping_falloff(bike *b, float v) { b->landing_damping_falloff = maths_clamp_or_low(v, 0, 1); }
void bike_set_landing_damping_factor(bike *b, float v) { b->landing_damping_factor = maths_clamp_or_low(v, 1, 3); }
// There is no upper limit here, only a floor: 0.2 becomes 1, while 500 is kept as it is.
void bike_set_full_lock_speed(bike *b, float v) { b->full_lock_speed = maths_clamp_or_low(v, 1, INFINITY); }
void bike_set_restricted_lock_speed(bike *b, float v) { b->restricted_lock_speed = maths_clamp_or_low(v, 1, INFINITY); }
// Stored exactly as given, so the caller is responsible for the range of the angle.
void bike_set_restricted_lock_angle(bike *b, float v) { b->restricted_lock_angle = v; }
void bike_set_auto_clutch_rpm(bike *b, float v) { b->auto_clutch_rpm = maths_clamp_or_low(v, 0, 5000); }
void bike_set_front_brake_torque(bike *b, float v) { b->front_brake_torque = maths_clamp_or_low(v, 0, 500); }
void bike_set_rear_brake_torque(bike *b, float v) { b->rear_brake_torque = maths_clamp_or_low(v, 0, 500); }

void bike_set_max_dab_speed(bike *b, float v)
{
    // The upper bound is 15 + 15 = 30 ft/s, so 5 is stored as 7 and 40 as 30. Changing the shared
    // reference speed moves this bound as well.
    b->max_dab_speed = maths_clamp_or_low(v, 7, 15 + bike_dab_speed_ref);
}

float bike_get_leveling(const bike *b) { return b->leveling; }
float bike_get_roll_damping(const bike *b) { return b->roll_damping; }
float bike_get_roll_limit_angle(const bike *b) { return b->roll_limit_angle; }
float bike_get_roll_limit_factor(const bike *b) { return b->roll_limit_factor; }
float bike_get_steering_damping(const bike *b) { return b->steering_damping; }
float bike_get_steering_strength(const bike *b) { return b->steering_strength; }
float bike_get_max_steering_force(const bike *b) { return b->max_steering_force; }
float bike_get_direct_steering(const bike *b) { return b->direct_steering; }
float bike_get_slow_damping_speed(const bike *b) { return b->slow_damping_speed; }
float bike_get_slow_damping_factor(const bike *b) { return b->slow_damping_factor; }

// ---------------------------------------------------------------------------
// Controls

static float bike_riding_only(const bike *b, float value)
{
    // The counter is tested when a setter is called, not when the control is read: the 0 is
    // stored, and the control stays there until its setter is called again after the counter has
    // run out.
    return b->crash_counter > 0 ? 0.0f : value;
}

void bike_set_throttle(bike *b, float v) { b->controls.throttle = bike_riding_only(b, maths_clamp_or_low(v, 0, 1)); }
// Clutch, brakes and steering do not pass through bike_riding_only, so their setters keep storing
// input during a crash.
void bike_set_clutch(bike *b, float v) { b->controls.clutch = maths_clamp_or_low(v, 0, 1); }
void bike_set_front_brake(bike *b, float v) { b->controls.front_brake = maths_clamp_or_low(v, 0, 1); }
void bike_set_rear_brake(bike *b, float v) { b->controls.rear_brake = maths_clamp_or_low(v, 0, 1); }
void bike_set_steering(bike *b, float v) { b->controls.steering = maths_clamp_or_low(v, -1, 1); }
void bike_set_dab(bike *b, float v) { b->controls.dab = bike_riding_only(b, maths_clamp_or_low(v, 0, 1)); }
void bike_set_back_up(bike *b, float v) { b->controls.back_up = bike_riding_only(b, maths_clamp_or_low(v, 0, 1)); }
void bike_set_lean(bike *b, float v) { b->controls.lean = bike_riding_only(b, maths_clamp_or_low(v, -1, 1)); }

// Clamps a gear to 0..5 and lowers it past gears the model does not have.
static int bike_valid_gear(const bike *b, int g)
{
    // The bounds come before the loop because g indexes gear_ratios there.
    if (g < 0)
        g = 0;
    if (g > BIKE_INFO_GEARS - 1)
        g = BIKE_INFO_GEARS - 1;
    // Gear 0 is accepted without looking at its ratio, which ends the loop even when no ratio is
    // positive. If only gears 0 to 4 have ratios, a request for 5 gives 4. The negated test also
    // rejects a ratio that is not a number.
    while (g > 0 && !(b->info.gear_ratios[g] > 0))
        g--;
    return g;
}

void bike_set_gear(bike *b, int gear)
{
    // Works during a crash too and leaves last_shift_request alone, so it does not affect how the
    // next shift request is judged.
    b->gear = bike_valid_gear(b, gear);
}

void bike_shift_gear(bike *b, int request)
{
    // Comparing with the last request makes a held lever count once: from gear 0, the requests 1,
    // 1, 0, 1 give gears 1, 1, 1, 2. Going straight from +1 to -1 also shifts. A request ignored
    // because of a crash is not recorded, so a lever still held afterwards can shift on the next
    // call.
    if (b->crash_counter > 0 || request == b->last_shift_request || request < -1 || request > 1)
        return;
    b->last_shift_request = request;
    // A release adds 0 and only rearms the lever. Shifting down from gear 0 or up from the highest
    // gear is brought back by bike_valid_gear.
    b->gear = bike_valid_gear(b, b->gear + request);
}

// ---------------------------------------------------------------------------
// Composite setters

void bike_set_sprockets(bike *b, float front_adjust, float rear_adjust)
{
    // Each sprocket keeps at least 3 teeth, so the divisor below cannot reach 0. fmaxf returns its
    // other argument for a value that is not a number, which also gives 3. With 48 rear and 13
    // front teeth, adjustments of +2 and -1 give 50 / 12, about 4.17.
    float rear = fmaxf(3, b->info.rear_teeth + rear_adjust);
    float front = fmaxf(3, b->info.countershaft_teeth + front_adjust);
    b->final_drive = rear / front;
}

static float bike_range_point(float minimum, float maximum, float x)
{
    // The ends may be in either order: from 40 to 60, x = 0.25 gives 45, and from 6 to 4, x = 0.5
    // gives 5.
    return minimum + maths_clamp_or_low(x, 0, 1) * (maximum - minimum);
}

void bike_set_fork(bike *b, float compression, float rebound, float spring, float preload,
                   float oil_level)
{
    const bike_info &m = b->info;
    // Damping is a multiple of the model's own figure, where 1 keeps it and 2 doubles it. Each
    // call starts again from the model record, so repeated calls do not compound.
    b->fork_compression = m.fork_compression * maths_clamp_or_low(compression, 0, 2);
    b->fork_rebound = m.fork_rebound * maths_clamp_or_low(rebound, 0, 2);
    b->fork_spring_rate = bike_range_point(m.fork_spring_min, m.fork_spring_max, spring);
    b->fork_preload = bike_range_point(m.fork_preload_min, m.fork_preload_max, preload);
    // The two ends are the gaps at oil level 0 and 1, not a minimum and a maximum, so the gap may
    // shrink as the level rises.
    b->fork_air_gap = bike_range_point(m.fork_air_gap_at_0, m.fork_air_gap_at_1, oil_level);
}

void bike_set_shock(bike *b, float compression, float rebound, float spring, float preload)
{
    const bike_info &m = b->info;
    b->shock_compression = m.shock_compression * maths_clamp_or_low(compression, 0, 2);
    b->shock_rebound = m.shock_rebound * maths_clamp_or_low(rebound, 0, 2);
    b->shock_spring_rate = bike_range_point(m.shock_spring_min, m.shock_spring_max, spring);
    b->shock_preload = bike_range_point(m.shock_preload_min, m.shock_preload_max, preload);
}

void bike_set_rider_springs(bike *b, float vertical, float forward)
{
    // Unlike the fork and shock values, these are stored as plain 0..1 settings, not scaled by the
    // model's figures.
    b->rider_vertical_spring = maths_clamp_or_low(vertical, 0, 1);
    b->rider_forward_spring = maths_clamp_or_low(forward, 0, 1);
}

void bike_set_rider_damping(bike *b, float vertical, float forward)
{
    b->rider_vertical_damping = maths_clamp_or_low(vertical, 0, 1);
    b->rider_forward_damping = maths_clamp_or_low(forward, 0, 1);
}

// Shares the rider's mass between the frame box and the rider sphere. ODE
// stops the program on a zero or negative mass, so the rider's share is kept
// within [0.01, 1] (the setting itself keeps it in 0.33..0.5) and a value
// that is not a number gives the share at creation.
void bike_set_rider_mass_distribution(bike *b, float x)
{
    // Must come before the clamp, which would turn such a value into the low end, 0.01.
    if (std::isnan(x))
        x = 1.0f / 3.0f;
    x = maths_clamp_or_low(x, 0.01f, 1.0f);
    const bike_info &m = b->info;
    dMass mass;
    // What the rider sphere does not carry goes to the frame, so the two masses always add up to
    // frame_mass + rider_mass. With a frame of 7, a rider of 5 and x = 0.4, the frame gets 7 + 3 =
    // 10 and the rider 2.
    dMassSetBoxTotal(&mass, m.frame_mass + (1 - x) * m.rider_mass, m.frame_sides[0],
                     m.frame_sides[1], m.frame_sides[2]);
    dBodySetMass(b->bodies[BIKE_BODY_FRAME], &mass);
    // The struct can be reused because this call overwrites all of it. The radius of 1 foot sets
    // only the sphere's inertia, not its mass.
    dMassSetSphereTotal(&mass, x * m.rider_mass, 1);
    dBodySetMass(b->bodies[BIKE_BODY_RIDER], &mass);
}

// ---------------------------------------------------------------------------
// Getters

dBodyID bike_get_frame_body(const bike *b) { return b->bodies[BIKE_BODY_FRAME]; }
dBodyID bike_get_rider_body(const bike *b) { return b->bodies[BIKE_BODY_RIDER]; }
int bike_get_gear(const bike *b) { return b->gear; }
float bike_get_clutch(const bike *b) { return b->controls.clutch; }
float bike_get_throttle(const bike *b) { return b->controls.throttle; }
// The factor is 60 / (2 pi), from radians per second to turns per minute: 100 gives about 955.
float bike_get_rpm(const bike *b) { return b->engine_speed * 9.549296f; }
const char *bike_get_model_name(const bike *b) { return b->info.name; }
const char *bike_get_class(const bike *b) { return b->info.engine_class; }
// Points into the bike record itself, so it must not be kept after the bike is destroyed.
const char *bike_get_number(const bike *b) { return b->number; }
float bike_get_max_rpm(const bike *b) { return b->info.rev_limit_rpm; }

int bike_is_down(const bike *b)
{
    // A rider who has finished is not reported as down, even while the down field is set.
    return b->down && !b->progress.finished;
}

// The file name the texture manager registered the texture under.
static const char *bike_texture_name(const bike *b, int part)
{
    // Reads the texture member of the union, so part must be one of the texture indices; a part
    // without a texture gives null and skips the lookup.
    unsigned int id = b->parts[part].texture;
    return id ? texture_name_by_id(id) : nullptr;
}

const char *bike_get_rider_texture_name(const bike *b) { return bike_texture_name(b, BIKE_PART_RIDER_TEXTURE); }
const char *bike_get_head_texture_name(const bike *b) { return bike_texture_name(b, BIKE_PART_HEAD_TEXTURE); }
const char *bike_get_bike_texture_name(const bike *b) { return bike_texture_name(b, BIKE_PART_BIKE_TEXTURE); }
const char *bike_get_wheel_texture_name(const bike *b) { return bike_texture_name(b, BIKE_PART_WHEEL_TEXTURE); }

// Forward speed: the bike faces -z in its own frame; 0.6818182 turns ft/s
// into MPH.
float bike_get_speed_mph(const bike *b)
{
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    const dReal *v = dBodyGetLinearVel(frame);
    const dReal *r = dBodyGetRotation(frame);  // 3 x 4, row stride 4
    // Elements 2, 6 and 10 form the third column, the bike's z axis in world coordinates, so this
    // dot product leaves out sideways sliding. Unrotated and moving at (0, 0, -44), along_z is -44
    // and the result about 30 MPH; rolling backwards gives a negative speed.
    double along_z = v[0] * r[2] + v[1] * r[6] + v[2] * r[10];
    return (float)(-along_z * 0.6818182);
}
