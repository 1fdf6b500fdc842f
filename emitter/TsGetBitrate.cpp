/*
 * Measures the bit rate by counting transport packets between two successive, distinct PCRs of the
 * chosen PID. The count and the last PCR persist across calls, so one measurement may span several
 * datagrams. Once the rate is nonzero the loop no longer runs, and later calls return it unchanged
 * until init.
 */
#include "TsGetBitrate.h"

#include "Log.h"
#include "TsPacket.h"

namespace {

const double kBitsPerPacket = 188 * 8;

} // namespace

void TsGetBitrate::init(int pid) {
    m_nPid = pid;
    m_bHavePcr = false;
    m_nBitrate = 0;
    m_nPackets = 0;
}

int TsGetBitrate::get_bitrate(const unsigned char* data, int length) {
    // The loop stops as soon as the rate is known, leaving the remaining packets uncounted.
    for (int i = 0; m_nBitrate == 0 && length - i > 0; i += kTsPacketSize) {
        ++m_nPackets;
        uint64_t base;
        uint32_t extension;
        int available = length - i;
        if (TsPid(data + i, available) != m_nPid || !TsPcr(data + i, available, &base, &extension))
            continue;
        // Combines base and extension into one 27 MHz count.
        uint64_t pcr = base * 300 + extension;
        uint64_t difference = pcr - m_nLastPcr27;
        // An unchanged PCR measures nothing: it starts the count again.
        if (m_bHavePcr && difference != 0) {
            // difference / 27 is in microseconds. Example: 10 packets over 27000 ticks (1 ms) give
            // 10 × 1504 bits / 1000 µs × 1e6 = 15,040,000 bit/s.
            double rate = m_nPackets * kBitsPerPacket * 1000000.0 / (double(difference) / 27);
            LogMsg(-1, "BR %13.4f  dTime %12d  pcks %3d %6.2f ms %llu\n", rate,
                   static_cast<int32_t>(difference), m_nPackets, double(difference) / 27000,
                   static_cast<unsigned long long>(pcr));
            // An out-of-range rate stores 0, so measuring goes on from this PCR.
            m_nBitrate = rate >= 1 && rate < 2147483647.0 ? static_cast<int>(rate) : 0;
            if (m_nBitrate > 0)
                m_fTicksPerPacket = 90000 / (m_nBitrate / kBitsPerPacket);
        }
        m_bHavePcr = true;
        m_nLastPcr27 = pcr;
        m_nPackets = 0;
    }
    return m_nBitrate;
}
