// The STUN Binding exchange (RFC 3489, section 11): one Binding Request, and
// the MAPPED-ADDRESS of the answer. No shared secret, no integrity, no NAT
// type discovery.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// Settings read at the time of the exchange.
extern const char* stunserver; // host name or dotted address
extern int stunport;           // 3478
extern int stuncount;          // attempts; 0 or less: none
extern int stundebug;          // non-zero: trace the answer on standard error

// Port and address as carried on the wire (network byte order); all zero when
// the answer held no usable MAPPED-ADDRESS.
struct stun_result {
    uint16_t port;
    uint32_t address;
};

// Binds a UDP socket to source_port on all addresses (with address reuse),
// asks the server and closes the socket. 0 when an answer was examined; the
// dotted address and the port (host order) are then written if it carried a
// MAPPED-ADDRESS, else left as the caller set them. -1 on failure.
int stun_get_info(unsigned short source_port, char* ip_text, int ip_size, unsigned short* port);

// A UDP socket bound to port on all addresses with address reuse, so that
// later sockets on the port leave through the same NAT mapping. -1 after
// "Error creating socket" or "Error bind to socket" on standard error.
int stun_open_socket(unsigned short port);

// Sends the request up to stuncount times, each followed by a wait of up to
// 3 s for an answer from server's address and port with the request's
// transaction ID (other datagrams are ignored). 0 once an answer has been
// examined into *out, -1 when every attempt failed.
int stun_binding_exchange(int socket, const sockaddr_in* server, stun_result* out);

// Examines an answer of n bytes: *out receives the last MAPPED-ADDRESS of
// length 8 found before the walk ends (at the end or at the first fault).
void stun_examine_answer(const unsigned char* message, int n, stun_result* out);

const char* stun_attr_name(int type);
