/*
 * Reference counting for pool packets, done under the pool's lock so that counts and the pool's
 * free stack always change together.
 */
#include "Packet.h"

#include "PacketPool.h"

Packet::Packet(PacketPool* pool, char* data) : m_pData(data), m_pPool(pool) {}

void Packet::AddRef() {
    std::lock_guard<std::mutex> guard(m_pPool->m_lock);
    ++m_nRefCount;
}

uint16_t Packet::Release() {
    std::lock_guard<std::mutex> guard(m_pPool->m_lock);
    if (m_nRefCount == 0)
        return 0;
    // Recycle is called with the lock still held, as it requires.
    if (--m_nRefCount == 0)
        m_pPool->Recycle(this);
    return m_nRefCount;
}
