// rng.h: the program's one MT19937 generator.
#pragma once

#include <cstdint>

void rng_seed(uint32_t seed);
uint32_t rng_next();
