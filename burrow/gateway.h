// The tunnel gateway: one object per connection, joining a TUN interface and
// a UDP flow to the peer gateway, on one libevent loop (one thread).
#pragma once

#include "ImpairRecord.h"
#include "ssl.h"

#include <event2/event.h>
#include <net/if.h>
#include <netinet/in.h>

#include <csignal>

#include <cstdint>

// Frame types in wire order (big-endian on the wire, compared as stored).
#define FRAME_TYPE_IPV4 0x0800
#define FRAME_TYPE_CONTROL 0x88B5
#define FRAME_TYPE_REDUCED 0x88B6
#define FRAME_FLAG_SEQ 0x10
#define FRAME_FLAG_EXT 0x20

// gateway_t flags.
constexpr uint32_t GW_SERVER = 1u << 0;
constexpr uint32_t GW_VERBOSITY = 3u << 1;
constexpr uint32_t GW_PEER_KNOWN = 1u << 3;
constexpr uint32_t GW_ROUTING_ALLOWED = 1u << 4;
constexpr uint32_t GW_ROUTING = 1u << 5;
constexpr uint32_t GW_UDP_CHECKSUM = 1u << 8;
constexpr uint32_t GW_DTLS = 1u << 9;
constexpr uint32_t GW_REDUCED_ALLOWED = 1u << 11;
constexpr uint32_t GW_REDUCED = 1u << 12;
constexpr uint32_t GW_DTLS_DATA = 1u << 13;
constexpr uint32_t GW_HEARTBEAT_PENDING = 1u << 14;
constexpr uint32_t GW_CONNECTING = 1u << 15;
constexpr uint32_t GW_NO_CONFIG = 1u << 16;

constexpr int kFrameHeaderSize = 4;
// CONTROL payload: hardware address (6), R byte, V byte.
constexpr int kControlPayloadSize = 8;
constexpr unsigned char kControlRoutingBit = 0x40; // in byte 6
constexpr unsigned char kControlReducedBit = 0x20; // in byte 7

constexpr uint32_t kGatewayTag = 0x1829BDAE;
constexpr int kGatewayMaxSessions = 1500;
constexpr int kGatewayTunBufferSize = 1584;
constexpr int kGatewayReceiveBufferSize = 1572;
// Free room in front of the buffers for headers written in place.
constexpr int kGatewayTunHeadroom = 8;
constexpr int kGatewayReceiveHeadroom = 20;
constexpr int kGatewayHeartbeatSize = 12;
// Datagrams read from the peer, or sent to it, by one system call at most;
// also the most TUN packets handled per wake-up, so that neither direction
// starves the other.
constexpr int kGatewayBatch = 32;
// Room for one datagram to the peer: the largest frame, plain or in DTLS.
constexpr int kGatewaySendSize = kGatewayTunHeadroom + kGatewayTunBufferSize;

struct gateway_session {
    uint16_t port; // network order
    uint16_t identification;
};

struct gateway_t {
    uint32_t tag;
    uint32_t flags;
    uint16_t reduced_type; // wire order
    uint16_t ipv4_type;
    uint16_t control_type;
    char server_address[32];
    uint32_t port;
    uint32_t frame_sequence;
    int socket;
    int tun;
    char tun_address_text[32];
    char interface_name[IFNAMSIZ];
    uint32_t substitute_source; // network order
    uint32_t tun_address;       // network order
    // A packet from the TUN interface at tun_area + kGatewayTunHeadroom.
    unsigned char tun_area[kGatewayTunHeadroom + kGatewayTunBufferSize];
    // Datagrams from the peer, each at receive_area[i] + kGatewayReceiveHeadroom,
    // read by one system call.
    unsigned char receive_area[kGatewayBatch][kGatewayReceiveHeadroom + kGatewayReceiveBufferSize];
    // Datagrams for the peer gathered while the TUN interface is drained, so
    // that one system call sends them (gathering is 1 meanwhile).
    unsigned char send_area[kGatewayBatch][kGatewaySendSize];
    int send_length[kGatewayBatch];
    int send_count;
    int gathering;
    uint64_t tun_total;
    uint64_t wan_total;
    int session_count;
    gateway_session sessions[kGatewayMaxSessions];
    // For each port (indexed in network order), 1 + the index of its first
    // entry, or 0: a session is found in constant time.
    uint16_t session_by_port[65536];
    unsigned char heartbeat[kGatewayHeartbeatSize];
    uint32_t heartbeat_length;
    uint32_t last_receive; // util_get_useconds
    int32_t receive_timeout;
    sockaddr_in peer;
    event_base* base;
    event* socket_event;
    event* tun_event;
    event* heartbeat_event;
    event* stop_event;       // a stop signal was caught
    event* signal_events[2]; // SIGUSR1, SIGUSR2
    ssl_client_t* dtls;
    impair_t* impair;
    // Set when DTLS delivered a frame from the datagram being handled.
    int frame_accepted;
};

// 1 while the process should go on building gateways; a stop signal clears it.
extern volatile sig_atomic_t gateway_globalRunning;

// Catches SIGINT and SIGTERM for the whole process, so that a stop signal
// that comes while no loop runs, or while one is ending, is not lost: it
// clears gateway_globalRunning and wakes the running (or next) loop, which
// stops its gateway. Call once before the first gateway.
void gateway_catch_stop_signals();

// Builds the gateway: socket, TUN interface with its address, DTLS object
// (the client sends its first handshake flight at once). Null on failure,
// with the message printed. trusted is the client's PEM file of trusted
// certificates.
gateway_t* gateway_create(const char* tun_address, const char* netmask, const char* server_address,
                          unsigned port, int dtls, int reduced_mode, int routing, int no_config,
                          int verbosity, const char* trusted);
// 1 if added, 0 when the table is full.
int gateway_add_port(gateway_t* gateway, uint16_t port);
// Adds an even port and its successor: 1, or 0 when odd or fewer than two
// entries are free.
int gateway_add_rtp_port(gateway_t* gateway, uint16_t port);
void gateway_set_percent_loss(gateway_t* gateway, int percent);
// Runs the loop until a stop signal, a DTLS close or failure, or the idle
// time-out breaks it. The result of event_base_dispatch.
int gateway_event_loop(gateway_t* gateway);
void gateway_delete(gateway_t* gateway);
void gateway_global_shutdown();

// The first session entry for either port (network order), or null.
gateway_session* gateway_find_session(gateway_t* gateway, uint16_t first, uint16_t second);

// Framing (gateway_frame.cpp).

// Puts a frame header of type (wire order) in front of *start, moving it
// back by 4 bytes, or 8 with a sequence number.
void gateway_push_header(gateway_t* gateway, unsigned char** start, int* length, uint16_t type,
                         bool with_sequence);
// Turns the packet of length bytes in the TUN buffer into a frame in place.
// False when it is not carried.
bool gateway_frame_from_tun(gateway_t* gateway, int length, unsigned char** frame,
                            int* frame_length);
// Handles one plaintext frame from the peer; it needs 20 free bytes in front
// of it. The TUN write's result, or 0 when nothing is written.
int gateway_process_frame(gateway_t* gateway, unsigned char* frame, int length);
// The substitute source for re-addressed and rebuilt packets: the network
// address with 253 (252 when that is the own address) in its last octet.
uint32_t gateway_substitute_source(uint32_t tun_address, uint32_t netmask);
