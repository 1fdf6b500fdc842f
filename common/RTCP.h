// Reception statistics of one media source (RFC 3550 6.4.1, A.3, A.8) and the
// receiver's RTCP packets.
//
// Wire layouts written here, all fields big-endian:
//
// Receiver report, one block (32 bytes):
//   0x81 | 201 | length 7 | reporter SSRC | source SSRC |
//   fraction lost (8) + cumulative lost (24) | extended highest sequence |
//   jitter | LSR 0 | DLSR 0
// Empty receiver report (8 bytes): 0x80 | 201 | length 1 | SSRC
// Source description, one chunk with a CNAME (RFC 3550 6.5):
//   0x81 | 202 | length | SSRC | 1 | n | name (n bytes) | 1 to 4 zero bytes
//
// No lock: the owner serialises access.
#pragma once

#include <cstdint>

class RTCP {
public:
    RTCP() { reset(); }

    void reset();
    // Accounts one media packet (not a retransmission) from its RTP header.
    void process_incoming_rtp(const char* rtp);

    // Writes the receiver report with one block and closes the report
    // interval. Returns 32.
    int build_rr(char* buffer, uint32_t ownSsrc, uint32_t mediaSsrc);
    // Writes the 8-byte empty receiver report. Returns 8.
    static int build_empty_rr(char* buffer, uint32_t ssrc);
    // Writes the source description within space bytes (a name too long for
    // it or for one length byte is cut); name null means kDefaultCname.
    // Returns the bytes written, 0 when not even an empty name fits.
    static int build_sdes(char* buffer, int space, uint32_t ssrc, const char* name);

    // Fraction lost in the current interval, in the top 8 bits of 32.
    uint32_t FractionLost() const;
    // m_nLost limited to 24 bits; negative values give 0x7FFFFF.
    uint32_t CumulativeLost() const;

    uint32_t Received() const { return m_nReceived; }
    uint32_t Expected() const { return m_nExpected; }
    uint32_t ExtendedHighest() const { return uint32_t(m_nCycles) * 65536 + m_nMaxSeq; }
    bool MediaSeen() const { return m_bMediaSeen; }

    static const char kDefaultCname[]; // "guest@127.0.0.1"

private:
    int64_t m_nTransit;
    double m_fJitter;
    uint32_t m_nClockRate;
    uint32_t m_nExpected;
    uint32_t m_nExpectedPrior;
    uint32_t m_nReceived;
    uint32_t m_nReceivedPrior;
    int32_t m_nLost;
    uint16_t m_nBaseSeq;
    uint16_t m_nCycles;
    uint16_t m_nMaxSeq;
    bool m_bMediaSeen;
};
