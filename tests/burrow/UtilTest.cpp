// Header arithmetic and the socket helpers that need no privileges.

#include "util.h"
#include "Hex.h"
#include "Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

TEST(UtilChecksum, InternetChecksumInNetworkOrder) {
    struct Case {
        std::string hex;
        uint16_t checksum; // as read in network order
    } cases[] = {
        {"0001f203f4f5f6f7", 0x220d}, // RFC 1071, section 3
        {"0001f203f4f5f6", 0x2304},   // odd length: a zero byte is added
        {"", 0xffff},
        {"ffff", 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const std::string bytes = FromHex(c.hex);
        EXPECT_EQ(c.checksum, ntohs(util_checksum(bytes.data(), static_cast<int>(bytes.size()))));
    }
}

TEST(UtilHeaders, BuildsIpv4AndUdpHeadersInFrontOfThePayload) {
    unsigned char packet[32] = {};
    memcpy(packet + 28, "abcd", 4);
    uint16_t checksum = util_set_headers(packet, 32, 1, inet_addr("10.0.0.253"),
                                         inet_addr("10.0.0.2"), htons(5000), htons(5002), false);
    EXPECT_EQ("45 00 00 20 00 01 40 00 40 11 25 CE 0A 00 00 FD 0A 00 00 02 13 88 13 8A 00 0C 00 "
              "00 61 62 63 64",
              ToHex(std::string(reinterpret_cast<char*>(packet), sizeof packet)));
    EXPECT_EQ(0x25ce, ntohs(checksum));
    EXPECT_EQ(0, util_checksum(packet, 20)); // a valid header sums to zero

    util_set_headers(packet, 32, 1, inet_addr("10.0.0.253"), inet_addr("10.0.0.2"), htons(5000),
                     htons(5002), true);
    EXPECT_EQ("FE FE", ToHex(std::string(reinterpret_cast<char*>(packet) + 26, 2)));
    EXPECT_EQ(0, util_checksum(packet, 20)); // the pseudo-header was replaced by the header

    util_set_addrs(packet, inet_addr("192.0.2.1"), inet_addr("192.0.2.2"));
    EXPECT_EQ(0, util_checksum(packet, 20));
    EXPECT_EQ("C0 00 02 01 C0 00 02 02",
              ToHex(std::string(reinterpret_cast<char*>(packet) + 12, 8)));
}

TEST(UtilText, SlotsKeepTheirAddresses) {
    const char* first = util_inet_ntoa(inet_addr("10.0.0.1"), 0);
    const char* second = util_inet_ntoa(inet_addr("192.0.2.200"), 1);
    char line[64];
    snprintf(line, sizeof line, "%s %s", first, second);
    EXPECT_STREQ("10.0.0.1 192.0.2.200", line);
    EXPECT_STREQ("255.255.255.255", util_inet_ntoa(0xFFFFFFFF, 31));
}

TEST(UtilSocket, UnboundSocketAndBindConflict) {
    testing::internal::CaptureStderr();
    int unbound = util_create_socket(0);
    ASSERT_GE(unbound, 0);
    EXPECT_EQ(0, BoundPort(unbound));
    EXPECT_GT(util_get_rx_bufsize(unbound), 0);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    close(unbound);

    // A port held by a socket without address reuse cannot be shared.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local));
    const uint16_t port = BoundPort(holder);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, util_create_socket(port));
    EXPECT_EQ("cannot bind port " + std::to_string(port) + "\n",
              testing::internal::GetCapturedStderr());
    close(holder);
    EXPECT_EQ(-1, util_get_rx_bufsize(-1));
}

} // namespace
