// warp.cpp: the endless restarts of --warp.
#include "shell/warp.h"

#include <cstring>

#include "race/race.h"
#include "race/standings.h"
#include "shell/config.h"
#include "world/gate.h"

// Works out the leader's completed laps from the gate count and, once they reach race_finish_lap,
// starts the next race with the lineup moved on one slot.
int warp_leader_laps()
{
    if (standings_count <= 0 || gate_lap_count <= 0)
        return 0;
    int gates = standings[0].gates;
    if (gates < gate_first_lap_count)
        return 0;
    // With a first lap of 5 gates and later laps of 4, 8 gates give 1 lap and 9 give 2.
    return (gates - gate_first_lap_count) / gate_lap_count + 1;
}

int warp_restart_when_done(int *lineup)
{
    if (warp_leader_laps() < race_finish_lap)
        return 0;
    // The rider of gate slot i moves to slot i + 1.
    int rotated[RACE_SLOTS];
    for (int i = 0; i < RACE_SLOTS; i++)
        rotated[(i + 1) % RACE_SLOTS] = lineup[i];
    memcpy(lineup, rotated, sizeof rotated);
    race_start(lineup, 0, config_record.value, (int)(config_minutes.value * 60.0 * 128.0), (int)config_laps.value,
               config_skill.value, nullptr);
    return 1;
}
