// Feeds bytes to burrow's framing both ways: as a frame from the peer
// (gateway_process_frame) and as a packet read from the TUN interface, under
// the flag combination the first byte selects.

#include "gateway.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static gateway_t* gateway = [] {
        gateway_t* g = static_cast<gateway_t*>(calloc(1, sizeof(gateway_t)));
        g->tag = kGatewayTag;
        g->tun = open("/dev/null", O_WRONLY);
        g->reduced_type = htons(FRAME_TYPE_REDUCED);
        g->ipv4_type = htons(FRAME_TYPE_IPV4);
        g->control_type = htons(FRAME_TYPE_CONTROL);
        g->tun_address = htonl(0x0A000002);
        g->substitute_source = htonl(0x0A0000FD);
        for (uint16_t port = 5000; port < 5008; port += 2)
            gateway_add_rtp_port(g, port);
        return g;
    }();
    if (size < 1)
        return 0;
    const uint32_t choices[] = {0,
                                GW_REDUCED,
                                GW_ROUTING | GW_ROUTING_ALLOWED,
                                GW_NO_CONFIG,
                                GW_NO_CONFIG | GW_REDUCED | GW_UDP_CHECKSUM,
                                GW_REDUCED_ALLOWED | GW_ROUTING_ALLOWED | (3u << 1),
                                GW_ROUTING | GW_NO_CONFIG | (1u << 1),
                                GW_UDP_CHECKSUM | (2u << 1)};
    gateway->flags = choices[data[0] % 8];
    ++data;
    --size;

    // As a datagram from the peer: exactly size bytes after the free room.
    const size_t frame_length = std::min<size_t>(size, kGatewayReceiveBufferSize);
    unsigned char* frame = gateway->receive_area[0] + kGatewayReceiveHeadroom;
    memcpy(frame, data, frame_length);
    gateway_process_frame(gateway, frame, static_cast<int>(frame_length));

    // As a packet from the TUN interface.
    const size_t packet_length = std::min<size_t>(size, kGatewayTunBufferSize);
    memcpy(gateway->tun_area + kGatewayTunHeadroom, data, packet_length);
    unsigned char* out = nullptr;
    int out_length = 0;
    if (gateway_frame_from_tun(gateway, static_cast<int>(packet_length), &out, &out_length) &&
        (out < gateway->tun_area ||
         out + out_length > gateway->tun_area + sizeof gateway->tun_area))
        abort();
    return 0;
}
