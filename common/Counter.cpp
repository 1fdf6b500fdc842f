/*
 * Reads CLOCK_MONOTONIC and scales it into milliseconds or 90 kHz ticks, which wrap modulo the
 * counter's width.
 */
#include "Counter.h"

#include <ctime>

namespace {

struct timespec Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

uint32_t Milliseconds() {
    struct timespec now = Now();
    // seconds * 1000 may wrap in 32 bits, which keeps the result correct modulo 2^32 and so also
    // for the 16-bit counter.
    return static_cast<uint32_t>(now.tv_sec) * 1000u + static_cast<uint32_t>(now.tv_nsec / 1000000);
}

} // namespace

uint16_t GetCounter16() {
    return static_cast<uint16_t>(Milliseconds());
}

uint32_t GetCounter32() {
    return Milliseconds();
}

// For example, half a second into a second adds 500000000 * 9 / 100000 = 45000 ticks.
uint32_t GetCounter90Khz() {
    struct timespec now = Now();
    // nanoseconds * 9 needs more than 32 bits; 9 / 100000 keeps the ticks even
    // across second boundaries.
    uint32_t fraction = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_nsec) * 9 / 100000);
    return static_cast<uint32_t>(now.tv_sec) * 90000u + fraction;
}

int MicrosecondsToTick(int ticks) {
    if (ticks <= 0)
        return 0;
    // Microseconds already spent in the current millisecond, from 0 to 999.
    long intoMillisecond = Now().tv_nsec % 1000000 / 1000;
    // For example, 2 ticks with 300 µs of the current millisecond gone gives 1000 + 1000 - 300 =
    // 1700.
    return static_cast<int>((ticks - 1) * 1000L + 1000 - intoMillisecond);
}
