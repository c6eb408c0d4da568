// history.cpp: the frame history of remote riders: one ring of 128 packed
// frames per rider slot with their server ticks, the lookup of a slot's
// frame at any tick, the interpolation between two packed frames, and the
// two ways the race step drives a remote bike from it (replay at a fixed
// delay, dead reckoning from the newest state).
//
// Ring of one slot: history_newest[s] is the index of the newest entry; the
// entries before it in ring order (wrapping 0 to 127) are older. Ticks rise
// strictly from the oldest entry to the newest (an append that would break
// this is refused), and -1 marks an entry never filled. The ticks come from
// the network, so every tick is range-checked where it is used and tick
// differences are taken in 64 bits.
//
// Frame fields as interpolated (format 5, little-endian; a unit is the stored
// integer over its maximum 2^24 - 1, 65535 or 255):
//   0-8    position, 3 x 24 bits     linear
//   9-16   frame body quaternion     4 x 16 bits, q = 2 unit - 1, normalised lerp
//   17-19  steer, swingarm, fork     8 bits, linear
//   20-25  rider offset              3 x 16 bits, linear
//   26-33  rider quaternion          as 9-16
//   34-35  wheel angles              8 bits, a whole turn = 1, wrapping forward
//   36     status                    high nibble from a, low nibble linear
//   37-38  engine RPM                16 bits, linear
#include "race/history.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "platform/maths.h"
#include "race/race.h"

uint8_t history_frames[HISTORY_SLOTS][HISTORY_LENGTH][BIKE_FRAME_BYTES];
int history_ticks[HISTORY_SLOTS][HISTORY_LENGTH];
int history_newest[HISTORY_SLOTS];

// The rings start out empty (a tick of 0 would be a stored entry).
[[maybe_unused]] static const int history_reset_at_start = (history_reset(), 1);

static int history_slot_valid(int slot)
{
    return slot >= 0 && slot < HISTORY_SLOTS;
}

void history_reset()
{
    for (int s = 0; s < HISTORY_SLOTS; s++) {
        history_newest[s] = 0;
        for (int i = 0; i < HISTORY_LENGTH; i++)
            history_ticks[s][i] = -1;
    }
}

int history_newest_tick(int slot)
{
    if (!history_slot_valid(slot))
        return -1;
    return history_ticks[slot][history_newest[slot]];
}

int history_append(int slot, int tick, const uint8_t frame[BIKE_FRAME_BYTES])
{
    if (!history_slot_valid(slot) || tick < 0 || !frame)
        return 0;
    // A tick at or before the newest would put an older state in front of
    // newer ones and break the lookup's walk; an empty ring's -1 takes any.
    if (tick <= history_newest_tick(slot))
        return 0;
    int i = (history_newest[slot] + 1) % HISTORY_LENGTH;
    history_newest[slot] = i;
    history_ticks[slot][i] = tick;
    memcpy(history_frames[slot][i], frame, BIKE_FRAME_BYTES);
    return 1;
}

// ---------------------------------------------------------------------------
// Lookup

// The slot's bike as it stands now, or zeros without one.
static void history_current_state(int slot, uint8_t out[BIKE_FRAME_BYTES])
{
    bike *b = race_slot_bike[slot];
    if (b)
        bike_pack_frame(b, out);
    else
        memset(out, 0, BIKE_FRAME_BYTES);
}

void history_frame_at_tick(int slot, uint8_t out[BIKE_FRAME_BYTES], int T)
{
    if (!history_slot_valid(slot)) {
        memset(out, 0, BIKE_FRAME_BYTES);
        return;
    }
    const int *ticks = history_ticks[slot];

    // 1. Walk back from the newest entry to the first one older than T.
    int a = history_newest[slot];
    int n = 0;
    while (n < HISTORY_LENGTH && ticks[a] >= T) {
        a = (a + HISTORY_LENGTH - 1) % HISTORY_LENGTH;
        n++;
    }
    int b = (a + 1) % HISTORY_LENGTH;
    long long ta = ticks[a], tb = ticks[b];

    // 2. Even the newest entry is older than T: the newest state.
    if (n == 0) {
        if (ta < 0)
            history_current_state(slot, out);
        else
            memcpy(out, history_frames[slot][a], BIKE_FRAME_BYTES);
        return;
    }
    // 3. Nothing stored is older than T. B is then the oldest entry; when it
    // is exactly at T it is the answer, else the bike's own state is.
    if (n == HISTORY_LENGTH || ta < 0 || tb < 0) {
        if (tb >= 0 && tb == T) {
            memcpy(out, history_frames[slot][b], BIKE_FRAME_BYTES);
            return;
        }
        history_current_state(slot, out);
        return;
    }
    // 4-6. Between entries A and B.
    if (T >= tb)
        memcpy(out, history_frames[slot][b], BIKE_FRAME_BYTES);
    else if (tb <= ta || T <= ta)
        memcpy(out, history_frames[slot][a], BIKE_FRAME_BYTES);
    else
        history_lerp_frames(out, history_frames[slot][a], history_frames[slot][b],
                            (double)(T - ta) / (double)(tb - ta));
}

// ---------------------------------------------------------------------------
// Interpolation

static uint32_t history_get(const uint8_t *p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

static void history_put(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// floor(maximum x u) of a unit clamped to 0..1.
static uint32_t history_store_unit(double u, uint32_t maximum)
{
    return (uint32_t)floor((double)maximum * maths_clamp(u, 0, 1));
}

// An unsigned field of `bytes` bytes, interpolated as a unit.
static void history_lerp_unit(uint8_t *out, const uint8_t *a, const uint8_t *b, int bytes,
                              double t)
{
    uint32_t maximum = bytes == 3 ? 16777215u : (bytes == 2 ? 65535u : 255u);
    double ua = history_get(a, bytes) / (double)maximum;
    double ub = history_get(b, bytes) / (double)maximum;
    history_put(out, history_store_unit(ua + t * (ub - ua), maximum), bytes);
}

// A quaternion of four 16-bit fields: the shorter way round, normalised.
static void history_lerp_quat(uint8_t *out, const uint8_t *a, const uint8_t *b, double t)
{
    double qa[4], qb[4], dot = 0;
    for (int k = 0; k < 4; k++) {
        qa[k] = 2 * (history_get(a + 2 * k, 2) / 65535.0) - 1;
        qb[k] = 2 * (history_get(b + 2 * k, 2) / 65535.0) - 1;
        dot += qa[k] * qb[k];
    }
    if (dot < 0)
        for (int k = 0; k < 4; k++)
            qa[k] = -qa[k];
    double q[4], length = 0;
    for (int k = 0; k < 4; k++) {
        q[k] = qa[k] + t * (qb[k] - qa[k]);
        length += q[k] * q[k];
    }
    length = sqrt(length);
    // Decoded components are never 0, so the length cannot vanish; guard
    // anyway rather than divide by it.
    if (!(length > 1e-12)) {
        memcpy(out, a, 8);
        return;
    }
    for (int k = 0; k < 4; k++) {
        double c = maths_clamp(q[k] / length, -1, 1);
        history_put(out + 2 * k, (uint32_t)floor((c + 1) * 0.5 * 65535), 2);
    }
}

// A wheel angle of 8 bits, a whole turn = 1. Wheels turn forward, so a step
// back of more than an eighth of a turn is taken as a wrap forward.
static uint8_t history_lerp_turn(uint8_t a, uint8_t b, double t)
{
    double ua = a / 255.0, ub = b / 255.0;
    if (ub < ua - 0.125)
        ua -= 1;
    else if (ub > ua + 1 - 0.125)
        ub -= 1;
    double u = ua + t * (ub - ua);
    if (u < 0)
        u += 1;
    return (uint8_t)history_store_unit(u, 255);
}

void history_lerp_frames(uint8_t out[BIKE_FRAME_BYTES], const uint8_t a[BIKE_FRAME_BYTES],
                         const uint8_t b[BIKE_FRAME_BYTES], double t)
{
    if (!(t > 0)) {
        memmove(out, a, BIKE_FRAME_BYTES);
        return;
    }
    if (t > 1)
        t = 1;
    // Work on copies: out may be a or b.
    uint8_t fa[BIKE_FRAME_BYTES], fb[BIKE_FRAME_BYTES], r[BIKE_FRAME_BYTES];
    memcpy(fa, a, sizeof fa);
    memcpy(fb, b, sizeof fb);

    for (int i = 0; i < 9; i += 3)
        history_lerp_unit(r + i, fa + i, fb + i, 3, t);
    history_lerp_quat(r + 9, fa + 9, fb + 9, t);
    for (int i = 17; i < 20; i++)
        history_lerp_unit(r + i, fa + i, fb + i, 1, t);
    for (int i = 20; i < 26; i += 2)
        history_lerp_unit(r + i, fa + i, fb + i, 2, t);
    history_lerp_quat(r + 26, fa + 26, fb + 26, t);
    r[34] = history_lerp_turn(fa[34], fb[34], t);
    r[35] = history_lerp_turn(fa[35], fb[35], t);
    int la = fa[36] & 15, lb = fb[36] & 15;
    int low = (int)(la + t * (lb - la)) & 15;
    r[36] = (uint8_t)((fa[36] & 0xf0) | low);
    history_lerp_unit(r + 37, fa + 37, fb + 37, 2, t);
    memcpy(out, r, BIKE_FRAME_BYTES);
}

// ---------------------------------------------------------------------------
// Driving remote bikes

int history_replay(int slot, int tick)
{
    if (!history_slot_valid(slot) || !race_slot_bike[slot])
        return 0;
    int T = tick < INT_MIN + HISTORY_REPLAY_DELAY ? INT_MIN : tick - HISTORY_REPLAY_DELAY;
    uint8_t frame[BIKE_FRAME_BYTES];
    history_frame_at_tick(slot, frame, T);
    return bike_unpack_frame(race_slot_bike[slot], frame, 5, 1);
}

int history_extrapolate(int slot, int tick, int newest_tick)
{
    if (!history_slot_valid(slot) || !race_slot_bike[slot])
        return 0;
    long long n = (long long)tick - newest_tick;
    if (n > 0)
        bike_extrapolate(race_slot_bike[slot],
                         n < HISTORY_EXTRAPOLATE_MAX ? (int)n : HISTORY_EXTRAPOLATE_MAX);
    return 1;
}
