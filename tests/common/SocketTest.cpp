/*
 * Unit tests of the UDP Socket wrapper over loopback. Most tests pair two BoundSocket helpers: a
 * receiver bound first, and a sender built with the receiver's port. They then check what SendData
 * puts on the wire and what GetData and GetRecvAddr report. Other tests call the static helpers
 * directly, or check log text through LogCapture, whose lines are compared from offset 16 to skip
 * a fixed-width prefix.
 */
#include "Socket.h"

#include "LogCapture.h"
#include "Loopback.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

namespace {

TEST(SocketTest, SendWithoutDestinationFailsAndCountsNothing) {
    // A Socket with no destination has nowhere to send, so SendData fails and SentCount, which
    // counts datagrams actually sent, stays at zero.
    Socket socket(0, 5000);
    EXPECT_FALSE(socket.SendData("x", 1));
    EXPECT_EQ(socket.SentCount(), 0u);
}

TEST(SocketTest, DatagramArrivesWithItsSender) {
    BoundSocket receiver;
    BoundSocket sender(receiver.port);
    ASSERT_TRUE(sender.socket.SendData("hello", 5));
    EXPECT_EQ(sender.socket.SentCount(), 1u);
    char buffer[64];
    int length = sizeof buffer;
    ASSERT_TRUE(receiver.socket.GetData(buffer, &length, 1000));
    EXPECT_EQ(std::string(buffer, length), "hello");
    uint32_t address;
    uint16_t port;
    receiver.socket.GetRecvAddr(&address, &port);
    EXPECT_EQ(address, LoopbackAddress());
    EXPECT_EQ(port, sender.port);

    // Reset forgets the remembered sender, so GetRecvAddr reports zero for both address and port
    // afterwards.
    receiver.socket.Reset();
    receiver.socket.GetRecvAddr(&address, &port);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(port, 0u);
}

TEST(SocketTest, TwoBuffersLeaveAsOneDatagram) {
    BoundSocket receiver;
    BoundSocket sender(receiver.port);
    // Both buffers go out in one call, so the receiver sees their concatenation and SentCount
    // grows by one, not two.
    ASSERT_TRUE(sender.socket.SendData("head", 4, "payload", 7));
    EXPECT_EQ(sender.socket.SentCount(), 1u);
    char buffer[64];
    int length = sizeof buffer;
    ASSERT_TRUE(receiver.socket.GetData(buffer, &length, 1000));
    EXPECT_EQ(std::string(buffer, length), "headpayload");
}

TEST(SocketTest, LongDatagramIsCutToTheCapacity) {
    BoundSocket receiver;
    BoundSocket sender(receiver.port);
    std::string big(2000, 'b');
    ASSERT_TRUE(sender.socket.SendData(big.data(), 2000));
    char buffer[2000];
    // The capacity passed in is 1500 although the buffer holds 2000, so the 2000-byte datagram
    // comes back cut to 1500 bytes and GetData still succeeds.
    int length = 1500;
    ASSERT_TRUE(receiver.socket.GetData(buffer, &length, 1000));
    EXPECT_EQ(length, 1500);
}

TEST(SocketTest, TimeOutLeavesEverythingUntouched) {
    BoundSocket receiver;
    char buffer[16] = "untouched";
    int length = sizeof buffer;
    // A zero timeout returns at once with nothing queued. The 300 ms wait below must take at least
    // 290 ms, which allows for clock granularity. After both failures, length and buffer keep
    // their prior contents.
    EXPECT_FALSE(receiver.socket.GetData(buffer, &length, 0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(receiver.socket.GetData(buffer, &length, 300));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_EQ(length, 16);
    EXPECT_STREQ(buffer, "untouched");
}

TEST(SocketTest, QueuedErrorMakesTheReceiveFail) {
    // The port of a socket destroyed at the end of this block gives a destination with no
    // listener.
    uint16_t closedPort;
    {
        BoundSocket gone;
        closedPort = gone.port;
    }
    BoundSocket receiver;
    // A connected UDP socket gets the port-unreachable answer queued as an error.
    struct sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = LoopbackAddress();
    peer.sin_port = htons(closedPort);
    ASSERT_EQ(connect(receiver.socket.Fd(), reinterpret_cast<struct sockaddr*>(&peer), sizeof peer),
              0);
    ASSERT_EQ(send(receiver.socket.Fd(), "x", 1, 0), 1);
    char buffer[16];
    int length = sizeof buffer;
    // The error queued by the send above makes GetData fail even though its timeout allows a full
    // second, and length stays 16.
    EXPECT_FALSE(receiver.socket.GetData(buffer, &length, 1000));
    EXPECT_EQ(length, 16);
}

TEST(SocketTest, ReceiveBufferRequestIsFourTimesAtMostHalfAMegabyte) {
    // Each case pairs a current buffer size with the expected request: four times the current size
    // capped at 524288, or 0 once the current size is 524288 or more. For example, 100000 asks for
    // 400000, and 200000 is capped at 524288.
    struct Case {
        int current, request;
    } cases[] = {
        {100000, 400000}, {131072, 524288}, {200000, 524288}, {524288, 0}, {600000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(Socket::RecvBufRequest(c.current), c.request);
    }
    LogCapture capture;
    BoundSocket receiver;
    receiver.socket.SetRecvBufSize();
    EXPECT_TRUE(capture.Contains("Rx socket buffer size = "));
}

TEST(SocketTest, SourcePortInUseIsRefused) {
    // Binding to port 0 lets the kernel pick a free port, which BoundPort reads back. While holder
    // keeps that port, SetSourcePort on it must fail and log the port number directly after the
    // text, with no space.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<struct sockaddr*>(&local), sizeof local), 0);
    uint16_t port = BoundPort(holder);
    LogCapture capture;
    Socket socket(0, 0);
    EXPECT_FALSE(socket.SetSourcePort(port));
    EXPECT_TRUE(capture.Contains("cannot set source port" + std::to_string(port) + "\n"));
    close(holder);
}

TEST(SocketTest, NonMulticastGroupJoinsNothing) {
    LogCapture capture;
    {
        Socket socket(0, 0);
        // A unicast address makes MulticastJoin fail before IP_MULTICAST_LOOP is touched, so the
        // option keeps its default of 1. Empty and null groups fail the same way, and nothing is
        // logged, even when the socket is destroyed.
        EXPECT_FALSE(socket.MulticastJoin("192.168.1.1", "", 0));
        unsigned char loop = 0;
        socklen_t size = sizeof loop;
        getsockopt(socket.Fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &size);
        EXPECT_EQ(loop, 1) << "loopback must be left alone";
        EXPECT_FALSE(socket.MulticastJoin("", "", 0));
        EXPECT_FALSE(socket.MulticastJoin(nullptr, nullptr, 0));
    }
    EXPECT_TRUE(capture.Lines().empty()) << capture.Lines()[0];
}

TEST(SocketTest, EmptyDeviceNameBindsNothing) {
    Socket socket(0, 0);
    EXPECT_TRUE(socket.BindToDevice(""));
    EXPECT_TRUE(socket.BindToDevice(nullptr));
    EXPECT_EQ(socket.InterfaceAddress(), 0u);
}

TEST(SocketTest, MulticastGroupIsJoinedOnTheDeviceAndLeftAtTheEnd) {
    if (geteuid() != 0)
        GTEST_SKIP() << "binding to a device needs root";
    struct Case {
        const char* source;
        const char* name;
    } cases[] = {{"", "any-source"}, {"127.0.0.1", "source-specific"}};
    // Any-source and source-specific joins on lo must log the same four lines; the fourth, leaving
    // the group, comes from destroying the socket at the end of the inner block.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        {
            Socket socket(0, 0);
            ASSERT_TRUE(socket.BindToDevice("lo"));
            EXPECT_EQ(socket.InterfaceAddress(), LoopbackAddress());
            EXPECT_TRUE(socket.MulticastJoin("239.1.2.3", c.source, 0));
        }
        auto lines = capture.Lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0].substr(16), "Binding multicast input to lo\n");
        EXPECT_EQ(lines[1].substr(16), "Disabling multicast loopback\n");
        EXPECT_EQ(lines[2].substr(16), "Join multicast group 239.1.2.3\n");
        EXPECT_EQ(lines[3].substr(16), "Leave multicast group\n");
    }
}

TEST(SocketTest, AddressText) {
    char text[16];
    EXPECT_STREQ(Socket::NetToAscii(htonl(0x0A000102), text, sizeof text), "10.0.1.2");
    EXPECT_TRUE(Socket::IsMulticast(htonl(0xE0000001)));
    EXPECT_TRUE(Socket::IsMulticast(htonl(0xEFFFFFFF)));
    EXPECT_FALSE(Socket::IsMulticast(htonl(0xF0000000)));
    EXPECT_FALSE(Socket::IsMulticast(htonl(0xDFFFFFFF)));
}

} // namespace
