// RTP time stamps derived from the transport stream's PCR: the last PCR
// extrapolated by the measured duration of one transport packet.
//
// Searching for the PCR PID and measuring the rate drop the datagrams; both
// are learned once and kept. Used by the output thread only.
#pragma once

#include "TsGetBitrate.h"

#include <cstdint>
#include <memory>

class MPEG2Timestamp {
public:
    MPEG2Timestamp() = default;
    virtual ~MPEG2Timestamp() = default;

    // rtp: the 12-byte RTP header followed by transport packets, length bytes
    // in all. Writes the time stamp and returns 1, or returns 0 when none can
    // be given yet (the caller drops the packet).
    int ReplaceRTPTimeStamp(char* rtp, int length);

private:
    // From packet offset `from` of the transport bytes: re-anchors the
    // running time stamp on the first PCR (any PID) and extrapolates over the
    // rest of the datagram. False when no PCR follows.
    bool AnchorOnPcr(const unsigned char* ts, int length, int from);

    std::unique_ptr<TsGetBitrate> m_pBitrate;
    int m_nPcrPid = 0;
    int m_nBitrate = 0;
    uint32_t m_nLastPcr = 0;
    double m_fTicksPerPacket = 0;
    double m_fTimestamp = 0;
};
