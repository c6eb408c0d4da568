// test_server.cpp: the tests' game server (see test_server.h).
#include "support/test_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "assets/ripemd160.h"

// Plays a game server over a loopback UDP socket, one datagram per message: a type byte, then
// little-endian words, then raw bytes up to the end. The test calls poll, which notes the sender
// as the client, counts what came and answers from the public fields as they stand at that moment.
// A join runs contact, welcome, client info, track, track ack, riders one by one, you-are-in, each
// step set off by the client's last message. Nothing is sent again on a timer, and with answer 0
// poll only records.
void test_put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

uint32_t test_get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

test_server::test_server()
{
    // Non-blocking, because poll reads until the socket has nothing left and must then return to
    // the test.
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, so test programs can run side by side; getsockname
    // then tells which it was.
    a.sin_port = 0;
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr *)&a, &n);
    port = ntohs(a.sin_port);
}

test_server::~test_server()
{
    if (fd >= 0)
        close(fd);
}

std::string test_server::address() const
{
    return "127.0.0.1:" + std::to_string(port);
}

void test_server::send(const std::vector<uint8_t> &bytes)
{
    if (!have_client)
        return;
    sendto(fd, bytes.data(), bytes.size(), 0, (const sockaddr *)&client, sizeof client);
}

void test_server::send_from_other_port(const std::vector<uint8_t> &bytes)
{
    if (!have_client)
        return;
    // This socket is never bound, so the system gives it a port of its own on sending, and the
    // client sees a different source address.
    int other = socket(AF_INET, SOCK_DGRAM, 0);
    sendto(other, bytes.data(), bytes.size(), 0, (const sockaddr *)&client, sizeof client);
    close(other);
}

void test_server::send_welcome()
{
    std::vector<uint8_t> p{2};
    test_put32(p, client_slot);
    test_put32(p, client_id);
    test_put32(p, version);
    send(p);
}

void test_server::send_track()
{
    std::vector<uint8_t> p{4};
    test_put32(p, race_id);
    test_put32(p, duration);
    test_put32(p, laps);
    test_put32(p, drop_tick);
    p.insert(p.end(), digest, digest + 20);
    p.insert(p.end(), track.begin(), track.end());
    send(p);
}

void test_server::send_rider(size_t index)
{
    std::vector<uint8_t> p{6};
    test_put32(p, race_id);
    test_put32(p, (uint32_t)riders[index].first);
    p.insert(p.end(), riders[index].second.begin(), riders[index].second.end());
    send(p);
}

void test_server::send_you_are_in()
{
    std::vector<uint8_t> p{8};
    test_put32(p, race_id);
    test_put32(p, gate_slot);
    p.insert(p.end(), you_info.begin(), you_info.end());
    send(p);
}

void test_server::send_clock(uint32_t server_tick, uint32_t echo)
{
    std::vector<uint8_t> p{10};
    test_put32(p, race_id);
    test_put32(p, server_tick);
    test_put32(p, echo);
    send(p);
}

void test_server::send_states(uint32_t server_tick, uint32_t echo, const std::vector<test_server_entry> &entries,
                              int count)
{
    std::vector<uint8_t> p{11};
    test_put32(p, race_id);
    test_put32(p, server_tick);
    test_put32(p, echo);
    // A count of 0 or more goes out as given, so a test can announce more or fewer entries than
    // follow. Each entry takes 47 bytes after a 17 byte head: two entries make 111.
    test_put32(p, count < 0 ? (uint32_t)entries.size() : (uint32_t)count);
    for (const test_server_entry &e : entries) {
        // Slot in the low half, ping in the high half: slot 5 with ping 40 gives 0x00280005.
        test_put32(p, (uint32_t)(e.slot & 0xffff) | (uint32_t)e.ping << 16);
        test_put32(p, e.tick);
        std::vector<uint8_t> f = e.frame;
        f.resize(39);
        p.insert(p.end(), f.begin(), f.end());
    }
    send(p);
}

uint32_t test_server::send_reliable(int sub_type, const std::vector<uint8_t> &payload, int64_t sequence)
{
    // A given sequence leaves send_seq alone, so a test can repeat or skip numbers without
    // upsetting the automatic ones. The number returned is what to look for in acked.
    uint32_t seq = sequence < 0 ? send_seq++ : (uint32_t)sequence;
    std::vector<uint8_t> p{17};
    test_put32(p, seq);
    p.push_back((uint8_t)sub_type);
    p.insert(p.end(), payload.begin(), payload.end());
    send(p);
    return seq;
}

uint32_t test_server::send_text(int sub_type, const std::string &text)
{
    return send_reliable(sub_type, std::vector<uint8_t>(text.begin(), text.end()));
}

// race_id is not changed here. Set it to the new id as well, since poll answers the client's
// restart ack with the track only when the two match.
void test_server::send_restart(uint32_t new_race_id)
{
    std::vector<uint8_t> p{14};
    test_put32(p, new_race_id);
    send(p);
}

void test_server::send_disconnected()
{
    send({15});
}

void test_server::send_kicked(const std::string &text)
{
    std::vector<uint8_t> p{16};
    p.insert(p.end(), text.begin(), text.end());
    send(p);
}

int test_server::poll()
{
    int count = 0;
    for (;;) {
        uint8_t d[2048];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got = recvfrom(fd, d, sizeof d, 0, (sockaddr *)&from, &n);
        if (got < 0)
            return count;
        // An empty datagram counts as read but has no type to record, and the client address stays
        // as it was.
        count++;
        if (got < 1)
            continue;
        // The address and the type are taken before the slot and id are checked, so a datagram
        // dropped below still shows in types and still moves the reply address.
        client = from;
        have_client = 1;
        int type = d[0];
        types.push_back(type);
        int length = (int)got;
        // Client datagrams after the contact carry the header.
        if (type != 0 && length >= 9 &&
            (test_get32(d + 1) != client_slot || test_get32(d + 5) != client_id))
            continue;
        switch (type) {
        case 0:
            contacts++;
            if (answer)
                send_welcome();
            break;
        case 3: {
            if (length < 41)
                break;
            client_infos++;
            proof = test_get32(d + 9);
            client_info.assign((const char *)d + 41, (size_t)(length - 41));
            // Without a password the proof must be 0. Otherwise it is the first four digest bytes
            // of password plus little-endian client id, read big-endian: 01 02 03 04 gives
            // 0x01020304. A wrong proof gets no track, so the join stops here.
            uint32_t want = 0;
            if (!password.empty()) {
                ripemd160_state s;
                ripemd160_init(&s);
                ripemd160_update(&s, password.data(), password.size());
                uint8_t id[4] = {(uint8_t)client_id, (uint8_t)(client_id >> 8), (uint8_t)(client_id >> 16),
                                 (uint8_t)(client_id >> 24)};
                ripemd160_update(&s, id, 4);
                ripemd160_final(&s);
                want = (uint32_t)s.digest[0] << 24 | (uint32_t)s.digest[1] << 16 | (uint32_t)s.digest[2] << 8 |
                       s.digest[3];
            }
            proof_ok = proof == want;
            if (answer && proof_ok)
                send_track();
            break;
        }
        case 5:
            if (length < 13 || test_get32(d + 9) != race_id)
                break;
            track_acks++;
            next_rider = 0;
            if (!answer)
                break;
            if (riders.empty())
                send_you_are_in();
            else
                send_rider(0);
            break;
        case 7: {
            if (length < 17 || test_get32(d + 9) != race_id)
                break;
            last_rider_ack = test_get32(d + 13);
            // The next rider after the one acknowledged, else the client's own.
            size_t k = 0;
            // This relies on riders being in ascending slot order. With slots 2, 5 and 9, an ack
            // of 5 gives k = 2 and sends slot 9; an ack of 9 gives k = 3 and ends the list. A
            // repeated ack sends the same rider again.
            while (k < riders.size() && (uint32_t)riders[k].first <= last_rider_ack)
                k++;
            next_rider = k;
            if (!answer)
                break;
            if (k < riders.size())
                send_rider(k);
            else
                send_you_are_in();
            break;
        }
        case 9:
            if (length >= 13 && test_get32(d + 9) == race_id)
                readies++;
            break;
        case 11:
            // 21 bytes of header, race id and two ticks, then the 39 byte frame, make 60.
            if (length < 60 || test_get32(d + 9) != race_id)
                break;
            states++;
            state_server_tick = test_get32(d + 13);
            state_own_tick = test_get32(d + 17);
            state_frame.assign(d + 21, d + 60);
            break;
        case 13:
            restart_requests++;
            break;
        case 14:
            if (length < 13)
                break;
            restart_acks++;
            if (answer && test_get32(d + 9) == race_id)
                send_track();
            break;
        case 15:
            leaves++;
            if (answer)
                send_disconnected();
            break;
        case 17: {
            if (length < 14)
                break;
            test_server_reliable r{test_get32(d + 9), d[13], std::vector<uint8_t>(d + 14, d + length)};
            reliables.push_back(r);
            // Every copy is acknowledged, repeats too, since a client whose ack was lost has to
            // get another.
            std::vector<uint8_t> ack{18};
            test_put32(ack, r.sequence);
            if (answer)
                send(ack);
            break;
        }
        case 18:
            if (length >= 13) {
                acks++;
                acked.push_back(test_get32(d + 9));
            }
            break;
        default:
            break;
        }
    }
}
