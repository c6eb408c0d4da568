// test_server.h: a small game server for the network client's tests. It
// speaks the server side of the protocol over a real UDP socket on
// 127.0.0.1 (port chosen by the system) and is stepped by the test itself:
// poll() reads every waiting datagram and answers as a server would (join,
// track, riders one by one, you-are-in, reliable messages and acks,
// restart, leave). The test sends clocks, states, reliable messages and any
// hostile bytes it likes.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

struct test_server_reliable {
    uint32_t sequence;
    int sub_type;
    std::vector<uint8_t> payload;
};

struct test_server_entry {
    int slot;
    int ping;
    uint32_t tick;
    std::vector<uint8_t> frame; // 39 bytes
};

struct test_server {
    // What the server answers with.
    uint32_t version = 6;
    uint32_t client_slot = 3;
    uint32_t client_id = 0x12345678;
    uint32_t race_id = 1;
    uint32_t duration = 0;   // ticks
    uint32_t laps = 3;
    uint32_t drop_tick = 1700;
    uint32_t gate_slot = 0;  // 160: the client watches
    uint8_t digest[20] = {};
    std::string track = "tracks/ashgrove";
    std::vector<std::pair<int, std::string>> riders; // slot, rider info, ascending slots
    std::string you_info = "crf450(2011)|||||\n7\nPlayer";
    int answer = 1;          // 0: the server reads but never answers
    std::string password;    // expected password ("" none)

    // What the server saw.
    std::vector<int> types;  // every datagram's type, in order
    int contacts = 0, client_infos = 0, track_acks = 0, readies = 0, states = 0;
    int leaves = 0, restart_requests = 0, restart_acks = 0, acks = 0;
    uint32_t proof = 0;
    std::string client_info;
    uint32_t last_rider_ack = 0xffffffff;
    uint32_t state_server_tick = 0, state_own_tick = 0;
    std::vector<uint8_t> state_frame;
    std::vector<test_server_reliable> reliables; // from the client, duplicates included
    std::vector<uint32_t> acked;                 // sequences the client acknowledged
    int proof_ok = 0;

    int fd = -1;
    int port = 0;
    sockaddr_in client{};
    int have_client = 0;
    uint32_t send_seq = 0;
    size_t next_rider = 0;

    test_server();
    ~test_server();
    test_server(const test_server &) = delete;
    test_server &operator=(const test_server &) = delete;

    std::string address() const; // "127.0.0.1:PORT"
    // Reads and answers everything waiting; the number of datagrams read.
    int poll();
    // Sending to the client (nothing before it made contact).
    void send(const std::vector<uint8_t> &bytes);
    void send_welcome();
    void send_track();
    void send_rider(size_t index);
    void send_you_are_in();
    void send_clock(uint32_t server_tick, uint32_t echo);
    void send_states(uint32_t server_tick, uint32_t echo, const std::vector<test_server_entry> &entries,
                     int count = -1);
    // A reliable message; the sequence is the next one unless given.
    uint32_t send_reliable(int sub_type, const std::vector<uint8_t> &payload, int64_t sequence = -1);
    uint32_t send_text(int sub_type, const std::string &text);
    void send_restart(uint32_t new_race_id);
    void send_disconnected();
    void send_kicked(const std::string &text);
    // The same bytes from a second socket on another port.
    void send_from_other_port(const std::vector<uint8_t> &bytes);
};

// Little-endian helpers for building datagrams by hand.
void test_put32(std::vector<uint8_t> &out, uint32_t v);
uint32_t test_get32(const uint8_t *p);
