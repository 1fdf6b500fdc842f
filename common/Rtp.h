// The RTP header of media packets and retransmissions (RFC 3550 5.1), and the
// tests that tell media from RTCP on a shared port (RFC 5761 4).
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|   PT = 33   |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                  time stamp (90 kHz)                          |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |  SSRC: even for media, media SSRC + 1 for a retransmission    |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |  payload: whole transport-stream packets of 188 or 204 bytes   |
//
// SSRCs are opaque 4-byte fields: copied from packet to packet unchanged.
#pragma once

#include "ByteOrder.h"

#include <cstdint>
#include <cstring>

const int kRtpHeaderSize = 12;
const uint8_t kRtpPayloadTypeMp2t = 33;
const int kMinMediaPacket = 200;

// Writes a header of version 2, payload type 33, marker 0; ssrc is stored as
// it lies in memory.
inline void WriteRtpHeader(char* rtp, uint16_t sequence, uint32_t timeStamp, uint32_t ssrc) {
    rtp[0] = static_cast<char>(0x80);
    rtp[1] = kRtpPayloadTypeMp2t;
    PutBE16(rtp + 2, sequence);
    PutBE32(rtp + 4, timeStamp);
    memcpy(rtp + 8, &ssrc, 4);
}

inline uint16_t RtpSequence(const char* rtp) {
    return GetBE16(rtp + 2);
}
inline uint32_t RtpTimeStamp(const char* rtp) {
    return GetBE32(rtp + 4);
}
inline bool IsRtpVersion2(const char* data) {
    return (static_cast<uint8_t>(data[0]) >> 6) == 2;
}

// The lowest bit of the SSRC marks a retransmission.
inline bool IsRetransmission(const char* rtp) {
    return rtp[11] & 1;
}
inline void MarkRetransmission(char* rtp) {
    rtp[11] = static_cast<char>(rtp[11] | 1);
}
inline void ClearRetransmission(char* rtp) {
    rtp[11] = static_cast<char>(rtp[11] & ~1);
}
// The retransmission SSRC of a media SSRC held as it lies in the packet.
inline uint32_t RetransmissionSsrc(uint32_t mediaSsrc) {
    char bytes[4];
    memcpy(bytes, &mediaSsrc, 4);
    bytes[3] = static_cast<char>(bytes[3] | 1);
    memcpy(&mediaSsrc, bytes, 4);
    return mediaSsrc;
}

// Version 2, at least 200 bytes, payload type 33 (marker ignored), and a
// payload (after a header extension, if any; CSRCs are not counted) that is a
// non-empty multiple of 188 or 204 bytes.
bool IsMediaPacket(const char* data, int length);

// For a datagram that is not media on a shared port: version 2 and a packet
// type of 200 to 206 (byte 1 with the marker bit cleared in 72..78).
bool IsRtcpPacket(const char* data, int length);
