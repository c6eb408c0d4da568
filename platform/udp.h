// udp.h: the UDP socket layer the network client talks to its server
// through: the server text ("host", "host:port", "[v6 literal]:port"),
// name resolution off the game thread, one non-blocking datagram socket
// connected to the server, single-datagram send and receive, and a readable
// name for the last socket error.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

enum {
    UDP_MAX_TEXT = 256,   // longest server text taken
    UDP_TRUNCATED = -2,   // udp_recvfrom: a datagram longer than the buffer, dropped
};

// A server address: the bytes in use of the socket address (0 = none).
struct udp_addr {
    int length;
    sockaddr_storage address;
};

// The name of the last failed operation's error, or null. Every operation
// clears it first; "nothing waiting" (EAGAIN) and EINTR leave it null.
extern const char *net_error_text;

// Splits the server text into host and port. The port is the decimal number
// after the last ':'; without a number there the whole text is the host and
// the default port is used. A bracketed host ("[::1]:19800") is an IPv6
// literal, and a text of several colons without brackets is a bare one.
// 0 for an empty host, a port outside 1..65535 or digits followed by other
// characters ("host:12abc").
int udp_split_target(const char *text, int default_port, char *host, int host_size, int *port);

// Resolves at once: numeric addresses only (no name lookup). 1 when the text
// is a numeric address.
int udp_resolve_numeric(udp_addr *addr, const char *text, int default_port);
// Resolves a numeric address or a name (the name lookup blocks; tests and
// tools only, the game uses the resolver below).
int udp_resolve(udp_addr *addr, const char *text, int default_port);

// A resolution running on a worker thread, so that a slow name server never
// freezes the game. udp_resolver_poll: 1 resolved (addr filled), 0 failed,
// -1 still running. udp_resolver_free may be called at any time; a lookup
// still running finishes on its own and its result is dropped.
struct udp_resolver;
udp_resolver *udp_resolver_start(const char *text, int default_port);
int udp_resolver_poll(udp_resolver *resolver, udp_addr *addr);
void udp_resolver_free(udp_resolver *resolver);

// A non-blocking UDP socket of the server's family, connected to it so that
// only its datagrams are received; -1 (error text set) on failure.
int udp_open(const udp_addr *server);
// The port the socket is bound to locally (tests), 0 when unknown.
int udp_local_port(int socket);
// Sends one datagram to the connected server (addr may be null); bytes sent,
// or -1 with the error text set.
int udp_sendto(int socket, const void *data, int length, const udp_addr *addr);
// Receives one datagram: its length; -1 with a null error text when nothing
// is waiting, -1 with the text set on an error, UDP_TRUNCATED for a datagram
// longer than size (it is dropped). from may be null.
int udp_recvfrom(int socket, void *buffer, int size, udp_addr *from);
void udp_close(int socket);
// Shutdown; nothing to release on this system, kept for the start-up flag.
void udp_cleanup();
