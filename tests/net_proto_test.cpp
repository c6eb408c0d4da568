// net_proto_test.cpp: every datagram of both directions against bytes
// written out by hand, the minimum lengths of the server's datagrams, the
// password proof and the rider info string.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "race/net_proto.h"

namespace {

using bytes = std::vector<uint8_t>;

// The bytes run from 0xa0 to 0xc6 and no two are equal, so a frame that is shifted, reordered or
// cut shows up in a comparison.
bytes frame39()
{
    bytes f(39);
    for (int i = 0; i < 39; i++)
        f[i] = (uint8_t)(0xa0 + i);
    return f;
}

// The first argument is taken by value, so calls can be nested on temporaries and a shared
// constant such as header_tail is never changed.
bytes cat(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Slot 3, id 0x12345678 as the header's bytes.
const bytes header_tail = {0x03, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};

TEST(NetProto, ClientDatagramsMatchTheirLayouts)
{
    // Each writer fills a buffer and resizes it to the length the function returned, so one vector
    // comparison checks both the bytes and the returned length. Multi-byte numbers go out lowest
    // byte first: 0x11223344 is expected as 44 33 22 11.
    struct row {
        const char *name;
        bytes expected;
        bytes (*write)();
    };
    const row rows[] = {
        {"contact without password", {0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0},
         [] { bytes o(13); o.resize(net_write_contact(o.data(), 0)); return o; }},
        {"contact with password", {0, 1, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0, 0},
         [] { bytes o(13); o.resize(net_write_contact(o.data(), 1)); return o; }},
        {"track ack", cat(cat({5}, header_tail), {0x44, 0x33, 0x22, 0x11}),
         [] { bytes o(13); o.resize(net_write_race(o.data(), 5, 3, 0x12345678, 0x11223344)); return o; }},
        {"ready", cat(cat({9}, header_tail), {7, 0, 0, 0}),
         [] { bytes o(13); o.resize(net_write_race(o.data(), 9, 3, 0x12345678, 7)); return o; }},
        {"restart ack", cat(cat({14}, header_tail), {8, 0, 0, 0}),
         [] { bytes o(13); o.resize(net_write_race(o.data(), 14, 3, 0x12345678, 8)); return o; }},
        {"rider ack", cat(cat({7}, header_tail), {7, 0, 0, 0, 160, 0, 0, 0}),
         [] { bytes o(17); o.resize(net_write_rider_ack(o.data(), 3, 0x12345678, 7, 160)); return o; }},
        {"state", cat(cat(cat({11}, header_tail), {7, 0, 0, 0, 0x10, 0x27, 0, 0, 0x00, 0x01, 0, 0}), frame39()),
         [] {
             // The 60 bytes are 1 for the type, 8 for the slot and id, three 4-byte numbers and
             // the 39-byte frame. 10000 is 0x2710, hence 10 27 00 00, and 256 gives 00 01 00 00.
             bytes o(60), f = frame39();
             o.resize(net_write_state(o.data(), 3, 0x12345678, 7, 10000, 256, f.data()));
             return o;
         }},
        {"restart request", cat(cat({13}, header_tail), {1, 0, 0, 0}),
         [] { bytes o(13); o.resize(net_write_restart_request(o.data(), 3, 0x12345678)); return o; }},
        {"leave", cat({15}, header_tail),
         [] { bytes o(9); o.resize(net_write_header(o.data(), 15, 3, 0x12345678)); return o; }},
        {"ack", cat(cat({18}, header_tail), {0x2a, 0, 0, 0}),
         [] { bytes o(13); o.resize(net_write_ack(o.data(), 3, 0x12345678, 42)); return o; }},
        {"reliable chat", cat(cat({17}, header_tail), {5, 0, 0, 0, 19, 'h', 'i'}),
         [] {
             bytes o(NET_RELIABLE_MAX);
             o.resize(net_write_reliable(o.data(), 3, 0x12345678, 5, 19, "hi", 2));
             return o;
         }},
        {"client info", cat(cat(cat({3}, header_tail), {0xdc, 0x6f, 0x87, 0x5c}), cat(bytes(28, 0), {'a', '\n', 'b'})),
         [] {
             // The 41 bytes before the text are the 9-byte header, the 4-byte proof and 28 zeros.
             // The text follows without a terminator, so "a\nb" makes a datagram of 44 bytes.
             bytes o(41 + 981);
             o.resize(net_write_client_info(o.data(), (int)o.size(), 3, 0x12345678, 0x5c876fdc, "a\nb"));
             return o;
         }},
    };
    for (const row &r : rows)
        EXPECT_EQ(r.write(), r.expected) << r.name;
}

TEST(NetProto, ReliablePayloadIsCutAt466Bytes)
{
    std::string big(600, 'x');
    bytes o(NET_RELIABLE_MAX);
    // The 14 bytes ahead of the payload are the 9-byte header, the 4-byte sequence number and the
    // sub type. Of the 600 bytes offered, 466 are kept, so the function returns 480.
    EXPECT_EQ(net_write_reliable(o.data(), 0, 0, 0, 24, big.data(), (int)big.size()), 14 + 466);
}

TEST(NetProto, PasswordProofOfSecret)
{
    uint32_t proof = net_password_proof("secret", 0x12345678);
    uint8_t wire[4];
    // The proof is compared in the byte order it has on the wire, so the check does not depend on
    // how the host stores a uint32_t.
    net_put32(wire, proof);
    const uint8_t expected[4] = {0x5c, 0x87, 0x6f, 0xdc};
    EXPECT_EQ(0, memcmp(wire, expected, 4));
    // A missing password and an empty one both give proof 0.
    EXPECT_EQ(net_password_proof(nullptr, 0x12345678), 0u);
    EXPECT_EQ(net_password_proof("", 0x12345678), 0u);
    // The client id takes part in the proof, so the same password gives another value for the next
    // id.
    EXPECT_NE(net_password_proof("secret", 0x12345679), proof);
}

TEST(NetProto, ServerDatagramsDecodeTheirFields)
{
    // After the type come four 4-byte numbers: race 1, 0x3c00, 3 and 0x06a4, which is 1700. With
    // the 20 digest bytes that makes 37, the minimum for type 4, and what follows is the track
    // name, whose length comes from the datagram's size.
    bytes track = {4, 1, 0, 0, 0, 0, 0x3c, 0, 0, 3, 0, 0, 0, 0xa4, 0x06, 0, 0};
    for (int i = 0; i < 20; i++)
        track.push_back((uint8_t)i);
    for (char c : std::string("tracks/x"))
        track.push_back((uint8_t)c);
    net_server_packet p;
    ASSERT_TRUE(net_parse_server(track.data(), (int)track.size(), &p));
    EXPECT_EQ(p.race_id, 1u);
    EXPECT_EQ(p.a, 0x3c00u);
    EXPECT_EQ(p.b, 3u);
    EXPECT_EQ(p.c, 1700u);
    EXPECT_EQ(p.digest[19], 19);
    EXPECT_EQ(std::string((const char *)p.text, p.text_length), "tracks/x");

    bytes states = {11, 2, 0, 0, 0, 0x88, 0x13, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0};
    // An entry is 47 bytes: a 2-byte slot, a 2-byte ping, a 4-byte tick (0x1380 is 4992) and the
    // 39-byte frame.
    bytes entry = {5, 0, 12, 0, 0x80, 0x13, 0, 0};
    entry = cat(entry, frame39());
    states = cat(states, entry);
    ASSERT_TRUE(net_parse_server(states.data(), (int)states.size(), &p));
    EXPECT_EQ(p.a, 5000u);
    EXPECT_EQ(p.b, 9u);
    EXPECT_EQ(p.c, 1u);
    net_state_entry e;
    ASSERT_TRUE(net_state_entry_at(&p, 0, &e));
    EXPECT_EQ(e.slot, 5);
    EXPECT_EQ(e.ping, 12);
    EXPECT_EQ(e.tick, 4992u);
    EXPECT_EQ(e.frame[0], 0xa0);
    // The datagram announces one entry, so index 1 is already past the end.
    EXPECT_FALSE(net_state_entry_at(&p, 1, &e));

    // A reliable message carries no race id: the sequence number follows the type directly, then
    // the sub type. Of these 8 bytes 6 are header, which leaves a text of 2.
    bytes reliable = {17, 9, 0, 0, 0, 24, 's', 'e'};
    ASSERT_TRUE(net_parse_server(reliable.data(), (int)reliable.size(), &p));
    EXPECT_EQ(p.a, 9u);
    EXPECT_EQ(p.sub_type, 24);
    EXPECT_EQ(p.text_length, 2);
}

// Every server type truncated at every length below its minimum is refused;
// at the minimum it is read.
TEST(NetProto, ShortServerDatagramsAreRefused)
{
    const struct {
        int type, min;
    } rows[] = {{1, 1},  {2, 13}, {4, 37}, {6, 9},  {8, 9},   {10, 13}, {11, 17},
                {13, 5}, {14, 5}, {15, 1}, {16, 1}, {17, 6}, {18, 5}};
    for (auto r : rows) {
        EXPECT_EQ(net_server_min_length(r.type), r.min) << r.type;
        // The buffer stays 64 bytes long whatever n is, so only the length passed in decides
        // whether the datagram is read.
        bytes d(64, 0);
        d[0] = (uint8_t)r.type;
        net_server_packet p;
        for (int n = 0; n < r.min; n++)
            EXPECT_FALSE(net_parse_server(d.data(), n, &p)) << r.type << " at " << n;
        EXPECT_TRUE(net_parse_server(d.data(), r.min, &p)) << r.type;
    }
    // Types a server never sends, and datagrams beyond what the client reads.
    for (int type : {0, 3, 5, 7, 9, 12, 19, 255}) {
        // 64 bytes is more than the largest minimum in the table, 37, so a refusal here is due to
        // the type and not to the length.
        bytes d(64, 0);
        d[0] = (uint8_t)type;
        net_server_packet p;
        EXPECT_FALSE(net_parse_server(d.data(), 64, &p)) << type;
    }
    bytes big(1024, 0);
    // Type 16 is accepted from 1 byte up, so only the upper limit on length can refuse this one.
    big[0] = 16;
    net_server_packet p;
    EXPECT_FALSE(net_parse_server(big.data(), 1024, &p));
}

TEST(NetProto, RiderInfoLongAndShortForms)
{
    char out[NET_RIDER_INFO_RELIABLE];
    // The null texture leaves an empty place between two bars, so the names after it keep their
    // positions.
    int n = net_format_rider_info(out, sizeof out, "crf450", "@rider_body-alt1.png", nullptr, "@wheels-alt1.png",
                                  "@rider_head-alt2.png", "7", "Ann");
    EXPECT_STREQ(out, "crf450|@rider_body-alt1.png||@wheels-alt1.png|@rider_head-alt2.png\n7\nAnn");
    EXPECT_EQ(n, (int)strlen(out));
    std::string long_name(400, 'n');
    char small[64];
    // A texture name of 100 characters cannot fit in 64 bytes. The short form then drops all
    // textures together with their bars and keeps the bike, number and name.
    net_format_rider_info(small, sizeof small, "crf450", std::string(100, 't').c_str(), "", "", "", "7", "Ann");
    EXPECT_STREQ(small, "crf450\n7\nAnn");
}

TEST(NetProto, RiderInfoSplitsAtTheFirstTwoNewlines)
{
    struct row {
        std::string text;
        // Records whether the text held the field at all: "kx125\n9" has a number but no name. In
        // the first row the number is cut to "123" and the name ends at the third newline; in the
        // last, the control bytes are dropped while the printable "[2J" stays.
        std::vector<int> present;
        std::vector<std::string> values;
    };
    const row rows[] = {
        {"yz250|a|b|c|d\n123456\nName\nrest", {1, 1, 1, 1, 1, 1, 1}, {"yz250", "a", "b", "c", "d", "123", "Name"}},
        {"kx125", {1, 0, 0, 0, 0, 0, 0}, {"kx125", "", "", "", "", "", ""}},
        {"kx125|g", {1, 1, 0, 0, 0, 0, 0}, {"kx125", "g", "", "", "", "", ""}},
        {"kx125\n9", {1, 0, 0, 0, 0, 1, 0}, {"kx125", "", "", "", "", "9", ""}},
        {"b\n1\nbad\x01\x1b[2Jname", {1, 0, 0, 0, 0, 1, 1}, {"b", "", "", "", "", "1", "bad[2Jname"}},
    };
    for (const row &r : rows) {
        net_rider_fields f;
        net_split_rider_info((const uint8_t *)r.text.data(), (int)r.text.size(), &f);
        for (int i = 0; i < NET_INFO_FIELDS; i++) {
            EXPECT_EQ(f.present[i], r.present[i]) << r.text << " field " << i;
            if (r.present[i])
                EXPECT_EQ(std::string(f.value[i]), r.values[i]) << r.text << " field " << i;
        }
    }
    // A huge field is cut, never overflows.
    std::string huge(5000, 'z');
    net_rider_fields f;
    net_split_rider_info((const uint8_t *)huge.data(), (int)huge.size(), &f);
    // With no bar or newline, all 5000 characters belong to field 0, which keeps one byte of its
    // size for the terminator.
    EXPECT_EQ(strlen(f.value[0]), (size_t)NET_INFO_FIELD_MAX - 1);
}

} // namespace
