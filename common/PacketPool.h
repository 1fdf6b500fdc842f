// A fixed set of equal packets cut from one allocation at start.
//
// One lock guards the free stack and every reference count of the pool's
// packets, whichever thread takes or releases them. GetPacket and Release are
// constant time whatever the number of packets in use; nothing is allocated
// after construction except, rarely, when a Reset finds packets still held.
#pragma once

#include "Packet.h"

#include <memory>
#include <mutex>
#include <vector>

class PacketPool {
public:
    // ok tells whether the block could be allocated; without it the pool has
    // no packets and GetPacket always returns null.
    PacketPool(bool& ok, int count, int size);
    virtual ~PacketPool();

    PacketPool(const PacketPool&) = delete;
    PacketPool& operator=(const PacketPool&) = delete;

    // A free packet with reference count 1, or null when none is free. Never
    // waits. The packet returned most recently is handed out first.
    Packet* GetPacket();

    // Makes every slot free again; the first packet handed out afterwards is
    // the one on the last slot. Packets still held stay valid for their
    // holders but never return to circulation. Callers empty their queues
    // first, so that no one reads a slot that is handed out again.
    void Reset();

    int Size() const { return m_nSize; }
    int Count() const { return m_nCount; }
    const char* Block() const { return m_pBlock.get(); }

    // The lock of the pool, for Packet.
    void AcquireLock() { m_lock.lock(); }
    void ReleaseLock() { m_lock.unlock(); }

private:
    friend class Packet;

    // Puts back a packet whose count reached 0; called by Packet::Release with
    // the lock held.
    void Recycle(Packet* packet);
    Packet* NewPacketFor(int slot);

    std::mutex m_lock; // guards m_free, m_slots, m_spare, m_all and packet counts
    std::unique_ptr<char[]> m_pBlock;
    int m_nSize;
    int m_nCount;
    std::vector<Packet*> m_free;  // stack: the back is handed out next
    std::vector<Packet*> m_slots; // the current packet object of each slot
    std::vector<Packet*> m_spare; // retired objects given back, reused by Reset
    std::vector<std::unique_ptr<Packet>> m_all;
};
