// ripemd160.cpp: the RIPEMD-160 message digest.
//
// The message is cut into 64-byte blocks, each read as 16 little-endian
// words and compressed through two parallel lines of five 16-step rounds
// into the five chaining words. The last block is padded with 0x80, zeros
// and the message length in bits as a 64-bit little-endian number in its
// last 8 bytes (an extra block when fewer than 9 bytes are free). The digest
// is the five chaining words, each written little-endian.
#include "assets/ripemd160.h"

#include <cstring>

// Word order of the left and right lines, round by round.
static const uint8_t ripemd160_left_word[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12,
    1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
static const uint8_t ripemd160_right_word[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12,
    6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13,
    8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
// Rotation amounts of the left and right lines.
static const uint8_t ripemd160_left_rotate[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8,
    7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5,
    11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
static const uint8_t ripemd160_right_rotate[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6,
    9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5,
    15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};
// Round constants of the left and right lines.
static const uint32_t ripemd160_left_constant[5] = {0x00000000, 0x5a827999, 0x6ed9eba1,
                                                    0x8f1bbcdc, 0xa953fd4e};
static const uint32_t ripemd160_right_constant[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3,
                                                     0x7a6d76e9, 0x00000000};

static uint32_t ripemd160_rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// The five boolean functions; the left line uses them in order 0..4, the
// right line in order 4..0.
static uint32_t ripemd160_f(int round, uint32_t x, uint32_t y, uint32_t z)
{
    switch (round) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

static void ripemd160_compress(uint32_t h[5], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = (uint32_t)block[4 * i] | (uint32_t)block[4 * i + 1] << 8 |
               (uint32_t)block[4 * i + 2] << 16 | (uint32_t)block[4 * i + 3] << 24;

    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    uint32_t ar = h[0], br = h[1], cr = h[2], dr = h[3], er = h[4];
    for (int j = 0; j < 80; j++) {
        int round = j / 16;
        uint32_t t = ripemd160_rol(al + ripemd160_f(round, bl, cl, dl) + x[ripemd160_left_word[j]] +
                                       ripemd160_left_constant[round],
                                   ripemd160_left_rotate[j]) + el;
        al = el;
        el = dl;
        dl = ripemd160_rol(cl, 10);
        cl = bl;
        bl = t;

        t = ripemd160_rol(ar + ripemd160_f(4 - round, br, cr, dr) + x[ripemd160_right_word[j]] +
                              ripemd160_right_constant[round],
                          ripemd160_right_rotate[j]) + er;
        ar = er;
        er = dr;
        dr = ripemd160_rol(cr, 10);
        cr = br;
        br = t;
    }
    uint32_t t = h[1] + cl + dr;
    h[1] = h[2] + dl + er;
    h[2] = h[3] + el + ar;
    h[3] = h[4] + al + br;
    h[4] = h[0] + bl + cr;
    h[0] = t;
}

void ripemd160_init(ripemd160_state *state)
{
    state->h[0] = 0x67452301;
    state->h[1] = 0xefcdab89;
    state->h[2] = 0x98badcfe;
    state->h[3] = 0x10325476;
    state->h[4] = 0xc3d2e1f0;
    memset(state->digest, 0, sizeof state->digest);
    state->length_low = 0;
    state->length_high = 0;
    state->block_count = 0;
}

void ripemd160_update(ripemd160_state *state, const void *bytes, size_t count)
{
    const uint8_t *p = (const uint8_t *)bytes;
    uint64_t length = ((uint64_t)state->length_high << 32 | state->length_low) + count;
    state->length_low = (uint32_t)length;
    state->length_high = (uint32_t)(length >> 32);

    while (count > 0) {
        size_t room = 64 - (size_t)state->block_count;
        size_t take = count < room ? count : room;
        memcpy(state->block + state->block_count, p, take);
        state->block_count += (int)take;
        p += take;
        count -= take;
        if (state->block_count == 64) {
            ripemd160_compress(state->h, state->block);
            state->block_count = 0;
        }
    }
}

void ripemd160_final(ripemd160_state *state)
{
    uint64_t bits = ((uint64_t)state->length_high << 32 | state->length_low) * 8;
    int n = state->block_count;
    state->block[n++] = 0x80;
    if (n > 56) {
        memset(state->block + n, 0, 64 - n);
        ripemd160_compress(state->h, state->block);
        n = 0;
    }
    memset(state->block + n, 0, 56 - n);
    for (int i = 0; i < 8; i++)
        state->block[56 + i] = (uint8_t)(bits >> (8 * i));
    ripemd160_compress(state->h, state->block);
    state->block_count = 0;

    for (int i = 0; i < 5; i++)
        for (int b = 0; b < 4; b++)
            state->digest[4 * i + b] = (uint8_t)(state->h[i] >> (8 * b));
}

static int ripemd160_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int ripemd160_equals_hex(const char *text, const uint8_t digest[20])
{
    if (!text)
        return 0;
    for (int i = 0; i < 20; i++) {
        int hi = ripemd160_hex_digit(text[2 * i]);
        if (hi < 0)
            return 0;
        int lo = ripemd160_hex_digit(text[2 * i + 1]);
        if (lo < 0 || (hi << 4 | lo) != digest[i])
            return 0;
    }
    return 1;
}
