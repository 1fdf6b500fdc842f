/*
 * Checks the clock helpers: the 32-bit and 16-bit millisecond counters and the 90 kHz tick counter
 * against each other, the signed 16-bit difference across the wrap, and the microsecond
 * conversion.
 */
#include "Counter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// The difference is taken modulo 65536 and read as signed. So 5 - 65530 gives 11, while 65530 - 5
// gives -11.
TEST(CounterTest, SixteenBitDifferenceSurvivesTheWrap) {
    struct Case {
        uint16_t later, earlier;
        int16_t elapsed;
    } cases[] = {
        {1000, 0, 1000}, {5, 65530, 11}, {0, 65535, 1}, {65530, 5, -11}, {32767, 0, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.later) + " - " + std::to_string(c.earlier));
        EXPECT_EQ(Elapsed16(c.later, c.earlier), c.elapsed);
    }
}

TEST(CounterTest, CountersAgreeWithEachOther) {
    uint32_t ms = GetCounter32();
    uint16_t ms16 = GetCounter16();
    // The 16-bit counter should match the low 16 bits of the 32-bit one within 5 ms.
    EXPECT_LE(Elapsed16(ms16, static_cast<uint16_t>(ms)), 5);

    uint32_t ticksBefore = GetCounter90Khz();
    uint32_t msBefore = GetCounter32();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint32_t ticks = GetCounter90Khz() - ticksBefore;
    uint32_t elapsedMs = GetCounter32() - msBefore;
    // 90 ticks per millisecond; the two reads are a few microseconds apart.
    EXPECT_LE(std::abs(static_cast<int64_t>(ticks) - static_cast<int64_t>(elapsedMs) * 90), 180)
        << ticks << " ticks in " << elapsedMs << " ms";
}

// Zero and negative inputs give 0. For an input n, the result lies above (n-1)*1000 and at most
// n*1000, so 3 gives a value in 2001..3000.
TEST(CounterTest, MicrosecondsToATick) {
    EXPECT_EQ(MicrosecondsToTick(0), 0);
    EXPECT_EQ(MicrosecondsToTick(-3), 0);
    for (int ticks : {1, 3, 20}) {
        SCOPED_TRACE(ticks);
        int wait = MicrosecondsToTick(ticks);
        EXPECT_GT(wait, (ticks - 1) * 1000);
        EXPECT_LE(wait, ticks * 1000);
    }
}

} // namespace
