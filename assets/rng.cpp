// rng.cpp: the program's one MT19937 generator (the Mersenne Twister).
//
// The state is the usual 624 words and the index of the next word to hand
// out. Each call regenerates only the word it is about to use, which gives
// exactly the sequence of the reference implementation that regenerates all
// 624 words at once: word i is rebuilt from words i + 1 and i + 397, and
// both are still the old values at the moment word i is rebuilt.
#include "assets/rng.h"

enum { RNG_WORDS = 624, RNG_SHIFT = 397 };

static uint32_t rng_mt[RNG_WORDS];
static int rng_index;
static int rng_seeded;
static const uint32_t rng_mag01[2] = {0, 0x9908b0df};

void rng_seed(uint32_t seed)
{
    rng_mt[0] = seed;
    for (uint32_t i = 1; i < RNG_WORDS; i++)
        rng_mt[i] = 1812433253u * (rng_mt[i - 1] ^ (rng_mt[i - 1] >> 30)) + i;
    rng_index = RNG_WORDS;
    rng_seeded = 1;
}

uint32_t rng_next()
{
    // An all-zero state would give zeros forever; a generator used before
    // anything seeded it starts from the reference default seed instead.
    if (!rng_seeded)
        rng_seed(5489);
    if (rng_index >= RNG_WORDS)
        rng_index = 0;
    int i = rng_index++;
    uint32_t y = (rng_mt[i] & 0x80000000u) | (rng_mt[(i + 1) % RNG_WORDS] & 0x7fffffffu);
    rng_mt[i] = rng_mt[(i + RNG_SHIFT) % RNG_WORDS] ^ (y >> 1) ^ rng_mag01[y & 1];

    y = rng_mt[i];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}
