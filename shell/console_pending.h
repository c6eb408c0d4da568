// console_pending.h: what the console calls in modules that are being built
// beside it (network client, demos, engine sound). Replaced by their own
// headers when they are merged.
#pragma once

extern int net_rider_info_changed;
int console_online();
void console_send_chat(const char *text);
void console_start_upload(const char *name);
int console_recording_demo();
int console_set_demo_name(const char *name);
void console_set_pipe(int slot, float length, float spread, float gain, int first, int last);
