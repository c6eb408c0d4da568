// warp.h: --warp, the endless run of races: each frame runs 100 ticks and,
// when the leader completes the race, the lineup rotates by one gate and a
// new race starts.
#pragma once

// The leader's completed laps by the first standings entry.
int warp_leader_laps();
// After the frame's ticks (not in the title view): restarts the race with
// the lineup rotated by one place once the leader has completed it. 1 when a
// new race was started.
int warp_restart_when_done(int *lineup);
