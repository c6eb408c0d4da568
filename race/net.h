// net.h: the network client. It contacts one game server, learns its race,
// starts that race locally, streams the local bike's state to the server,
// feeds the other riders' states into the frame history and their bikes,
// keeps the clocks together and carries reliable messages (rider info, gate
// crossings, chat, text commands and file uploads).
//
// One step function, net_step, runs once per simulation tick on the game
// thread and never blocks. The client is online while net_socket is not -1.
#pragma once

#include <cstdint>

#include "platform/udp.h"
#include "race/net_proto.h"

struct file_stream;

enum net_client_state {
    NET_CONTACTING = 0,
    NET_WELCOMED = 3,
    NET_TRACK_KNOWN = 5,
    NET_RECEIVING_RIDERS = 7,
    NET_LOADED = 9,
    NET_RACING = 11,
    NET_RESTARTING = 14,
    NET_DISCONNECTING = 15,
};

enum {
    NET_HELD_WINDOW = 256,       // reliable messages held at most this far ahead
    NET_SEND_QUEUE_MAX = 1024,   // reliable messages waiting to be acknowledged
    NET_UPLOAD_IN_FLIGHT = 4,    // upload chunks queued before the next is read
    NET_RECEIVE_MAX = 256,       // datagrams handled per step
    NET_DELAY_QUEUE = 1024,      // fake lag and loss
    NET_TEXT_MAX = 200,          // wire text shown in a message line
};

// Timeouts in seconds of the client clock.
extern const double net_silence_warning; // 10: "Server not responding"
extern const double net_silence_reset;   // 30: reset as on "disconnected"
extern const double net_leave_timeout;   // 5: leaving gives up

extern char *net_connect_target; // the server text (owned copy), null: the client is idle
extern char *net_password;       // owned copy or null
extern int net_socket;           // -1 = offline
extern udp_addr net_server_addr;
extern int net_state;            // net_client_state
extern int net_client_slot;      // 160 = none
extern uint32_t net_client_id;
extern uint32_t net_race_id;
extern int net_race_length, net_laps, net_gate_drop_tick;
extern uint8_t net_server_track_digest[20];
extern const char *net_track_name; // interned
extern int net_race_slot;          // the gate slot, 160 = watching
extern int net_lineup[NET_SLOTS];
// Per rider slot (interned strings, null = the model's default).
extern const char *net_rider_bike[NET_SLOTS];
extern const char *net_rider_texture[NET_SLOTS];
extern const char *net_bike_texture[NET_SLOTS];
extern const char *net_wheel_texture[NET_SLOTS];
extern const char *net_head_texture[NET_SLOTS];
extern const char *net_rider_name[NET_SLOTS];
extern char net_rider_number[NET_SLOTS][4];
extern int net_rider_tick[NET_SLOTS];  // server tick of the newest state, 0 = none
extern int net_rider_ping[NET_SLOTS];  // ticks
extern int net_last_rider_slot;        // 160 = none
extern int net_server_tick_max, net_server_tick;
extern double net_last_send_time, net_send_interval;
extern int net_reported_gates;
extern int net_rider_info_changed;
extern uint32_t net_server_number; // the server's number datagram, stored only
// Upload.
extern file_stream *net_upload_file;
extern char net_upload_end_text[1024];
extern int net_upload_ready;
extern double net_upload_next_time;
// Test options: lag in seconds (0..1), loss in percent (0..100).
extern double net_fake_lag;
extern int net_fake_loss;

// What the client takes from the shell (the clock, the installed tracks,
// the Record Demo and Arcade Physics settings) comes through the door,
// assets/present.h.

// 1 while the player is choosing a bike or setting it up: the rider info
// waits until the choice is made. The shell sets it before every step.
extern int net_rider_info_held;

// 1 while online (a socket is open).
int net_online();
// 1 when the newest state received for a remote slot is 1 s old or more
// (any slot out of range counts as stale).
int net_rider_stale(int slot);
// Makes a copy of the text the connect target (null: none). The client
// connects in its next step.
void net_set_connect_target(const char *text);
void net_set_password(const char *text);

void net_step();
void net_receive();
// Handles one received datagram (also the fuzz target's entry point).
void net_handle_datagram(const uint8_t *data, int length);

void net_send_client_info();
void net_send_bike_ack();
void net_send_state();
void net_report_gate_crossing();
// The restart request (Multiplayer page); 1 when sent.
int net_send_restart_request();
// Leaves the server now: the leave packet, "Disconnecting\n" (or the send
// error), the socket closed, the client reset. Nothing when offline.
void net_leave();
// The player's Disconnect: past the first state the client leaves in its own
// step (the leave packet until the server confirms, at most 5 s); while
// still contacting, "Disconnected" and the socket closes at once.
void net_disconnect_request();
// Closes the socket and resets every piece of client state.
void net_reset();

int net_build_rider_info(char *buffer, int size);
void net_parse_rider_info(int slot, const uint8_t *text, int length);
void net_server_command(const char *text);
void net_apply_gate_crossings(const uint8_t *payload, int length);

// Queues a reliable message (payload cut to 466 bytes); "Not connected to
// server" when offline. 1 when queued.
int net_send_reliable(int sub_type, const void *payload, int length);
// The chat line's message (sub-type 19).
int net_send_chat(const char *text);
// Starts uploading "@outgoing/" + name: checks the name, opens the file,
// asks the server ("sendfile") and streams it once the server is ready.
// 1 when the file was opened.
int net_send_file(const char *name);
// Reliable messages waiting for acknowledgment, and held out of order.
int net_send_queue_length();
int net_held_count();
