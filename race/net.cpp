// net.cpp: the network client's state machine.
//
// Sections: sending; reset and leaving; rider info from the server; reliable
// input; datagrams from the server; upload; the step; what the standings ask
// the client.
//
// States: contacting (0) -> welcomed (3) -> track known (5) -> receiving
// riders (7) -> loaded (9) -> racing (11); a restart (14) goes back to the
// track packet; disconnecting (15) repeats the leave packet until the server
// confirms. Outside the racing state the periodic packet of the state goes
// out once a second; while racing, every tick (the state packet itself every
// fourth tick).
//
// Everything from the wire is checked before use: every datagram against
// the minimum length of its type, slots against 0..159, ticks and counts
// against sane ranges, texture names against the local choice lists, text
// for length and control characters. The socket is connected to the server,
// so nobody else's datagrams arrive. No state waits forever: a silent
// server is reported after 10 s and given up after 30 s, and leaving gives
// up after 5 s.
#include "race/net.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "assets/file.h"
#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/present.h"
#include "assets/str.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "race/history.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"
#include "world/bike.h"
#include "world/bike_frame.h"
#include "world/bike_info.h"
#include "world/setup.h"
#include "world/terrain.h"
#include "world/track.h"

// Drives a connection to a game server from net_step, which opens the socket, drains arriving
// datagrams, advances an upload, resends the oldest unconfirmed message and sends the packet of
// the current state. Arrivals pass through net_handle_datagram to a handler that checks the state
// and race id before changing anything, and a state change usually rewinds net_last_send_time so
// the answer leaves at once. Plain packets may be lost and are repeated or superseded, while chat,
// gate reports and commands wait in an ordered queue until acknowledged. net_reset can run inside
// a handler, so loops and callers test net_socket again afterwards.
const double net_silence_warning = 10;
const double net_silence_reset = 30;
const double net_leave_timeout = 5;

char *net_connect_target;
char *net_password;
int net_socket = -1;
udp_addr net_server_addr;
int net_state = NET_CONTACTING;
int net_client_slot = NET_NO_SLOT;
uint32_t net_client_id;
uint32_t net_race_id;
int net_race_length, net_laps, net_gate_drop_tick;
uint8_t net_server_track_digest[20];
const char *net_track_name;
int net_race_slot = NET_NO_SLOT;
int net_lineup[NET_SLOTS];
const char *net_rider_bike[NET_SLOTS];
const char *net_rider_texture[NET_SLOTS];
const char *net_bike_texture[NET_SLOTS];
const char *net_wheel_texture[NET_SLOTS];
const char *net_head_texture[NET_SLOTS];
const char *net_rider_name[NET_SLOTS];
char net_rider_number[NET_SLOTS][4];
int net_rider_tick[NET_SLOTS];
int net_rider_ping[NET_SLOTS];
int net_last_rider_slot = NET_NO_SLOT;
int net_server_tick_max, net_server_tick;
double net_last_send_time, net_send_interval = 1.0;
int net_reported_gates;
int net_rider_info_changed;
uint32_t net_server_number;
file_stream *net_upload_file;
char net_upload_end_text[1024];
int net_upload_ready;
double net_upload_next_time;
double net_fake_lag;
int net_fake_loss;

// While nonzero, a changed rider info is not sent; net_rider_info_changed stays set, so it goes
// out once the hold ends.
int net_rider_info_held;

// Sane limits for values from the wire.
enum {
    // This is 11,059,200, far below INT_MAX, so a uint32_t that passes the check converts to int
    // unchanged.
    NET_TICKS_MAX = 128 * 3600 * 24,   // a day of ticks: race length, clock
    NET_LAPS_MAX = 10000,
    NET_STATE_AHEAD_MAX = 128 * 10,    // a state's tick beyond the packet's server tick
};

namespace {

// Holds the finished datagram, so each resend is identical and carries the same sequence number.
struct net_send_node {
    double next_send_time;
    uint32_t sequence;
    std::vector<uint8_t> packet;
};

// A message that arrived ahead of its turn. It owns a copy of the payload because the datagram's
// buffer is gone by the time it is delivered.
struct net_held_node {
    uint32_t sequence;
    int sub_type;
    std::vector<uint8_t> payload;
};

struct net_delayed {
    double stamp;
    std::vector<uint8_t> bytes;
};

} // namespace

// Only the front is ever sent, and it stays until its ack arrives. That keeps the messages in
// order.
static std::deque<net_send_node> net_send_queue;
static uint32_t net_send_seq;
static uint32_t net_recv_seq;
static std::deque<net_held_node> net_recv_held; // sorted by sequence
static std::deque<net_delayed> net_delay_queue;
static udp_resolver *net_resolver;
static double net_last_receive_time;  // clock of the newest datagram (or of the connect)
static int net_silence_warned;
static double net_leave_start = -1;   // clock when disconnecting began, -1 not leaving
static double net_warning_time = -1e9; // rate limit of the per-datagram warnings
// Must never become 0: the shifts and xors in net_loss_roll would then give 0 forever.
static uint64_t net_loss_state = 0x9e3779b97f4a7c15ull;
// A last send time that makes the next step send at once, whatever the
// clock reads (it starts at 0 with the program).
static const double net_send_now = -1e9;

// Seconds from the host program's clock when there is one, otherwise from a monotonic clock. The
// two start from different origins, so compare only times taken from here.
static double net_clock()
{
    if (present.clock)
        return present.clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static void net_say(const char *text)
{
    msg_print(text);
}

// A warning a hostile server could repeat for every datagram: at most one a
// second reaches the message lines.
static void net_warn(const char *text)
{
    double now = net_clock();
    // The limit is shared by all warnings, so a different text within the same second is dropped
    // too.
    if (now - net_warning_time < 1.0)
        return;
    net_warning_time = now;
    net_say(text);
}

int net_online()
{
    return net_socket != -1;
}

// Text longer than UDP_MAX_TEXT is cut silently. The caller owns the copy and releases it with
// free.
static char *net_copy(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strnlen(text, UDP_MAX_TEXT);
    char *c = (char *)mem_xmalloc(n + 1);
    memcpy(c, text, n);
    c[n] = 0;
    return c;
}

// Setting a target is what wakes net_step; null puts it back to idle. The text must not point into
// the old target, which is freed before the copy is made.
void net_set_connect_target(const char *text)
{
    free(net_connect_target);
    net_connect_target = net_copy(text);
}

// An empty password is stored as null, because net_send_contact tells the server whether there is
// one by testing the pointer.
void net_set_password(const char *text)
{
    free(net_password);
    net_password = text && *text ? net_copy(text) : nullptr;
}

// ---------------------------------------------------------------------------
// Sending

static int net_send_raw(const uint8_t *data, int length)
{
    if (net_socket == -1)
        return 0;
    // A failed send is not queued here. Recovery comes from the periodic packet of the state or
    // from the resend of the reliable queue.
    if (udp_sendto(net_socket, data, length, &net_server_addr) < 0) {
        if (net_error_text) {
            char line[160];
            snprintf(line, sizeof line, "sendto error (%.100s)", net_error_text);
            net_warn(line);
        }
        return 0;
    }
    return 1;
}

static void net_send_contact()
{
    uint8_t p[13];
    net_send_raw(p, net_write_contact(p, net_password != nullptr));
}

static void net_send_race_packet(int type)
{
    uint8_t p[13];
    net_send_raw(p, net_write_race(p, type, (uint32_t)net_client_slot, net_client_id, net_race_id));
}

static void net_send_leave_packet()
{
    uint8_t p[9];
    net_send_raw(p, net_write_header(p, NET_LEAVE, (uint32_t)net_client_slot, net_client_id));
}

// Only queues the message: net_step sends it when it reaches the front and repeats it every half
// second until acknowledged. A result of 1 therefore means accepted, not delivered.
int net_send_reliable(int sub_type, const void *payload, int length)
{
    if (net_socket == -1) {
        net_say("Not connected to server");
        return 0;
    }
    // Refused before a sequence number is taken, so the numbering the server sees has no gap.
    if ((int)net_send_queue.size() >= NET_SEND_QUEUE_MAX) {
        net_warn("Too many messages waiting for the server");
        return 0;
    }
    net_send_node node;
    // Zero makes the message due as soon as it reaches the front.
    node.next_send_time = 0;
    node.sequence = net_send_seq++;
    // Sized for the largest packet while writing, then cut to the length that net_write_reliable
    // returned.
    node.packet.resize(NET_RELIABLE_MAX);
    int n = net_write_reliable(node.packet.data(), (uint32_t)net_client_slot, net_client_id, node.sequence,
                               sub_type, payload, length);
    node.packet.resize((size_t)n);
    net_send_queue.push_back(std::move(node));
    return 1;
}

int net_send_chat(const char *text)
{
    char clean[NET_RELIABLE_PAYLOAD + 1];
    net_clean_text(clean, sizeof clean, (const uint8_t *)(text ? text : ""), text ? (int)strlen(text) : 0);
    return net_send_reliable(NET_SUB_CHAT, clean, (int)strlen(clean));
}

static int net_send_command(const char *text, int length)
{
    return net_send_reliable(NET_SUB_COMMAND, text, length);
}

int net_send_queue_length()
{
    return (int)net_send_queue.size();
}

int net_held_count()
{
    return (int)net_recv_held.size();
}

// The rider info of the setup: bike, outfit data names (empty for the
// default), number and name.
int net_build_rider_info(char *buffer, int size)
{
    int models = (int)(sizeof setup_bike_names / sizeof setup_bike_names[0]);
    // An index outside the table falls back to entry 1, the same default net_parse_rider_info uses
    // for a rider without a known bike.
    const char *bike = setup_bike.value >= 0 && setup_bike.value < models ? setup_bike_names[setup_bike.value]
                                                                          : setup_bike_names[1];
    return net_format_rider_info(buffer, size, bike, setup_outfit_texture_name(&setup_rider_texture),
                                 setup_outfit_texture_name(&setup_bike_texture),
                                 setup_outfit_texture_name(&setup_wheel_texture),
                                 setup_outfit_texture_name(&setup_head_texture),
                                 setup_number.buffer ? setup_number.buffer : "",
                                 setup_name.buffer ? setup_name.buffer : "");
}

// The proof is built from the password and the client id, and that id comes with the welcome, so
// this packet makes sense only once the server has answered.
void net_send_client_info()
{
    char info[NET_RIDER_INFO_CLIENT];
    net_build_rider_info(info, sizeof info);
    uint8_t p[41 + NET_RIDER_INFO_CLIENT];
    int n = net_write_client_info(p, sizeof p, (uint32_t)net_client_slot, net_client_id,
                                  net_password_proof(net_password, net_client_id), info);
    net_send_raw(p, n);
}

// Names the highest rider slot taken so far, not each rider. It works because net_take_rider
// accepts slots in rising order only.
void net_send_bike_ack()
{
    uint8_t p[17];
    net_send_raw(p, net_write_rider_ack(p, (uint32_t)net_client_slot, net_client_id, net_race_id,
                                        (uint32_t)net_last_rider_slot));
}

static bike *net_own_bike()
{
    if (net_client_slot < 0 || net_client_slot >= NET_SLOTS)
        return nullptr;
    return race_slot_bike[net_client_slot];
}

void net_send_state()
{
    bike *b = net_own_bike();
    // Sends on ticks divisible by 4, which at 128 ticks a second is 32 packets a second. A
    // watching client has no race slot and sends nothing.
    if (net_race_slot == NET_NO_SLOT || !b || (race_tick & 3) != 0)
        return;
    uint8_t frame[BIKE_FRAME_BYTES];
    bike_pack_frame(b, frame);
    uint8_t p[NET_STATE_BYTES];
    net_send_raw(p, net_write_state(p, (uint32_t)net_client_slot, net_client_id, net_race_id,
                                    (uint32_t)net_server_tick_max, (uint32_t)race_tick, frame));
}

// Runs every racing step but queues a message only when the gate count differs from the last one
// reported. The test is for inequality, so a count that went down is reported as well.
void net_report_gate_crossing()
{
    if (net_socket == -1) {
        net_say("Not connected to server");
        return;
    }
    bike *b = net_own_bike();
    if (net_race_slot == NET_NO_SLOT || !b)
        return;
    int n = race_gate_count(b);
    if (n == net_reported_gates)
        return;
    net_reported_gates = n;
    uint8_t payload[12];
    net_put32(payload, net_race_id);
    // Example: a count of 5 reports gate 4 and its tick. A count of 0 reports -1 for both, sent as
    // 0xffffffff.
    net_put32(payload + 4, (uint32_t)(n - 1));
    net_put32(payload + 8, (uint32_t)(n >= 1 ? race_gate_tick(b, n - 1) : -1));
    net_send_reliable(NET_SUB_GATES, payload, 12);
}

// Goes out once as a plain packet, so 1 means it was handed to the socket, not that the server got
// it.
int net_send_restart_request()
{
    if (net_socket == -1 || net_state != NET_RACING)
        return 0;
    uint8_t p[13];
    if (!net_send_raw(p, net_write_restart_request(p, (uint32_t)net_client_slot, net_client_id)))
        return 0;
    net_say("Requesting restart");
    return 1;
}

// ---------------------------------------------------------------------------
// Reset and leaving

static void net_close_upload()
{
    // Leaves net_upload_end_text alone; the callers that abandon a transfer clear it or overwrite
    // it.
    if (net_upload_file)
        file_close(net_upload_file);
    net_upload_file = nullptr;
    net_upload_ready = 0;
}

// Brings the client back to idle: without a target net_step does nothing until
// net_set_connect_target is called again. The password is kept for the next connection. Because
// the queues are cleared here, code that calls a handler must not hold references into them.
void net_reset()
{
    if (net_socket != -1)
        udp_close(net_socket);
    net_socket = -1;
    udp_resolver_free(net_resolver);
    net_resolver = nullptr;
    free(net_connect_target);
    net_connect_target = nullptr;
    net_state = NET_CONTACTING;
    net_client_slot = NET_NO_SLOT;
    net_race_slot = NET_NO_SLOT;
    net_client_id = 0;
    net_race_id = 0;
    net_send_seq = net_recv_seq = 0;
    net_server_tick = net_server_tick_max = 0;
    net_race_length = net_laps = net_gate_drop_tick = 0;
    net_reported_gates = 0;
    net_last_send_time = 0;
    net_no_arcade = 0;
    net_rider_info_changed = 0;
    net_last_rider_slot = NET_NO_SLOT;
    memset(net_rider_tick, 0, sizeof net_rider_tick);
    memset(net_rider_ping, 0, sizeof net_rider_ping);
    // net_server_command can change these two and net_no_arcade, so one server's rules must not
    // outlive its connection.
    race_off_course_scale = 1.5f;
    race_off_course_bias = 10;
    net_send_queue.clear();
    net_recv_held.clear();
    net_delay_queue.clear();
    net_close_upload();
    net_leave_start = -1;
    net_silence_warned = 0;
    history_reset();
}

// Leaves at once with a single packet and no wait for an answer. net_disconnect_request is the
// gentler way, repeating the packet until the server confirms or the time runs out.
void net_leave()
{
    if (net_socket == -1)
        return;
    uint8_t p[9];
    net_write_header(p, NET_LEAVE, (uint32_t)net_client_slot, net_client_id);
    if (udp_sendto(net_socket, p, 9, &net_server_addr) < 0) {
        if (net_error_text) {
            char line[160];
            snprintf(line, sizeof line, "sendto error (%.100s)", net_error_text);
            net_say(line);
        }
    } else {
        net_say("Disconnecting");
    }
    net_reset();
}

static void net_begin_leaving()
{
    net_state = NET_DISCONNECTING;
    net_last_send_time = net_send_now;
    // Set only on the first call, so being kicked or asking again while already leaving does not
    // extend the 5 seconds.
    if (net_leave_start < 0)
        net_leave_start = net_clock();
}

void net_disconnect_request()
{
    // Before the welcome there is no slot or id to give back, so the client resets directly.
    if (net_state != NET_CONTACTING && net_socket != -1) {
        net_begin_leaving();
        return;
    }
    net_say("Disconnected");
    net_reset();
}

// ---------------------------------------------------------------------------
// Rider info from the server

// A bike model of the local table, or null (the default model).
static const char *net_known_bike(const char *name)
{
    if (!name[0])
        return nullptr;
    const char *model = race_bike_alias(name);
    // Returns the table's own pointer and not the received text, so the result can be kept for the
    // slot after the packet is gone.
    for (const char *known : setup_bike_names)
        if (strcmp(known, model) == 0)
            return known;
    return nullptr;
}

// Changes only the fields present in the text; an absent one keeps its earlier value, which allows
// partial updates. An unknown bike is stored as null and then treated as the default.
void net_parse_rider_info(int slot, const uint8_t *text, int length)
{
    if (slot < 0 || slot >= NET_SLOTS)
        return;
    net_rider_fields f;
    net_split_rider_info(text, length, &f);
    if (f.present[0])
        net_rider_bike[slot] = net_known_bike(f.value[0]);
    // Worked out after the bike field, because the texture choices depend on the model this rider
    // now has.
    const char *model = net_rider_bike[slot] ? net_rider_bike[slot] : setup_bike_names[1];
    // A texture from the network is only ever one of our own choices.
    const char **textures[4] = {&net_rider_texture[slot], &net_bike_texture[slot], &net_wheel_texture[slot],
                                &net_head_texture[slot]};
    const int lists[4] = {SETUP_OUTFIT_RIDER, SETUP_OUTFIT_BIKE, SETUP_OUTFIT_WHEELS, SETUP_OUTFIT_HEAD};
    for (int i = 0; i < 4; i++)
        if (f.present[1 + i])
            *textures[i] = setup_outfit_known(lists[i], f.value[1 + i], model);
    if (f.present[5])
        memcpy(net_rider_number[slot], f.value[5], 4);
    // f lives only for this call, so the name needs storage that outlasts it.
    if (f.present[6])
        net_rider_name[slot] = str_intern(f.value[6]);
}

static void net_clear_riders()
{
    // Runs for each accepted track packet, so slots the server does not list stay empty. A rider
    // tick of 0 means that no state has arrived yet, which net_take_clock tests for.
    for (int s = 0; s < NET_SLOTS; s++) {
        net_rider_bike[s] = net_rider_texture[s] = net_bike_texture[s] = nullptr;
        net_wheel_texture[s] = net_head_texture[s] = net_rider_name[s] = nullptr;
        net_rider_number[s][0] = 0;
        net_lineup[s] = LINEUP_EMPTY;
        net_rider_tick[s] = 0;
        net_rider_ping[s] = 0;
    }
}

// ---------------------------------------------------------------------------
// Reliable input

static void net_deliver(int sub_type, const uint8_t *payload, int length)
{
    // Called strictly in sequence order. An unknown sub type is ignored but still uses up its
    // number, so later messages are not blocked.
    switch (sub_type) {
    case NET_SUB_CHAT: {
        char line[NET_TEXT_MAX];
        net_clean_text(line, sizeof line, payload, length);
        net_say(line);
        break;
    }
    case NET_SUB_GATES:
        net_apply_gate_crossings(payload, length);
        break;
    case NET_SUB_COMMAND: {
        char text[NET_RELIABLE_PAYLOAD + 1];
        net_clean_text(text, sizeof text, payload, length);
        net_server_command(text);
        break;
    }
    default:
        break;
    }
}

static void net_receive_reliable(const net_server_packet *p)
{
    uint8_t ack[13];
    // The ack goes out before the repeat test, because a repeat can mean that the earlier ack was
    // lost.
    net_send_raw(ack, net_write_ack(ack, (uint32_t)net_client_slot, net_client_id, p->a));
    uint32_t seq = p->a;
    // The signed difference survives wrapping: with 0xffffffff expected, sequence 1 gives 2 and
    // counts as ahead, not as an old message.
    int32_t ahead = (int32_t)(seq - net_recv_seq);
    if (ahead < 0)
        return; // a repeat
    if (ahead > 0) {
        if (ahead > NET_HELD_WINDOW)
            return;
        auto at = net_recv_held.begin();
        // Finds the place by the same wrapping difference, which keeps the list sorted across the
        // jump from 0xffffffff to 0.
        while (at != net_recv_held.end() && (int32_t)(at->sequence - seq) < 0)
            ++at;
        if (at != net_recv_held.end() && at->sequence == seq)
            return; // already held
        net_held_node node{seq, p->sub_type, std::vector<uint8_t>(p->text, p->text + p->text_length)};
        net_recv_held.insert(at, std::move(node));
        return;
    }
    net_deliver(p->sub_type, p->text, p->text_length);
    net_recv_seq++;
    // Example: 5 is expected and 6, 7 and 9 are held. When 5 arrives, 5, 6 and 7 are delivered and
    // 9 stays while net_recv_seq is 8.
    while (!net_recv_held.empty() && net_socket != -1) {
        net_held_node &h = net_recv_held.front();
        int32_t d = (int32_t)(h.sequence - net_recv_seq);
        if (d > 0)
            break;
        if (d == 0) {
            // Moved out and removed before delivery, so that h is not used after the list changes.
            net_held_node node = std::move(h);
            net_recv_held.pop_front();
            net_deliver(node.sub_type, node.payload.data(), (int)node.payload.size());
            net_recv_seq++;
        } else {
            net_recv_held.pop_front();
        }
    }
}

// The payload is the race id, a count, then 12 bytes per crossing: slot, gate and tick.
void net_apply_gate_crossings(const uint8_t *payload, int length)
{
    if (length < 8)
        return;
    // Drops a message that still belongs to the race before a restart.
    if (net_get32(payload) != net_race_id)
        return;
    uint32_t count = net_get32(payload + 4);
    // Dividing the length avoids multiplying an arbitrary count by 12, which could wrap. A length
    // of 32 has room for (32 - 8) / 12 = 2 entries.
    if (count > (uint32_t)((length - 8) / 12)) {
        net_warn("Gate crossing message too small");
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *e = payload + 8 + 12 * i;
        uint32_t slot = net_get32(e);
        uint32_t gate = net_get32(e + 4);
        int32_t tick = (int32_t)net_get32(e + 8);
        // The own slot is skipped because this client records its own crossings. A bad entry does
        // not stop the ones after it.
        if (slot >= NET_SLOTS || (int)slot == net_client_slot || gate > 65535 || tick < -1)
            continue;
        bike *b = race_slot_bike[slot];
        if (!b)
            continue;
        race_gate_record(b, (int)gate, tick);
        race_gate_reset(b, (int)gate + 1);
    }
    standings_update();
}

void net_server_command(const char *text)
{
    if (strcmp(text, "no_arcade") == 0) {
        net_no_arcade = 1;
        // The message appears only if the player had arcade physics on, but the flag and the local
        // bikes are changed either way.
        if (present.arcade_setting && present.arcade_setting())
            net_say("Arcade physics disabled");
        for (int s = 0; s < NET_SLOTS; s++)
            if (race_slot_bike[s] && race_slot_controller[s] == CONTROLLER_LOCAL)
                bike_set_arcade(race_slot_bike[s], 0);
        return;
    }
    float v;
    char tail;
    // The extra %c has to fail: "off_course_bias 3.5" converts one value and is taken, while
    // "off_course_bias 3.5x" converts two and is ignored.
    if (sscanf(text, "off_course_bias %f%c", &v, &tail) == 1) {
        if (std::isfinite(v))
            race_off_course_bias = v;
        return;
    }
    if (sscanf(text, "off_course_scale %f%c", &v, &tail) == 1) {
        if (std::isfinite(v))
            race_off_course_scale = v;
        return;
    }
    if (strcmp(text, "sendready") == 0) {
        net_upload_ready = 1;
        return;
    }
    const char *t = text;
    while (*t == ' ' || *t == '\t')
        t++;
    // The character after the word must be the end or a blank, so a longer word with the same
    // beginning does not match; whatever follows the blank is ignored.
    if (strncmp(t, "senddenied", 10) == 0 && (t[10] == 0 || t[10] == ' ' || t[10] == '\t')) {
        net_say("Send file denied");
        net_close_upload();
        net_upload_end_text[0] = 0;
    }
}

// ---------------------------------------------------------------------------
// Datagrams from the server

static int net_has_slot()
{
    return net_client_slot >= 0 && net_client_slot < NET_SLOTS;
}

static void net_announce_race()
{
    // Rounds to the nearest minute: 38,400 ticks at 128 a second are 300 s, shown as 5 minutes.
    int minutes = (int)floor(net_race_length * maths_tick_seconds / 60 + 0.5);
    char line[64];
    if (net_race_length && net_laps)
        snprintf(line, sizeof line, "%d minutes + %d laps", minutes, net_laps);
    else if (net_race_length)
        snprintf(line, sizeof line, "%d minutes", minutes);
    else
        snprintf(line, sizeof line, "%d laps", net_laps);
    net_say(line);
}

static void net_take_track(const net_server_packet *p)
{
    if (!net_has_slot() || (net_state != NET_WELCOMED && net_state != NET_RESTARTING))
        return;
    // An id of 0 means no race is known yet. After a restart the id is already the new one, so a
    // late track packet of the old race is dropped.
    if (net_race_id != 0 && net_race_id != p->race_id)
        return;
    // Checked before anything is stored, so a rejected packet leaves the race settings as they
    // were.
    if (p->a > NET_TICKS_MAX || p->b > NET_LAPS_MAX || p->c > NET_TICKS_MAX) {
        net_warn("Bad track packet");
        return;
    }
    char name[NET_TEXT_MAX];
    net_clean_text(name, sizeof name, p->text, p->text_length);
    net_race_id = p->race_id;
    net_race_length = (int)p->a;
    net_laps = (int)p->b;
    net_gate_drop_tick = (int)p->c;
    memcpy(net_server_track_digest, p->digest, 20);
    // Keeps the pointer returned by the hook, not the local name buffer. Without the hook each
    // track counts as not installed and the client leaves.
    const char *found = present.track_installed ? present.track_installed(name) : nullptr;
    if (!found) {
        char line[200];
        snprintf(line, sizeof line, "Can't find track '%.150s'", name);
        net_say(line);
        net_begin_leaving();
        return;
    }
    net_track_name = found;
    net_state = NET_TRACK_KNOWN;
    net_last_send_time = net_send_now;
    // Ticks from the previous race have to go: net_take_clock accepts only newer ones, so old
    // values would block the riders and the clock of the new race.
    net_clear_riders();
    net_server_tick = net_server_tick_max = 0;
    net_race_slot = NET_NO_SLOT;
    net_last_rider_slot = NET_NO_SLOT;
    net_reported_gates = 0;
    history_reset();
}

static int net_riders_state_ok(const net_server_packet *p)
{
    return net_has_slot() && (net_state == NET_TRACK_KNOWN || net_state == NET_RECEIVING_RIDERS) &&
           p->race_id == net_race_id;
}

static void net_take_rider(const net_server_packet *p)
{
    if (!net_riders_state_ok(p) || p->a >= NET_SLOTS)
        return;
    int slot = (int)p->a;
    // Drops repeats and late packets: after slot 7 only 8 and above are taken. The acknowledgment
    // then names the slot reached.
    if (net_last_rider_slot != NET_NO_SLOT && slot <= net_last_rider_slot)
        return;
    net_parse_rider_info(slot, p->text, p->text_length);
    net_last_rider_slot = slot;
    net_lineup[slot] = LINEUP_REMOTE;
    net_state = NET_RECEIVING_RIDERS;
    net_last_send_time = net_send_now;
}

static void net_take_you_are_in(const net_server_packet *p)
{
    if (!net_riders_state_ok(p))
        return;
    net_lineup[net_client_slot] = LINEUP_HUMAN;
    net_parse_rider_info(net_client_slot, p->text, p->text_length);
    // A gate slot out of range: the client watches.
    net_race_slot = p->a < NET_SLOTS ? (int)p->a : NET_NO_SLOT;
    int record = present.record_demo_setting ? present.record_demo_setting() : 0;
    // Comes before NET_LOADED because from that state on net_take_clock looks up bikes and
    // controllers by slot.
    race_start(net_lineup, 0, record, net_race_length, net_laps, 0, nullptr);
    net_state = NET_LOADED;
    net_last_send_time = net_send_now;
    // A digest mismatch overrides the NET_LOADED state just set and starts leaving, so no ready
    // packet goes out.
    if (!track_dir || memcmp(track_digest, net_server_track_digest, 20) != 0) {
        char line[200];
        snprintf(line, sizeof line, "Client track modified - does not match server's track (%.100s)",
                 net_track_name ? net_track_name : "");
        net_say(line);
        net_begin_leaving();
    }
}

static void net_take_clock(const net_server_packet *p)
{
    if (!net_has_slot() || (net_state != NET_LOADED && net_state != NET_RACING) || p->race_id != net_race_id)
        return;
    uint32_t server_tick = p->a;
    if (server_tick > (uint32_t)NET_TICKS_MAX) {
        net_warn("Bad server tick");
        return;
    }
    if (p->type == NET_STATE) {
        uint32_t count = p->c;
        int whole = p->text_length / NET_STATE_ENTRY_BYTES;
        // Handles the smaller of the announced count and the entries that fit: with 10 announced
        // and room for 7, seven are applied and the warning follows.
        uint32_t handled = count < (uint32_t)whole ? count : (uint32_t)whole;
        for (uint32_t i = 0; i < handled; i++) {
            net_state_entry e;
            net_state_entry_at(p, (int)i, &e);
            // Only bikes driven by received frames are touched, so the server's copy of the own
            // bike cannot overwrite the local one.
            if (e.slot >= NET_SLOTS || race_slot_controller[e.slot] != CONTROLLER_FRAMES)
                continue;
            bike *b = race_slot_bike[e.slot];
            // A tick far ahead of the server's own would freeze the rider.
            if (!b || e.tick > server_tick + NET_STATE_AHEAD_MAX || e.tick > (uint32_t)NET_TICKS_MAX)
                continue;
            int tick = (int)e.tick;
            // Datagrams can be repeated or arrive out of order, so a state no newer than the last
            // one is skipped.
            if (tick <= net_rider_tick[e.slot])
                continue;
            // Must run before net_rider_tick is updated, since it needs the gap: from 400 to 404
            // it passes 4, and 0 for a rider's first state. A watching client skips this but still
            // fills the history below.
            if (net_race_slot != NET_NO_SLOT)
                bike_unpack_frame(b, e.frame, 5, net_rider_tick[e.slot] > 0 ? tick - net_rider_tick[e.slot] : 0);
            net_rider_ping[e.slot] = e.ping;
            net_rider_tick[e.slot] = tick;
            history_append(e.slot, tick, e.frame);
        }
        if (count > handled)
            net_warn("State packet too small");
    }
    // The own ping is counted in ticks: with race_tick 1000 and a value of 990 it is 10. Zero
    // means there is nothing to compare.
    if (p->b != 0 && p->b <= (uint32_t)NET_TICKS_MAX)
        net_rider_ping[net_client_slot] = race_tick - (int)p->b;
    // The first nonzero server tick sets the local race clock; later packets do not move race_tick
    // here.
    if (net_server_tick_max == 0 && server_tick > 0)
        race_tick = (int)server_tick;
    // A late packet cannot turn the clock back. net_step also advances net_server_tick by itself,
    // and each new maximum puts that estimate back on the server's value.
    if ((int)server_tick > net_server_tick_max) {
        net_server_tick_max = (int)server_tick;
        net_server_tick = (int)server_tick;
    }
    // The first accepted clock or state packet starts the racing state, which also ends the
    // repeated ready packets.
    if (net_state == NET_LOADED) {
        net_announce_race();
        net_state = NET_RACING;
    }
}

void net_handle_datagram(const uint8_t *data, int length)
{
    net_server_packet p;
    if (!net_parse_server(data, length, &p))
        return;
    // Set only after parsing succeeded, so malformed datagrams do not hide a silent server.
    net_last_receive_time = net_clock();
    net_silence_warned = 0;
    switch (p.type) {
    case NET_FULL:
        net_say("Server is full");
        break;
    case NET_WELCOME:
        // Accepted only while contacting: a second welcome, answering a repeated contact packet,
        // must not disturb a connection already under way.
        if (net_state != NET_CONTACTING)
            break;
        if (p.a >= NET_SLOTS) {
            net_warn("Bad welcome packet");
            break;
        }
        net_client_slot = (int)p.a;
        net_client_id = p.b;
        // Slot and id are stored before this test because the leave packet after a version
        // mismatch carries both.
        if (p.c == NET_PROTOCOL_VERSION) {
            net_state = NET_WELCOMED;
            net_last_send_time = net_send_now;
        } else {
            net_say("Server version does not match client version");
            net_begin_leaving();
        }
        break;
    case NET_TRACK:
        net_take_track(&p);
        break;
    case NET_RIDER:
        net_take_rider(&p);
        break;
    case NET_YOU_ARE_IN:
        net_take_you_are_in(&p);
        break;
    case NET_CLOCK:
    case NET_STATE:
        net_take_clock(&p);
        break;
    case NET_RESTART_REQUEST:
        if (net_has_slot() && (net_state == NET_LOADED || net_state == NET_RACING))
            net_server_number = p.a;
        break;
    case NET_RESTART:
        // The id must be strictly greater, so repeated or old restart packets do nothing. Storing
        // it here makes net_take_track wait for the track packet of the new race.
        if (net_has_slot() && (net_state == NET_LOADED || net_state == NET_RACING) && p.race_id > net_race_id) {
            net_race_id = p.race_id;
            net_state = NET_RESTARTING;
            net_last_send_time = net_send_now;
        }
        break;
    case NET_LEAVE:
        net_say("Disconnected");
        net_reset();
        break;
    case NET_KICKED: {
        char line[NET_TEXT_MAX];
        net_clean_text(line, sizeof line, p.text, p.text_length);
        net_say(line);
        net_begin_leaving();
        break;
    }
    case NET_RELIABLE:
        if (net_has_slot())
            net_receive_reliable(&p);
        break;
    case NET_ACK:
        // Only the front can match, as nothing behind it has been sent. A repeated ack for a
        // message already removed is ignored.
        if (!net_send_queue.empty() && net_send_queue.front().sequence == p.a)
            net_send_queue.pop_front();
        break;
    default:
        break;
    }
}

// The program's own generator for --fake-loss: 0..99.
static int net_loss_roll()
{
    net_loss_state ^= net_loss_state << 13;
    net_loss_state ^= net_loss_state >> 7;
    net_loss_state ^= net_loss_state << 17;
    return (int)(net_loss_state % 100);
}

void net_receive()
{
    uint8_t buffer[NET_MAX_DATAGRAM];
    // With either setting on, datagrams pass through the delay queue; otherwise they are handled
    // straight away. The second loop runs in both cases, so leftovers still drain after the
    // settings are turned off.
    int delayed = net_fake_lag > 0 || net_fake_loss > 0;
    // The bound keeps one step finite under a steady stream, and the socket is tested again
    // because a handler may have reset the client.
    for (int i = 0; i < NET_RECEIVE_MAX && net_socket != -1; i++) {
        int n = udp_recvfrom(net_socket, buffer, sizeof buffer, nullptr);
        // Tested before the exit below, so one oversized datagram is skipped and those behind it
        // are still read.
        if (n == UDP_TRUNCATED) {
            net_warn("Oversized datagram dropped");
            continue;
        }
        if (n < 0)
            break;
        if (!delayed) {
            net_handle_datagram(buffer, n);
            continue;
        }
        if (net_fake_loss > 0 && net_loss_roll() < net_fake_loss)
            continue;
        if ((int)net_delay_queue.size() >= NET_DELAY_QUEUE)
            continue;
        net_delay_queue.push_back({net_clock(), std::vector<uint8_t>(buffer, buffer + n)});
    }
    double now = net_clock();
    // Stamps are in arrival order, so the front is always the oldest and the loop can stop at the
    // first one not yet due.
    while (!net_delay_queue.empty() && net_socket != -1 && net_delay_queue.front().stamp + net_fake_lag < now) {
        // Taken out of the queue before handling, because a leave packet calls net_reset, which
        // clears the queue.
        net_delayed d = std::move(net_delay_queue.front());
        net_delay_queue.pop_front();
        net_handle_datagram(d.bytes.data(), (int)d.bytes.size());
    }
}

// ---------------------------------------------------------------------------
// Upload

int net_send_file(const char *name)
{
    if (!name)
        name = "";
    // The name becomes both a path and the argument of "namefile", so slashes and blanks are
    // refused.
    for (const char *c = name; *c; c++) {
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_' ||
              *c == '.')) {
            net_say("Filename may only contain alphanumeric characters, '_' or '.'");
            return 0;
        }
    }
    // The prefix takes 10 characters, leaving 1013 for the name. "namefile " with such a name is
    // 1022 characters and fits net_upload_end_text with its terminator.
    if (strlen("@outgoing/") + strlen(name) > 1023) {
        net_say("Filename too long");
        return 0;
    }
    if (net_upload_file) {
        net_close_upload();
        net_say("Stopping previous transfer");
    }
    // The next file waits for the server's answer to its own "sendfile".
    net_upload_ready = 0;
    char path[1040];
    snprintf(path, sizeof path, "@outgoing/%s", name);
    net_upload_file = file_open(path, "rb");
    if (!net_upload_file) {
        net_say("Can't open file");
        net_upload_end_text[0] = 0;
        return 0;
    }
    snprintf(net_upload_end_text, sizeof net_upload_end_text, "namefile %s", name);
    if (net_socket == -1)
        net_say("Not connected to server");
    else
        net_send_command("sendfile", 8);
    net_say("Sending file");
    return 1;
}

static void net_upload_step(double now)
{
    if (!net_upload_ready || !net_upload_file || now < net_upload_next_time)
        return;
    // The next chunk is read only when few are still in flight.
    if ((int)net_send_queue.size() >= NET_UPLOAD_IN_FLIGHT)
        return;
    // One chunk every quarter second at most, which is about 1024 bytes of file data a second.
    net_upload_next_time = now + 0.25;
    char chunk[10 + 256];
    // Copies the 10 characters without a terminator, since the raw file bytes follow directly. The
    // length is passed along, so zero bytes in the file do no harm.
    memcpy(chunk, "sendpart -", 10);
    int n = file_read(net_upload_file, chunk + 10, 256);
    if (n > 0 && !file_error(net_upload_file)) {
        net_send_command(chunk, 10 + n);
        return;
    }
    // A read of 0 bytes without an error is the normal end of the file; anything else here is a
    // failure.
    int failed = n < 0 || file_error(net_upload_file);
    net_close_upload();
    if (failed) {
        net_say("Send file failed: the file could not be read");
        net_upload_end_text[0] = 0;
        return;
    }
    // Queued behind the last chunk, and the queue keeps its order, so the server gets the name
    // only after all the data.
    net_send_command(net_upload_end_text, (int)strnlen(net_upload_end_text, NET_RELIABLE_PAYLOAD));
    net_upload_end_text[0] = 0;
}

// ---------------------------------------------------------------------------
// The step

// Opens the socket once the server text is resolved; 0 while resolving or
// after a failure (the target is then cleared).
static int net_connect(double now)
{
    // The resolver is started once and polled on later steps: negative means still working, 0
    // failed, positive resolved.
    if (!net_resolver)
        net_resolver = udp_resolver_start(net_connect_target, NET_DEFAULT_PORT);
    int r = udp_resolver_poll(net_resolver, &net_server_addr);
    if (r < 0)
        return 0;
    udp_resolver_free(net_resolver);
    net_resolver = nullptr;
    if (r == 0) {
        net_say("Can't resolve address");
        // Dropping the target stops net_step from trying the same address again on each step.
        free(net_connect_target);
        net_connect_target = nullptr;
        return 0;
    }
    net_socket = udp_open(&net_server_addr);
    if (net_socket == -1) {
        net_say("Can't create socket");
        free(net_connect_target);
        net_connect_target = nullptr;
        return 0;
    }
    history_reset();
    net_state = NET_CONTACTING;
    // The contact packet goes out right here, so the periodic one waits a full interval, and the
    // silence count starts from this moment.
    net_last_send_time = now;
    net_last_receive_time = now;
    net_silence_warned = 0;
    net_leave_start = -1;
    net_send_contact();
    net_say("Contacting server");
    return 1;
}

// A silent server: a warning after 10 s, a reset after 30 s; leaving gives
// up after 5 s. 0 when the client was reset.
static int net_check_silence(double now)
{
    // Tested before the silence limits, so a leaving client gives up after 5 seconds even if the
    // server keeps sending other packets.
    if (net_state == NET_DISCONNECTING && net_leave_start >= 0 && now - net_leave_start >= net_leave_timeout) {
        net_say("Disconnected");
        net_reset();
        return 0;
    }
    double quiet = now - net_last_receive_time;
    if (quiet >= net_silence_reset) {
        net_say("Server not responding - disconnected");
        net_reset();
        return 0;
    }
    // Warned once per silence; the next valid datagram clears the flag.
    if (quiet >= net_silence_warning && !net_silence_warned) {
        net_silence_warned = 1;
        net_say("Server not responding");
    }
    return 1;
}

static void net_periodic(double now)
{
    // Handlers that set net_last_send_time to net_send_now pass this test on the next check, so a
    // state change is answered without waiting out the interval.
    if (net_state != NET_RACING && net_last_send_time + net_send_interval > now)
        return;
    net_last_send_time = now;
    switch (net_state) {
    case NET_CONTACTING:
        net_send_contact();
        net_say("Contacting server");
        break;
    case NET_WELCOMED:
        net_send_client_info();
        net_say("Sending client info");
        // The packet just sent was built from the current setup, so a pending change is already in
        // it.
        net_rider_info_changed = 0;
        break;
    case NET_TRACK_KNOWN:
        net_send_race_packet(NET_TRACK_ACK);
        net_say("Sending track acknowledgment");
        break;
    case NET_RECEIVING_RIDERS: {
        net_send_bike_ack();
        char line[64];
        snprintf(line, sizeof line, "Sending bike acknowledgment %d", net_last_rider_slot);
        net_say(line);
        break;
    }
    case NET_LOADED:
        net_send_race_packet(NET_READY);
        break;
    case NET_RACING: {
        // Both calls run every step while racing and decide for themselves whether there is
        // anything to send.
        net_report_gate_crossing();
        net_send_state();
        if (net_rider_info_changed && !net_rider_info_held) {
            char info[NET_RIDER_INFO_RELIABLE];
            int n = net_build_rider_info(info, sizeof info);
            net_send_reliable(NET_SUB_RIDER_INFO, info, n);
            net_rider_info_changed = 0;
        }
        break;
    }
    case NET_RESTARTING:
        net_send_race_packet(NET_RESTART);
        net_say("Sending restart");
        break;
    case NET_DISCONNECTING:
        net_send_leave_packet();
        net_say("Disconnecting");
        break;
    default:
        break;
    }
}

void net_step()
{
    // 1-2. Idle without a target; connecting while there is no socket.
    if (!net_connect_target)
        return;
    // Read once, so the timers checked in this step compare against the same moment.
    double now = net_clock();
    if (net_socket == -1 && !net_connect(now))
        return;
    // 3. The estimated server clock.
    if (net_server_tick > 0)
        net_server_tick++;
    // 4. The own bike's frame joins its history.
    if (net_race_slot != NET_NO_SLOT) {
        if (bike *b = net_own_bike()) {
            // Keeps a tick from being added twice when the race clock has not moved since the last
            // step.
            if (history_newest_tick(net_client_slot) != race_tick) {
                uint8_t frame[BIKE_FRAME_BYTES];
                bike_pack_frame(b, frame);
                history_append(net_client_slot, race_tick, frame);
            }
        }
    }
    // 5. Everything waiting.
    net_receive();
    // A leave packet handled just above resets the client, and the steps below need an open
    // socket.
    if (net_socket == -1)
        return;
    if (!net_check_silence(now))
        return;
    // 6. Upload.
    net_upload_step(now);
    // 7. Resend the head of the reliable queue.
    if (!net_send_queue.empty() && net_send_queue.front().next_send_time < now) {
        // An ack removes this message, and its successor, due since time 0, goes out on the next
        // step. So at most one reliable message is sent per step.
        net_send_node &head = net_send_queue.front();
        head.next_send_time = now + 0.5;
        net_send_raw(head.packet.data(), (int)head.packet.size());
    }
    // 8. The periodic packet of the state.
    net_periodic(now);
}

// ---------------------------------------------------------------------------
// What the standings ask the client

int net_rider_stale(int slot)
{
    // A slot out of range counts as stale. At 128 ticks a second the limit is 128 ticks: with
    // race_tick 1000, a last state at 872 is stale and one at 873 is not. A rider never heard from
    // has tick 0.
    if (slot < 0 || slot >= NET_SLOTS)
        return 1;
    return (double)(race_tick - net_rider_tick[slot]) * maths_tick_seconds >= 1;
}
