// msg.h: the ring of user-visible message lines that the HUD and the
// console show.
#pragma once

enum { MSG_RING_LINES = 1000, MSG_RING_WIDTH = 128 };
extern char msg_ring[MSG_RING_LINES][MSG_RING_WIDTH];
extern int msg_ring_next;      // the line the next message overwrites
extern int msg_ring_shown;     // newest lines the HUD shows, 0..5
extern double msg_ring_expiry; // clock time when the oldest shown line goes
// The clock the expiry is measured on (the shell points it at its game
// clock); while null the expiry counts from 0.
extern const double *msg_clock;

// One user-visible line: logged, and stored in the ring (cut to 127 bytes).
void msg_print(const char *text);
void msg_ring_clear();
