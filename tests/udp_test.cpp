// udp_test.cpp: the server text, the socket over the loopback interface,
// the receive of an empty socket and of a datagram too long to take.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/udp.h"

namespace {

// Checks the UDP module from its text parsing up to live traffic. Target strings are split into
// host and port, then resolved either at once for numeric addresses or through a resolver that is
// polled for names. The socket tests share a fixture that pairs a plain server socket with a
// client opened by the module on loopback, so each side can be driven separately. Datagrams are
// sent first, given a short wait to arrive, and then read without blocking.
TEST(UdpTarget, SplitsHostAndPort)
{
    struct row {
        const char *text;
        int ok;
        const char *host;
        int port;
    };
    // Text after a lone colon counts as a port only if it starts with a digit: "example:abc" stays
    // whole as a host with the default 19800, while "example:12abc" fails. Ports run from 1 to
    // 65535, and an empty host fails. Several colons without brackets, as in "::1", are all host.
    const row rows[] = {
        {"example:1234", 1, "example", 1234},
        {"example", 1, "example", 19800},
        {"example:abc", 1, "example:abc", 19800},
        {"example:12abc", 0, "", 0},
        {"example:0", 0, "", 0},
        {"example:65535", 1, "example", 65535},
        {"example:65536", 0, "", 0},
        {"example:", 1, "example:", 19800},
        {"[::1]:5000", 1, "::1", 5000},
        {"[::1]", 1, "::1", 19800},
        {"::1", 1, "::1", 19800},
        {"", 0, "", 0},
        {":80", 0, "", 0},
    };
    for (const row &r : rows) {
        char host[300] = "";
        int port = 0;
        EXPECT_EQ(udp_split_target(r.text, 19800, host, sizeof host, &port), r.ok) << r.text;
        if (r.ok) {
            EXPECT_STREQ(host, r.host) << r.text;
            EXPECT_EQ(port, r.port) << r.text;
        }
    }
}

TEST(UdpTarget, NumericResolvesAtOnceAndNamesOnTheResolver)
{
    udp_addr a{};
    ASSERT_TRUE(udp_resolve_numeric(&a, "127.0.0.1:4000", 19800));
    const sockaddr_in *v4 = (const sockaddr_in *)&a.address;
    EXPECT_EQ(v4->sin_family, AF_INET);
    EXPECT_EQ(ntohs(v4->sin_port), 4000);
    // A name is refused here rather than looked up, so this call never waits for a lookup.
    EXPECT_FALSE(udp_resolve_numeric(&a, "localhost:4000", 19800));

    udp_resolver *r = udp_resolver_start("127.0.0.1:4001", 19800);
    EXPECT_EQ(udp_resolver_poll(r, &a), 1) << "a numeric address needs no thread";
    udp_resolver_free(r);

    r = udp_resolver_start("localhost:4002", 19800);
    int state = -1;
    // A negative state means the lookup is still running; 500 polls 10 ms apart bound the wait to
    // about five seconds.
    for (int i = 0; i < 500 && state < 0; i++) {
        state = udp_resolver_poll(r, &a);
        if (state < 0)
            usleep(10000);
    }
    udp_resolver_free(r);
    EXPECT_EQ(state, 1);
    // Freed while running: the lookup ends on its own.
    udp_resolver_free(udp_resolver_start("localhost:4003", 19800));
}

struct udp_pair : ::testing::Test {
    int server = -1, client = -1;
    sockaddr_in server_addr{};
    void SetUp() override
    {
        // Non-blocking, so a datagram that never arrives makes the server's read fail instead of
        // hanging the test.
        server = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        server_addr.sin_family = AF_INET;
        server_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(server, (sockaddr *)&server_addr, sizeof server_addr), 0);
        // The port was left at zero, so bind picked a free one; reading it back gives the client
        // its target.
        socklen_t n = sizeof server_addr;
        getsockname(server, (sockaddr *)&server_addr, &n);
        udp_addr a{};
        std::string text = "127.0.0.1:" + std::to_string(ntohs(server_addr.sin_port));
        ASSERT_TRUE(udp_resolve(&a, text.c_str(), 19800));
        client = udp_open(&a);
        ASSERT_NE(client, -1);
    }
    void TearDown() override
    {
        udp_close(client);
        close(server);
    }
    // Lets a raw socket send to the client before the client has sent anything; the local port
    // comes in host order and needs htons.
    sockaddr_in client_addr() const
    {
        sockaddr_in c{};
        c.sin_family = AF_INET;
        c.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        c.sin_port = htons((uint16_t)udp_local_port(client));
        return c;
    }
    void wait() const { usleep(20000); }
};

TEST_F(udp_pair, EmptySocketReturnsMinusOneWithoutErrorText)
{
    char b[16];
    EXPECT_EQ(udp_recvfrom(client, b, sizeof b, nullptr), -1);
    EXPECT_EQ(net_error_text, nullptr);
}

TEST_F(udp_pair, DatagramsBothWays)
{
    EXPECT_EQ(udp_sendto(client, "ping", 4, nullptr), 4);
    wait();
    char b[16];
    sockaddr_in from{};
    socklen_t n = sizeof from;
    // Also fills in the client's address, which the reply below is sent to.
    ASSERT_EQ(recvfrom(server, b, sizeof b, 0, (sockaddr *)&from, &n), 4);
    sendto(server, "pong", 4, 0, (sockaddr *)&from, n);
    wait();
    EXPECT_EQ(udp_recvfrom(client, b, sizeof b, nullptr), 4);
    EXPECT_EQ(0, memcmp(b, "pong", 4));
}

// A datagram longer than the buffer is dropped whole, the next one is read.
TEST_F(udp_pair, OversizedDatagramIsDropped)
{
    sockaddr_in c = client_addr();
    std::vector<char> big(1500, 'x');
    sendto(server, big.data(), big.size(), 0, (sockaddr *)&c, sizeof c);
    sendto(server, "ok", 2, 0, (sockaddr *)&c, sizeof c);
    wait();
    char b[1023];
    EXPECT_EQ(udp_recvfrom(client, b, sizeof b, nullptr), UDP_TRUNCATED);
    // Getting 2 shows that the rest of the 1500 bytes was discarded and not handed out as a second
    // read.
    EXPECT_EQ(udp_recvfrom(client, b, sizeof b, nullptr), 2);
}

// The socket is connected: a datagram from another port never arrives.
TEST_F(udp_pair, OnlyTheServerIsHeard)
{
    sockaddr_in c = client_addr();
    // Never bound, so the system gives it a port of its own; it shares the loopback address with
    // the server and differs only in port.
    int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    sendto(stranger, "\x0f", 1, 0, (sockaddr *)&c, sizeof c);
    close(stranger);
    wait();
    char b[16];
    EXPECT_EQ(udp_recvfrom(client, b, sizeof b, nullptr), -1);
    EXPECT_EQ(net_error_text, nullptr);
}

TEST(Udp, CleanupWithoutStartDoesNothing)
{
    udp_cleanup();
    udp_cleanup();
}

} // namespace
