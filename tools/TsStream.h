// The test transport stream shared by tsgen and tscheck: a data PID and a
// PCR PID, continuity counters on both, and in every packet's payload the
// packet's 64-bit index in the stream (big-endian), so that a checker can
// tell each packet apart.
#pragma once

#include <cstdint>
#include <cstring>

const int kTsSize = 188;
const int kTsPerDatagram = 7;
const int kDataPid = 0x101;
const int kPcrPid = 0x100;

// Packets between two PCRs: a PCR at least every 40 ms.
inline int PcrEvery(double bitrate) {
    int every = static_cast<int>(0.04 * bitrate / (kTsSize * 8));
    return every > 0 ? every : 1;
}

// Writes packet `index` of a stream of `bitrate` bit/s. Everything in it,
// continuity counters included, follows from index and bitrate alone, so a
// checker can rebuild any packet.
inline void WriteTsPacket(unsigned char* ts, uint64_t index, double bitrate) {
    const uint64_t every = PcrEvery(bitrate);
    bool pcr = index % every == 0;
    uint64_t pcrsBefore = (index + every - 1) / every; // PCR packets among 0 .. index - 1
    uint64_t counter = pcr ? index / every : index - pcrsBefore;
    int pid = pcr ? kPcrPid : kDataPid;
    memset(ts, 0xFF, kTsSize);
    ts[0] = 0x47;
    ts[1] = static_cast<unsigned char>(pid >> 8);
    ts[2] = static_cast<unsigned char>(pid);
    ts[3] = static_cast<unsigned char>((pcr ? 0x30 : 0x10) | (counter & 0x0F));
    int payload = 4;
    if (pcr) {
        uint64_t pcr27 = static_cast<uint64_t>(index * kTsSize * 8 / bitrate * 27e6);
        uint64_t base = pcr27 / 300 % (uint64_t(1) << 33), extension = pcr27 % 300;
        ts[4] = 7;
        ts[5] = 0x10;
        ts[6] = static_cast<unsigned char>(base >> 25);
        ts[7] = static_cast<unsigned char>(base >> 17);
        ts[8] = static_cast<unsigned char>(base >> 9);
        ts[9] = static_cast<unsigned char>(base >> 1);
        ts[10] = static_cast<unsigned char>((base & 1) << 7 | 0x7E | extension >> 8);
        ts[11] = static_cast<unsigned char>(extension);
        payload = 12;
    }
    for (int i = 0; i < 8; ++i)
        ts[payload + i] = static_cast<unsigned char>(index >> (56 - 8 * i));
}

// Where the payload of a packet of this stream begins; 0 for a foreign one.
inline int TsPayloadOffset(const unsigned char* ts) {
    if (ts[0] != 0x47 || !(ts[3] & 0x10))
        return 0;
    int payload = 4;
    if (ts[3] & 0x20)
        payload += 1 + ts[4];
    return payload + 16 <= kTsSize ? payload : 0;
}

inline uint64_t ReadBE64(const unsigned char* at) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | at[i];
    return value;
}

// The index a packet of this stream carries; false for a foreign packet.
inline bool ReadTsIndex(const unsigned char* ts, uint64_t* index) {
    int payload = TsPayloadOffset(ts);
    if (payload == 0)
        return false;
    *index = ReadBE64(ts + payload);
    return true;
}

// The first packet of each datagram carries, after its index, the time at
// which tsgen sent it (CLOCK_MONOTONIC, ns), so that a checker can measure
// the delay of the path. The stamp is the one part of a packet that does not
// follow from its index.
inline unsigned char* TsSendStamp(unsigned char* ts) {
    return ts + TsPayloadOffset(ts) + 8;
}

inline void WriteSendStamp(unsigned char* ts, uint64_t ns) {
    unsigned char* stamp = TsSendStamp(ts);
    for (int i = 0; i < 8; ++i)
        stamp[i] = static_cast<unsigned char>(ns >> (56 - 8 * i));
}
