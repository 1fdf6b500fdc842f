/*
 * Walks an RTCP compound datagram packet by packet and turns each range request or generic NACK
 * into Resend calls on the sink, one per sequence number. Each packet's length field finds the
 * next packet, and the walk stops at the datagram end rounded down to a multiple of 4. Entry
 * counts are clipped to what lies inside that end.
 */
#include "RetransmitRequests.h"

#include "ByteOrder.h"

#include <cstring>

namespace {

const uint8_t kTypeApplication = 204;
const uint8_t kTypeTransportFeedback = 205;
const int kFirstEntry = 12;

// The low five bits of the first byte hold the format or subtype.
int Subtype(const char* packet) {
    return packet[0] & 0x1F;
}
uint8_t PacketType(const char* packet) {
    return static_cast<uint8_t>(packet[1]);
}

// At least 12 bytes must remain so the name at bytes 8 to 11 can be compared.
bool IsRangeRequest(const char* packet, const char* end) {
    return PacketType(packet) == kTypeApplication && Subtype(packet) == 0 && end - packet >= 12 &&
           memcmp(packet + 8, "RIST", 4) == 0;
}

bool IsGenericNack(const char* packet) {
    return PacketType(packet) == kTypeTransportFeedback && Subtype(packet) == 1;
}

// The entries of a request that lie wholly inside the datagram.
int EntriesInside(const char* packet, const char* end) {
    // The length field is the packet size in 32-bit words minus one; two of those words are the
    // SSRCs or name. Example: length 4 means 5 words, of which 2 are entries.
    int declared = GetBE16(packet + 2) - 2;
    long room = (end - packet - kFirstEntry) / 4;
    // A packet cut short before its first entry yields no entries at all.
    if (room < 0)
        room = 0;
    return declared < room ? declared : static_cast<int>(room);
}

void HandleRangeNack(const char* packet, const char* end, ResendSink& sink) {
    int entries = EntriesInside(packet, end);
    for (int i = 0; i < entries; ++i) {
        const char* entry = packet + kFirstEntry + 4 * i;
        uint16_t first = GetBE16(entry);
        uint16_t further = GetBE16(entry + 2);
        // k is 32 bits wide so that further = 65535 still ends after 65536 calls; the uint16 cast
        // wraps, so first 65535 with further 2 resends 65535, 0 and 1.
        for (uint32_t k = 0; k <= further; ++k)
            sink.Resend(static_cast<uint16_t>(first + k));
    }
}

void HandleGenericNack(const char* packet, const char* end, ResendSink& sink) {
    int entries = EntriesInside(packet, end);
    for (int i = 0; i < entries; ++i) {
        const char* entry = packet + kFirstEntry + 4 * i;
        uint16_t pid = GetBE16(entry);
        uint16_t lost = GetBE16(entry + 2);
        sink.Resend(pid);
        // Bit j asks for PID + j + 1. Example: PID 100 with BLP 0x0005 resends 100, 101 and 103.
        for (int j = 0; j < 16; ++j) {
            if (lost & (1 << j))
                sink.Resend(static_cast<uint16_t>(pid + j + 1));
        }
    }
}

} // namespace

void HandleRequests(const char* datagram, int length, ResendSink& sink) {
    if (length < 0)
        return;
    // Packets start on 4-byte boundaries; a length pointing past the end
    // ends the walk.
    const int usable = length & ~3;
    const char* end = datagram + usable;
    for (int offset = 0; offset < usable;) {
        const char* packet = datagram + offset;
        if (IsRangeRequest(packet, end))
            HandleRangeNack(packet, end, sink);
        else if (IsGenericNack(packet))
            HandleGenericNack(packet, end, sink);
        // Offsets stay multiples of 4 below usable, so at least 4 bytes remain to read the length
        // field, and each step is at least 4 bytes.
        offset += (GetBE16(packet + 2) + 1) * 4;
    }
}
