/*
 * Tests PacketPool, which carves one block into count fixed-size slots and hands packets out
 * last-in first-out, starting from the last slot. Packets are reference counted, and a release
 * that drops the count to zero returns the packet. Reset puts exactly count packets back into
 * circulation, even while some are still held. Queue is a fixed-capacity ring that refuses to
 * accept a new item when full.
 */
#include "PacketPool.h"
#include "Packet.h"
#include "Queue.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(PacketPoolTest, HandsOutEveryPacketOnceThenNull) {
    bool ok = false;
    PacketPool pool(ok, 3, 1488);
    ASSERT_TRUE(ok);
    Packet* a = pool.GetPacket();
    Packet* b = pool.GetPacket();
    Packet* c = pool.GetPacket();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(pool.GetPacket(), nullptr);
    // The three packets point at three distinct slots.
    std::set<char*> slots = {a->Data(), b->Data(), c->Data()};
    EXPECT_EQ(slots.size(), 3u);

    EXPECT_EQ(b->Release(), 0);
    EXPECT_EQ(pool.GetPacket(), b) << "the released packet comes back first";
    a->Release();
    b->Release();
    c->Release();
}

TEST(PacketPoolTest, FirstPacketIsOnTheLastSlot) {
    bool ok = false;
    PacketPool pool(ok, 4, 100);
    Packet* first = pool.GetPacket();
    // The first packet gets slot 3 of 4 at offset 300, and the next gets slot 2.
    EXPECT_EQ(first->Data(), pool.Block() + 3 * 100);
    EXPECT_EQ(pool.GetPacket()->Data(), pool.Block() + 2 * 100);
    EXPECT_EQ(first->m_nHeaderOffset, 0);
}

TEST(PacketPoolTest, MostRecentlyReturnedIsHandedOutFirst) {
    bool ok = false;
    PacketPool pool(ok, 8, 64);
    Packet* taken[8];
    for (Packet*& packet : taken)
        packet = pool.GetPacket();
    for (int i : {2, 6, 4})
        taken[i]->Release();
    // Releases in the order 2, 6, 4 come back as 4, 6, 2.
    EXPECT_EQ(pool.GetPacket(), taken[4]);
    EXPECT_EQ(pool.GetPacket(), taken[6]);
    EXPECT_EQ(pool.GetPacket(), taken[2]);
}

TEST(PacketPoolTest, ReleaseCountsReferencesAndIgnoresFreePackets) {
    bool ok = false;
    PacketPool pool(ok, 2, 64);
    Packet* packet = pool.GetPacket();
    packet->AddRef();
    EXPECT_EQ(packet->Release(), 1);
    EXPECT_EQ(packet->Release(), 0);
    // After the count reaches zero, further releases return 0 and change nothing.
    EXPECT_EQ(packet->Release(), 0) << "a second release changes nothing";
    // A free packet given a reference and released must not enter the free
    // stack twice.
    packet->AddRef();
    packet->Release();
    Packet* a = pool.GetPacket();
    Packet* b = pool.GetPacket();
    EXPECT_NE(a, b);
    // Only two distinct packets come out before null, so the free stack holds no duplicate.
    EXPECT_EQ(pool.GetPacket(), nullptr);
}

TEST(PacketPoolTest, PacketsFromBeforeResetLeaveCirculation) {
    bool ok = false;
    PacketPool pool(ok, 3, 64);
    Packet* held = pool.GetPacket();
    held->m_nLength = 77;
    pool.Reset();
    // Reset leaves a held packet's data intact, but releasing that packet afterwards must not
    // return it to circulation.
    EXPECT_EQ(held->m_nLength, 77) << "still valid for its holder";
    held->Release();
    std::set<Packet*> seen;
    for (int round = 0; round < 3; ++round) {
        Packet* packet = pool.GetPacket();
        ASSERT_NE(packet, nullptr);
        EXPECT_NE(packet, held);
        seen.insert(packet);
    }
    EXPECT_EQ(pool.GetPacket(), nullptr) << "exactly count packets in circulation";
    EXPECT_EQ(seen.size(), 3u);
}

TEST(PacketPoolTest, RepeatedResetsWithHeldPacketsKeepCountInCirculation) {
    bool ok = false;
    PacketPool pool(ok, 4, 64);
    for (int round = 0; round < 50; ++round) {
        Packet* held = pool.GetPacket();
        pool.Reset();
        held->Release();
    }
    Packet* all[4];
    for (Packet*& packet : all)
        ASSERT_NE(packet = pool.GetPacket(), nullptr);
    EXPECT_EQ(pool.GetPacket(), nullptr);
    // After 50 rounds of this, the pool hands out exactly four packets, starting again from the
    // last slot.
    EXPECT_EQ(all[0]->Data(), pool.Block() + 3 * 64);
}

TEST(PacketPoolTest, FailedAllocationGivesNoPackets) {
    bool ok = true;
    // A count of 0 sets ok to false, and the pool then gives no packets.
    PacketPool pool(ok, 0, 1488);
    EXPECT_FALSE(ok);
    EXPECT_EQ(pool.GetPacket(), nullptr);
}

TEST(QueueTest, KeepsOrderAcrossTheWrapAndRefusesWhenFull) {
    bool ok = true;
    Queue<Packet*> queue(&ok, 3);
    ASSERT_TRUE(ok);
    Packet* p[5];
    for (int i = 0; i < 5; ++i)
        p[i] = reinterpret_cast<Packet*>(0x1000 + 16 * i);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.Out(true), nullptr);
    EXPECT_TRUE(queue.Put(p[0], true));
    EXPECT_TRUE(queue.Put(p[1], false));
    EXPECT_TRUE(queue.Put(p[2], true));
    EXPECT_TRUE(queue.IsFull());
    EXPECT_FALSE(queue.Put(p[3], true));
    EXPECT_EQ(queue.Out(true), p[0]);
    EXPECT_EQ(queue.Out(false), p[1]);
    // These two puts wrap around the end of the ring, and the items still come out in order.
    EXPECT_TRUE(queue.Put(p[3], true));
    EXPECT_TRUE(queue.Put(p[4], true));
    EXPECT_EQ(queue.Out(true), p[2]);
    EXPECT_EQ(queue.Out(true), p[3]);
    EXPECT_EQ(queue.Out(true), p[4]);
    EXPECT_EQ(queue.Out(true), nullptr);
    EXPECT_TRUE(queue.IsEmpty());
}

} // namespace
