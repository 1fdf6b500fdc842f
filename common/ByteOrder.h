// Big-endian wire fields, read and written byte by byte: the target processor
// traps on unaligned wider loads.
#pragma once

#include <cstdint>

inline uint16_t GetBE16(const char* at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(at);
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t GetBE32(const char* at) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void PutBE16(char* at, uint16_t value) {
    at[0] = static_cast<char>(value >> 8);
    at[1] = static_cast<char>(value);
}

inline void PutBE32(char* at, uint32_t value) {
    at[0] = static_cast<char>(value >> 24);
    at[1] = static_cast<char>(value >> 16);
    at[2] = static_cast<char>(value >> 8);
    at[3] = static_cast<char>(value);
}
