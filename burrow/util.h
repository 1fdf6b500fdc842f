// Linux network plumbing for burrow: the TUN device, interface address and
// route set-up, the UDP socket, a microsecond clock, address text, and the
// IPv4/UDP header arithmetic the framing uses. Failures are returned, and
// printed on standard error where said; none ends the process.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// Opens a TUN interface (IP packets without a prefix). name (16 bytes) holds
// the wanted name, or is empty to let the system choose, and receives the
// actual one. The descriptor, or negative ("Error <text>" printed).
int util_tun_alloc(char* name);
// Address, netmask and MTU, then up. 0, or -1 at the first failing request.
int util_set_ipaddr(const char* name, const char* address, const char* netmask, int mtu);
// Adds destination/netmask via gateway. 0, or -1 ("Add route failed: ...").
int util_add_route(int socket, const char* destination, const char* netmask, const char* gateway);
// A UDP socket, bound to port with address reuse when port is 1 or more.
int util_create_socket(int port);
// 1 when bound (or port 0), 0 ("cannot bind port N" printed) otherwise.
int util_bind_port(int socket, uint16_t port);

// Points a message of the batch calls below at one buffer and one address
// (the destination, or where the sender is written).
void util_set_message(mmsghdr* message, iovec* piece, void* bytes, size_t length,
                      sockaddr_in* address);
// Reads up to count waiting datagrams into the messages, without waiting:
// the number read (msg_len of each set), or -1 with errno (EAGAIN when none
// waits). Kernels before 2.6.33 lack recvmmsg; there they are read one by one.
int util_receive_datagrams(int socket, mmsghdr* messages, int count);
// Sends the count datagrams of the messages in order; one that the socket
// refuses is dropped and the rest still go. Kernels before 3.0 lack sendmmsg;
// there they are sent one by one.
void util_send_datagrams(int socket, mmsghdr* messages, int count);
int util_get_rx_bufsize(int socket);
// Asks for a receive buffer of bytes (beyond the system's limit where the
// process may: root). The size granted is read with util_get_rx_bufsize.
void util_set_rx_bufsize(int socket, int bytes);
// Sets the interface's transmit queue length (packets); 0, or -1.
int util_set_txqueuelen(const char* name, int length);
// The first non-loopback interface's hardware address; 0 (out untouched)
// when there is none.
int util_get_mac_addr(int socket, unsigned char* out);
// Monotonic microseconds modulo 2^32; compare readings by signed difference.
uint32_t util_get_useconds();
// Dotted text of address (network order) in one of 32 process-wide slots.
const char* util_inet_ntoa(uint32_t address, int slot);

// The Internet checksum (RFC 1071) of length bytes, in their byte order.
uint16_t util_checksum(const void* bytes, int length);
// Writes source and destination into the 20-byte IPv4 header at packet and
// recomputes its checksum; returns the checksum. The caller clears the UDP
// checksum where it no longer holds.
uint16_t util_set_addrs(unsigned char* packet, uint32_t source, uint32_t destination);
// Writes the 28-byte IPv4 + UDP header of a packet of total bytes in front
// of its payload (addresses and ports in network order); the UDP checksum is
// computed only when asked for. Returns the IPv4 header checksum.
uint16_t util_set_headers(unsigned char* start, int total, uint16_t identification, uint32_t source,
                          uint32_t destination, uint16_t source_port, uint16_t destination_port,
                          bool with_checksum);
