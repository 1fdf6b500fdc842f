// Reads the retransmission requests out of one RTCP compound datagram.
//
// Two kinds of request ask for packets again (layouts drawn in RTCP.h's
// neighbours, all fields big-endian):
//
// Generic NACK, RFC 4585 6.2.1 (packet type 205, format 1):
//   0x81 | 205 | length | sender SSRC | media SSRC | { PID (16) | BLP (16) } ...
//   resends PID, and PID + j + 1 for every bit j set in BLP.
// Range request, application-defined "RIST" (packet type 204, subtype 0):
//   0x80 | 204 | length | SSRC | "RIST" | { first (16) | further (16) } ...
//   resends first, first + 1, ..., first + further.
//
// Every packet of the compound is skipped by its length field; no SSRC is
// compared. Entries are read only as far as the datagram goes.
#pragma once

#include <cstdint>

class ResendSink {
public:
    virtual ~ResendSink() = default;
    virtual void Resend(uint16_t sequence) = 0;
};

// Calls sink.Resend for every sequence number requested in the datagram.
void HandleRequests(const char* datagram, int length, ResendSink& sink);
