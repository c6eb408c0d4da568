// net_stand_in.h: the network client's state as the race and the shell read
// it, set by hand. Online means a real but unconnected UDP socket, so the
// client counts as online and nothing reaches any server; the gate slot is
// held or not; and the newest states of remote riders are fresh, or one of
// them is two seconds old.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include "platform/maths.h"
#include "race/net.h"
#include "race/race.h"

struct net_stand_in {
    void online(int gate_slot)
    {
        if (net_socket == -1)
            net_socket = socket(AF_INET, SOCK_DGRAM, 0);
        net_race_slot = gate_slot ? 0 : NET_NO_SLOT;
        stale_only(-1);
    }
    // Every remote rider fresh but the one in slot (none: -1).
    void stale_only(int slot)
    {
        for (int s = 0; s < NET_SLOTS; s++)
            net_rider_tick[s] = s == slot ? race_tick - (int)(2 / maths_tick_seconds) : race_tick;
    }
    void offline()
    {
        if (net_socket != -1)
            close(net_socket);
        net_socket = -1;
        net_race_slot = NET_NO_SLOT;
        for (int &t : net_rider_tick)
            t = 0;
    }
    ~net_stand_in() { offline(); }
};
