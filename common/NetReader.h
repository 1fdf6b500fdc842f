// Turns the datagrams of one Socket into pool packets for a PacketHandler.
//
// Used by one thread at a time, the one calling Read (the handler runs on it);
// Reset too belongs to that thread. ResetStats and the counters may be used
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>

class Packet;
class PacketHandler;
class PacketPool;
class Socket;

class NetReader {
public:
    // With a socket: reads it without owning it. Without: creates and owns a
    // socket bound to port (with address reuse); if the bind fails the reader
    // has no socket and every Read returns 0.
    NetReader(PacketPool* pool, uint16_t port, PacketHandler* handler, Socket* socket);
    virtual ~NetReader();

    NetReader(const NetReader&) = delete;
    NetReader& operator=(const NetReader&) = delete;

    // Waits up to waitMs for a datagram, then hands on every datagram already
    // queued (at most maxCount when it is not 0), each in its own packet with
    // offset bytes left free in front. Returns the number handed on, 0 when
    // none came in time, -1 when the pool was exhausted (after a 250 ms pause).
    int Read(int offset, int waitMs, int maxCount) {
        return ReadWithin(offset, waitMs * 1000, maxCount);
    }
    // As Read, waiting up to waitUs microseconds.
    int ReadWithin(int offset, int waitUs, int maxCount);

    // Forgets the current packet (the pool takes it back) and resets the pool.
    void Reset();
    void ResetStats() { m_nRecvCount = 0; }

    Socket* GetSocket() const { return m_pSocket; }
    uint32_t RecvCount() const { return m_nRecvCount.load(std::memory_order_relaxed); }
    // Sender of the last datagram handed on (network-order address).
    uint32_t RecvAddr() const { return m_nRecvAddr; }
    uint16_t RecvPort() const { return m_nRecvPort; }

private:
    Socket* m_pSocket;
    uint16_t m_nPort;
    uint16_t m_nRecvPort = 0;
    uint32_t m_nRecvAddr = 0;
    std::atomic<uint32_t> m_nRecvCount{0};
    Packet* m_pPacket = nullptr; // taken from the pool, not yet filled
    PacketPool* m_pPool;
    PacketHandler* m_pHandler;
    bool m_bOwnSocket = false;
};
