/*
 * Tests the queue that hands out packets in circular 16-bit sequence order, using packets drawn
 * from a small PacketPool. The fixture wraps push and pop so that every packet goes back to the
 * pool, whether the queue refuses it or hands it out. The tests then read the lateness, gap and
 * skip values that push and pop report, and the counters they update. Reset, Flush and ResetStats
 * are checked for which of this tracking each one clears.
 */
#include "PacketPQ.h"

#include "Packet.h"
#include "PacketPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class PacketPQTest : public testing::Test {
protected:
    // With this pool, 64 pushes use up every packet (see FlushReturnsThePacketsToThePool).
    PacketPQTest() : pool(ok, 64, 32), queue(64) {}

    Packet* Make(uint16_t seq) {
        Packet* packet = pool.GetPacket();
        packet->m_nSeqNumber = seq;
        return packet;
    }

    // A refused packet still belongs to the caller, so it is released here; an accepted one is
    // owned by the queue until popped or flushed.
    bool Push(uint16_t seq, unsigned int* late = nullptr) {
        Packet* packet = Make(seq);
        if (queue.push(packet, true, late))
            return true;
        packet->Release();
        return false;
    }

    // Pops one packet, returning its number (-1 when empty) and the gap.
    int Pop(unsigned int* gap = nullptr, unsigned int* skipped = nullptr) {
        Packet* packet = queue.pop(gap, skipped);
        if (!packet)
            return -1;
        int seq = packet->m_nSeqNumber;
        packet->Release();
        return seq;
    }

    std::vector<int> PopAll() {
        std::vector<int> order;
        for (int seq = Pop(); seq >= 0; seq = Pop())
            order.push_back(seq);
        return order;
    }

    // Declared before pool so that it is initialized before the pool's constructor receives it.
    bool ok = false;
    PacketPool pool;
    PacketPQ queue;
};

TEST_F(PacketPQTest, TakesOutInCircularSequenceOrder) {
    struct Case {
        std::vector<int> pushed, popped;
    } cases[] = {
        {{5, 3, 4}, {3, 4, 5}},
        {{0, 65535, 1, 65534}, {65534, 65535, 0, 1}},
        {{1, 65534, 0, 65535}, {65534, 65535, 0, 1}},
    };
    for (const Case& c : cases) {
        // A queue of its own per case, so that one case's tracking cannot shift the next case's
        // order.
        PacketPQ fresh(64);
        for (int seq : c.pushed)
            ASSERT_TRUE(fresh.push(Make(static_cast<uint16_t>(seq)), false, nullptr));
        std::vector<int> order;
        while (Packet* packet = fresh.pop(nullptr, nullptr)) {
            order.push_back(packet->m_nSeqNumber);
            packet->Release();
        }
        EXPECT_EQ(order, c.popped);
    }
}

TEST_F(PacketPQTest, RefusesAQueuedNumber) {
    ASSERT_TRUE(Push(7));
    Packet* second = Make(7);
    EXPECT_FALSE(queue.push(second, true, nullptr));
    second->Release();
    EXPECT_EQ(queue.m_nDuplicates, 1u);
    EXPECT_EQ(queue.size(), 1);
    EXPECT_EQ(Pop(), 7);
    EXPECT_TRUE(Push(7)) << "taken out, the number may come again";
}

TEST_F(PacketPQTest, PushesMeasureLateness) {
    unsigned int late = 99;
    for (int seq : {10, 11, 13}) {
        Push(static_cast<uint16_t>(seq), &late);
        EXPECT_EQ(late, 0u);
    }
    // 12 comes after 13 has been pushed, one step behind it: lateness 1. The later 14 is in order
    // again and reports 0.
    Push(12, &late);
    EXPECT_EQ(late, 1u);
    EXPECT_EQ(queue.m_nLate, 1u);
    Push(14, &late);
    EXPECT_EQ(late, 0u);
}

TEST_F(PacketPQTest, PopsMeasureGaps) {
    unsigned int gap = 99;
    for (int seq : {10, 11, 14}) {
        Push(static_cast<uint16_t>(seq));
        Pop(&gap);
    }
    // 10, 11 and 14 popped in turn: 12 and 13 are missing, so the gap is 2. Then 20 after 14
    // misses 15 to 19: gap 5, total missing 2 + 5 = 7.
    EXPECT_EQ(gap, 2u);
    EXPECT_EQ(queue.m_nMissing, 2u);
    EXPECT_EQ(queue.m_nMaxGap, 2u);
    Push(20);
    Pop(&gap);
    EXPECT_EQ(gap, 5u);
    EXPECT_EQ(queue.m_nMaxGap, 5u);
    EXPECT_EQ(queue.m_nMissing, 7u);
}

TEST_F(PacketPQTest, LatePacketAfterItsSuccessorGivesANegativeGap) {
    for (int seq : {10, 11, 12}) {
        Push(static_cast<uint16_t>(seq));
        Pop();
    }
    Push(11);
    unsigned int gap = 0;
    EXPECT_EQ(Pop(&gap), 11) << "no repeat of 12";
    // After 12 the queue expects 13, so 11 is 2 behind; the gap reads as -2 in an unsigned int.
    EXPECT_EQ(gap, 4294967294u);
    Push(13);
    EXPECT_EQ(Pop(&gap), 13);
    EXPECT_EQ(gap, 0u) << "the expected number stayed at 13";
}

TEST_F(PacketPQTest, RepeatOfTheLastPoppedIsSkipped) {
    Push(10);
    Pop();
    Push(10);
    Push(11);
    unsigned int gap = 0, skipped = 0;
    EXPECT_EQ(Pop(&gap, &skipped), 11);
    EXPECT_EQ(skipped, 1u);
    // The queued repeat of the 10 popped last is dropped and counted in skipped; the gap reads -1
    // in an unsigned int.
    EXPECT_EQ(gap, 4294967295u);
    Push(11);
    EXPECT_EQ(Pop(&gap, &skipped), 11) << "the only packet is returned";
    EXPECT_EQ(skipped, 1u);
}

TEST_F(PacketPQTest, ResetRearmsTrackingAndFlushKeepsIt) {
    Push(100);
    Pop();
    // Without Reset, 5000 after 100 would count as a gap of 4899.
    queue.Reset();
    unsigned int gap = 99;
    Push(5000);
    EXPECT_EQ(Pop(&gap), 5000);
    EXPECT_EQ(gap, 0u);

    Push(5001);
    Push(5003);
    queue.Flush();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.size(), 0);
    Push(5003);
    EXPECT_EQ(Pop(&gap), 5003);
    // After 5000 the expected number is 5001; once the flush empties the queue, 5003 reports 5001
    // and 5002 as missing.
    EXPECT_EQ(gap, 2u) << "tracking continued across the flush";
    EXPECT_EQ(queue.m_nMissing, 2u);
    queue.ResetStats();
    EXPECT_EQ(queue.m_nMissing, 0u);
}

TEST_F(PacketPQTest, FlushReturnsThePacketsToThePool) {
    for (int seq = 0; seq < 64; ++seq)
        Push(static_cast<uint16_t>(seq));
    EXPECT_EQ(pool.GetPacket(), nullptr);
    queue.Flush();
    Packet* packet = pool.GetPacket();
    EXPECT_NE(packet, nullptr);
    packet->Release();
}

} // namespace
