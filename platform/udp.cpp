// udp.cpp: POSIX datagram sockets for the network client.
//
// Everything but the name lookup runs on the game thread. The socket is
// non-blocking and connected to the server, so the kernel drops datagrams
// from any other address and port before the client sees them.
#include "platform/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/log.h"

// Turns a server text into a socket address and exchanges datagrams with that server. The text is
// split into host and port, the host is tried as a numeric literal, and only when that fails is it
// looked up by name, either blocking in udp_resolve or on a detached thread whose result
// udp_resolver_poll collects. The finished udp_addr goes to udp_open, and the descriptor it
// returns serves sending, receiving and closing. Resolving, opening, sending and receiving first
// clear net_error_text; only the socket calls set it, so a failed parse or lookup shows in the
// return value alone.
const char *net_error_text;
static int udp_started;

// Maps an errno value to a string literal, so net_error_text needs no freeing and stays valid.
// Null stands for "try again": interrupted, or nothing to do right now on a non-blocking socket.
static const char *udp_error_name(int code)
{
    switch (code) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since a duplicate case label is an error.
    case EWOULDBLOCK:
#endif
        return nullptr;
    case EFAULT: return "EFAULT";
    case EINVAL: return "EINVAL";
    case EBADF: return "EBADF";
    case ENOTSOCK: return "ENOTSOCK";
    case EMSGSIZE: return "EMSGSIZE";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case ENETDOWN: return "ENETDOWN";
    case ENETUNREACH: return "ENETUNREACH";
    case EHOSTUNREACH: return "EHOSTUNREACH";
    case ENETRESET: return "ENETRESET";
    case ECONNRESET: return "ECONNRESET";
    case ECONNREFUSED: return "ECONNREFUSED";
    case EISCONN: return "EISCONN";
    case ESHUTDOWN: return "ESHUTDOWN";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EAFNOSUPPORT: return "EAFNOSUPPORT";
    case EADDRNOTAVAIL: return "EADDRNOTAVAIL";
    case EMFILE: return "EMFILE";
    case ENFILE: return "ENFILE";
    case ENOBUFS: return "ENOBUFS";
    case EPERM: return "EPERM";
    case EACCES: return "EACCES";
    default: return "unknown socket error";
    }
}

static void udp_set_error()
{
    net_error_text = udp_error_name(errno);
}

// ---------------------------------------------------------------------------
// The server text

int udp_split_target(const char *text, int default_port, char *host, int host_size, int *port)
{
    if (!text || host_size <= 0)
        return 0;
    // Reading one byte past the limit tells a text of exactly UDP_MAX_TEXT bytes from a longer
    // one, without scanning further.
    size_t n = strnlen(text, UDP_MAX_TEXT + 1);
    if (n == 0 || n > UDP_MAX_TEXT)
        return 0;
    std::string h(text, n);
    int p = default_port;
    const char *port_text = nullptr;
    // Brackets separate an IPv6 literal from its port: "[::1]:80" has close = 4, so the port text
    // starts at index 6 and the host is "::1". "[::1]" alone keeps the default port.
    if (h[0] == '[') {
        size_t close = h.find(']');
        if (close == std::string::npos)
            return 0;
        if (close + 1 < h.size()) {
            if (h[close + 1] != ':')
                return 0;
            // Points into the caller's text, not into h, because h is cut down to the bare host
            // below.
            port_text = text + close + 2;
        }
        h = h.substr(1, close - 1);
    } else {
        size_t colon = h.rfind(':');
        // Several colons without brackets: a bare IPv6 literal, no port.
        if (colon != std::string::npos && h.find(':') == colon) {
            const char *after = text + colon + 1;
            if (*after >= '0' && *after <= '9') {
                port_text = after;
                h = h.substr(0, colon);
            }
        }
    }
    if (port_text) {
        // Reached by "[::1]:", where a colon promises a port that is not there.
        if (!*port_text)
            return 0;
        long v = 0;
        for (const char *c = port_text; *c; c++) {
            if (*c < '0' || *c > '9')
                return 0;
            v = v * 10 + (*c - '0');
            // Checked after each digit, so v cannot overflow however long the digit string is:
            // "65536" stops at 6553 * 10 + 6.
            if (v > 65535)
                return 0;
        }
        p = (int)v;
    }
    // Also catches port 0, a default port out of range, "[]", and a host that would not fit with
    // its terminating zero.
    if (h.empty() || (int)h.size() >= host_size || p < 1 || p > 65535)
        return 0;
    memcpy(host, h.c_str(), h.size() + 1);
    *port = p;
    return 1;
}

// Parses an address literal without any lookup, so it never blocks. The family is set only once
// the parse succeeded; 0 means the host has to be looked up as a name.
static int udp_fill_numeric(udp_addr *addr, const char *host, int port)
{
    memset(addr, 0, sizeof *addr);
    sockaddr_in *v4 = (sockaddr_in *)&addr->address;
    if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons((uint16_t)port);
        addr->length = sizeof(sockaddr_in);
        return 1;
    }
    sockaddr_in6 *v6 = (sockaddr_in6 *)&addr->address;
    if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((uint16_t)port);
        addr->length = sizeof(sockaddr_in6);
        return 1;
    }
    return 0;
}

// The name lookup: IPv4 first, then IPv6.
static int udp_lookup(udp_addr *addr, const char *host, int port)
{
    static const int families[2] = {AF_INET, AF_INET6};
    for (int family : families) {
        addrinfo hints{}, *list = nullptr;
        hints.ai_family = family;
        hints.ai_socktype = SOCK_DGRAM;
        if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list)
            continue;
        // Only the first entry of the list is used.
        memset(addr, 0, sizeof *addr);
        size_t length = list->ai_addrlen <= sizeof addr->address ? list->ai_addrlen : sizeof addr->address;
        memcpy(&addr->address, list->ai_addr, length);
        // No service was passed to getaddrinfo, so the port is filled in separately, in network
        // byte order.
        addr->length = (int)length;
        if (family == AF_INET)
            ((sockaddr_in *)&addr->address)->sin_port = htons((uint16_t)port);
        else
            ((sockaddr_in6 *)&addr->address)->sin6_port = htons((uint16_t)port);
        freeaddrinfo(list);
        return 1;
    }
    return 0;
}

int udp_resolve_numeric(udp_addr *addr, const char *text, int default_port)
{
    net_error_text = nullptr;
    udp_started = 1;
    char host[UDP_MAX_TEXT + 1];
    int port;
    if (!udp_split_target(text, default_port, host, sizeof host, &port))
        return 0;
    return udp_fill_numeric(addr, host, port);
}

int udp_resolve(udp_addr *addr, const char *text, int default_port)
{
    net_error_text = nullptr;
    udp_started = 1;
    char host[UDP_MAX_TEXT + 1];
    int port;
    if (!udp_split_target(text, default_port, host, sizeof host, &port))
        return 0;
    return udp_fill_numeric(addr, host, port) || udp_lookup(addr, host, port);
}

// ---------------------------------------------------------------------------
// The resolver thread

namespace {
// Shared by the resolver and its thread; once the thread runs, state and addr are touched only
// under the lock.
struct udp_lookup_result {
    std::mutex lock;
    int state = -1; // -1 running, 0 failed, 1 done
    udp_addr addr{};
};
} // namespace

struct udp_resolver {
    std::shared_ptr<udp_lookup_result> result;
};

udp_resolver *udp_resolver_start(const char *text, int default_port)
{
    net_error_text = nullptr;
    udp_started = 1;
    udp_resolver *r = new udp_resolver;
    r->result = std::make_shared<udp_lookup_result>();
    char host[UDP_MAX_TEXT + 1];
    int port;
    if (!udp_split_target(text, default_port, host, sizeof host, &port)) {
        r->result->state = 0;
        return r;
    }
    if (udp_fill_numeric(&r->result->addr, host, port)) {
        r->result->state = 1;
        return r;
    }
    // The thread holds its own reference, so udp_resolver_free may run during a lookup: the result
    // lives until the thread drops it.
    std::shared_ptr<udp_lookup_result> shared = r->result;
    std::string name = host;
    try {
        std::thread([shared, name, port]() {
            // The lookup fills a local and takes the lock only to publish it, so a poll never
            // waits for the name service.
            udp_addr found;
            int ok = udp_lookup(&found, name.c_str(), port);
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->addr = found;
            shared->state = ok;
        }).detach();
    } catch (...) {
        // No thread could be started: the lookup runs here and blocks the caller, but the first
        // poll then has the answer.
        r->result->state = udp_lookup(&r->result->addr, host, port);
    }
    return r;
}

// Returns the state as it stands and writes addr only when that is 1. A null resolver counts as
// failed.
int udp_resolver_poll(udp_resolver *resolver, udp_addr *addr)
{
    if (!resolver)
        return 0;
    std::lock_guard<std::mutex> hold(resolver->result->lock);
    if (resolver->result->state == 1)
        *addr = resolver->result->addr;
    return resolver->result->state;
}

void udp_resolver_free(udp_resolver *resolver)
{
    delete resolver;
}

// ---------------------------------------------------------------------------
// The socket

int udp_open(const udp_addr *server)
{
    net_error_text = nullptr;
    udp_started = 1;
    if (!server || server->length <= 0) {
        net_error_text = "EINVAL";
        return -1;
    }
    int family = ((const sockaddr *)&server->address)->sa_family;
    int s = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
        udp_set_error();
        return -1;
    }
    if (connect(s, (const sockaddr *)&server->address, (socklen_t)server->length) != 0) {
        udp_set_error();
        // udp_error_name gives null for retryable codes, but a failed open must leave a text.
        if (!net_error_text)
            net_error_text = "EINVAL";
        // Closed only after errno was read, as close may change it.
        close(s);
        return -1;
    }
    return s;
}

int udp_local_port(int socket)
{
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getsockname(socket, (sockaddr *)&a, &n) != 0)
        return 0;
    if (a.ss_family == AF_INET)
        return ntohs(((sockaddr_in *)&a)->sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(((sockaddr_in6 *)&a)->sin6_port);
    return 0;
}

int udp_sendto(int socket, const void *data, int length, const udp_addr *)
{
    net_error_text = nullptr;
    // The socket is connected: the address it was opened for is the only one.
    ssize_t n = send(socket, data, (size_t)length, MSG_NOSIGNAL);
    if (n < 0) {
        udp_set_error();
        // Unlike a receive, a send that would block is reported by name, so each failed send
        // leaves a text.
        if (!net_error_text)
            net_error_text = "EAGAIN";
        return -1;
    }
    return (int)n;
}

// Returns the datagram's length, UDP_TRUNCATED, or -1. With -1, a null net_error_text means
// nothing was waiting; otherwise it names the error.
int udp_recvfrom(int socket, void *buffer, int size, udp_addr *from)
{
    net_error_text = nullptr;
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    // MSG_TRUNC makes the call return the datagram's full length even when the buffer is smaller:
    // 1500 bytes into a buffer of 1400 gives got = 1500, which the size check below detects.
    ssize_t got = recvfrom(socket, buffer, (size_t)size, MSG_TRUNC, (sockaddr *)&a, &n);
    if (got < 0) {
        udp_set_error();
        return -1;
    }
    if (from) {
        from->length = (int)n;
        memcpy(&from->address, &a, n <= sizeof a ? n : sizeof a);
    }
    if (got > size)
        return UDP_TRUNCATED;
    return (int)got;
}

void udp_close(int socket)
{
    // Lets the -1 of a failed udp_open be passed in.
    if (socket >= 0)
        close(socket);
}

void udp_cleanup()
{
    udp_started = 0;
}
