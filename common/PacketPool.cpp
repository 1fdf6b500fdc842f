/*
 * Carves one block into count slots of size bytes, each served by a Packet object, and hands them
 * out from a free stack. Reset rebuilds the stack from every slot. A slot whose packet is still
 * held gets a spare or new object, and the old one is marked retired so that its later Recycle
 * parks it in m_spare rather than on the free stack. m_all owns every object ever made, so retired
 * packets stay valid for their holders.
 */
#include "PacketPool.h"

#include <new>

PacketPool::PacketPool(bool& ok, int count, int size)
    : m_pBlock(count > 0 && size > 0 ? new (std::nothrow) char[size_t(count) * size] : nullptr),
      m_nSize(size), m_nCount(m_pBlock ? count : 0) {
    ok = m_pBlock != nullptr;
    m_free.reserve(m_nCount);
    m_slots.resize(m_nCount);
    m_spare.reserve(m_nCount);
    m_all.reserve(m_nCount);
    for (int slot = 0; slot < m_nCount; ++slot)
        m_slots[slot] = NewPacketFor(slot);
    Reset();
}

PacketPool::~PacketPool() = default;

Packet* PacketPool::NewPacketFor(int slot) {
    m_all.emplace_back(new Packet(this, m_pBlock.get() + size_t(slot) * m_nSize));
    return m_all.back().get();
}

Packet* PacketPool::GetPacket() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_free.empty())
        return nullptr;
    Packet* packet = m_free.back();
    m_free.pop_back();
    packet->m_bInUse = true;
    // The count is set directly rather than through AddRef, which would take the lock already held
    // here.
    packet->m_nRefCount = 1;
    return packet;
}

void PacketPool::Recycle(Packet* packet) {
    // A retired object's slot already has another packet, so this object becomes a spare for a
    // later Reset.
    if (packet->m_bRetired) {
        packet->m_bRetired = false;
        m_spare.push_back(packet);
    } else if (packet->m_bInUse) {
        packet->m_bInUse = false;
        m_free.push_back(packet);
    }
}

void PacketPool::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_free.clear();
    for (int slot = 0; slot < m_nCount; ++slot) {
        Packet* packet = m_slots[slot];
        if (packet->m_bInUse) {
            // Its holder may still read it: the slot gets another object.
            packet->m_bInUse = false;
            packet->m_bRetired = true;
            // A spare is reused before anything is allocated, and its data pointer is moved to
            // this slot.
            if (m_spare.empty()) {
                packet = NewPacketFor(slot);
            } else {
                packet = m_spare.back();
                m_spare.pop_back();
                packet->m_pData = m_pBlock.get() + size_t(slot) * m_nSize;
            }
            m_slots[slot] = packet;
        }
        packet->m_nRefCount = 0;
        packet->m_nHeaderOffset = 0;
        // Slots are pushed in order, so the last slot ends on top of the stack and is handed out
        // first.
        m_free.push_back(packet);
    }
}
