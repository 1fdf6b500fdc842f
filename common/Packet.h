// One slot of a PacketPool and the single reference that travels with it.
#pragma once

#include <cstdint>

class PacketPool;

class Packet {
public:
    Packet(PacketPool* pool, char* data);
    virtual ~Packet() = default;

    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    // Reference count + 1, under the pool's lock.
    void AddRef();
    // Reference count - 1 under the pool's lock; at 0 the packet returns to
    // its pool. A packet already at 0 is left alone. Returns the count after.
    // The caller must not touch the packet once it gave up its reference.
    uint16_t Release();

    char* Data() const { return m_pData; }
    // Start of the datagram to send, m_nHeaderOffset bytes into the slot.
    char* Begin() const { return m_pData + m_nHeaderOffset; }

    uint16_t m_nSeqNumber = 0; // RTP sequence number, host order
    uint16_t m_nTimeStamp = 0; // a GetCounter16 reading of the packet's user
    uint16_t m_nLength = 0;    // valid bytes from Begin()
    uint16_t m_nHeaderOffset = 0;

private:
    friend class PacketPool;

    char* m_pData; // fixed while the object serves its slot
    // Guarded by the pool's lock.
    uint16_t m_nRefCount = 0;
    bool m_bInUse = false;   // handed out by the pool's current generation
    bool m_bRetired = false; // handed out before the pool's last Reset
    PacketPool* const m_pPool;
};
