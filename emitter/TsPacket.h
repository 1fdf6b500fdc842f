// Fields of MPEG-2 transport packets (ISO/IEC 13818-1 2.4.3.2, 2.4.3.4),
// read from a piece of a datagram without reading past its end.
//
//   byte 0: sync 0x47 (not checked)
//   bytes 1-2: PID in the low 13 bits
//   byte 3: bit 0x20 adaptation field present
//   byte 4: adaptation field length; byte 5: bit 0x10 PCR flag
//   bytes 6-11: PCR base (33 bits, 90 kHz), 6 reserved bits, extension (9 bits, 27 MHz)
#pragma once

#include <cstdint>

const int kTsPacketSize = 188;

// The PID of a piece of at least 3 bytes; -1 for a shorter one.
inline int TsPid(const unsigned char* ts, int available) {
    return available >= 3 ? (ts[1] & 0x1F) << 8 | ts[2] : -1;
}

// True when the piece holds a whole PCR; base and extension are then set.
inline bool TsPcr(const unsigned char* ts, int available, uint64_t* base, uint32_t* extension) {
    if (available < 12 || !(ts[3] & 0x20) || ts[4] == 0 || !(ts[5] & 0x10))
        return false;
    *base = uint64_t(ts[6]) << 25 | uint64_t(ts[7]) << 17 | uint64_t(ts[8]) << 9 |
            uint64_t(ts[9]) << 1 | ts[10] >> 7;
    *extension = uint32_t(ts[10] & 1) << 8 | ts[11];
    return true;
}
