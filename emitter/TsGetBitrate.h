// Measures a transport stream's bit rate from the first two distinct PCRs of
// one PID, and the duration of one transport packet in 90 kHz ticks.
#pragma once

#include <cstdint>

class TsGetBitrate {
public:
    explicit TsGetBitrate(int pid) { init(pid); }
    virtual ~TsGetBitrate() = default;

    // Starts over on pid.
    void init(int pid);
    // Counts the transport packets of data (a shorter piece at the end counts
    // as one) until the rate is known. Returns the rate in bit/s, 0 while
    // unknown. The count runs across calls.
    int get_bitrate(const unsigned char* data, int length);

    double TicksPerPacket() const { return m_fTicksPerPacket; }

private:
    bool m_bHavePcr = false;
    int m_nBitrate = 0;
    int m_nPid = 0;
    int m_nPackets = 0;
    uint64_t m_nLastPcr27 = 0;
    double m_fTicksPerPacket = 0;
};
