/*
 * Tests a bounded packet queue that signals between threads. A full queue makes Enqueue fail after
 * its timeout, or block until a consumer thread dequeues. An empty queue makes Dequeue return null
 * after its timeout. A consumer that waits forever receives every packet from a producer, in
 * order. The packets are fake pointers that the tests only compare.
 */
#include "SignaledPacketFIFO.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

Packet* Fake(int i) {
    // Gives distinct fake addresses 16 bytes apart, so Fake(2) is 0x1020.
    return reinterpret_cast<Packet*>(0x1000 + 16 * i);
}

TEST(SignaledPacketFIFOTest, FullFifoTimesOutOrWaitsForTheConsumer) {
    bool ok = true;
    SignaledPacketFIFO fifo(&ok, 3);
    ASSERT_TRUE(ok);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(fifo.Enqueue(Fake(i), 0));
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(fifo.Enqueue(Fake(3), 100));
    // The 95 ms bound leaves a 5 ms margin below the 100 ms timeout for clock granularity.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(95));

    std::thread consumer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bool dequeued = false;
        EXPECT_EQ(fifo.Dequeue(&dequeued, 1000), Fake(0));
        EXPECT_TRUE(dequeued);
    });
    // Blocks until the consumer, about 50 ms in, takes Fake(0) and frees a slot, so Fake(1) to
    // Fake(3) remain in arrival order.
    EXPECT_TRUE(fifo.Enqueue(Fake(3), SignaledPacketFIFO::kWaitForever));
    consumer.join();
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(fifo.Dequeue(nullptr, 0), Fake(i)) << "first in, first out";
}

TEST(SignaledPacketFIFOTest, EmptyFifoTimesOut) {
    bool ok = true;
    SignaledPacketFIFO fifo(&ok, 4);
    bool dequeued = true;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(fifo.Dequeue(&dequeued, 300), nullptr);
    EXPECT_FALSE(dequeued);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(295));
}

TEST(SignaledPacketFIFOTest, ConsumerWaitingForeverGetsEveryPacketInOrder) {
    bool ok = true;
    SignaledPacketFIFO fifo(&ok, 8);
    const int kPackets = 10000;
    std::thread producer([&] {
        for (int i = 0; i < kPackets; ++i)
            fifo.Enqueue(Fake(i), SignaledPacketFIFO::kWaitForever);
    });
    // i advances only when a real packet arrives, so a wake-up without one retries the same index.
    for (int i = 0; i < kPackets;) {
        bool dequeued = false;
        Packet* packet = fifo.Dequeue(&dequeued, SignaledPacketFIFO::kWaitForever);
        if (!packet)
            continue; // woken without a packet
        ASSERT_EQ(packet, Fake(i));
        ++i;
    }
    producer.join();
}

} // namespace
