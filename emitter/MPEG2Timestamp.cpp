/*
 * Stamps each outgoing RTP datagram with a 90 kHz time derived from the transport stream's PCR.
 * The first calls find a PCR to learn its PID, then feed datagrams to TsGetBitrate until a rate is
 * known, returning 0 until both are known. After that, each datagram gets the running time stamp,
 * and the running value either re-anchors on a PCR in that datagram or advances by its whole
 * packets times the ticks per packet.
 */
#include "MPEG2Timestamp.h"

#include "ByteOrder.h"
#include "Log.h"
#include "Rtp.h"
#include "TsPacket.h"

namespace {

// Offset of the first packet at or after `from` that carries a PCR, or -1.
int FindPcr(const unsigned char* ts, int length, int from, uint64_t* base) {
    uint32_t extension;
    // Steps in whole 188-byte packets; the last piece may be short, and TsPcr refuses any piece
    // under 12 bytes.
    for (int i = from; length - i > 0; i += kTsPacketSize) {
        if (TsPcr(ts + i, length - i, base, &extension))
            return i;
    }
    return -1;
}

// Packets and shorter pieces after the one at offset `at`.
int PiecesAfter(int length, int at) {
    // Example: 1316 bytes make 7 pieces; a PCR at offset 376 (piece 2) leaves 4 pieces after it.
    int pieces = (length + kTsPacketSize - 1) / kTsPacketSize;
    return pieces - at / kTsPacketSize - 1;
}

} // namespace

bool MPEG2Timestamp::AnchorOnPcr(const unsigned char* ts, int length, int from) {
    uint64_t base;
    int at = FindPcr(ts, length, from, &base);
    if (at < 0)
        return false;
    m_nLastPcr = static_cast<uint32_t>(base);
    // Extrapolates to the start of the next datagram: one packet duration for the PCR's own packet
    // plus one for each later piece. With 4 pieces after and 10 ticks per packet, the value is PCR
    // + 50.
    m_fTimestamp = m_nLastPcr + m_fTicksPerPacket * (1 + PiecesAfter(length, at));
    return true;
}

int MPEG2Timestamp::ReplaceRTPTimeStamp(char* rtp, int length) {
    if (length < kRtpHeaderSize)
        return 0;
    const unsigned char* ts = reinterpret_cast<const unsigned char*>(rtp + kRtpHeaderSize);
    int bytes = length - kRtpHeaderSize;
    int current = 0;
    // A PID of 0 means not learned yet, so a stream whose PCR lies on PID 0 is searched for again
    // on every call.
    if (m_nPcrPid == 0) {
        uint64_t base;
        current = FindPcr(ts, bytes, 0, &base);
        if (current < 0)
            return 0;
        m_nPcrPid = TsPid(ts + current, bytes - current);
        LogMsg(-1, "PCR PID 0x%4x (%d)\n", m_nPcrPid, m_nPcrPid);
        if (m_nPcrPid == 0)
            return 0;
        if (m_pBitrate)
            m_pBitrate->init(m_nPcrPid);
        else
            m_pBitrate.reset(new TsGetBitrate(m_nPcrPid));
    }
    if (m_nBitrate == 0) {
        m_nBitrate = m_pBitrate->get_bitrate(ts + current, bytes - current);
        if (m_nBitrate == 0)
            return 0;
        m_fTicksPerPacket = m_pBitrate->TicksPerPacket();
        LogMsg(-1, "90 KHz Ticks per TS packet: %f\n", m_fTicksPerPacket);
        // Anchors from the offset where measurement began; its result is not needed because that
        // offset already holds a PCR.
        AnchorOnPcr(ts, bytes, current);
        LogMsg(-1, "PCR %d\n", static_cast<int32_t>(m_nLastPcr));
        PutBE32(rtp + 4, static_cast<uint32_t>(static_cast<uint64_t>(m_fTimestamp)));
        return 1;
    }
    // The stamp written was computed from the previous datagram, so each datagram carries the time
    // extrapolated to its own start.
    PutBE32(rtp + 4, static_cast<uint32_t>(static_cast<uint64_t>(m_fTimestamp)));
    if (!AnchorOnPcr(ts, bytes, 0))
        m_fTimestamp += (bytes / kTsPacketSize) * m_fTicksPerPacket;
    return 1;
}
