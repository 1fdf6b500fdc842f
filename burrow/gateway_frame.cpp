// Tunnel framing: which TUN packets become which frame, and the packets that
// frames from the peer stand for. Everything works in place.
//
// Frame layout:
//  0       1   2          4                 (8)          (12)
//  | flags | 0 | type     | sequence if SEQ | ext if EXT | payload
//  flags: 0x10 FRAME_FLAG_SEQ, 0x20 FRAME_FLAG_EXT; type big-endian.
// Payloads: IPV4 a whole packet; REDUCED source port, destination port and
// the UDP payload; CONTROL 6 bytes hardware address, R (0x40), V (0x20).

#include "gateway.h"
#include "util.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kIpHeader = 20;
// kReducedSaving is these 28 bytes minus the 4 bytes of ports that a reduced payload keeps.
constexpr int kUdpHeaders = 28; // IPv4 and UDP
constexpr int kReducedSaving = 24;
constexpr int kProtocolUdp = 17;

int gateway_verbosity(const gateway_t* gateway) {
    // Verbosity 0 to 3, taken from flag bits 1 and 2.
    return static_cast<int>((gateway->flags & GW_VERBOSITY) >> 1);
}

// memcpy allows unaligned offsets. The port stays in network order, which matches the session
// table's keys.
uint16_t read_port(const unsigned char* p) {
    uint16_t port;
    memcpy(&port, p, 2);
    return port;
}

uint32_t read_address(const unsigned char* p) {
    uint32_t address;
    memcpy(&address, p, 4);
    return address;
}

bool is_multicast(uint32_t address) {
    unsigned first = ntohl(address) >> 24;
    return first >= 224 && first <= 239;
}

bool is_udp(const unsigned char* packet, int length) {
    // Needs 24 bytes so that both ports, read at offsets 20 and 22, are present.
    return length >= kIpHeader + 4 && packet[9] == kProtocolUdp;
}

void gateway_trace_udp(const char* direction, const unsigned char* packet) {
    printf("%s len=%d saddr=%s daddr=%s, ", direction, (packet[2] << 8) | packet[3],
           util_inet_ntoa(read_address(packet + 12), 0),
           util_inet_ntoa(read_address(packet + 16), 1));
    printf("src=%d, dst=%d\n", ntohs(read_port(packet + 20)), ntohs(read_port(packet + 22)));
}

// New source: the substitute; new destination: the own TUN address unless
// multicast. The UDP checksum no longer holds and is cleared where it is
// known to be (a UDP packet with a 20-byte header).
void gateway_readdress(gateway_t* gateway, unsigned char* packet, int length) {
    uint32_t destination = read_address(packet + 16);
    if (!is_multicast(destination))
        destination = gateway->tun_address;
    util_set_addrs(packet, gateway->substitute_source, destination);
    // Offset 26 is the UDP checksum after a 20-byte header, which is what version/IHL byte 0x45
    // promises.
    if (packet[0] == 0x45 && packet[9] == kProtocolUdp && length >= kUdpHeaders)
        memset(packet + 26, 0, 2);
}

void gateway_on_control(gateway_t* gateway, const unsigned char* payload) {
    const int routing = (payload[6] & kControlRoutingBit) ? 1 : 0;
    const int reduced = (payload[7] & kControlReducedBit) ? 1 : 0;
    const int verbosity = gateway_verbosity(gateway);
    if (verbosity >= 2)
        printf("message R=%d, V=%d\n", routing, reduced);
    // Adopts the peer's R and V bits where allowed. The own heartbeat's R byte is flipped too, so
    // the next heartbeat agrees with the peer.
    if ((gateway->flags & GW_ROUTING_ALLOWED) && routing != !!(gateway->flags & GW_ROUTING)) {
        gateway->flags ^= GW_ROUTING;
        gateway->heartbeat[kFrameHeaderSize + 6] ^= kControlRoutingBit;
        if (verbosity >= 1)
            printf("routing %d\n", routing);
    }
    if ((gateway->flags & GW_REDUCED_ALLOWED) && reduced != !!(gateway->flags & GW_REDUCED)) {
        gateway->flags ^= GW_REDUCED;
        if (verbosity >= 1)
            printf("reduced mode %d\n", reduced);
    }
}

int gateway_write_tun(gateway_t* gateway, const unsigned char* packet, int length) {
    return static_cast<int>(write(gateway->tun, packet, static_cast<size_t>(length)));
}

} // namespace

uint32_t gateway_substitute_source(uint32_t tun_address, uint32_t netmask) {
    const uint32_t network = ntohl(tun_address & netmask);
    uint32_t source = htonl(network | 253);
    if (source == tun_address)
        source = htonl(network | 252);
    return source;
}

void gateway_push_header(gateway_t* gateway, unsigned char** start, int* length, uint16_t type,
                         bool with_sequence) {
    unsigned char* p = *start;
    if (with_sequence) {
        // With a sequence number, 8 bytes are used in front of *start and *length grows by 8;
        // without one, 4 bytes. Only the routing path uses a sequence, so frame_sequence counts
        // routed frames.
        p -= 4;
        const uint32_t sequence = htonl(gateway->frame_sequence++);
        memcpy(p, &sequence, 4);
    }
    p -= kFrameHeaderSize;
    p[0] = with_sequence ? FRAME_FLAG_SEQ : 0;
    p[1] = 0;
    memcpy(p + 2, &type, 2);
    *length += static_cast<int>(*start - p);
    *start = p;
}

bool gateway_frame_from_tun(gateway_t* gateway, int length, unsigned char** frame,
                            int* frame_length) {
    unsigned char* packet = gateway->tun_area + kGatewayTunHeadroom;
    // Only IPv4 packets of at least 20 bytes can be framed.
    if (length < kIpHeader || (packet[0] >> 4) != 4)
        return false;
    const bool udp = is_udp(packet, length);
    if (udp && gateway_verbosity(gateway) == 1)
        gateway_trace_udp("read: ", packet);
    const uint16_t source_port = udp ? read_port(packet + 20) : 0;
    const uint16_t destination_port = udp ? read_port(packet + 22) : 0;
    *frame = packet;
    *frame_length = length;
    if (udp && length >= kUdpHeaders &&
        gateway_find_session(gateway, source_port, destination_port)) {
        // The ports overwrite the UDP length and checksum, so the payload starts at byte 24. For a
        // 100-byte packet, the 76-byte payload plus its header makes an 80-byte frame beginning at
        // packet + 20.
        if (gateway->flags & GW_REDUCED) {
            memcpy(packet + 24, &source_port, 2);
            memcpy(packet + 26, &destination_port, 2);
            *frame = packet + kReducedSaving;
            *frame_length = length - kReducedSaving;
            gateway_push_header(gateway, frame, frame_length, gateway->reduced_type, false);
            return true;
        }
        // In no-config mode, a session packet is re-addressed but still sent whole.
        if (gateway->flags & GW_NO_CONFIG)
            gateway_readdress(gateway, packet, length);
        gateway_push_header(gateway, frame, frame_length, gateway->ipv4_type, false);
        return true;
    }
    // Packets that match no session are carried only while routing is on, and they always carry a
    // sequence number.
    if (!(gateway->flags & GW_ROUTING))
        return false;
    gateway_push_header(gateway, frame, frame_length, gateway->ipv4_type, true);
    return true;
}

int gateway_process_frame(gateway_t* gateway, unsigned char* frame, int length) {
    if (length < kFrameHeaderSize)
        return 0;
    int header = kFrameHeaderSize;
    // The EXT flag is skipped over here, though gateway_push_header never sets it.
    if (frame[0] & FRAME_FLAG_SEQ)
        header += 4;
    if (frame[0] & FRAME_FLAG_EXT)
        header += 4;
    if (length < header)
        return 0;
    uint16_t type;
    memcpy(&type, frame + 2, 2);
    unsigned char* payload = frame + header;
    const int payload_length = length - header;

    // CONTROL frames are never written to the interface; a short payload is ignored.
    if (type == gateway->control_type) {
        if (payload_length >= kControlPayloadSize)
            gateway_on_control(gateway, payload);
        return 0;
    }
    if (type == gateway->reduced_type) {
        if (payload_length < 4)
            return 0;
        const uint16_t source_port = read_port(payload);
        const uint16_t destination_port = read_port(payload + 2);
        gateway_session* session = gateway_find_session(gateway, source_port, destination_port);
        // Each session numbers its rebuilt packets from 0; without a session, the identification
        // stays 0.
        const uint16_t identification = session ? session->identification++ : 0;
        // The 28-byte header is rebuilt over the 4-byte frame header and the 20 bytes in front of
        // it. A 76-byte payload becomes a 100-byte packet.
        unsigned char* packet = payload - kReducedSaving;
        const int total = payload_length + kReducedSaving;
        util_set_headers(packet, total, identification, gateway->substitute_source,
                         gateway->tun_address, source_port, destination_port,
                         gateway->flags & GW_UDP_CHECKSUM);
        return gateway_write_tun(gateway, packet, total);
    }
    if (type == gateway->ipv4_type) {
        if (payload_length < kIpHeader)
            return 0;
        // Rewrites the addresses in place before writing, using the same rule as the sending side.
        if (gateway->flags & GW_NO_CONFIG)
            gateway_readdress(gateway, payload, payload_length);
        if (gateway_verbosity(gateway) == 1 && is_udp(payload, payload_length))
            gateway_trace_udp("write:", payload);
        return gateway_write_tun(gateway, payload, payload_length);
    }
    return 0;
}
