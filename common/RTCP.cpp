/*
 * Keeps receiver statistics from incoming RTP packets (sequence range, loss and interarrival
 * jitter) and writes RTCP receiver reports and a CNAME source description into caller buffers.
 * process_incoming_rtp updates the counts. build_rr reads them and then moves the prior-interval
 * marks, so the fraction lost always covers the span since the last report. reset restores the
 * starting values, including a clock rate of 90000.
 */
#include "RTCP.h"

#include "ByteOrder.h"
#include "Counter.h"
#include "Rtp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

const char RTCP::kDefaultCname[] = "guest@127.0.0.1";

namespace {

const uint8_t kTypeReceiverReport = 201;
const uint8_t kTypeSourceDescription = 202;
const uint8_t kItemCname = 1;

// The longest name whose source description, 8 + (n + 3 rounded up to 4)
// bytes, fits in space.
int MaxNameFor(int space) {
    // For example, space 40 gives (40-8)&~3 = 32 and so up to 29 name bytes; space below 11 gives
    // a negative result and build_sdes writes nothing.
    int items = (space - 8) & ~3;
    return items - 3;
}

} // namespace

void RTCP::reset() {
    m_nTransit = 0;
    m_fJitter = 0;
    m_nClockRate = 90000;
    m_nExpected = 0;
    m_nExpectedPrior = 0;
    m_nReceived = 0;
    m_nReceivedPrior = 0;
    m_nLost = 0;
    m_nBaseSeq = 0;
    m_nCycles = 0;
    m_nMaxSeq = 0;
    m_bMediaSeen = false;
}

void RTCP::process_incoming_rtp(const char* rtp) {
    uint16_t seq = RtpSequence(rtp);
    // The first packet fixes the base sequence from which expected is counted.
    if (m_nReceived == 0)
        m_nBaseSeq = seq;
    ++m_nReceived;
    // A lower sequence within 1000 of the highest is treated as late or duplicate; a larger drop
    // is taken as a wraparound and adds a cycle, as for 5 after 65530.
    if (seq < m_nMaxSeq) {
        if (m_nMaxSeq - seq < 1000)
            return; // late: counted as received, nothing else changes
        ++m_nCycles;
    }
    m_nMaxSeq = seq;
    // For example, with base 100, one cycle and seq 20: 65536 + 20 - 100 + 1 = 65457 expected.
    m_nExpected = uint32_t(m_nCycles) * 65536 + seq - m_nBaseSeq + 1;
    m_nLost = static_cast<int32_t>(m_nExpected - m_nReceived);

    // Interarrival jitter, RFC 3550 A.8, in 90 kHz units.
    int64_t arrival = static_cast<int64_t>(uint64_t(GetCounter32()) * m_nClockRate / 1000);
    int64_t transit = arrival - static_cast<int64_t>(RtpTimeStamp(rtp));
    int64_t d = std::llabs(transit - m_nTransit);
    m_nTransit = transit;
    // Each sample moves the jitter one sixteenth of the way toward the new transit difference.
    m_fJitter += (static_cast<double>(d) - m_fJitter) / 16;
    m_bMediaSeen = true;
}

uint32_t RTCP::FractionLost() const {
    uint32_t expectedInterval = m_nExpected - m_nExpectedPrior;
    uint32_t receivedInterval = m_nReceived - m_nReceivedPrior;
    // Signed, so that duplicates pushing received above expected give a loss of 0 or less and a
    // fraction of 0.
    int32_t lostInterval = static_cast<int32_t>(expectedInterval - receivedInterval);
    if (expectedInterval == 0 || lostInterval <= 0)
        return 0;
    // The fraction is in 1/256 units and placed in the top byte; for example, 10 lost of 100 gives
    // 25.
    uint32_t fraction = static_cast<uint32_t>(uint64_t(lostInterval) * 256 / expectedInterval);
    return fraction << 24;
}

uint32_t RTCP::CumulativeLost() const {
    // Negative counts and counts above the 24-bit field's signed maximum are both reported as
    // 0x7FFFFF.
    return m_nLost >= 0 && m_nLost <= 0x7FFFFF ? static_cast<uint32_t>(m_nLost) : 0x7FFFFF;
}

int RTCP::build_rr(char* buffer, uint32_t ownSsrc, uint32_t mediaSsrc) {
    // 0x81 means version 2 with one report block; a length of 7 means 8 words, the 32 bytes
    // returned.
    buffer[0] = static_cast<char>(0x81);
    buffer[1] = static_cast<char>(kTypeReceiverReport);
    PutBE16(buffer + 2, 7);
    // Both SSRCs are copied unchanged, unlike the fields written with PutBE32.
    memcpy(buffer + 4, &ownSsrc, 4);
    memcpy(buffer + 8, &mediaSsrc, 4);
    PutBE32(buffer + 12, FractionLost() | CumulativeLost());
    PutBE32(buffer + 16, ExtendedHighest());
    double jitter = std::trunc(m_fJitter);
    // The truncated jitter is clamped to what the 32-bit field can hold.
    PutBE32(buffer + 20, jitter >= 4294967296.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(jitter));
    // The last-SR and delay fields are zero, which RFC 3550 reads as no sender report received.
    PutBE32(buffer + 24, 0);
    PutBE32(buffer + 28, 0);
    m_nExpectedPrior = m_nExpected;
    m_nReceivedPrior = m_nReceived;
    return 32;
}

int RTCP::build_empty_rr(char* buffer, uint32_t ssrc) {
    // 0x80 with a length of 1 is a report with no blocks: only the header and SSRC.
    buffer[0] = static_cast<char>(0x80);
    buffer[1] = static_cast<char>(kTypeReceiverReport);
    PutBE16(buffer + 2, 1);
    memcpy(buffer + 4, &ssrc, 4);
    return 8;
}

int RTCP::build_sdes(char* buffer, int space, uint32_t ssrc, const char* name) {
    if (!name)
        name = kDefaultCname;
    int maxName = MaxNameFor(space);
    if (maxName < 0)
        return 0;
    // The name is capped at 255, the limit of the one-byte item length, and then at what space
    // allows.
    int length = static_cast<int>(strnlen(name, 255));
    if (length > maxName)
        length = maxName;
    // Type and length bytes plus at least one zero terminator, padded to 4. For the 15-character
    // default name: (15+6)&~3 = 20, total 28, length field 6.
    int total = 8 + ((length + 3 + 3) & ~3);
    buffer[0] = static_cast<char>(0x81);
    buffer[1] = static_cast<char>(kTypeSourceDescription);
    PutBE16(buffer + 2, static_cast<uint16_t>(total / 4 - 1));
    memcpy(buffer + 4, &ssrc, 4);
    buffer[8] = kItemCname;
    buffer[9] = static_cast<char>(length);
    memcpy(buffer + 10, name, length);
    // Fills the tail with zeros, giving the terminator and padding; 3 bytes for the default name.
    memset(buffer + 10 + length, 0, total - 10 - length);
    return total;
}
