// Monotonic clock readings in the units the streaming code works in. Setting
// the date never disturbs them. Callers compare two readings by unsigned
// subtraction in the counter's width (read as signed for the 16-bit one), so
// every interval measured with GetCounter16 must stay below 32768 ms.
#pragma once

#include <cstdint>

// Milliseconds modulo 2^16.
uint16_t GetCounter16();

// Milliseconds modulo 2^32.
uint32_t GetCounter32();

// 90 kHz ticks modulo 2^32: the RTP media clock.
uint32_t GetCounter90Khz();

// The signed difference later - earlier of two GetCounter16 readings.
inline int16_t Elapsed16(uint16_t later, uint16_t earlier) {
    return static_cast<int16_t>(static_cast<uint16_t>(later - earlier));
}

// Microseconds until the millisecond counters have advanced `ticks` times
// (ticks - 1 whole milliseconds plus the rest of the current one); 0 for 0.
int MicrosecondsToTick(int ticks);
