/*
 * Tests NetReader, which receives datagrams into packets from a PacketPool and passes each one to
 * a PacketHandler. Reads go through a loopback socket pair, or through a socket the reader opens
 * on a given port when it is handed none. The tests cover the payload offset, the per-call
 * maximum, waiting, running out of pool packets and statistics. A small Thread subclass also
 * checks start, join and restart.
 */
#include "NetReader.h"

#include "LogCapture.h"
#include "Loopback.h"
#include "Packet.h"
#include "PacketHandler.h"
#include "PacketPool.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

// Keeps the payload of every packet it gets and releases the packet.
class Collect : public PacketHandler {
public:
    // The reader places the payload at the given offset in the packet, and m_nLength holds only
    // the payload length.
    explicit Collect(int offset) : m_offset(offset) {}
    int HandlePacket(Packet* packet) override {
        payloads.emplace_back(packet->Data() + m_offset, packet->m_nLength);
        // Releasing each packet returns it to the pool, so reading can go on indefinitely.
        packet->Release();
        return 0;
    }
    std::vector<std::string> payloads;

private:
    int m_offset;
};

// Keeps the packets it gets, so that the pool runs dry.
class Hoard : public PacketHandler {
public:
    // Never releases anything, so after 16 packets the pool is empty.
    int HandlePacket(Packet* packet) override {
        packets.push_back(packet);
        return 0;
    }
    std::vector<Packet*> packets;
};

class NetReaderTest : public testing::Test {
protected:
    // Sixteen packets of 1488 bytes each.
    NetReaderTest() : pool(ok, 16, 1488) {}

    void SendNumbered(int count) {
        for (int i = 0; i < count; ++i) {
            std::string text = "datagram " + std::to_string(i);
            ASSERT_TRUE(sender.socket.SendData(text.data(), static_cast<int>(text.size())));
        }
    }

    bool ok = false;
    PacketPool pool;
    BoundSocket receiver;
    // Members are initialised in declaration order, so receiver.port is already set when sender is
    // built to send to it.
    BoundSocket sender{receiver.port};
};

TEST_F(NetReaderTest, DrainsQueuedDatagramsInOrderAfterTheOffset) {
    Collect handler(12);
    NetReader reader(&pool, 0, &handler, &receiver.socket);
    SendNumbered(10);
    int total = 0;
    while (total < 10) {
        // Arguments are the offset, the wait in milliseconds and the maximum count. One call may
        // return fewer packets than were sent, hence the loop.
        int got = reader.Read(12, 1000, 0);
        ASSERT_GT(got, 0);
        total += got;
    }
    ASSERT_EQ(handler.payloads.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(handler.payloads[i], "datagram " + std::to_string(i));
    EXPECT_EQ(reader.RecvCount(), 10u);
    EXPECT_EQ(reader.RecvAddr(), LoopbackAddress());
    EXPECT_EQ(reader.RecvPort(), sender.port);
    reader.ResetStats();
    EXPECT_EQ(reader.RecvCount(), 0u);
}

TEST_F(NetReaderTest, MaximumCountLeavesTheRestQueued) {
    Collect handler(0);
    NetReader reader(&pool, 0, &handler, &receiver.socket);
    SendNumbered(10);
    // Loopback delivers before the send returns: all ten are queued.
    EXPECT_EQ(reader.Read(0, 1000, 4), 4);
    // A maximum of 0 sets no limit, so the remaining six are read.
    EXPECT_EQ(reader.Read(0, 1000, 0), 6);
    EXPECT_EQ(handler.payloads.back(), "datagram 9");
}

TEST_F(NetReaderTest, NothingArrivingGivesZeroAfterTheWait) {
    Collect handler(0);
    NetReader reader(&pool, 0, &handler, &receiver.socket);
    auto start = std::chrono::steady_clock::now();
    // With nothing queued, the call waits out its 300 ms and returns 0.
    EXPECT_EQ(reader.Read(0, 300, 0), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
}

TEST_F(NetReaderTest, ExhaustedPoolPausesAndReportsOnce) {
    Hoard handler;
    NetReader reader(&pool, 0, &handler, &receiver.socket);
    SendNumbered(16);
    int total = 0;
    while (total < 16) {
        int got = reader.Read(0, 1000, 0);
        ASSERT_GT(got, 0);
        total += got;
    }
    SendNumbered(1);
    LogCapture capture;
    auto start = std::chrono::steady_clock::now();
    // With the pool empty, Read returns -1 after pausing about 250 ms and logs exactly one line.
    EXPECT_EQ(reader.Read(0, 1000, 0), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(240));
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(16), "NetReader::Read: GetPacket returns NULL\n");
    // The hoarded packets go back to the pool so the fixture's pool is left whole.
    for (Packet* packet : handler.packets)
        packet->Release();
}

TEST_F(NetReaderTest, OwnSocketOnAPortInUseReadsNothing) {
    Collect handler(0);
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    // Binding to address and port 0 takes an ephemeral port, which the reader then cannot bind
    // itself.
    ASSERT_EQ(bind(holder, reinterpret_cast<struct sockaddr*>(&local), sizeof local), 0);
    LogCapture capture;
    NetReader reader(&pool, BoundPort(holder), &handler, nullptr);
    EXPECT_EQ(reader.GetSocket(), nullptr);
    // When the reader failed to open its socket, Read returns 0 at once.
    EXPECT_EQ(reader.Read(0, 0, 0), 0);
    close(holder);
}

TEST_F(NetReaderTest, OwnSocketReceivesOnItsPort) {
    Collect handler(0);
    uint16_t port = FreePort();
    // Passing no socket makes the reader open its own on the port given.
    NetReader reader(&pool, port, &handler, nullptr);
    ASSERT_NE(reader.GetSocket(), nullptr);
    BoundSocket toReader(port);
    ASSERT_TRUE(toReader.socket.SendData("own", 3));
    EXPECT_EQ(reader.Read(0, 1000, 0), 1);
    EXPECT_EQ(handler.payloads, std::vector<std::string>{"own"});
}

class CountTo : public Thread {
public:
    std::atomic<int> count{0};

protected:
    int Run() override {
        for (int i = 0; i < 1000; ++i)
            ++count;
        return 0;
    }
};

TEST(ThreadTest, RunsAndJoinsAndCanRunAgain) {
    CountTo thread;
    // Stopping a thread that was never started returns 0. A stopped thread can be started again,
    // and count shows that Run ran in full each time.
    EXPECT_EQ(thread.StopThread(), 0) << "never started";
    ASSERT_EQ(thread.StartThread(), 0);
    EXPECT_EQ(thread.StopThread(), 0);
    EXPECT_EQ(thread.count, 1000);
    ASSERT_EQ(thread.StartThread(), 0);
    EXPECT_EQ(thread.StopThread(), 0);
    EXPECT_EQ(thread.count, 2000);
}

} // namespace
