// roost.h: the dirt the tyres throw (roost particles) and the ruts they cut.
//
// Roost is purely visual: particles from a fixed pool of 2000 fly out of a
// tyre's contact patch, each drawn by its own billboard of the track's roost
// pool, and are retired when they fall back below the ground. A particle's
// billboard is shown from its spawn and hidden when it is retired; its
// place, size and colour in between are written only when the picture needs
// them (roost_show), so ticks that are never drawn do not pay for them. Ruts change
// the terrain: strong tyre contacts are queued in the bike's ring and, once
// the bike has moved on, ground is dug at the contact and piled a little
// way behind it. Both depend on the tile under the tyre (its roost types and
// erosion parameters).
#pragma once

#include "world/tileinfo.h"

struct bike;
struct wheel;

enum { ROOST_POOL = 2000 };

struct roost_particle {
    float position[3];
    float velocity[3];
    int billboard;           // index into billboards; not valid = not drawn
    const roost_type *type;  // the roost type that threw it
    int age;                 // ticks flown since the spawn
    float size;              // the billboard's height it has grown to
    roost_particle *next;
};

extern roost_particle roost_pool[ROOST_POOL];
extern roost_particle *roost_live; // flying particles, newest first
extern roost_particle *roost_free;

// Particle rounds per wheel and tick, in hundredths: 0..1000 (the Roost
// Density setting and --roostfrequency).
extern int roost_frequency;
// Rut strength 0..100 (--erode); 0 turns ruts off.
extern double rut_erode_rate;

// Gives node i the billboard first + i (track load, after the roost pool's
// billboards are made).
void roost_pool_attach(int first_billboard);
// Every node back on the free list in index order, the first at the head,
// and every particle's billboard hidden (race start).
void roost_pool_reset();
// Number of flying particles.
int roost_live_count();

// The rounds of one bike's emission this tick: roost_frequency / 100, plus
// one with the chance of the remaining hundredths. Draws one random number
// whatever the frequency.
int roost_rounds();

// One bike's roost of this tick. stored: 1 when the wheel records hold this
// tick's ground contact (simulated bikes), 0 for bikes driven by frames
// (their contact is found with the quick tyre test).
void bike_emit_roost(bike *b, int stored);
void wheel_emit_roost(wheel *w, int stored, int rounds, float spread);

// Takes a node from the free list for a particle: 1, or 0 when the pool is
// empty or the particle's numbers are not finite.
int roost_spawn(const float position[3], const float velocity[3], const roost_type *type);
// Moves every flying particle one tick and retires those that fell below
// the ground.
void roost_update();
// Brings every flying particle's billboard up to its particle: place, size,
// and the colour its roost type has faded it to by its age (each tick adds
// the type's fades to the colour channels, clamped to 0..255). Called
// before the billboards are drawn.
void roost_show();

// Queues the wheel's contact of this tick as a rut when it pushes hard
// enough; then applies up to four queued ruts the bike has left 10 ft
// behind.
void wheel_queue_rut(bike *b, wheel *w);
void bike_apply_ruts(bike *b);
