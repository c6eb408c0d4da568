// roost.cpp: roost particles and ruts.
//
// The pool's 2000 nodes run on two singly linked lists, roost_live and
// roost_free; node i draws with billboard first + i of the track's roost
// pool. Each tick the race step asks every bike for its roost before the
// world step, applies the ruts of the simulated bikes after it and moves
// the particles once. Random numbers come from the race's MT19937:
//   u24 = (low 24 bits) / 2^24, u31 = (low 31 bits) / 2^31, one draw each.
//
// A particle lives until it falls back below the ground; rising ones are
// never retired. Nothing that is not a finite number enters the pool: such a
// particle would never come down and would keep its node for the rest of
// the race.
#include "world/roost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "assets/rng.h"
#include "platform/maths.h"
#include "world/bike.h"
#include "world/billboard.h"
#include "world/terrain.h"
#include "world/tire.h"
#include "world/track.h"
#include "world/world.h"

roost_particle roost_pool[ROOST_POOL];
roost_particle *roost_live;
roost_particle *roost_free;

int roost_frequency = 1000;
double rut_erode_rate;

static constexpr float roost_h = maths_tick_seconds_f;
static constexpr float roost_pi = 3.14159265358979f;

// ---------------------------------------------------------------------------
// Random numbers and the ground

static float roost_u24()
{
    return (float)(rng_next() & 0xffffffu) * (1.0f / 16777216.0f);
}

static float roost_u31()
{
    return (float)((double)(rng_next() & 0x7fffffffu) * (1.0 / 2147483648.0));
}

// The tile cell index along one axis: truncate(clamp(v / tile size, 0, W - 1)).
static int roost_tile_axis(const terrain *t, float v)
{
    float c = v / (2 * t->spacing);
    float top = (float)((1 << t->level) - 1);
    if (!(c >= 0))
        c = 0; // below the grid, or not a number
    if (c > top)
        c = top;
    return (int)c;
}

// The tile under (x, z); -1 without terrain.
static int roost_tile_at(const terrain *t, float x, float z)
{
    if (!t->heights || !t->tilemap || t->spacing <= 0)
        return -1;
    int column = roost_tile_axis(t, x), row = roost_tile_axis(t, z);
    return t->tilemap[row * (1 << t->level) + column];
}

static int roost_finite(const float v[3])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// ---------------------------------------------------------------------------
// The pool

void roost_pool_attach(int first_billboard)
{
    for (int i = 0; i < ROOST_POOL; i++)
        roost_pool[i].billboard = first_billboard + i;
}

void roost_pool_reset()
{
    roost_live = nullptr;
    roost_free = nullptr;
    for (int i = ROOST_POOL - 1; i >= 0; i--) {
        roost_particle *p = &roost_pool[i];
        p->next = roost_free;
        roost_free = p;
        if (billboard *bb = billboard_at(p->billboard))
            bb->texture = 0;
    }
}

int roost_live_count()
{
    int n = 0;
    for (const roost_particle *p = roost_live; p; p = p->next)
        n++;
    return n;
}

int roost_spawn(const float position[3], const float velocity[3], const roost_type *type)
{
    roost_particle *p = roost_free;
    if (!p || !roost_finite(position) || !roost_finite(velocity))
        return 0;
    roost_free = p->next;
    p->type = type;
    p->age = 0;
    p->size = type->size;
    maths_copy(p->position, position);
    maths_copy(p->velocity, velocity);
    if (billboard *bb = billboard_at(p->billboard)) {
        bb->size = type->size;
        bb->texture = (unsigned int)type->texture;
        bb->x = position[0];
        bb->y = position[1];
        bb->z = position[2];
        bb->r = type->r;
        bb->g = type->g;
        bb->b = type->b;
        bb->a = type->a;
    }
    p->next = roost_live;
    roost_live = p;
    return 1;
}

// A channel after age ticks of one fade each: a fade only ever moves the
// channel one way, so clamping once at the end is clamping every tick.
static uint8_t roost_fade(uint8_t value, int8_t change, int age)
{
    long v = (long)value + (long)change * age;
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

void roost_show()
{
    for (const roost_particle *p = roost_live; p; p = p->next) {
        billboard *bb = billboard_at(p->billboard);
        if (!bb)
            continue;
        const roost_type *type = p->type;
        bb->x = p->position[0];
        bb->y = p->position[1];
        bb->z = p->position[2];
        bb->size = p->size;
        bb->r = roost_fade(type->r, type->fade_r, p->age);
        bb->g = roost_fade(type->g, type->fade_g, p->age);
        bb->b = roost_fade(type->b, type->fade_b, p->age);
        bb->a = roost_fade(type->a, type->fade_a, p->age);
    }
}

void roost_update()
{
    roost_particle **link = &roost_live;
    while (roost_particle *p = *link) {
        const roost_type *type = p->type;
        // The drag of one tick takes at most the whole speed: more would
        // turn the particle round and make it faster every tick.
        float drag = maths_clamp(roost_h * type->drag, 0.0f, 1.0f);
        for (int k = 0; k < 3; k++) {
            p->position[k] += p->velocity[k] * roost_h;
            p->velocity[k] -= p->velocity[k] * drag;
        }
        p->velocity[1] -= 32 * roost_h;
        p->age++;
        p->size += roost_h * type->grow;

        if (p->velocity[1] < 0 && track_ground_height(p->position[0], p->position[2]) > p->position[1]) {
            if (billboard *bb = billboard_at(p->billboard))
                bb->texture = 0;
            *link = p->next;
            p->next = roost_free;
            roost_free = p;
            continue;
        }
        link = &p->next;
    }
}

// ---------------------------------------------------------------------------
// Emission

int roost_rounds()
{
    uint32_t r = rng_next();
    int rounds = roost_frequency / 100;
    if ((int)(r % 100u) < roost_frequency % 100)
        rounds++;
    return rounds;
}

void bike_emit_roost(bike *b, int stored)
{
    int rounds = roost_rounds();
    if (rounds == 0)
        return;
    wheel_emit_roost(&b->wheels[0], stored, rounds, roost_pi / 8);
    wheel_emit_roost(&b->wheels[1], stored, rounds, 2 * roost_pi);
}

// The body's velocity at a world point.
static void roost_point_velocity(float out[3], dBodyID body, const float p[3])
{
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    maths_from_ode(out, v);
}

// Splash: the water is thrown sideways from the wheel's motion along the
// ground, alternating between the two sides tick by tick.
static void roost_splash(const wheel *w, const roost_type *type, int n)
{
    float v[3], m[3], t[3], b[3];
    maths_from_ode(v, dBodyGetLinearVel(w->body));
    maths_copy(m, w->contact.normal);
    float vm = maths_dot(v, m);
    for (int k = 0; k < 3; k++)
        t[k] = v[k] - vm * m[k];
    float length = maths_length(t);
    // A wheel at rest, or moving along the normal, has no direction to
    // splash in.
    if (!(length > 0) || !std::isfinite(length))
        return;
    float s = length * 0.70710677f;
    for (float &c : t)
        c /= length;
    maths_cross(b, m, t);
    float D0[3], D1[3];
    for (int k = 0; k < 3; k++) {
        D0[k] = (m[k] + b[k]) * s;
        D1[k] = (m[k] - b[k]) * s;
    }
    for (int i = 0; i < n; i++) {
        const float *D = ((world_tick ^ i) & 1) ? D1 : D0;
        float position[3], velocity[3], jitter[3];
        maths_copy(position, w->contact.point);
        maths_add_scaled(position, position, D, (float)i * roost_h / (float)n);
        for (float &j : jitter)
            j = roost_u24() - 0.5f;
        float scale = type->vscale * roost_u31();
        for (int k = 0; k < 3; k++)
            velocity[k] = (D[k] + type->randomize * jitter[k]) * scale;
        roost_spawn(position, velocity, type);
    }
}

// p rotated by angle about the axis (unit) through centre.
static void roost_rotate_about(float out[3], const float p[3], const float centre[3], const float axis[3],
                               float angle)
{
    float r[3], kxr[3];
    maths_sub(r, p, centre);
    maths_cross(kxr, axis, r);
    float c = cosf(angle), s = sinf(angle), kr = maths_dot(axis, r);
    for (int k = 0; k < 3; k++)
        out[k] = centre[k] + r[k] * c + kxr[k] * s + axis[k] * kr * (1 - c);
}

// Thrown debris: points of the tread just past the contact patch leave
// with the tread's velocity there, within a spread that narrows as the
// wheel spins faster.
static void roost_throw(const wheel *w, const roost_type *type, int n, float spread)
{
    const wheel_contact &c = w->contact;
    if (maths_dot(c.velocity, c.velocity) < type->slip_threshold * type->slip_threshold)
        return;
    float v[3], omega[3];
    maths_from_ode(v, dBodyGetLinearVel(w->body));
    maths_from_ode(omega, dBodyGetAngularVel(w->body));
    float a;
    if (maths_dot(v, c.velocity) >= 0) {
        a = roost_pi / 64; // sliding along its motion, as when braking
    } else {
        float w2 = maths_dot(omega, omega);
        float slow2 = type->slow_speed * type->slow_speed, fast2 = type->fast_speed * type->fast_speed;
        if (fast2 == slow2) {
            a = spread; // no range to narrow the spread over
        } else {
            float f = maths_clamp((w2 - slow2) / (fast2 - slow2), 0.0f, 1.0f);
            a = std::min(type->slow_angle + (type->fast_angle - type->slow_angle) * f, spread);
        }
    }

    const dReal *R = dBodyGetRotation(w->body);
    float axle[3] = {(float)R[0], (float)R[4], (float)R[8]};
    float centre[3];
    maths_from_ode(centre, dBodyGetPosition(w->body));
    // The tread is followed the way the wheel turns.
    float sense = maths_dot(omega, axle) < 0 ? -1.0f : 1.0f;
    for (int i = 0; i < n; i++) {
        float theta = roost_u24() * a;
        float p[3], pv[3];
        roost_rotate_about(p, c.point, centre, axle, sense * theta);
        roost_point_velocity(pv, w->body, p);
        float position[3], velocity[3], jitter[3];
        maths_copy(position, p);
        maths_add_scaled(position, position, pv, (float)i * roost_h / (float)n);
        for (float &j : jitter)
            j = roost_u24() - 0.5f;
        for (int k = 0; k < 3; k++)
            velocity[k] = (pv[k] + type->randomize * jitter[k]) * type->vscale;
        roost_spawn(position, velocity, type);
    }
}

void wheel_emit_roost(wheel *w, int stored, int rounds, float spread)
{
    const terrain *t = track_terrain;
    wheel_contact &c = w->contact;
    if (!stored) {
        if (!t->heights || !tire_terrain_test_quick(t, w, c.point, c.normal, &c.depth)) {
            c.depth = 0;
            return;
        }
        roost_point_velocity(c.velocity, w->body, c.point);
    }
    if (!(c.depth > 0))
        return;
    int tile = roost_tile_at(t, c.point[0], c.point[2]);
    if (tile < 0 || t->tile_roost[tile][0].mode == 0)
        return;
    for (int k = 0; k < TILE_ROOST_TYPES; k++) {
        const roost_type *type = &t->tile_roost[tile][k];
        if (type->mode == 0)
            break;
        float whole = floorf(type->count);
        int n = (int)whole;
        if (roost_u31() < type->count - whole)
            n++;
        n = std::min(n, rounds);
        if (type->mode == 2)
            roost_splash(w, type, n);
        else if (type->mode == 1)
            roost_throw(w, type, n, spread);
    }
}

// ---------------------------------------------------------------------------
// Ruts

static int rut_ring_full(const bike *b)
{
    return (b->rut_write + 1) % BIKE_RUT_RING == b->rut_read;
}

void wheel_queue_rut(bike *b, wheel *w)
{
    const terrain *t = track_terrain;
    if (!(w->contact.depth > 0) || rut_ring_full(b))
        return;
    int tile = roost_tile_at(t, w->contact.point[0], w->contact.point[2]);
    if (tile < 0)
        return;
    const float *e = t->erode_params[tile];
    float v[3];
    maths_from_ode(v, dBodyGetLinearVel(w->body));
    float V = maths_length(v);
    float off = e[ERODE_OFF_SPEED], on = e[ERODE_ON_SPEED];
    // Equal speeds make the ramp a step.
    float f = on == off ? (V > off ? 1.0f : 0.0f) : maths_clamp((V - off) / (on - off), 0.0f, 1.0f);
    bike_rut &r = b->ruts[b->rut_write];
    r.x = w->contact.point[0];
    r.z = w->contact.point[2];
    r.fx = f * (float)w->contact.feedback.f1[0];
    r.fz = f * (float)w->contact.feedback.f1[2];
    float m2 = r.fx * r.fx + r.fz * r.fz;
    float lower = e[ERODE_LOWER];
    if (m2 > lower * lower && m2 > 1.0f / 1024)
        b->rut_write = (b->rut_write + 1) % BIKE_RUT_RING;
}

// Digs one rut and piles its dirt behind the push, unless the pile point
// lies too far uphill.
static void rut_apply(terrain *t, const bike_rut &r)
{
    int tile = roost_tile_at(t, r.x, r.z);
    if (tile < 0)
        return;
    const float *e = t->erode_params[tile];
    float m = sqrtf(r.fx * r.fx + r.fz * r.fz);
    if (!(m > 0) || !std::isfinite(m))
        return;
    float lower = e[ERODE_LOWER], upper = e[ERODE_UPPER];
    float share = upper == lower ? (m > lower ? 1.0f : 0.0f) : maths_clamp((m - lower) / (upper - lower), 0.0f, 1.0f);
    float d = share * e[ERODE_DISPLACEMENT];
    float px = r.x - d * r.fx / m, pz = r.z - d * r.fz / m;
    if (terrain_height_at(t, px, pz) - terrain_height_at(t, r.x, r.z) > d * e[ERODE_MAX_SLOPE])
        return;
    float amount = (float)(rut_erode_rate * (1.0 / 2048.0) * e[ERODE_DEPTH]);
    terrain_deform(t, r.x, r.z, e[ERODE_RADIUS], -amount);
    terrain_deform(t, px, pz, e[ERODE_RADIUS], amount);
}

void bike_apply_ruts(bike *b)
{
    wheel_queue_rut(b, &b->wheels[0]);
    wheel_queue_rut(b, &b->wheels[1]);
    const dReal *frame = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    for (int k = 0; k < 4 && b->rut_read != b->rut_write; k++) {
        const bike_rut &r = b->ruts[b->rut_read];
        double dx = frame[0] - r.x, dz = frame[2] - r.z;
        if (dx * dx + dz * dz < 100)
            break; // the oldest rut waits until the bike has moved away
        b->rut_read = (b->rut_read + 1) % BIKE_RUT_RING;
        rut_apply(track_terrain, r);
    }
}
