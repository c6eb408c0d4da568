// msg.cpp: the ring of user-visible message lines.
//
// The ring holds the last 1000 user-visible lines of at most 127
// characters; msg_ring_next is the line the next message overwrites, so the
// newest line is the one before it.
#include "assets/msg.h"

#include <cstring>

#include "platform/log.h"

char msg_ring[MSG_RING_LINES][MSG_RING_WIDTH];
int msg_ring_next;
int msg_ring_shown;
double msg_ring_expiry;
const double *msg_clock;

void msg_print(const char *text)
{
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\n')
        vren_log("%s", text);
    else
        vren_log("%s\n", text);

    char *line = msg_ring[msg_ring_next];
    size_t keep = n < MSG_RING_WIDTH - 1 ? n : MSG_RING_WIDTH - 1;
    memcpy(line, text, keep);
    line[keep] = 0;
    msg_ring_next = (msg_ring_next + 1) % MSG_RING_LINES;
    if (msg_ring_shown <= 4)
        msg_ring_shown++;
    msg_ring_expiry = (msg_clock ? *msg_clock : 0.0) + 2.0;
}

void msg_ring_clear()
{
    memset(msg_ring, 0, sizeof msg_ring);
}
