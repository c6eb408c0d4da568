// net_proto.cpp: the wire format of the game server protocol.
//
// Every datagram starts with a one-byte type; numbers are 4-byte unsigned
// little-endian; strings end with the datagram. Client datagrams after the
// contact start with the header H = [type][client slot][client id].
//
//   client -> server                                       bytes
//    0 contact     [password flag][0][build 15]              13
//    3 client info H [proof][28 zero bytes][rider info]      41 + n
//    5 track ack   H [race id]                               13
//    7 rider ack   H [race id][highest rider slot, 160 none] 17
//    9 ready       H [race id]                               13
//   11 state       H [race id][server tick][own tick][frame 39] 60
//   13 restart req H [1]                                     13
//   14 restart ack H [race id]                               13
//   15 leave       H                                          9
//   17 reliable    H [sequence][sub-type (1)][payload <= 466] 14 + n
//   18 ack         H [sequence]                              13
//
//   server -> client (offsets from the type byte)        min bytes
//    1 full                                                   1
//    2 welcome     1 slot, 5 id, 9 version                   13
//    4 track       1 race, 5 duration, 9 laps, 13 drop tick,
//                  17 digest (20), 37.. folder name          37
//    6 rider       1 race, 5 slot, 9.. rider info             9
//    8 you are in  1 race, 5 gate slot, 9.. own rider info    9
//   10 clock       1 race, 5 server tick, 9 echoed tick      13
//   11 states      1 race, 5 server tick, 9 echoed tick, 13 count,
//                  17.. entries of 47: [slot | ping << 16][tick][frame 39]  17
//   13 number      1 a number                                 5
//   14 restart     1 new race id                              5
//   15 disconnected                                           1
//   16 kicked      1.. text                                   1
//   17 reliable    1 sequence, 5 sub-type, 6.. payload        6
//   18 ack         1 sequence                                 5
#include "race/net_proto.h"

#include <cstdio>
#include <cstring>

#include "assets/ripemd160.h"

void net_put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

uint32_t net_get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// ---------------------------------------------------------------------------
// Client datagrams

int net_write_contact(uint8_t out[13], int has_password)
{
    out[0] = NET_CONTACT;
    net_put32(out + 1, has_password ? 1 : 0);
    net_put32(out + 5, 0);
    net_put32(out + 9, NET_CLIENT_BUILD);
    return 13;
}

int net_write_header(uint8_t out[9], int type, uint32_t slot, uint32_t id)
{
    out[0] = (uint8_t)type;
    net_put32(out + 1, slot);
    net_put32(out + 5, id);
    return NET_HEADER_BYTES;
}

int net_write_race(uint8_t out[13], int type, uint32_t slot, uint32_t id, uint32_t race_id)
{
    net_write_header(out, type, slot, id);
    net_put32(out + 9, race_id);
    return 13;
}

int net_write_rider_ack(uint8_t out[17], uint32_t slot, uint32_t id, uint32_t race_id, uint32_t last_rider)
{
    net_write_race(out, NET_RIDER_ACK, slot, id, race_id);
    net_put32(out + 13, last_rider);
    return 17;
}

int net_write_state(uint8_t out[60], uint32_t slot, uint32_t id, uint32_t race_id, uint32_t server_tick,
                    uint32_t own_tick, const uint8_t frame[39])
{
    net_write_race(out, NET_STATE, slot, id, race_id);
    net_put32(out + 13, server_tick);
    net_put32(out + 17, own_tick);
    memcpy(out + 21, frame, 39);
    return NET_STATE_BYTES;
}

int net_write_restart_request(uint8_t out[13], uint32_t slot, uint32_t id)
{
    return net_write_race(out, NET_RESTART_REQUEST, slot, id, 1);
}

int net_write_ack(uint8_t out[13], uint32_t slot, uint32_t id, uint32_t sequence)
{
    return net_write_race(out, NET_ACK, slot, id, sequence);
}

int net_write_client_info(uint8_t *out, int size, uint32_t slot, uint32_t id, uint32_t proof, const char *info)
{
    if (size < 41)
        return 0;
    net_write_header(out, NET_CLIENT_INFO, slot, id);
    net_put32(out + 9, proof);
    memset(out + 13, 0, 28);
    int n = info ? (int)strnlen(info, NET_RIDER_INFO_CLIENT - 1) : 0;
    if (n > size - 41)
        n = size - 41;
    memcpy(out + 41, info, (size_t)n);
    return 41 + n;
}

int net_write_reliable(uint8_t *out, uint32_t slot, uint32_t id, uint32_t sequence, int sub_type,
                       const void *payload, int length)
{
    net_write_header(out, NET_RELIABLE, slot, id);
    net_put32(out + 9, sequence);
    out[13] = (uint8_t)sub_type;
    if (length < 0 || !payload)
        length = 0;
    if (length > NET_RELIABLE_PAYLOAD)
        length = NET_RELIABLE_PAYLOAD;
    memcpy(out + 14, payload, (size_t)length);
    return 14 + length;
}

uint32_t net_password_proof(const char *password, uint32_t client_id)
{
    if (!password || !*password)
        return 0;
    ripemd160_state s;
    ripemd160_init(&s);
    ripemd160_update(&s, password, strlen(password));
    uint8_t id[4];
    net_put32(id, client_id);
    ripemd160_update(&s, id, 4);
    ripemd160_final(&s);
    const uint8_t *d = s.digest;
    return (uint32_t)d[0] << 24 | (uint32_t)d[1] << 16 | (uint32_t)d[2] << 8 | (uint32_t)d[3];
}

// ---------------------------------------------------------------------------
// Server datagrams

int net_server_min_length(int type)
{
    switch (type) {
    case NET_FULL: return 1;
    case NET_WELCOME: return 13;
    case NET_TRACK: return 37;
    case NET_RIDER: return 9;
    case NET_YOU_ARE_IN: return 9;
    case NET_CLOCK: return 13;
    case NET_STATE: return NET_STATES_HEADER_BYTES;
    case NET_RESTART_REQUEST: return 5;
    case NET_RESTART: return 5;
    case NET_LEAVE: return 1;
    case NET_KICKED: return 1;
    case NET_RELIABLE: return 6;
    case NET_ACK: return 5;
    default: return 0;
    }
}

int net_parse_server(const uint8_t *data, int length, net_server_packet *out)
{
    memset(out, 0, sizeof *out);
    if (!data || length < 1 || length > NET_MAX_DATAGRAM)
        return 0;
    int type = data[0];
    int min = net_server_min_length(type);
    if (min == 0 || length < min)
        return 0;
    out->type = type;
    auto rest = [&](int from) {
        out->text = data + from;
        out->text_length = length - from;
    };
    switch (type) {
    case NET_WELCOME:
        out->a = net_get32(data + 1);
        out->b = net_get32(data + 5);
        out->c = net_get32(data + 9);
        break;
    case NET_TRACK:
        out->race_id = net_get32(data + 1);
        out->a = net_get32(data + 5);
        out->b = net_get32(data + 9);
        out->c = net_get32(data + 13);
        out->digest = data + 17;
        rest(37);
        break;
    case NET_RIDER:
    case NET_YOU_ARE_IN:
        out->race_id = net_get32(data + 1);
        out->a = net_get32(data + 5);
        rest(9);
        break;
    case NET_CLOCK:
        out->race_id = net_get32(data + 1);
        out->a = net_get32(data + 5);
        out->b = net_get32(data + 9);
        break;
    case NET_STATE:
        out->race_id = net_get32(data + 1);
        out->a = net_get32(data + 5);
        out->b = net_get32(data + 9);
        out->c = net_get32(data + 13);
        rest(NET_STATES_HEADER_BYTES);
        break;
    case NET_RESTART_REQUEST:
        out->a = net_get32(data + 1);
        break;
    case NET_RESTART:
        out->race_id = net_get32(data + 1);
        break;
    case NET_KICKED:
        rest(1);
        break;
    case NET_RELIABLE:
        out->a = net_get32(data + 1);
        out->sub_type = data[5];
        rest(6);
        break;
    case NET_ACK:
        out->a = net_get32(data + 1);
        break;
    default:
        break;
    }
    return 1;
}

int net_state_entry_at(const net_server_packet *p, int i, net_state_entry *out)
{
    if (p->type != NET_STATE || i < 0 || i >= p->text_length / NET_STATE_ENTRY_BYTES)
        return 0;
    const uint8_t *e = p->text + (size_t)i * NET_STATE_ENTRY_BYTES;
    uint32_t v = net_get32(e);
    out->slot = (int)(v & 0xffff);
    out->ping = (int)(v >> 16);
    out->tick = net_get32(e + 4);
    out->frame = e + 8;
    return 1;
}

// ---------------------------------------------------------------------------
// Rider info

int net_format_rider_info(char *out, int size, const char *bike, const char *rider_texture,
                          const char *bike_texture, const char *wheel_texture, const char *head_texture,
                          const char *number, const char *name)
{
    if (size <= 0)
        return 0;
    auto s = [](const char *t) { return t ? t : ""; };
    int n = snprintf(out, (size_t)size, "%s|%s|%s|%s|%s\n%s\n%s", s(bike), s(rider_texture), s(bike_texture),
                     s(wheel_texture), s(head_texture), s(number), s(name));
    if (n >= 0 && n < size)
        return n;
    n = snprintf(out, (size_t)size, "%s\n%s\n%s", s(bike), s(number), s(name));
    if (n < 0)
        n = 0;
    return n < size ? n : size - 1;
}

void net_clean_text(char *out, int size, const uint8_t *text, int length)
{
    int n = 0;
    for (int i = 0; i < length && n < size - 1; i++) {
        uint8_t c = text[i];
        if (c == 0)
            break;
        if (c < 32 || c == 127)
            continue;
        out[n++] = (char)c;
    }
    if (size > 0)
        out[n] = 0;
}

void net_split_rider_info(const uint8_t *text, int length, net_rider_fields *out)
{
    memset(out, 0, sizeof *out);
    if (!text || length <= 0)
        return;
    // The first two newlines split the lines; the name ends at a third.
    int first = -1, second = -1, third = length;
    for (int i = 0; i < length; i++) {
        if (text[i] != '\n')
            continue;
        if (first < 0)
            first = i;
        else if (second < 0)
            second = i;
        else {
            third = i;
            break;
        }
    }
    int line_end = first < 0 ? length : first;
    // The first line: up to five fields split at '|'.
    int start = 0;
    for (int f = 0; f < 5 && start <= line_end; f++) {
        int end = start;
        while (end < line_end && text[end] != '|')
            end++;
        out->present[f] = 1;
        net_clean_text(out->value[f], NET_INFO_FIELD_MAX, text + start, end - start);
        if (end >= line_end)
            break;
        start = end + 1;
    }
    if (first >= 0) {
        int from = first + 1, to = second < 0 ? length : second;
        int n = to - from < 3 ? to - from : 3;
        out->present[5] = 1;
        net_clean_text(out->value[5], 4, text + from, n);
    }
    if (second >= 0) {
        out->present[6] = 1;
        net_clean_text(out->value[6], NET_INFO_FIELD_MAX, text + second + 1, third - second - 1);
    }
}
