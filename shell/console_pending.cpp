// console_pending.cpp: stand-in until engine sound is merged.
#include "shell/console_pending.h"

void console_set_pipe(int, float, float, float, int, int) {}
