// net_proto.h: the datagrams between the client and a game server, the
// rider info string and the password proof. Pure encoding and decoding: no
// socket, no state. The layouts are written out at the top of net_proto.cpp.
#pragma once

#include <cstdint>

enum {
    NET_DEFAULT_PORT = 19800,
    NET_MAX_DATAGRAM = 1023,       // the most of a datagram the client reads
    NET_PROTOCOL_VERSION = 6,
    NET_CLIENT_BUILD = 15,
    NET_HEADER_BYTES = 9,          // [type][client slot][client id]
    NET_RELIABLE_PAYLOAD = 466,    // most payload bytes of a reliable message
    NET_RELIABLE_MAX = 14 + 466,   // whole reliable datagram
    NET_RIDER_INFO_RELIABLE = 465, // rider info in a reliable message, with terminator
    NET_RIDER_INFO_CLIENT = 982,   // rider info in the client info packet, with terminator
    NET_STATE_BYTES = 60,
    NET_STATE_ENTRY_BYTES = 47,
    NET_STATES_HEADER_BYTES = 17,
    NET_SLOTS = 160,
    NET_NO_SLOT = 160,
};

// Datagram types. Some numbers mean one thing from the client and another
// from the server.
enum {
    NET_CONTACT = 0,         // client
    NET_FULL = 1,            // server
    NET_WELCOME = 2,         // server
    NET_CLIENT_INFO = 3,     // client
    NET_TRACK = 4,           // server
    NET_TRACK_ACK = 5,       // client
    NET_RIDER = 6,           // server
    NET_RIDER_ACK = 7,       // client
    NET_YOU_ARE_IN = 8,      // server
    NET_READY = 9,           // client
    NET_CLOCK = 10,          // server
    NET_STATE = 11,          // client: own state; server: states of the riders
    NET_RESTART_REQUEST = 13, // client; from the server a number that is only stored
    NET_RESTART = 14,        // server: restart; client: restart acknowledgment
    NET_LEAVE = 15,          // client: leave; server: disconnected
    NET_KICKED = 16,         // server
    NET_RELIABLE = 17,       // both
    NET_ACK = 18,            // both
};

// Reliable sub-types.
enum {
    NET_SUB_RIDER_INFO = 3,
    NET_SUB_CHAT = 19,
    NET_SUB_GATES = 21,
    NET_SUB_COMMAND = 24,
};

// Little-endian fields.
void net_put32(uint8_t *p, uint32_t v);
uint32_t net_get32(const uint8_t *p);

// Client datagrams. Each writes into out (room for the size given or for the
// fixed size) and returns the datagram's length.
int net_write_contact(uint8_t out[13], int has_password);
int net_write_header(uint8_t out[9], int type, uint32_t slot, uint32_t id);
// Track acknowledgment, ready, restart acknowledgment: the header and a race id.
int net_write_race(uint8_t out[13], int type, uint32_t slot, uint32_t id, uint32_t race_id);
int net_write_rider_ack(uint8_t out[17], uint32_t slot, uint32_t id, uint32_t race_id, uint32_t last_rider);
int net_write_state(uint8_t out[60], uint32_t slot, uint32_t id, uint32_t race_id, uint32_t server_tick,
                    uint32_t own_tick, const uint8_t frame[39]);
int net_write_restart_request(uint8_t out[13], uint32_t slot, uint32_t id);
int net_write_ack(uint8_t out[13], uint32_t slot, uint32_t id, uint32_t sequence);
// The client info packet; info is cut to fit size (at most 41 + 981 bytes).
int net_write_client_info(uint8_t *out, int size, uint32_t slot, uint32_t id, uint32_t proof, const char *info);
// A reliable message; the payload is cut to 466 bytes. out holds NET_RELIABLE_MAX.
int net_write_reliable(uint8_t *out, uint32_t slot, uint32_t id, uint32_t sequence, int sub_type,
                       const void *payload, int length);

// The password proof: the first four digest bytes of RIPEMD-160 over the
// password and the little-endian client id, as a number whose little-endian
// bytes are d3 d2 d1 d0. 0 without a password (null or empty).
uint32_t net_password_proof(const char *password, uint32_t client_id);

// A server datagram, decoded. net_parse_server fills the fields its type
// uses; 0 when the datagram is shorter than its type's minimum (or a
// gate-crossing message is shorter than its count says), or of a type the
// client does not take from a server.
struct net_server_packet {
    int type;
    uint32_t race_id;
    uint32_t a, b, c, d;          // type-specific numbers (below)
    const uint8_t *text;          // strings and payloads (not terminated)
    int text_length;
    const uint8_t *digest;        // track: 20 bytes
    int sub_type;                 // reliable
};
// welcome: a slot, b id, c version.
// track: race_id, a duration, b laps, c gate-drop tick, digest, text the folder.
// rider: race_id, a slot, text the info.  you are in: race_id, a gate slot, text the info.
// clock: race_id, a server tick, b echoed tick.
// states: race_id, a server tick, b echoed tick, c count, text the entries (from offset 17).
// number (13): a.  restart: race_id = the new race id.  kicked: text.
// reliable: a sequence, sub_type, text the payload.  ack: a sequence.
int net_parse_server(const uint8_t *data, int length, net_server_packet *out);
// The minimum length of a server datagram type; 0 for a type not taken.
int net_server_min_length(int type);

// One entry of a states datagram.
struct net_state_entry {
    int slot;        // low 16 bits
    int ping;        // high 16 bits, ticks
    uint32_t tick;
    const uint8_t *frame; // 39 bytes
};
// Entry i of a states datagram; 0 when it does not lie wholly inside.
int net_state_entry_at(const net_server_packet *p, int i, net_state_entry *out);

// The rider info string "%s|%s|%s|%s|%s\n%s\n%s" (bike, riding gear, bike
// graphics, wheel graphics, helmet, then number, then name), or the short
// form "%s\n%s\n%s" when the long one does not fit size (with terminator).
// Null fields are empty. Returns the length written (cut to fit).
int net_format_rider_info(char *out, int size, const char *bike, const char *rider_texture,
                          const char *bike_texture, const char *wheel_texture, const char *head_texture,
                          const char *number, const char *name);

// The fields of a received rider info string; present[i] says which were
// given. Order: 0 bike, 1 riding gear, 2 bike graphics, 3 wheel graphics,
// 4 helmet, 5 number (at most 3 characters), 6 name.
enum { NET_INFO_FIELDS = 7, NET_INFO_FIELD_MAX = 128 };
struct net_rider_fields {
    int present[NET_INFO_FIELDS];
    char value[NET_INFO_FIELDS][NET_INFO_FIELD_MAX];
};
// Splits length bytes of text (not terminated). Every field is cut to 127
// bytes and has its control characters removed.
void net_split_rider_info(const uint8_t *text, int length, net_rider_fields *out);

// Copies at most size - 1 bytes of wire text into out, terminated, with
// control characters (and bytes after a NUL) dropped.
void net_clean_text(char *out, int size, const uint8_t *text, int length);
