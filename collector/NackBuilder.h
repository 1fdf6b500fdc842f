// The receiver's retransmission requests (layouts with the transmitter's
// reader, emitter/RetransmitRequests.h):
//
// Range request, APP "RIST" (packet type 204, subtype 0):
//   0x80 | 204 | length | media SSRC | "RIST" | { first (16) | further (16) } ...
// Generic NACK, RFC 4585 6.2.1 (packet type 205, format 1):
//   0x81 | 205 | length | own SSRC | media SSRC | { PID (16) | BLP (16) } ...
//
// Each builder packs sequence numbers from the front of list, in order, into
// as many entries as fit in limit bytes, and returns how many it packed (at
// least one; limit must hold 16 bytes). The packet's size is
// (length field + 1) * 4. SSRCs are stored as they lie in memory.
#pragma once

#include <cstdint>

int BuildRangeNack(char* buffer, int limit, uint32_t mediaSsrc, const uint16_t* list, int count);
int BuildGenericNack(char* buffer, int limit, uint32_t ownSsrc, uint32_t mediaSsrc,
                     const uint16_t* list, int count);
