// bike_create.cpp: building a bike and rider from a model name, putting it
// back to its rest pose, destroying it, and the rider's foot points.
//
// A bike is seven ODE bodies (frame, front wheel, rear wheel, fork upper,
// fork lower, swingarm, rider) joined by six joints, each attached body 1
// first so that hinge angles and slider positions read as body 1 relative to
// body 2 and are zero at the rest pose:
//   front axle hinge  fork lower - front wheel  axis (1, 0, 0)
//   rear axle hinge   swingarm - rear wheel     axis (1, 0, 0)
//   steering hinge    fork upper - frame        steering axis, stops +-pi/4
//   fork slider       fork upper - fork lower   steering axis, stops -travel..0
//   swingarm hinge    swingarm - frame          axis (1, 0, 0), stops -travel angle..0
//   rider joint       hinge-2 rider - frame     axes (0, 1, 1) and (1, 0, 0), no turn
// Anchors and axes are set after attaching, with every body at rest. ODE
// refuses a mass whose centre is off the body origin, so every composite
// mass is moved back to its centre before it is set.
//
// The record owns its bodies, joints, shape copies, arrays and number-plate
// texture; models and textures stay in their caches.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/mem.h"
#include "assets/model.h"
#include "assets/msg.h"
#include "assets/texture.h"
#include "platform/array.h"
#include "platform/maths.h"
#include "world/bike.h"
#include "world/shape.h"
#include "world/statue.h"
#include "world/terrain.h"

// ---------------------------------------------------------------------------
// Assets
//
// Textures and models come from their managers and stay in their caches;
// without a GL context no texture loads and the handles stay 0.

static unsigned int bike_texture_get(const char *name)
{
    return texture_get(name);
}

static model_part *bike_model_get(const char *name)
{
    return model_get(name);
}

static const char *bike_texture_info(unsigned int id)
{
    // Handle 0 stands for no texture and gives a null info text, which bike_read_plate_colour
    // takes as "keep the default colours".
    return id ? texture_info_by_id(id) : nullptr;
}

// The plate is created for one bike instead of coming from the cache by name, so its handle must
// go back through bike_delete_number_texture.
static unsigned int bike_number_texture(const char *number, const unsigned char background[3],
                                        const unsigned char foreground[3])
{
    return texture_create_text(number, 128, 128, background, foreground);
}

// The plate is the bike's own texture: 128 x 128 RGBA with its mip chain.
static void bike_delete_number_texture(unsigned int id)
{
    if (id == 0)
        return;
    // The second argument is the size of the texture: 128 * 128 * 4 = 65536 bytes for the base
    // level, and a third more for the mip levels gives 87381, rounded down. It must change
    // together with the 128 x 128 passed in bike_number_texture.
    texture_release(id, 87381);
}

// Normal and specular maps are looked up only when GLSL programs are in use.
static int bike_use_shaders()
{
    return statue_use_maps;
}

// ---------------------------------------------------------------------------
// Names of outfit variants

static const char *bike_file_part(const char *path)
{
    // Only '/' separates folders here. The result points into the given path, so it lives as long
    // as that string and must not be freed.
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Joins the first a_length bytes of a, the first b_length bytes of b and the whole of c. Neither a
// nor b has to end at its length, which lets callers pass slices of longer names. The result is a
// new block that the caller releases with free.
static char *bike_concat(const char *a, size_t a_length, const char *b, size_t b_length,
                         const char *c)
{
    size_t c_length = strlen(c);
    char *out = (char *)mem_xmalloc(a_length + b_length + c_length + 1);
    memcpy(out, a, a_length);
    memcpy(out + a_length, b, b_length);
    memcpy(out + a_length + b_length, c, c_length + 1);
    return out;
}

// Puts the outfit part of a texture's file name into a model's file name. The outfit runs from the
// first '-' up to, but not including, the last one: path "models/frame.obj", texture
// "skins/suit-red-2.png" and extension ".tq" give "-red" and so "models/frame-red.tq". A texture
// with fewer than two dashes, or a path without an extension, gives null. The caller frees the
// result.
char *bike_part_variant_name(const char *path, const char *texture, const char *extension)
{
    if (!path || !texture || !extension)
        return nullptr;
    // The search starts at the file part so that a dot in a folder name is not taken for the
    // extension.
    const char *dot = strrchr(bike_file_part(path), '.');
    if (!dot)
        return nullptr;
    const char *file = bike_file_part(texture);
    const char *first = strchr(file, '-');
    // Searching from first + 1 makes sure that a single dash is not found twice. With more than
    // two dashes the last one counts, so "a-b-c-d.png" yields "-b-c".
    const char *second = first ? strchr(first + 1, '-') : nullptr;
    if (!second)
        return nullptr;
    return bike_concat(path, (size_t)(dot - path), first, (size_t)(second - first), extension);
}

// Swaps a fixed ending: "a.seq" with ".seq" and ".png" becomes "a.png". The comparison is
// case-sensitive, and a name that doesn't end in the suffix gives null, not a copy. The caller
// frees the result.
char *bike_replace_name_suffix(const char *name, const char *suffix, const char *replacement)
{
    if (!name || !suffix || !replacement)
        return nullptr;
    size_t n = strlen(name), m = strlen(suffix);
    // The length test comes first because name + n - m would point before the string when the
    // suffix is longer than the name.
    if (n < m || strcmp(name + n - m, suffix) != 0)
        return nullptr;
    return bike_concat(name, n - m, "", 0, replacement);
}

// The name with its extension (from the last '.' of its file part) replaced
// by the suffix; null without an extension.
static char *bike_with_extension(const char *name, const char *suffix)
{
    if (!name)
        return nullptr;
    const char *dot = strrchr(bike_file_part(name), '.');
    if (!dot)
        return nullptr;
    return bike_concat(name, (size_t)(dot - name), "", 0, suffix);
}

static void bike_warn(const char *format, const char *a, const char *b)
{
    // The callers limit their names with %.900s, or with two %.450s, so the fixed words and the
    // names fit in 1024 bytes. A format with one %s leaves the second string unused, which
    // printf-style calls allow.
    char text[1024];
    snprintf(text, sizeof text, format, a, b);
    msg_print(text);
}

// Loads the outfit's version of a part. When the texture name yields a variant, the plain path is
// not tried: the variant is looked for beside the path, then in the texture's folder, and
// otherwise the result is null. bike_load_parts relies on that null to switch a whole group to its
// default texture. Without a texture, or with a name that has no outfit part, the plain path is
// loaded. The model belongs to the cache, so callers must not free it.
model_part *bike_load_part_model(const char *path, const char *texture, int warn)
{
    if (!path)
        return nullptr;
    char *variant = texture ? bike_part_variant_name(path, texture, ".tq") : nullptr;
    if (!variant) {
        model_part *m = bike_model_get(path);
        if (!m && warn)
            bike_warn("Warning: Can't load %.900s", path, "");
        return m;
    }

    model_part *m = bike_model_get(variant);
    if (!m) {
        const char *texture_file = bike_file_part(texture);
        if (texture_file != texture) {
            // The variant in the texture's own folder.
            const char *variant_file = bike_file_part(variant);
            // A leading '@' is dropped only when the variant has no folder of its own, since it
            // would otherwise end up in the middle of the new path. "@frame-red.tq" with texture
            // "skins/suit-red-2.png" becomes "skins/frame-red.tq".
            if (variant_file == variant && variant_file[0] == '@')
                variant_file++;
            char *folder_variant = bike_concat(texture, (size_t)(texture_file - texture),
                                               variant_file, strlen(variant_file), "");
            m = bike_model_get(folder_variant);
            if (!m && warn)
                bike_warn("Warning: Can't load %.450s or %.450s", variant, folder_variant);
            // Freed only after the warning, which still prints this name.
            free(folder_variant);
        } else if (warn) {
            bike_warn("Warning: Can't load %.900s", variant, "");
        }
    }
    free(variant);
    return m;
}

// Tries the three suffixes on the name, then the same three on the alternative, and returns the
// first texture that loads. "skins/suit-red-2.png" is tried as "skins/suit-red-2_norm.seq", then
// .png, then .ppm before the alternative gets its turn. The result is 0 when nothing loads or maps
// are not in use.
static unsigned int bike_load_map(const char *name, const char *alternative,
                                  const char *const suffixes[3])
{
    if (!bike_use_shaders())
        return 0;
    const char *bases[2] = {name, alternative};
    for (const char *base : bases) {
        for (int i = 0; i < 3; i++) {
            char *candidate = bike_with_extension(base, suffixes[i]);
            // A null base or one without an extension has no candidates, so callers may pass null
            // for either name.
            if (!candidate)
                continue;
            unsigned int id = bike_texture_get(candidate);
            free(candidate);
            if (id)
                return id;
        }
    }
    return 0;
}

// Finds a normal map through bike_load_map. The order of the suffixes is the order of preference.
unsigned int bike_load_normal_map(const char *name, const char *alternative)
{
    static const char *const suffixes[3] = {"_norm.seq", "_norm.png", "_norm.ppm"};
    return bike_load_map(name, alternative, suffixes);
}

unsigned int bike_load_specular_map(const char *name, const char *alternative)
{
    static const char *const suffixes[3] = {"_spec.seq", "_spec.png", "_spec.ppm"};
    return bike_load_map(name, alternative, suffixes);
}

// ---------------------------------------------------------------------------
// Masses

// Moves a composite mass so that its centre lies on the body origin.
static void bike_mass_recentre(dMass *m)
{
    // The translation also adjusts the inertia tensor for the new origin. The centre is then
    // written as exact zeros, because rounding in the translation can leave a tiny remainder and
    // ODE expects the centre on the origin.
    dMassTranslate(m, -m->c[0], -m->c[1], -m->c[2]);
    m->c[0] = m->c[1] = m->c[2] = 0;
}

// Models a wheel as a hub ball and a ring of 16 smaller balls, so that most of the tyre's inertia
// sits at the ring radius. The total is hub_mass + tyre_mass. The ring is symmetric, so recentring
// removes only rounding error.
void wheel_set_mass(dBodyID body, const bike_info_wheel *model)
{
    dMass total, part;
    dMassSetSphereTotal(&total, model->hub_mass, model->hub_radius);
    for (int i = 0; i < 16; i++) {
        // The first tyre sphere straight above the axle, then every 22.5
        // degrees about the axle (x).
        double angle = i * (M_PI / 8);
        // Each pass sets the part afresh at the origin before moving it out; without this the
        // translations would add up. Ball 0 lands at y = ring_radius, z = 0 and ball 4, a quarter
        // turn on, at y = 0, z = ring_radius.
        dMassSetSphereTotal(&part, model->tyre_mass / 16, model->section_radius);
        dMassTranslate(&part, 0, model->ring_radius * cos(angle), model->ring_radius * sin(angle));
        dMassAdd(&total, &part);
    }
    bike_mass_recentre(&total);
    dBodySetMass(body, &total);
}

// Two fork legs along y at x = +-spacing / 2, turned about x onto the
// steering axis.
static void bike_set_fork_mass(dBodyID body, const bike_info &m)
{
    // Upper and lower fork bodies both get this mass, so each of them weighs the full fork_mass,
    // half of it per leg. With a leg spacing of 0.2 the legs have radius 0.025 and stand at x =
    // +-0.1.
    dMass total, leg;
    double radius = m.fork_leg_spacing / 8, length = m.fork_length * 2 / 3;
    // Direction 2 is ODE's code for a cylinder along y.
    dMassSetCylinderTotal(&total, m.fork_mass / 2, 2, radius, length);
    dMassTranslate(&total, m.fork_leg_spacing / 2, 0, 0);
    dMassSetCylinderTotal(&leg, m.fork_mass / 2, 2, radius, length);
    dMassTranslate(&leg, -m.fork_leg_spacing / 2, 0, 0);
    dMassAdd(&total, &leg);
    double dy = m.fork_lower_position[1] - m.fork_upper_position[1];
    double dz = m.fork_lower_position[2] - m.fork_upper_position[2];
    dMatrix3 r;
    // Turning the y axis about x by an angle a gives (0, cos a, sin a), so the tangent of a must
    // be dz / dy. The quotient is the same for both directions along the line, which does no harm
    // since a leg is alike at both ends. For dy = -0.5 and dz = -0.2 the angle is atan(0.4), about
    // 21.8 degrees. The two fork positions must differ.
    dRFromAxisAndAngle(r, 1, 0, 0, atan(dz / dy));
    dMassRotate(&total, r);
    bike_mass_recentre(&total);
    dBodySetMass(body, &total);
}

// Two side boxes at x = +-w / 2 (w the frame box's width), along the line
// from the pivot to the rear axle.
static void bike_set_swingarm_mass(dBodyID body, const bike_info &m)
{
    // Each box is square in section, a quarter of the frame width, with its length along z before
    // the turn. The arm weighs twice swingarm_side_mass.
    double w = m.frame_sides[0];
    double dx = m.rear_wheel.axle[0] - m.swingarm_pivot[0];
    double dy = m.rear_wheel.axle[1] - m.swingarm_pivot[1];
    double dz = m.rear_wheel.axle[2] - m.swingarm_pivot[2];
    double length = sqrt(dx * dx + dy * dy + dz * dz);
    dMass total, side;
    dMassSetBoxTotal(&total, m.swingarm_side_mass, w / 4, w / 4, length);
    dMassTranslate(&total, w / 2, 0, 0);
    dMassSetBoxTotal(&side, m.swingarm_side_mass, w / 4, w / 4, length);
    dMassTranslate(&side, -w / 2, 0, 0);
    dMassAdd(&total, &side);
    dMatrix3 r;
    // Turning the z axis about x by an angle a gives (0, -sin a, cos a), hence the minus sign. For
    // dy = -0.05 and dz = 0.5 the angle is about +0.1 radian, and the z axis turns to (0, -0.1,
    // 0.995), sloping down towards the axle.
    dRFromAxisAndAngle(r, 1, 0, 0, -atan(dy / dz));
    dMassRotate(&total, r);
    bike_mass_recentre(&total);
    dBodySetMass(body, &total);
}

// ---------------------------------------------------------------------------
// Rest pose

static const float *bike_rest_position(const bike *b, int body)
{
    // The pointer leads into the bike's own copy of the model record, so b->info must be filled in
    // before any body is placed. The default case serves the rider.
    const bike_info &m = b->info;
    switch (body) {
    case BIKE_BODY_FRAME: return m.frame_position;
    case BIKE_BODY_FRONT_WHEEL: return m.front_wheel.axle;
    case BIKE_BODY_REAR_WHEEL: return m.rear_wheel.axle;
    case BIKE_BODY_FORK_UPPER: return m.fork_upper_position;
    case BIKE_BODY_FORK_LOWER: return m.fork_lower_position;
    case BIKE_BODY_SWINGARM: return m.swingarm_position;
    default: return m.rider_position;
    }
}

// Puts one body into the model's rest pose and stops it. Pending force and torque are cleared as
// well, because ODE would otherwise apply what had built up to the next step and the bike would
// start with a jolt.
static void bike_place_at_rest(bike *b, int index)
{
    dBodyID body = b->bodies[index];
    const float *p = bike_rest_position(b, index);
    dMatrix3 identity;
    dRSetIdentity(identity);
    dBodySetPosition(body, p[0], p[1], p[2]);
    dBodySetRotation(body, identity);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
    dBodySetForce(body, 0, 0, 0);
    dBodySetTorque(body, 0, 0, 0);
}

// The rider joint's anchor lies far ahead of the bike at rider height.
static void bike_set_rider_joint_frame(bike *b)
{
    dJointID j = b->joints[BIKE_JOINT_RIDER];
    static const dReal axis1[3] = {0, 1, 1}, axis2[3] = {1, 0, 0};
    // ODE takes the anchor and axes as world values and stores them relative to the attached
    // bodies at their current poses, so this must follow the attaching. With the heading along -z,
    // -50 is 50 units in front.
    dJointSetHinge2Anchor(j, 0, b->info.rider_position[1], -50);
    dJointSetHinge2Axes(j, axis1, axis2);
}

// Puts the rider back on the frame and joins the two again. Pose first, then attach, then anchor
// and axes: each step uses the one before. The rider's velocity is left alone; bike_reset has
// already set it to zero when it calls this.
void bike_seat_rider(bike *b)
{
    // The frame's point at the rider's rest offset, the frame's rotation.
    dBodyID frame = b->bodies[BIKE_BODY_FRAME], rider = b->bodies[BIKE_BODY_RIDER];
    // At rest the frame is not turned, so the difference of the two rest positions is also the
    // rider's offset in frame coordinates. A frame at (0, 0.8, 0) and a rider at (0, 1.3, 0.1)
    // give (0, 0.5, 0.1), which then moves and turns with the frame.
    const float *rp = b->info.rider_position, *fp = b->info.frame_position;
    dVector3 seat;
    dBodyGetRelPointPos(frame, rp[0] - fp[0], rp[1] - fp[1], rp[2] - fp[2], seat);
    dBodySetPosition(rider, seat[0], seat[1], seat[2]);
    dBodySetRotation(rider, dBodyGetRotation(frame));
    dJointAttach(b->joints[BIKE_JOINT_RIDER], rider, frame);
    // Detaching loses the joint's body-relative anchor and axes: set them again.
    bike_set_rider_joint_frame(b);
}

// Returns a finished bike to its starting state without allocating anything. Bodies, joints and
// arrays must exist. The setup values, total mass, slot and loaded parts keep their values. The
// bodies have to be placed first, because the rider's seat is worked out from the frame's pose.
void bike_reset(bike *b)
{
    // 1. Every body at rest.
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        bike_place_at_rest(b, i);

    // 2. Cleared state.
    b->progress.gates_passed = 0;
    // Emptying an array means setting its count to 0; its storage stays for the next run.
    b->progress.gate_ticks.count = 0;
    b->progress.finished = 0;
    b->gear = 0;
    b->last_shift_request = 0;
    for (growable_array &line : b->lines)
        line.count = 0;
    b->lines_bookkeeping = 0;
    memset(&b->controls, 0, sizeof b->controls);
    b->rear_axle_angle = 0;
    b->engine_speed = 0;
    growable_array path = b->autopilot.path; // the storage stays with the bike
    memset(&b->autopilot, 0, sizeof b->autopilot);
    b->autopilot.path = path;
    b->autopilot.path.count = 0;
    // This has to come after the memset, which would leave it at 0.
    b->autopilot.lean_limit_tick = -1000000;
    b->bump_timer = 0;
    b->last_bike_contact_tick = -1;
    b->collide_reach_tick = INT_MIN;
    b->collide_pose_pass = 0;
    b->down = 0;
    b->crash_counter = 0;
    b->landing_damping = 1;
    memset(b->rider_velocity_history, 0, sizeof b->rider_velocity_history);

    // 3. The rider back on the frame (a crash detaches it).
    bike_seat_rider(b);

    // 4. Saved positions, feedback and ruts.
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        maths_from_ode(b->saved_positions[i], dBodyGetPosition(b->bodies[i]));
    // The joints hold the addresses of these records, so they are cleared in place and ODE goes on
    // writing to them after the reset.
    memset(b->feedback, 0, sizeof b->feedback);
    memset(b->ruts, 0, sizeof b->ruts);
    b->rut_read = b->rut_write = 0;
}

// Writes the default setup from the model's record, taking the midpoint where the model gives a
// minimum and a maximum for a spring rate or preload. bike_create calls it once; bike_reset does
// not, so settings changed later survive a reset.
void bike_init_setup(bike *b)
{
    const bike_info &m = b->info;
    // Both tooth counts are raised to at least 3, which rules out a division by zero for a model
    // that gives none. 50 rear and 13 countershaft teeth give about 3.85; two missing counts give
    // 1.
    b->final_drive = fmaxf(3, m.rear_teeth) / fmaxf(3, m.countershaft_teeth);
    b->fork_compression = m.fork_compression;
    b->fork_rebound = m.fork_rebound;
    b->fork_spring_rate = (m.fork_spring_min + m.fork_spring_max) / 2;
    b->fork_preload = (m.fork_preload_min + m.fork_preload_max) / 2;
    b->fork_air_gap = m.fork_air_gap_at_0;
    b->shock_compression = m.shock_compression;
    b->shock_rebound = m.shock_rebound;
    b->shock_spring_rate = (m.shock_spring_min + m.shock_spring_max) / 2;
    b->shock_preload = (m.shock_preload_min + m.shock_preload_max) / 2;
    b->rider_vertical_spring = b->rider_forward_spring = 0.5f;
    b->rider_vertical_damping = b->rider_forward_damping = 0.5f;
    b->roll_damping = 60;
    b->leveling = 20;
    b->roll_limit_factor = 10;
    b->roll_limit_angle = (float)(M_PI / 4);
    b->steering_damping = 45;
    b->steering_strength = 75;
    b->max_steering_force = 400;
    b->direct_steering = 1;
    b->slow_damping_speed = 0;
    b->slow_damping_factor = 1;
    b->landing_damping_falloff = 0.25f;
    b->landing_damping_factor = 2;
    b->auto_clutch_rpm = 5000;
    b->front_brake_torque = 250;
    b->rear_brake_torque = 250;
    // Capped at 30: a reference speed of 10 gives 25, and from 15 upwards the result stays 30. The
    // reference is read here once, so a later change to it doesn't reach this field.
    b->max_dab_speed = fminf(15 + bike_dab_speed_ref, 30);
    b->full_lock_speed = 10;
    b->restricted_lock_speed = 50;
    // 5 degrees in radians.
    b->restricted_lock_angle = 0.0872665f;
    // 2 << 1 stores the value 2 from bit 1 upwards, which adds 4. The plain assignment drops any
    // flags set before.
    b->flags = BIKE_FLAG_BIT0 | (2 << 1) | BIKE_FLAG_FRONT_ANTILOCK;
}

// ---------------------------------------------------------------------------
// Creation

static void bike_array_create(growable_array *array, int element_size)
{
    // Reserves room for 16 elements up front, 320 bytes for an element size of 20. bike_destroy
    // gives the storage back with array_free.
    array_init(array, element_size);
    array->data = mem_xmalloc((size_t)16 * element_size);
    array->capacity = 16;
}

// Reads "[numberbackground:r,g,b" / "[numberforeground:r,g,b" from a
// texture's info text; a colour changes only when all three numbers scan.
static void bike_read_plate_colour(const char *info, const char *key, unsigned char colour[3])
{
    // A missing info text or key leaves the colour as the caller set it, so the defaults have to
    // be written beforehand. "[numberbackground:1,0.5,0" gives 255, 127, 0.
    const char *at = info ? strstr(info, key) : nullptr;
    float v[3];
    if (!at || sscanf(at + strlen(key), "%f,%f,%f", &v[0], &v[1], &v[2]) != 3)
        return;
    for (int k = 0; k < 3; k++) {
        // Limits each part to 0..1, since converting a float outside the range of unsigned char is
        // undefined. The first comparison fails for a NaN, which therefore becomes 0.
        float c = v[k] > 0 ? (v[k] < 1 ? v[k] : 1) : 0;
        colour[k] = (unsigned char)(c * 255);
    }
}

// A model that names no shape file leaves the part null. Each bike has its own instance, which
// bike_destroy frees.
static shape *bike_shape(const char *name)
{
    return name ? shape_instance(name) : nullptr;
}

// The default texture's outfit variant with the placeholder extension ".foo"
// (overwritten by the map suffixes), or the default itself.
static void bike_load_maps(bike *b, const char *texture, const char *default_texture,
                           int normal_part, int specular_part)
{
    // The extension only has to contain a dot, because bike_with_extension refuses names without
    // one. Default "base/bike-std-1.png" with texture "skins/suit-red-2.png" gives
    // "base/bike-red.foo", later tried as "base/bike-red_norm.seq" and so on. When no variant name
    // can be formed, the default texture's own name is used.
    char *alternative = texture ? bike_part_variant_name(default_texture, texture, ".foo") : nullptr;
    const char *alt = alternative ? alternative : default_texture;
    b->parts[normal_part].texture = bike_load_normal_map(texture, alt);
    b->parts[specular_part].texture = bike_load_specular_map(texture, alt);
    // Freed after both lookups, since alt may point to it.
    free(alternative);
}

// Loads the six bike parts for one texture. The fallback calls it again and overwrites all six, so
// parts of two outfits are not mixed. The old pointers can simply be dropped, as the models stay
// in the cache.
static void bike_load_bike_models(bike *b, const bike_info *m, const char *texture, int warn)
{
    b->parts[BIKE_PART_FRAME_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_FRAME_MODEL], texture, warn);
    b->parts[BIKE_PART_SIDE_PLATES_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_SIDE_PLATES_MODEL], texture, warn);
    b->parts[BIKE_PART_FORK_UPPER_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_FORK_UPPER_MODEL], texture, warn);
    b->parts[BIKE_PART_FRONT_PLATE_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_FRONT_PLATE_MODEL], texture, warn);
    b->parts[BIKE_PART_FORK_LOWER_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_FORK_LOWER_MODEL], texture, warn);
    b->parts[BIKE_PART_SWINGARM_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_SWINGARM_MODEL], texture, warn);
}

static void bike_load_wheel_models(bike *b, const bike_info *m, const char *texture)
{
    b->parts[BIKE_PART_FRONT_WHEEL_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_FRONT_WHEEL_MODEL], texture, 1);
    b->parts[BIKE_PART_REAR_WHEEL_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_REAR_WHEEL_MODEL], texture, 1);
}

// The plate and the FP body load without a warning when missing. Only the rider body decides
// whether the group falls back.
static void bike_load_rider_models(bike *b, const bike_info *m, const char *texture)
{
    b->parts[BIKE_PART_RIDER_PLATE_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_RIDER_PLATE_MODEL], texture, 0);
    b->parts[BIKE_PART_RIDER_BODY_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_RIDER_BODY_MODEL], texture, 1);
    b->parts[BIKE_PART_RIDER_BODY_FP_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_RIDER_BODY_FP_MODEL], texture, 0);
}

// Steps 3 to 8 of creation: shapes, textures, models with their fallbacks,
// number plate, normal and specular maps.
static void bike_load_parts(bike *b, const bike_info *m, const char *number,
                            const char *rider_texture, const char *head_texture,
                            const char *bike_texture, const char *wheel_texture)
{
    b->parts[BIKE_PART_FRAME_SHAPE].collision = bike_shape(m->files[BIKE_FILE_FRAME_SHAPE]);
    b->parts[BIKE_PART_FORK_UPPER_SHAPE].collision = bike_shape(m->files[BIKE_FILE_FORK_UPPER_SHAPE]);
    b->parts[BIKE_PART_FORK_LOWER_SHAPE].collision = bike_shape(m->files[BIKE_FILE_FORK_LOWER_SHAPE]);
    b->parts[BIKE_PART_SWINGARM_SHAPE].collision = bike_shape(m->files[BIKE_FILE_SWINGARM_SHAPE]);
    b->parts[BIKE_PART_RIDER_SHAPE].collision = bike_shape(m->files[BIKE_FILE_RIDER_SHAPE]);
    b->parts[BIKE_PART_FRONT_WHEEL_SHAPE].collision = bike_shape(m->files[BIKE_FILE_FRONT_WHEEL_SHAPE]);
    b->parts[BIKE_PART_REAR_WHEEL_SHAPE].collision = bike_shape(m->files[BIKE_FILE_REAR_WHEEL_SHAPE]);

    // A texture that was not asked for gets handle 0, the same as one that failed to load, and
    // both lead to the default below.
    b->parts[BIKE_PART_BIKE_TEXTURE].texture = bike_texture ? bike_texture_get(bike_texture) : 0;
    b->parts[BIKE_PART_WHEEL_TEXTURE].texture = wheel_texture ? bike_texture_get(wheel_texture) : 0;
    b->parts[BIKE_PART_RIDER_TEXTURE].texture = rider_texture ? bike_texture_get(rider_texture) : 0;
    b->parts[BIKE_PART_HEAD_TEXTURE].texture = head_texture ? bike_texture_get(head_texture) : 0;

    bike_load_bike_models(b, m, bike_texture, 1);
    bike_load_wheel_models(b, m, wheel_texture);
    bike_load_rider_models(b, m, rider_texture);
    b->parts[BIKE_PART_HEAD_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_HEAD_MODEL], head_texture, 1);

    // Fallbacks to the model's default textures, group by group.
    if (!b->parts[BIKE_PART_BIKE_TEXTURE].texture || !b->parts[BIKE_PART_FRAME_MODEL].model) {
        // The parameter itself is replaced, so the map lookup at the end uses the name of the
        // texture really in use. A group falls back as a whole when its texture or a required
        // model is missing, and there is no further attempt if the default fails too. Without a GL
        // context every handle is 0, so all four groups end up with their defaults.
        bike_texture = m->files[BIKE_FILE_BIKE_TEXTURE];
        b->parts[BIKE_PART_BIKE_TEXTURE].texture = bike_texture_get(bike_texture);
        bike_load_bike_models(b, m, bike_texture, 1);
    }
    if (!b->parts[BIKE_PART_WHEEL_TEXTURE].texture || !b->parts[BIKE_PART_FRONT_WHEEL_MODEL].model ||
        !b->parts[BIKE_PART_REAR_WHEEL_MODEL].model) {
        // Both wheels share one texture, so a missing model for either wheel moves the pair to the
        // default.
        wheel_texture = m->files[BIKE_FILE_WHEEL_TEXTURE];
        b->parts[BIKE_PART_WHEEL_TEXTURE].texture = bike_texture_get(wheel_texture);
        bike_load_wheel_models(b, m, wheel_texture);
    }
    if (!b->parts[BIKE_PART_RIDER_TEXTURE].texture || !b->parts[BIKE_PART_RIDER_BODY_MODEL].model) {
        rider_texture = m->files[BIKE_FILE_RIDER_TEXTURE];
        b->parts[BIKE_PART_RIDER_TEXTURE].texture = bike_texture_get(rider_texture);
        bike_load_rider_models(b, m, rider_texture);
    }
    if (!b->parts[BIKE_PART_HEAD_TEXTURE].texture || !b->parts[BIKE_PART_HEAD_MODEL].model) {
        head_texture = m->files[BIKE_FILE_HEAD_TEXTURE];
        b->parts[BIKE_PART_HEAD_TEXTURE].texture = bike_texture_get(head_texture);
        b->parts[BIKE_PART_HEAD_MODEL].model = bike_load_part_model(m->files[BIKE_FILE_HEAD_MODEL], head_texture, 1);
    }

    // Number plate: white with black figures unless the bike texture says.
    static const unsigned char white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    memcpy(b->number_background, white, 3);
    memcpy(b->number_foreground, black, 3);
    // Read after the fallbacks, so the plate's colours come from the texture finally chosen.
    const char *info = bike_texture_info(b->parts[BIKE_PART_BIKE_TEXTURE].texture);
    bike_read_plate_colour(info, "[numberbackground:", b->number_background);
    bike_read_plate_colour(info, "[numberforeground:", b->number_foreground);
    // A null number becomes an empty text and a long one is cut to the size of the field. The
    // plate is drawn from the stored text, so the two agree.
    snprintf(b->number, sizeof b->number, "%s", number ? number : "");
    b->parts[BIKE_PART_NUMBER_TEXTURE].texture =
        bike_number_texture(b->number, b->number_background, b->number_foreground);

    bike_load_maps(b, bike_texture, m->files[BIKE_FILE_BIKE_TEXTURE], BIKE_PART_BIKE_NORMAL_MAP,
                   BIKE_PART_BIKE_SPECULAR_MAP);
    bike_load_maps(b, wheel_texture, m->files[BIKE_FILE_WHEEL_TEXTURE], BIKE_PART_WHEEL_NORMAL_MAP,
                   BIKE_PART_WHEEL_SPECULAR_MAP);
    bike_load_maps(b, rider_texture, m->files[BIKE_FILE_RIDER_TEXTURE], BIKE_PART_RIDER_NORMAL_MAP,
                   BIKE_PART_RIDER_SPECULAR_MAP);
    bike_load_maps(b, head_texture, m->files[BIKE_FILE_HEAD_TEXTURE], BIKE_PART_HEAD_NORMAL_MAP,
                   BIKE_PART_HEAD_SPECULAR_MAP);
}

// Creates the bodies at rest and gives them their masses. It reads b->info, and it must run before
// bike_create_joints, which takes the rest pose as the zero of its angles and positions.
static void bike_create_bodies(bike *b)
{
    const bike_info &m = b->info;
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        b->bodies[i] = dBodyCreate(bike_world);
        bike_place_at_rest(b, i);
    }
    // Finite rotation makes ODE integrate fast spin more accurately than its default infinitesimal
    // mode, at a little more cost.
    dBodySetFiniteRotationMode(b->bodies[BIKE_BODY_FRONT_WHEEL], 1);
    dBodySetFiniteRotationMode(b->bodies[BIKE_BODY_REAR_WHEEL], 1);

    dMass mass;
    // The rider's mass is shared out: two thirds on the frame and one third on the rider body. A
    // rider of 75 adds 50 to the frame and leaves 25 for the ball of radius 1.
    dMassSetBoxTotal(&mass, m.frame_mass + m.rider_mass * 2 / 3, m.frame_sides[0], m.frame_sides[1],
                     m.frame_sides[2]);
    dBodySetMass(b->bodies[BIKE_BODY_FRAME], &mass);
    dMassSetSphereTotal(&mass, m.rider_mass / 3, 1);
    dBodySetMass(b->bodies[BIKE_BODY_RIDER], &mass);
    wheel_set_mass(b->bodies[BIKE_BODY_FRONT_WHEEL], &m.front_wheel);
    wheel_set_mass(b->bodies[BIKE_BODY_REAR_WHEEL], &m.rear_wheel);
    bike_set_fork_mass(b->bodies[BIKE_BODY_FORK_UPPER], m);
    bike_set_fork_mass(b->bodies[BIKE_BODY_FORK_LOWER], m);
    bike_set_swingarm_mass(b->bodies[BIKE_BODY_SWINGARM], m);

    for (int w = 0; w < 2; w++) {
        wheel &wh = b->wheels[w];
        const bike_info_wheel &model = w == 0 ? m.front_wheel : m.rear_wheel;
        // A second handle to a body that the bodies array owns; bike_destroy destroys it through
        // that array only.
        wh.body = b->bodies[w == 0 ? BIKE_BODY_FRONT_WHEEL : BIKE_BODY_REAR_WHEEL];
        wh.axle[0] = 1;
        wh.axle[1] = wh.axle[2] = 0;
        wh.ring_radius = model.ring_radius;
        wh.section_radius = model.section_radius;
    }
}

static void bike_create_joints(bike *b)
{
    const bike_info &m = b->info;
    dBodyID *body = b->bodies;
    const float *upper = m.fork_upper_position, *lower = m.fork_lower_position;
    // Points from the lower to the upper fork position. ODE scales an axis to unit length, so only
    // the direction matters, and that fixes the sign of the slider: the upper half sinking towards
    // the lower one reads as negative.
    double steer[3] = {upper[0] - lower[0], upper[1] - lower[1], upper[2] - lower[2]};

    // A null group means that each joint is created on its own and has to be destroyed on its own.
    dJointID j = dJointCreateHinge(bike_world, nullptr);
    dJointAttach(j, body[BIKE_BODY_FORK_LOWER], body[BIKE_BODY_FRONT_WHEEL]);
    dJointSetHingeAnchor(j, m.front_wheel.axle[0], m.front_wheel.axle[1], m.front_wheel.axle[2]);
    dJointSetHingeAxis(j, 1, 0, 0);
    b->joints[BIKE_JOINT_FRONT_AXLE] = j;

    j = dJointCreateHinge(bike_world, nullptr);
    dJointAttach(j, body[BIKE_BODY_SWINGARM], body[BIKE_BODY_REAR_WHEEL]);
    dJointSetHingeAnchor(j, m.rear_wheel.axle[0], m.rear_wheel.axle[1], m.rear_wheel.axle[2]);
    dJointSetHingeAxis(j, 1, 0, 0);
    b->joints[BIKE_JOINT_REAR_AXLE] = j;

    j = dJointCreateHinge(bike_world, nullptr);
    dJointAttach(j, body[BIKE_BODY_FORK_UPPER], body[BIKE_BODY_FRAME]);
    dJointSetHingeAnchor(j, upper[0], upper[1], upper[2]);
    dJointSetHingeAxis(j, steer[0], steer[1], steer[2]);
    dJointSetHingeParam(j, dParamLoStop, -M_PI / 4);
    dJointSetHingeParam(j, dParamHiStop, M_PI / 4);
    b->joints[BIKE_JOINT_STEERING] = j;

    j = dJointCreateSlider(bike_world, nullptr);
    dJointAttach(j, body[BIKE_BODY_FORK_UPPER], body[BIKE_BODY_FORK_LOWER]);
    dJointSetSliderAxis(j, steer[0], steer[1], steer[2]);
    dJointSetSliderParam(j, dParamBounce, 0);
    // Zero is the fully extended fork. With a travel of 0.3 the slider runs from -0.3, fully
    // compressed, to 0. The bounce of 0 keeps the fork from springing back off its stops.
    dJointSetSliderParam(j, dParamLoStop, -m.fork_travel);
    dJointSetSliderParam(j, dParamHiStop, 0);
    b->joints[BIKE_JOINT_FORK] = j;

    j = dJointCreateHinge(bike_world, nullptr);
    dJointAttach(j, body[BIKE_BODY_SWINGARM], body[BIKE_BODY_FRAME]);
    dJointSetHingeAnchor(j, m.swingarm_pivot[0], m.swingarm_pivot[1], m.swingarm_pivot[2]);
    dJointSetHingeParam(j, dParamBounce, 0);
    dJointSetHingeAxis(j, 1, 0, 0);
    // A negative angle about x lifts a wheel that lies behind the pivot, towards +z, so
    // compression runs from 0 down to -swingarm_travel.
    dJointSetHingeParam(j, dParamLoStop, -m.swingarm_travel);
    dJointSetHingeParam(j, dParamHiStop, 0);
    b->joints[BIKE_JOINT_SWINGARM] = j;

    j = dJointCreateHinge2(bike_world, nullptr);
    dJointAttach(j, body[BIKE_BODY_RIDER], body[BIKE_BODY_FRAME]);
    b->joints[BIKE_JOINT_RIDER] = j;
    bike_set_rider_joint_frame(b);
    // Equal stops lock the turn about the first axis. The anchor and axes can be set again later
    // without repeating this, as the stops belong to the joint and not to the attachment.
    dJointSetHinge2Param(j, dParamLoStop, 0);
    dJointSetHinge2Param(j, dParamHiStop, 0);

    // ODE keeps these addresses and writes each joint's forces there during a step, so the bike
    // record must not move in memory while its joints exist.
    for (int i = 0; i < BIKE_JOINT_COUNT; i++)
        dJointSetFeedback(b->joints[i], &b->feedback[i]);
}

// Builds a bike ready to ride; the caller releases it with bike_destroy. The order matters:
// b->info must be filled before bodies and joints are made, and the arrays, bodies and joints must
// exist before the closing bike_reset. Null textures select the model's defaults, and a null
// number gives an empty plate.
bike *bike_create(const char *model_name, int slot, const char *number, const char *rider_texture,
                  const char *head_texture, const char *bike_texture, const char *wheel_texture)
{
    // 1. The model and the record.
    const bike_info *m = bike_info_find_or_fallback(model_name);
    // The record starts zeroed, so fields not set below are 0 or null.
    bike *b = (bike *)mem_xcalloc(1, sizeof(bike));

    // 2-8. Parts, number plate and texture maps.
    bike_load_parts(b, m, number, rider_texture, head_texture, bike_texture, wheel_texture);

    // 9. The model's record.
    b->info = *m;
    b->engine_inertia = m->engine_inertia;

    // 10-12. Bodies with their masses, then the joints.
    bike_create_bodies(b);
    bike_create_joints(b);

    // 13. Arrays.
    bike_array_create(&b->progress.gate_ticks, 4);
    for (growable_array &line : b->lines)
        bike_array_create(&line, 20);
    bike_array_create(&b->autopilot.path, 20);

    // 14. Default setup, total mass, rest pose, slot.
    bike_init_setup(b);
    // The total is read back from the bodies, not added up from the model, so it counts fork_mass
    // twice and the swingarm's two sides, just as the simulation does.
    double total = 0;
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dMass mass;
        dBodyGetMass(b->bodies[i], &mass);
        total += mass.mass;
    }
    b->total_mass = (float)total;
    // Places the bodies a second time, but is needed for the state that doesn't start at zero and
    // for the saved positions.
    bike_reset(b);
    b->slot = slot;
    return b;
}

// Accepts null. The joints go first, while the bodies they connect and the feedback records they
// point to still exist; the record itself goes last.
void bike_destroy(bike *b)
{
    if (!b)
        return;
    for (int i = 0; i < BIKE_JOINT_COUNT; i++)
        if (b->joints[i])
            dJointDestroy(b->joints[i]);
    for (int i = 0; i < BIKE_BODY_COUNT; i++)
        if (b->bodies[i])
            dBodyDestroy(b->bodies[i]);
    array_free(&b->progress.gate_ticks);
    for (growable_array &line : b->lines)
        array_free(&line);
    array_free(&b->autopilot.path);
    bike_delete_number_texture(b->parts[BIKE_PART_NUMBER_TEXTURE].texture);
    // Only these parts hold memory of the bike's own. The model and texture parts belong to the
    // caches and are left out.
    static const int shape_parts[] = {BIKE_PART_FRAME_SHAPE,       BIKE_PART_FORK_UPPER_SHAPE,
                                      BIKE_PART_FORK_LOWER_SHAPE,  BIKE_PART_SWINGARM_SHAPE,
                                      BIKE_PART_FRONT_WHEEL_SHAPE, BIKE_PART_REAR_WHEEL_SHAPE,
                                      BIKE_PART_RIDER_SHAPE};
    for (int part : shape_parts)
        free(b->parts[part].collision);
    free(b);
}

// ---------------------------------------------------------------------------
// The rider's foot points

// Lean of a body: positive when its top leans to the left of its heading.
static float bike_anchor_lean(dBodyID body)
{
    // ODE stores a rotation as rows of four values, so elements 1, 5 and 9 are the second column,
    // the body's y axis in world coordinates.
    const dReal *r = dBodyGetRotation(body);
    double ux = r[1], uy = r[5], uz = r[9];      // local y axis
    double fx = -r[2], fz = -r[10];              // local -z axis, horizontal part
    double h = sqrt(fx * fx + fz * fz);
    // A body pointing straight up or down has no horizontal heading and so no left or right; its
    // lean counts as 0. Written this way, the test also catches a NaN.
    if (!(h > 0))
        return 0;
    // The horizontal unit vector to the right of the heading: for a heading along -z it is (1, 0,
    // 0). An upright body gives d = 0 and lean 0; a top tilted 30 degrees to the left gives d =
    // -0.5 and a lean of about +0.52.
    double sx = -fz / h, sz = fx / h;
    double d = ux * sx + uy * 0 + uz * sz;
    // Rounding can push d slightly past 1, where acos would return a NaN.
    d = d < -1 ? -1 : (d > 1 ? 1 : d);
    return (float)(acos(d) - M_PI / 2);
}

static float bike_clamp01(float v)
{
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

static void bike_to_world(dBodyID body, const float local[3], float out[3])
{
    dVector3 w;
    dBodyGetRelPointPos(body, local[0], local[1], local[2], w);
    maths_from_ode(out, w);
}

// Moves the point by the share t of the way: 0 leaves it, 1 puts it on the target. Successive
// calls therefore blend from wherever the step before left the point.
static void bike_move_toward(float point[3], const float target[3], float t)
{
    for (int k = 0; k < 3; k++)
        point[k] += (target[k] - point[k]) * t;
}

// Finds where the feet belong in world coordinates. The pegs give the starting points, a dab pulls
// them towards the ground and a crash pulls the result towards the crash points, so later steps
// override earlier ones. A weight is 0 for a foot on its peg. Either weight pointer may be null,
// but left and right must be valid.
void bike_rider_anchor_points(const bike *b, float left[3], float *left_weight, float right[3],
                              float *right_weight)
{
    const bike_info &m = b->info;
    dBodyID frame = b->bodies[BIKE_BODY_FRAME];
    int k = b->crash_counter;

    // 1. The foot pegs, drawn up and back while a crash is young.
    float pegs[2][3];
    // A copy, since the shifts below must not reach the bike's model record.
    memcpy(pegs, m.foot_pegs, sizeof pegs);
    if (k >= 1) {
        float w = (float)(k < 1 ? 1 : (k > 128 ? 128 : k)) / 128;
        // The three shifts run at different rates. At k = 64, w is 0.5: the feet are fully raised
        // by 1.75, two thirds of the way back and not yet spread. At k = 128 they are also 1 back
        // and 0.5 further out on each side.
        float a = 0.5f * bike_clamp01(2 * w - 1), bb = bike_clamp01(2 * w), c = bike_clamp01(4 * w / 3);
        pegs[0][0] -= a;
        pegs[1][0] += a;
        for (int side = 0; side < 2; side++) {
            pegs[side][1] += 1.75f * bb;
            pegs[side][2] += c;
        }
    }
    bike_to_world(frame, pegs[0], left);
    bike_to_world(frame, pegs[1], right);
    float weights[2] = {0, 0};

    // 2. A dab: the feet reach for the ground beside the hips.
    if (b->controls.foot_down != 0 && k < 128) {
        dBodyID rider = b->bodies[BIKE_BODY_RIDER];
        float hip_l[3], hip_r[3];
        bike_to_world(rider, m.hips[0], hip_l);
        bike_to_world(rider, m.hips[1], hip_r);
        float dx = hip_r[0] - hip_l[0], dz = hip_r[2] - hip_l[2];
        const dReal *v = dBodyGetLinearVel(frame);
        const dReal *r = dBodyGetRotation(frame);
        // Elements 2, 6 and 10 are the frame's z axis; since the heading is -z, the minus sign
        // makes forward motion positive. Rolling backwards is then clamped to s = 0.
        float forward_speed = (float)-(v[0] * r[2] + v[1] * r[6] + v[2] * r[10]);
        float s = bike_clamp01(forward_speed / bike_dab_speed_ref);
        float lean = bike_anchor_lean(frame);
        // Grows from 0 upright to 1 at a lean of 45 degrees; 22.5 degrees gives 0.5.
        float e = bike_clamp01(fabsf(lean) * 4 / (float)M_PI);
        // How far the foot lands ahead of the hip. At full reference speed it is 2.5 * e ahead, at
        // a fifth of that speed level with the hip, and at a standstill 0.625 * e behind. An
        // upright bike has no offset at all.
        float f = (1.25f * s - 0.25f) * e * 2.5f;
        float ox = f * (float)-r[2], oz = f * (float)-r[10];
        float u = 1 - b->controls.foot_down;
        // Within 0.1 radian of upright both feet reach down; beyond that, only the foot on the
        // side the bike leans to.
        if (lean > -0.1f) {
            // Upright, the foot stands half a hip width outside the hip; as the lean nears 45
            // degrees it moves in until it is level with the hip.
            float gx = hip_l[0] + dx * (0.5f * e - 0.5f) + ox;
            float gz = hip_l[2] + dz * (0.5f * e - 0.5f) + oz;
            float target[3] = {gx, terrain_height_at(track_terrain, gx, gz) + 0.125f, gz};
            // In this branch the lean is above -0.1, so the clamp has already reached 1 and the
            // weight comes out as foot_down: a value of 0.25 gives u = 0.75 and a weight of 0.25.
            // The right foot works the same way with the signs swapped.
            weights[0] = 1 - bike_clamp01((lean + 0.5f) * 2.5f) * u;
            bike_move_toward(left, target, weights[0]);
        }
        if (lean < 0.1f) {
            float gx = hip_r[0] + dx * (0.5f - 0.5f * e) + ox;
            float gz = hip_r[2] + dz * (0.5f - 0.5f * e) + oz;
            float target[3] = {gx, terrain_height_at(track_terrain, gx, gz) + 0.125f, gz};
            weights[1] = 1 - bike_clamp01((lean - 0.5f) * -2.5f) * u;
            bike_move_toward(right, target, weights[1]);
        }
    }

    // 3. During a crash the feet follow the loose crash points.
    if (k > 0) {
        // The pull stays at 1/128 until k passes 64, is 0.5 at k = 96 and complete at k = 128.
        // That is why the dab above can be skipped from 128 on: its result would be fully replaced
        // here.
        int n = 2 * k - 128;
        float t = (float)(n < 1 ? 1 : (n > 128 ? 128 : n)) / 128;
        bike_move_toward(left, b->crash_points[0], t);
        bike_move_toward(right, b->crash_points[1], t);
        // Both weights are 1 for the whole crash, even while the blend has hardly begun.
        weights[0] = weights[1] = 1;
    }

    if (left_weight)
        *left_weight = weights[0];
    if (right_weight)
        *right_weight = weights[1];
}
