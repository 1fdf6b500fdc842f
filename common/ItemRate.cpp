/*
 * Turns a stream of item counts into a per-second rate. Each call adds to the open window; once
 * the window spans 1000 counter units, its count is scaled to per-1000, stored in a three-slot
 * ring, and the ring's mean becomes m_nRate.
 */
#include "ItemRate.h"

#include "Counter.h"

void ItemRate::Reset() {
    m_bFull = false;
    m_bFirst = true;
    m_nRate = 0;
    m_nAccumulated = 0;
    m_nSampleIndex = 0;
    m_nWindowStart = 0;
}

void ItemRate::AccumulateItems(uint32_t items) {
    AccumulateItemsAt(items, GetCounter16());
}

void ItemRate::AccumulateItemsAt(uint32_t items, uint16_t now) {
    // The first call only anchors the window, and its items still count in it.
    if (m_bFirst) {
        m_bFirst = false;
        m_nWindowStart = now;
    }
    m_nAccumulated += items;
    int16_t elapsed = Elapsed16(now, m_nWindowStart);
    if (elapsed < 1000)
        return;
    // In 64 bits: a byte meter holds 125,000,000 items a second at 1 Gbit/s.
    m_nSamples[m_nSampleIndex] = static_cast<uint32_t>(uint64_t(m_nAccumulated) * 1000 / elapsed);
    if (++m_nSampleIndex == 3) {
        m_bFull = true;
        m_nSampleIndex = 0;
    }
    // Once the ring is full, each closed window replaces the oldest sample, so the rate is a
    // moving mean of three.
    if (m_bFull) {
        uint64_t sum = uint64_t(m_nSamples[0]) + m_nSamples[1] + m_nSamples[2];
        m_nRate = static_cast<uint32_t>(sum / 3);
    }
    m_nWindowStart = now;
    m_nAccumulated = 0;
}
