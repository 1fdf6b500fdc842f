// Tunnel framing from hex fixtures: TUN packets to frames, frames from the
// peer to the packets written to the TUN interface (a pipe here).

#include "Hex.h"
#include "gateway.h"
#include "util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// UDP 10.0.0.1:5000 -> 10.0.0.2:5002, identification 7, payload "abcd"; the
// checksums are placeholders (c0de, beef) that the framing must not need.
const std::string kUdp = "45000020 00074000 4011c0de 0a000001 0a000002"
                         "1388138a 000cbeef 61626364";
const std::string kIcmp = "4500001c 00010000 40010000 0a000001 0a000002 0800f7ff 00000000";

std::string Hex(const unsigned char* bytes, int length) {
    return ToHex(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
}

std::string Spaced(const std::string& hex) {
    return ToHex(FromHex(hex));
}

class Frame : public testing::Test {
protected:
    void SetUp() override {
        // calloc zeroes every field, so flags, frame_sequence, session_count and both buffer areas
        // start at zero; TearDown's free pairs with it.
        m_gateway = static_cast<gateway_t*>(calloc(1, sizeof(gateway_t)));
        m_gateway->tag = kGatewayTag;
        // The frame types are stored in network byte order, the same order in which they appear in
        // frame bytes.
        m_gateway->reduced_type = htons(FRAME_TYPE_REDUCED);
        m_gateway->ipv4_type = htons(FRAME_TYPE_IPV4);
        m_gateway->control_type = htons(FRAME_TYPE_CONTROL);
        m_gateway->tun_address = inet_addr("10.0.0.2");
        m_gateway->substitute_source =
            gateway_substitute_source(m_gateway->tun_address, inet_addr("255.255.255.0"));
        // Four calls are made, for 5000, 5002, 5004 and 5006. TableLimitsAndLookUp shows that an
        // even port adds two entries, the port and the next one, so the table ends up covering
        // 5000 through 5007.
        for (uint16_t port = 5000; port < 5008; port += 2)
            gateway_add_rtp_port(m_gateway, port);
        // The pipe is non-blocking, so when the gateway writes nothing, ToTun's read fails at once
        // instead of hanging; that failure is what becomes "".
        ASSERT_EQ(0, pipe2(m_tun, O_NONBLOCK));
        // The gateway writes packets to the write end, and ToTun reads them back from m_tun[0].
        m_gateway->tun = m_tun[1];
    }
    void TearDown() override {
        close(m_tun[0]);
        close(m_tun[1]);
        free(m_gateway);
    }

    // The frame made of a TUN packet, or "" when it is not carried.
    std::string FromTun(const std::string& hex) {
        const std::string packet = FromHex(hex);
        // The packet goes past the headroom at the start of tun_area; the framing can then put its
        // header in front of the packet inside the same buffer.
        memcpy(m_gateway->tun_area + kGatewayTunHeadroom, packet.data(), packet.size());
        unsigned char* frame = nullptr;
        int length = 0;
        // A false return means the packet is dropped, and that is reported as "".
        if (!gateway_frame_from_tun(m_gateway, static_cast<int>(packet.size()), &frame, &length))
            return "";
        // The frame may begin in the headroom but never before the start of tun_area.
        EXPECT_GE(frame, m_gateway->tun_area);
        return Hex(frame, length);
    }

    // What a frame from the peer writes to the TUN interface ("" for nothing),
    // with the frame placed as a datagram is received.
    std::string ToTun(const std::string& hex) {
        const std::string frame = FromHex(hex);
        // The frame sits at the same headroom offset a received datagram would have, so processing
        // sees the buffer layout it sees in real use.
        unsigned char* at = m_gateway->receive_area[0] + kGatewayReceiveHeadroom;
        memcpy(at, frame.data(), frame.size());
        // The return value is ignored, so each case is judged only by what reaches the pipe.
        gateway_process_frame(m_gateway, at, static_cast<int>(frame.size()));
        unsigned char packet[2048];
        // With nothing written, the non-blocking read returns -1 and the method returns "".
        ssize_t n = read(m_tun[0], packet, sizeof packet);
        return n > 0 ? Hex(packet, static_cast<int>(n)) : "";
    }

    gateway_t* m_gateway = nullptr;
    int m_tun[2] = {-1, -1};
};

// Each case sets the flags and resets frame_sequence before it runs, so no case depends on the
// state left by the one before it.
TEST_F(Frame, TunPacketsBecomeFrames) {
    struct Case {
        const char* name;
        uint32_t flags;
        std::string packet;
        std::string frame; // "" = dropped
    } cases[] = {
        {"session packet, reduced", GW_REDUCED, kUdp, "000088b6 1388138a 61626364"},
        {"session packet, whole", 0, kUdp, "00000800" + kUdp},
        {"ICMP with routing", GW_ROUTING, kIcmp, "10000800 00000000" + kIcmp},
        {"ICMP without routing", 0, kIcmp, ""},
        {"UDP outside the sessions, routing off", GW_REDUCED,
         "45000020 00074000 40110000 0a000001 0a000002 0fa00fa1 000c0000 61626364", ""},
        {"UDP outside the sessions, routing on", GW_ROUTING | GW_REDUCED,
         "45000020 00074000 40110000 0a000001 0a000002 0fa00fa1 000c0000 61626364",
         "10000800 00000000 45000020 00074000 40110000 0a000001 0a000002 0fa00fa1 000c0000 "
         "61626364"},
        {"IPv6", GW_ROUTING, "60000000 00000000 00000000 00000000 00000000", ""},
        {"shorter than an IPv4 header", GW_ROUTING, "45000013 00000000 40110000 0a000001 0a0000",
         ""},
        {"UDP cut after the ports", GW_REDUCED,
         "45000018 00074000 40110000 0a000001 0a000002 13881388", ""},
        {"no-config: re-addressed, UDP checksum cleared", GW_NO_CONFIG,
         "45000020 00074000 4011c0de 0a000001 0a000009 1388138a 000cbeef 61626364",
         "00000800 45000020 00074000 401125c8 0a0000fd 0a000002 1388138a 000c0000 61626364"},
        {"no-config: multicast keeps its destination", GW_NO_CONFIG,
         "45000020 00074000 4011c0de 0a000001 ef010101 1388138a 000cbeef 61626364",
         "00000800 45000020 00074000 40113fc7 0a0000fd ef010101 1388138a 000c0000 61626364"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_gateway->flags = c.flags;
        // Without this reset, the routed cases would carry sequence numbers left over from earlier
        // cases instead of 00000000.
        m_gateway->frame_sequence = 0;
        // An empty expectation is kept as "" and not passed through Spaced.
        EXPECT_EQ(c.frame.empty() ? "" : Spaced(c.frame), FromTun(c.packet));
    }
}

// Only routed frames use the sequence counter. The session UDP frame in between carries no number,
// so the next ICMP frame gets 2, not 3.
TEST_F(Frame, RoutedFramesAreNumbered) {
    m_gateway->flags = GW_ROUTING;
    EXPECT_EQ(Spaced("10000800 00000000" + kIcmp), FromTun(kIcmp));
    EXPECT_EQ(Spaced("10000800 00000001" + kIcmp), FromTun(kIcmp));
    EXPECT_EQ(Spaced("00000800" + kUdp), FromTun(kUdp)); // session frames carry none
    EXPECT_EQ(Spaced("10000800 00000002" + kIcmp), FromTun(kIcmp));
}

// Identification counts up across rebuilt session packets. The out-of-table port gets 0 and does
// not use up a number, so the next in-table frame gets 2.
TEST_F(Frame, ReducedFramesAreRebuiltWithCountingIdentification) {
    const std::string frame = "000088b6 1388138a 61626364";
    EXPECT_EQ(Spaced("45000020 00004000 401125cf 0a0000fd 0a000002 1388138a 000c0000 61626364"),
              ToTun(frame));
    EXPECT_EQ(Spaced("45000020 00014000 401125ce 0a0000fd 0a000002 1388138a 000c0000 61626364"),
              ToTun(frame));
    // A port outside the table is still delivered, with identification 0.
    EXPECT_EQ(Spaced("45000020 00004000 401125cf 0a0000fd 0a000002 0fa00fa1 000c0000 61626364"),
              ToTun("000088b6 0fa00fa1 61626364"));
    // With both flags, 12 header bytes come before the ports.
    EXPECT_EQ(Spaced("45000020 00024000 401125cd 0a0000fd 0a000002 1388138a 000c0000 61626364"),
              ToTun("300088b6 00000005 ffffffff 1388138a 61626364"));
    // With only GW_UDP_CHECKSUM set, the rebuilt packet gets a computed UDP checksum instead of a
    // zero field.
    m_gateway->flags = GW_UDP_CHECKSUM;
    EXPECT_EQ(Spaced("45000020 00004000 401125cf 0a0000fd 0a000002 0fa00fa1 000c06d0 61626364"),
              ToTun("000088b6 0fa00fa1 61626364"));
}

// Without GW_NO_CONFIG, whole packets are written byte for byte, placeholder checksums included,
// and a routed frame loses its 8 header bytes. With it, the source and destination are replaced,
// the IP checksum is recomputed and the UDP checksum is zeroed.
TEST_F(Frame, WholePacketsAreWrittenAndReaddressedWithoutConfiguration) {
    EXPECT_EQ(Spaced(kUdp), ToTun("00000800" + kUdp));
    EXPECT_EQ(Spaced(kIcmp), ToTun("10000800 00000009" + kIcmp));
    m_gateway->flags = GW_NO_CONFIG;
    EXPECT_EQ(Spaced("45000020 00074000 401125c8 0a0000fd 0a000002 1388138a 000c0000 61626364"),
              ToTun("10000800 00000009 45000020 00074000 4011c0de 0a000001 0a000009 1388138a "
                    "000cbeef 61626364"));
    // A header with options: addresses change, the payload is left alone.
    const std::string withOptions =
        "46000024 00074000 40110000 0a000001 0a000009 01010101 1388138a 000cbeef 61626364";
    const std::string written = ToTun("00000800" + withOptions);
    // This drops the first 12 bytes of the written packet (three characters each in ToHex's
    // output), so the comparison starts at the IPv4 source address.
    EXPECT_EQ(Spaced("0a0000fd 0a000002 01010101 1388138a 000cbeef 61626364"),
              written.substr(12 * 3));
}

// Every frame here is truncated or has an unknown type. Each must write nothing and must leave the
// flags unchanged, even though both negotiations are allowed.
TEST_F(Frame, ShortAndUnknownFramesWriteNothing) {
    const char* frames[] = {
        "",
        "00",
        "000008",
        "000088b6 138813",
        "000088b5 00000000 0000 40",
        "10000800",
        "10000800 000000",
        "30000800 00000000 000000",
        "200088b6 00000000 1388",
        "00000800 45000013 00000000 40110000 0a000001 0a0000",
        "00001234 45000020 00074000",
    };
    // Allowing both negotiations makes the check at 180 meaningful: a malformed control frame
    // would have been able to change the flags.
    m_gateway->flags = GW_ROUTING_ALLOWED | GW_REDUCED_ALLOWED;
    for (const char* frame : frames) {
        SCOPED_TRACE(frame);
        EXPECT_EQ("", ToTun(frame));
        EXPECT_EQ(GW_ROUTING_ALLOWED | GW_REDUCED_ALLOWED, m_gateway->flags);
    }
}

// Control frames turn GW_ROUTING and GW_REDUCED on or off only when the matching _ALLOWED bit is
// set, print one line per change, and copy the routing bit into the heartbeat.
TEST_F(Frame, ControlFramesNegotiateRoutingAndReducedMode) {
    const std::string routing_and_reduced = "000088b5 020000000001 40 20";
    const std::string neither = "000088b5 020000000001 00 00";
    m_gateway->flags = 0;
    testing::internal::CaptureStdout();
    ToTun(routing_and_reduced);
    EXPECT_EQ(0u, m_gateway->flags); // neither allowed: nothing changes
    // (1u << 1) puts verbosity 1 in the same field that a later line sets to 2.
    m_gateway->flags = GW_ROUTING_ALLOWED | GW_REDUCED_ALLOWED | (1u << 1);
    ToTun(routing_and_reduced);
    EXPECT_EQ(GW_ROUTING_ALLOWED | GW_REDUCED_ALLOWED | GW_ROUTING | GW_REDUCED | (1u << 1),
              m_gateway->flags);
    // The heartbeat byte six bytes past the frame header follows the negotiated routing state; it
    // is cleared again after `neither`.
    EXPECT_EQ(kControlRoutingBit, m_gateway->heartbeat[kFrameHeaderSize + 6]);
    ToTun(neither);
    EXPECT_EQ(GW_ROUTING_ALLOWED | GW_REDUCED_ALLOWED | (1u << 1), m_gateway->flags);
    EXPECT_EQ(0, m_gateway->heartbeat[kFrameHeaderSize + 6]);
    // At verbosity 1, only the four changes are printed, one line for each flag.
    EXPECT_EQ("routing 1\nreduced mode 1\nrouting 0\nreduced mode 0\n",
              testing::internal::GetCapturedStdout());

    // The allowed bits are gone now, so nothing changes, yet verbosity 2 still prints the message
    // itself.
    m_gateway->flags = 2u << 1; // verbosity 2 prints every control frame
    testing::internal::CaptureStdout();
    ToTun(routing_and_reduced);
    EXPECT_EQ("message R=1, V=1\n", testing::internal::GetCapturedStdout());
}

// add_rtp_port refuses an odd port and adds nothing. add_port(6000) adds one entry and
// add_rtp_port(6000) adds 6000 and 6001, so the count is 3.
TEST(GatewaySessions, TableLimitsAndLookUp) {
    gateway_t* gateway = static_cast<gateway_t*>(calloc(1, sizeof(gateway_t)));
    EXPECT_EQ(0, gateway_add_rtp_port(gateway, 5001));
    EXPECT_EQ(1, gateway_add_port(gateway, 6000));
    EXPECT_EQ(1, gateway_add_rtp_port(gateway, 6000));
    EXPECT_EQ(3, gateway->session_count);
    // The first entry for either port wins.
    EXPECT_EQ(&gateway->sessions[0], gateway_find_session(gateway, htons(6001), htons(6000)));
    // Entry 2 is the 6001 half of the pair that add_rtp_port added.
    EXPECT_EQ(&gateway->sessions[2], gateway_find_session(gateway, htons(1), htons(6001)));
    EXPECT_EQ(nullptr, gateway_find_session(gateway, htons(1), htons(2)));
    // With the table one below kGatewayMaxSessions, an RTP pair needs two slots and is refused
    // whole. A single port still fits, and after that the table is full.
    while (gateway->session_count < kGatewayMaxSessions - 1)
        gateway_add_port(gateway, 1);
    EXPECT_EQ(0, gateway_add_rtp_port(gateway, 7000));
    EXPECT_EQ(1, gateway_add_port(gateway, 7000));
    EXPECT_EQ(0, gateway_add_port(gateway, 7001));
    free(gateway);
}

// The substitute takes the network part and puts 253 in the last byte. When the address itself
// ends in 253, the substitute ends in 252 instead.
TEST(GatewaySessions, SubstituteSource) {
    struct Case {
        const char* address;
        const char* netmask;
        const char* source;
    } cases[] = {{"10.0.0.2", "255.255.255.0", "10.0.0.253"},
                 {"10.0.0.253", "255.255.255.0", "10.0.0.252"},
                 {"192.168.7.9", "255.255.0.0", "192.168.0.253"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_STREQ(c.source,
                     util_inet_ntoa(
                         gateway_substitute_source(inet_addr(c.address), inet_addr(c.netmask)), 0));
    }
}

} // namespace
