// Items per second (bytes or packets), the mean of the last three windows of
// at least one second each.
//
// Fed by one thread; Rate() may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

class ItemRate {
public:
    ItemRate() { Reset(); }
    virtual ~ItemRate() = default;

    // Rate 0 until three new windows have closed.
    void Reset();
    // Counts items now; closes the window when a second has passed.
    void AccumulateItems(uint32_t items);
    // As AccumulateItems, at the GetCounter16 reading now.
    void AccumulateItemsAt(uint32_t items, uint16_t now);

    uint32_t Rate() const { return m_nRate.load(std::memory_order_relaxed); }

private:
    uint16_t m_nSampleIndex;
    uint16_t m_nWindowStart;
    std::atomic<uint32_t> m_nRate;
    uint32_t m_nAccumulated;
    uint32_t m_nSamples[3];
    bool m_bFull;
    bool m_bFirst;
};
