// ripemd160.h: the RIPEMD-160 message digest.
#pragma once

#include <cstddef>
#include <cstdint>

struct ripemd160_state {
    uint32_t h[5];            // chaining words
    uint8_t digest[20];       // filled by ripemd160_final, h0..h4 little-endian
    uint32_t length_low;      // message length in bytes, 64 bits
    uint32_t length_high;
    uint8_t block[64];
    int block_count;          // bytes waiting in block
};

void ripemd160_init(ripemd160_state *state);
void ripemd160_update(ripemd160_state *state, const void *bytes, size_t count);
void ripemd160_final(ripemd160_state *state);
// 1 when the 40 hexadecimal digits (either case) equal the digest.
int ripemd160_equals_hex(const char *text, const uint8_t digest[20]);
