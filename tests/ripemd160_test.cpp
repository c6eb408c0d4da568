// ripemd160_test.cpp: the RIPEMD-160 digest against the published vectors.
#include "assets/ripemd160.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Checks the RIPEMD-160 functions through digests written as lowercase hex. Known messages, a
// million-byte message fed in pieces and differently split copies of one message must each give
// the expected text. Every digest takes the same order of calls: init, any number of updates, then
// final, after which the state's digest is read. The last test passes a finished digest to the hex
// comparison.
static std::string ripemd160_hex(const uint8_t digest[20])
{
    char hex[41];
    // Each snprintf writes two digits and a terminator, which the next pass overwrites; the last
    // pass, at offset 38, leaves the terminator in hex[40].
    for (int i = 0; i < 20; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

static std::string ripemd160_of(const std::string &message)
{
    ripemd160_state state;
    ripemd160_init(&state);
    ripemd160_update(&state, message.data(), message.size());
    ripemd160_final(&state);
    return ripemd160_hex(state.digest);
}

TEST(Ripemd160, PublishedTestVectors)
{
    struct {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
        {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        // 56 bytes: the length no longer fits, so padding takes an extra block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ripemd160_of(c.message), c.digest) << '"' << c.message << '"';
}

TEST(Ripemd160, MillionTimesAInUnevenPieces)
{
    // Pieces of 999 bytes never line up with the 64-byte blocks.
    std::string piece(999, 'a');
    ripemd160_state state;
    ripemd160_init(&state);
    // 1000000 is 1001 pieces of 999 bytes plus one, so the last update gets a single byte.
    size_t left = 1000000;
    while (left > 0) {
        size_t n = left < piece.size() ? left : piece.size();
        ripemd160_update(&state, piece.data(), n);
        left -= n;
    }
    ripemd160_final(&state);
    EXPECT_EQ(ripemd160_hex(state.digest), "52783243c1697bdbe16d37f97f68f08325dc1528");
}

TEST(Ripemd160, SplitUpdatesEqualOneUpdate)
{
    std::string message;
    // The cast keeps the low 8 bits; as 37 is odd, all 100 bytes differ, so a lost or swapped byte
    // changes the message.
    for (int i = 0; i < 100; i++)
        message += (char)(i * 37 + 11);

    std::string whole = ripemd160_of(message);

    ripemd160_state state;
    ripemd160_init(&state);
    // The first 40 bytes leave a block part full; of the next 60, 24 complete it and 36 start
    // another.
    ripemd160_update(&state, message.data(), 40);
    ripemd160_update(&state, message.data() + 40, 60);
    ripemd160_final(&state);
    EXPECT_EQ(ripemd160_hex(state.digest), whole);

    // A finished state must be usable again after init alone.
    ripemd160_init(&state);
    for (char c : message)
        ripemd160_update(&state, &c, 1);
    // An empty update must leave the digest unchanged.
    ripemd160_update(&state, "", 0);
    ripemd160_final(&state);
    EXPECT_EQ(ripemd160_hex(state.digest), whole);
}

TEST(Ripemd160, EqualsHexReadsEitherCaseAndRejectsAnyDifference)
{
    ripemd160_state state;
    ripemd160_init(&state);
    ripemd160_update(&state, "abc", 3);
    ripemd160_final(&state);

    EXPECT_EQ(ripemd160_equals_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", state.digest), 1);
    EXPECT_EQ(ripemd160_equals_hex("8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", state.digest), 1);
    // Wrong last digit, wrong first digit, only 38 digits, then a character that is not hex.
    EXPECT_EQ(ripemd160_equals_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bfd", state.digest), 0);
    EXPECT_EQ(ripemd160_equals_hex("9eb208f7e05d987a9b044a8e98c6b087f15a0bfc", state.digest), 0);
    EXPECT_EQ(ripemd160_equals_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0b", state.digest), 0);
    EXPECT_EQ(ripemd160_equals_hex("8eb208f7e05d987a9b044a8e98c6b087f15a0bfg", state.digest), 0);
    EXPECT_EQ(ripemd160_equals_hex("", state.digest), 0);
    EXPECT_EQ(ripemd160_equals_hex(nullptr, state.digest), 0);
}
