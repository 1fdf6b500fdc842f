#include "ItemRate.h"

#include <gtest/gtest.h>

namespace {

// Feeds 1000 items every 100 ms from start and returns the rate after each
// closed window (at 1000, 2000, ... ms after start).
std::vector<uint32_t> RatesAfterWindows(ItemRate& meter, uint16_t start, int windows) {
    std::vector<uint32_t> rates;
    for (int step = 0; step <= windows * 10; ++step) {
        meter.AccumulateItemsAt(1000, static_cast<uint16_t>(start + step * 100));
        if (step > 0 && step % 10 == 0)
            rates.push_back(meter.Rate());
    }
    return rates;
}

TEST(ItemRateTest, PublishesTheMeanOfThreeWindows) {
    for (uint16_t start : {uint16_t(0), uint16_t(65536 - 1500)}) {
        SCOPED_TRACE(start == 0 ? "from 0" : "across the 16-bit wrap");
        ItemRate meter;
        // Windows of 11,000 (holding the opening call's items), then 10,000.
        EXPECT_EQ(RatesAfterWindows(meter, start, 5),
                  (std::vector<uint32_t>{0, 0, 10333, 10000, 10000}));
    }
}

TEST(ItemRateTest, ResetStartsOver) {
    ItemRate meter;
    RatesAfterWindows(meter, 0, 4);
    ASSERT_EQ(meter.Rate(), 10000u);
    meter.Reset();
    EXPECT_EQ(meter.Rate(), 0u);
    EXPECT_EQ(RatesAfterWindows(meter, 20000, 3), (std::vector<uint32_t>{0, 0, 10333}));
}

TEST(ItemRateTest, ByteRateOfAGigabitDoesNotWrap) {
    ItemRate meter;
    // 125,000,000 bytes a second, fed each millisecond.
    for (int ms = 0; ms <= 3000; ++ms)
        meter.AccumulateItemsAt(125000, static_cast<uint16_t>(ms));
    EXPECT_NEAR(meter.Rate(), 125041666u, 1000);
}

} // namespace
