// Packets ordered by RTP sequence number, earliest first with wrap-around
// (65535 comes before 0). A second packet with a queued number is refused.
// Pushes measure lateness, pops measure gaps: the receiver's loss statistics.
//
// Used by one thread (the receiver's RTP thread); the counters and Size may
// be read from any thread as snapshots. Push, pop and the duplicate test are
// logarithmic or constant; nothing is allocated after construction.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <vector>

class Packet;

class PacketPQ {
public:
    // capacity: the most packets ever queued at once (the pool's size).
    explicit PacketPQ(int capacity);
    virtual ~PacketPQ() = default;

    PacketPQ(const PacketPQ&) = delete;
    PacketPQ& operator=(const PacketPQ&) = delete;

    // Queues the packet with its reference; false (the caller keeps it) when
    // its number is already queued. With track, *late (may be null) tells how
    // many numbers behind the highest pushed so far it is.
    bool push(Packet* packet, bool track, unsigned int* late);
    // Takes out the earliest packet, or null. *gap (may be null) is the
    // number of packets missing before it, negative (as a 32-bit two's
    // complement) when it comes before the one expected. A packet repeating
    // the one taken out last is released and skipped while others follow;
    // *skipped counts them.
    Packet* pop(unsigned int* gap, unsigned int* skipped);
    Packet* top() const { return m_Heap.empty() ? nullptr : m_Heap.front(); }
    int size() const { return m_nSize.load(std::memory_order_relaxed); }
    bool empty() const { return m_Heap.empty(); }
    // Releases every queued packet; statistics and tracking stay.
    void Flush();
    // Re-arms the tracking: the next push and pop start afresh.
    void Reset();
    void ResetStats();

    // Signed 16-bit difference a - b > 0: a comes after b.
    static bool CompareSeqnum(const Packet* a, const Packet* b);

    std::atomic<uint32_t> m_nDuplicates{0};
    std::atomic<uint32_t> m_nLate{0};
    std::atomic<uint32_t> m_nMaxGap{0};
    std::atomic<uint32_t> m_nMissing{0};

private:
    void TrackPush(uint16_t seq, unsigned int* late);
    void TrackPop(uint16_t seq, unsigned int* gap);
    Packet* Take();

    uint16_t m_nNextPop = 0;
    uint16_t m_nNextPush = 0;
    uint16_t m_nLastPopped = 0;
    bool m_bFirstPush = true;
    bool m_bFirstPop = true;
    std::vector<Packet*> m_Heap; // heap under CompareSeqnum: the front is the earliest
    std::bitset<65536> m_queued; // sequence numbers in m_Heap
    std::atomic<int> m_nSize{0};
};
