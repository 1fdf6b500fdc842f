/*
 * Builds the two retransmission request formats into a caller's buffer. Both builders write a
 * 12-byte head, then walk the sorted list and extend the current 4-byte entry while the next
 * number fits it. Otherwise they open a new entry if the limit allows. `words` holds the RTCP
 * length field throughout, and it is written last.
 */
#include "NackBuilder.h"

#include "ByteOrder.h"

#include <cstring>

namespace {

// Wrap-aware distance: to 2 from 65534 gives 4, and to 65534 from 2 gives -4.
int16_t Distance(uint16_t to, uint16_t from) {
    return static_cast<int16_t>(uint16_t(to - from));
}

// Writes the 12-byte head and returns the word count of a one-entry packet.
int WriteHead(char* buffer, uint8_t first, uint8_t type, uint32_t ssrc, const char* second) {
    buffer[0] = static_cast<char>(first);
    buffer[1] = static_cast<char>(type);
    memcpy(buffer + 4, &ssrc, 4);
    memcpy(buffer + 8, second, 4);
    // Three is the length field of a 16-byte packet: the head plus one entry, (3 + 1) * 4.
    return 3;
}

} // namespace

// Each entry holds a first number and a count of further consecutive ones. For example, 5,6,7,10
// gives the entries (5,2) and (10,0), with length 4, which makes 20 bytes.
int BuildRangeNack(char* buffer, int limit, uint32_t mediaSsrc, const uint16_t* list, int count) {
    int words = WriteHead(buffer, 0x80, 204, mediaSsrc, "RIST");
    char* entry = buffer + 12;
    uint16_t prev = list[0];
    uint16_t extra = 0;
    PutBE16(entry, prev);
    int packed = 1;
    for (; packed < count; ++packed) {
        uint16_t s = list[packed];
        // A number at most one past prev extends the run; any larger jump opens a new entry.
        if (Distance(s, prev) < 2) {
            ++extra;
            ++prev;
        } else {
            // The packet is (words + 1) * 4 bytes now, and one more entry makes (words + 2) * 4.
            // When that is over limit, s stays unpacked and the return value excludes it.
            if ((words + 2) * 4 > limit)
                break;
            PutBE16(entry + 2, extra);
            entry += 4;
            ++words;
            PutBE16(entry, s);
            extra = 0;
            prev = s;
        }
    }
    // The last entry's count is written only here, after the loop, whether it ended by exhausting
    // the list or by break.
    PutBE16(entry + 2, extra);
    PutBE16(buffer + 2, static_cast<uint16_t>(words));
    return packed;
}

// Each entry is a PID and a 16-bit mask whose bit d-1 marks PID+d. For example, 100,101,103,117
// gives PID 100 with mask 0x0005, then PID 117.
int BuildGenericNack(char* buffer, int limit, uint32_t ownSsrc, uint32_t mediaSsrc,
                     const uint16_t* list, int count) {
    char media[4];
    memcpy(media, &mediaSsrc, 4);
    int words = WriteHead(buffer, 0x81, 205, ownSsrc, media);
    char* entry = buffer + 12;
    uint16_t pid = list[0];
    uint16_t lost = 0;
    PutBE16(entry, pid);
    int packed = 1;
    for (; packed < count; ++packed) {
        uint16_t s = list[packed];
        int16_t d = Distance(s, pid);
        // Numbers at or before the PID (d of 0 or less) fall into this entry without setting a
        // bit.
        if (d <= 16) {
            if (d >= 1)
                lost = static_cast<uint16_t>(lost | 1u << (d - 1));
        } else {
            if ((words + 2) * 4 > limit)
                break;
            PutBE16(entry + 2, lost);
            entry += 4;
            ++words;
            pid = s;
            lost = 0;
            PutBE16(entry, pid);
        }
    }
    PutBE16(entry + 2, lost);
    PutBE16(buffer + 2, static_cast<uint16_t>(words));
    return packed;
}
