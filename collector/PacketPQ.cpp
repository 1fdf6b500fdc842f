/*
 * Holds received packets in a binary heap keyed by wrap-aware sequence order, with a 65536-bit set
 * that refuses a second copy of a queued number. Push and pop each feed a tracker: pushes count
 * how far behind the highest number a packet arrives, and pops count the numbers skipped before
 * the next one out. The atomic counters and size are the only state meant for other threads. Reset
 * re-seeds both trackers without touching the counters.
 */
#include "PacketPQ.h"

#include "Packet.h"

#include <algorithm>

namespace {

int16_t Signed16(uint16_t value) {
    return static_cast<int16_t>(value);
}

} // namespace

PacketPQ::PacketPQ(int capacity) {
    m_Heap.reserve(capacity);
}

// The std heap functions keep the greatest element at the front. Because "a comes after b" serves
// as less-than, the earliest number ends up at the front. For example, 1 comes after 65535, since
// (1 - 65535) mod 65536 = 2 > 0.
bool PacketPQ::CompareSeqnum(const Packet* a, const Packet* b) {
    return Signed16(static_cast<uint16_t>(a->m_nSeqNumber - b->m_nSeqNumber)) > 0;
}

bool PacketPQ::push(Packet* packet, bool track, unsigned int* late) {
    uint16_t seq = packet->m_nSeqNumber;
    // A refused packet is left with the caller and only the duplicate count changes.
    if (m_queued[seq]) {
        ++m_nDuplicates;
        return false;
    }
    m_queued[seq] = true;
    m_Heap.push_back(packet);
    std::push_heap(m_Heap.begin(), m_Heap.end(), CompareSeqnum);
    // Size is republished after every change so other threads read a consistent snapshot.
    m_nSize = static_cast<int>(m_Heap.size());
    if (track)
        TrackPush(seq, late);
    return true;
}

// m_nNextPush stays one past the highest number pushed. If the highest is 100 (next 101), then 97
// gives v = 3, is reported 3 late and counted; 105 gives v = -5 and moves next to 106.
void PacketPQ::TrackPush(uint16_t seq, unsigned int* late) {
    unsigned int behind = 0;
    if (m_bFirstPush) {
        m_bFirstPush = false;
        m_nNextPush = static_cast<uint16_t>(seq + 1);
    } else {
        int16_t v = Signed16(static_cast<uint16_t>(m_nNextPush - seq - 1));
        if (v > 0) {
            behind = static_cast<unsigned int>(v);
            ++m_nLate;
        } else {
            m_nNextPush = static_cast<uint16_t>(seq + 1);
        }
    }
    if (late)
        *late = behind;
}

Packet* PacketPQ::Take() {
    std::pop_heap(m_Heap.begin(), m_Heap.end(), CompareSeqnum);
    Packet* packet = m_Heap.back();
    m_Heap.pop_back();
    // Clearing the bit lets the same number be queued again later, after a wrap or as a repeat.
    m_queued[packet->m_nSeqNumber] = false;
    m_nSize = static_cast<int>(m_Heap.size());
    return packet;
}

// The loop takes a packet; if it repeats the last number popped and more remain, it releases that
// packet and tries again. A repeat that is the last one queued is still returned, with
// m_nLastPopped unchanged.
Packet* PacketPQ::pop(unsigned int* gap, unsigned int* skipped) {
    if (gap)
        *gap = 0;
    unsigned int repeats = 0;
    Packet* result = nullptr;
    while (!m_Heap.empty()) {
        result = Take();
        TrackPop(result->m_nSeqNumber, gap);
        if (result->m_nSeqNumber != m_nLastPopped) {
            m_nLastPopped = result->m_nSeqNumber;
            break;
        }
        ++repeats;
        if (m_Heap.empty())
            break;
        result->Release();
        result = nullptr;
    }
    if (skipped)
        *skipped = repeats;
    return result;
}

void PacketPQ::TrackPop(uint16_t seq, unsigned int* gap) {
    if (m_bFirstPop) {
        m_bFirstPop = false;
        m_nNextPop = seq;
        // The complement can never equal seq, so the first packet popped is never taken as a
        // repeat.
        m_nLastPopped = static_cast<uint16_t>(~seq);
    }
    // d is how far seq lies past the expected number. For example, with 10 expected, 13 gives d =
    // 3: three are added to missing, the gap is 3, and 14 is expected next.
    int16_t d = Signed16(static_cast<uint16_t>(seq - m_nNextPop));
    if (d < 0) {
        // An early packet reports a negative gap and leaves the expectation unchanged, so the
        // later packets still count their gaps from it.
        if (gap)
            *gap = static_cast<unsigned int>(static_cast<int>(d));
        return;
    }
    if (d > 0) {
        if (static_cast<uint32_t>(d) > m_nMaxGap)
            m_nMaxGap = static_cast<uint32_t>(d);
        m_nMissing += static_cast<uint32_t>(d);
        if (gap)
            *gap = static_cast<unsigned int>(d);
    }
    m_nNextPop = static_cast<uint16_t>(seq + 1);
}

void PacketPQ::Flush() {
    for (Packet* packet : m_Heap) {
        // The bits must be cleared here, or the numbers of flushed packets would be refused as
        // duplicates from then on.
        m_queued[packet->m_nSeqNumber] = false;
        packet->Release();
    }
    m_Heap.clear();
    m_nSize = 0;
}

// Only the first-use flags change; the next push and pop re-seed their expected numbers from
// whatever arrives.
void PacketPQ::Reset() {
    m_bFirstPush = true;
    m_bFirstPop = true;
}

void PacketPQ::ResetStats() {
    m_nDuplicates = 0;
    m_nLate = 0;
    m_nMaxGap = 0;
    m_nMissing = 0;
}
