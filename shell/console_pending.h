// console_pending.h: the engine sound's pipe setter, until engine sound is
// merged.
#pragma once

void console_set_pipe(int slot, float length, float spread, float gain, int first, int last);
