// net_fuzz.cpp: the network client's handling of server datagrams.
//
// Input: one byte that picks the client state the datagrams meet
// (contacting, welcomed, track known, receiving riders, loaded, racing),
// then datagrams, each a little-endian 16-bit length followed by that many
// bytes (a short last one is taken as it is). No socket is open, so nothing
// is sent; no track is installed, so a you-are-in packet starts a race that
// finds no track. Every datagram goes through the whole handler: parsing,
// the state machine, reliable ordering, gate crossings, rider info and text
// commands. The client's invariants are checked after each one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/present.h"
#include "race/net.h"
#include "race/race.h"
#include "world/bike.h"

static double net_fuzz_clock()
{
    return 1000.0;
}

static void net_fuzz_check()
{
    if (net_client_slot != NET_NO_SLOT && (net_client_slot < 0 || net_client_slot >= NET_SLOTS))
        abort();
    if (net_race_slot != NET_NO_SLOT && (net_race_slot < 0 || net_race_slot >= NET_SLOTS))
        abort();
    if (net_last_rider_slot != NET_NO_SLOT && (net_last_rider_slot < 0 || net_last_rider_slot >= NET_SLOTS))
        abort();
    if (net_held_count() > NET_HELD_WINDOW || net_server_tick_max < 0)
        abort();
    for (int s = 0; s < NET_SLOTS; s++)
        if (net_rider_tick[s] < 0 || strlen(net_rider_number[s]) > 3)
            abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int ready;
    if (!ready) {
        if (!bike_physics_init())
            abort();
        present.clock = net_fuzz_clock;
        ready = 1;
    }
    net_reset();
    if (size < 1)
        return 0;
    static const int states[6] = {NET_CONTACTING, NET_WELCOMED, NET_TRACK_KNOWN, NET_RECEIVING_RIDERS,
                                  NET_LOADED, NET_RACING};
    int pick = data[0] % 6;
    if (pick > 0) {
        net_client_slot = 3;
        net_client_id = 0x12345678;
        net_race_id = 1;
        net_state = states[pick];
    }
    size_t at = 1;
    while (at < size) {
        size_t n = size - at >= 2 ? (size_t)(data[at] | data[at + 1] << 8) : 0;
        at += 2;
        if (at > size)
            break;
        if (n > size - at)
            n = size - at;
        net_handle_datagram(data + at, (int)n);
        net_fuzz_check();
        at += n;
    }
    net_reset();
    race_free_bikes();
    return 0;
}
