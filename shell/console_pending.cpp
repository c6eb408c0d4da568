// console_pending.cpp: stand-ins until the network client, demos and engine
// sound are merged.
#include "shell/console_pending.h"

int net_rider_info_changed;
int console_online() { return 0; }
void console_send_chat(const char *) {}
void console_start_upload(const char *) {}
int console_recording_demo() { return 0; }
int console_set_demo_name(const char *) { return 1; }
void console_set_pipe(int, float, float, float, int, int) {}
