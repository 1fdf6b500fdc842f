/*
 * Receives an RTP media stream and its retransmissions, orders them, and forwards each packet a
 * fixed delay after arrival while requesting missing numbers through RTCP NACKs. Datagrams reach
 * HandleRTP from the RTP reader. Media packets wait in the reorder queue for m_nDelayReorder; gaps
 * found when they leave become request records, and the packets then wait in the output queue,
 * where retransmissions join them directly, until m_nDelayRetrans has passed. Each loop pass
 * processes the queues in the order reorder, requests, output, timeout. A second thread sends
 * receiver reports and learns the reply address, sharing the RTCP statistics under m_RTCPLock.
 */
#include "Collector.h"

#include "ByteOrder.h"
#include "Counter.h"
#include "Log.h"
#include "NackBuilder.h"
#include "Rtp.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Static, so the flag is shared by every Collector in the process and clearing it stops all their
// loops.
std::atomic<bool> Collector::m_bRunning{false};

namespace {

// Equals the size of m_SeqList, which SendRequests fills and never overruns.
const int kRequestRecords = 2048;
const int kRequestLimit = 128; // bytes of one range request or generic NACK
// Upper bound on one read wait, so queues and the reset flag are still checked when no traffic
// comes.
const int kRtpReadWaitMs = 20;
const int kRtpReadBatch = 20;
const int kRTCPPoolPackets = 8;
const int kPacketSize = 1488;

// Returns the SSRC at bytes 8-11 in wire byte order, the same form that m_nMediaSSRC and
// m_nRetransSSRC hold.
uint32_t SsrcOf(const char* rtp) {
    uint32_t ssrc;
    memcpy(&ssrc, rtp + 8, 4);
    return ssrc;
}

} // namespace

Collector::RTPThread::RTPThread(Collector* collector, PacketPool* pool, uint16_t port)
    : m_pCollector(collector), m_reader(pool, port, this, nullptr) {}

int Collector::RTPThread::Run() {
    LogMsg(-1, "Enter RTPThread::Run()\n");
    m_pCollector->RTPLoop();
    LogMsg(-1, "Leave RTPThread::Run()\n");
    return 0;
}

int Collector::RTPThread::HandlePacket(Packet* packet) {
    m_pCollector->HandleRTP(packet);
    return 0;
}

Collector::RTCPThread::RTCPThread(Collector* collector) : m_pCollector(collector) {}

// This RTCP thread's reader delivers its datagrams back to this thread's HandlePacket.
Collector::RTCPThread::RTCPThread(Collector* collector, uint16_t port) : m_pCollector(collector) {
    bool ok;
    m_pPool.reset(new PacketPool(ok, kRTCPPoolPackets, kPacketSize));
    m_pReader.reset(new NetReader(m_pPool.get(), port, this, nullptr));
}

int Collector::RTCPThread::Run() {
    LogMsg(-1, "Enter RTCPThread::Run()\n");
    m_pCollector->RTCPLoop();
    LogMsg(-1, "Leave RTCPThread::Run()\n");
    return 0;
}

int Collector::RTCPThread::HandlePacket(Packet* packet) {
    m_pCollector->HandleRTCP(packet, *m_pReader);
    return 0;
}

// The order of construction matters: Reset at the end uses the output socket, the RTP reader and
// the request pool, so all three are built before it.
Collector::Collector(PacketPool* pool, uint16_t srcPort, uint16_t dstPort, uint32_t dstAddr,
                     uint16_t rtcpPort, bool singlePort, uint32_t senderAddr,
                     const char* mcastGroup)
    : m_ReorderQ(pool->Count()), m_OutputQ(pool->Count()), m_nOwnSSRC(GetCounter32()),
      m_bSinglePort(singlePort), m_bRecvInitiated(senderAddr != 0) {
    m_bRunning = true;
    m_pOutSocket.reset(new Socket(dstAddr, dstPort));
    m_pRTPThread.reset(new RTPThread(this, pool, srcPort));
    Socket* rtpSocket = m_pRTPThread->Reader().GetSocket();
    if (rtpSocket)
        rtpSocket->SetRecvBufSize();
    if (singlePort) {
        m_pRTCPThread.reset(new RTCPThread(this));
        m_pRTCPSocket = rtpSocket;
    } else {
        // Example: srcPort 5000 with rtcpPort 0 reads RTCP on 5001.
        uint16_t port = rtcpPort ? rtcpPort : static_cast<uint16_t>(srcPort + 1);
        m_pRTCPThread.reset(new RTCPThread(this, port));
        m_pRTCPSocket = m_pRTCPThread->Reader()->GetSocket();
    }
    if (mcastGroup) {
        for (Socket* socket : {rtpSocket, m_pRTCPSocket}) {
            if (socket)
                socket->MulticastJoin(mcastGroup, nullptr, 0);
        }
    }
    bool ok;
    m_pRequests.reset(new RequestPool(ok, kRequestRecords));
    m_nSdesLen = RTCP::build_sdes(m_Sdes, sizeof m_Sdes, m_nOwnSSRC, nullptr);
    if (m_bRecvInitiated) {
        m_nReplyPort = srcPort;
        m_nReplyAddr = senderAddr;
        if (m_pRTCPSocket)
            m_pRTCPSocket->SetAddr(senderAddr, srcPort);
        // The keep-alive is an empty receiver report followed by the SDES, sent while no media has
        // been seen so the sender learns where to reach this receiver.
        m_nKeepAliveLen = RTCP::build_empty_rr(m_KeepAlive, m_nOwnSSRC);
        memcpy(m_KeepAlive + m_nKeepAliveLen, m_Sdes, m_nSdesLen);
        m_nKeepAliveLen += m_nSdesLen;
    }
    Reset();
    ResetStats();
}

Collector::~Collector() {
    // Queued packets go back to their pool before the threads and their readers are destroyed.
    m_ReorderQ.Flush();
    m_OutputQ.Flush();
    m_pOutSocket.reset();
    m_pRTPThread.reset();
    m_pRTCPThread.reset();
}

void Collector::Reset() {
    m_nMediaSSRC = 0;
    m_nRetransSSRC = 0;
    // A reply address set from senderAddr is configuration, so it survives a reset; a learned one
    // is forgotten.
    if (!m_bRecvInitiated) {
        m_nReplyPort = 0;
        m_nReplyAddr = 0;
    }
    m_pRequests->Reset();
    m_ByteRate.Reset();
    m_PacketRate.Reset();
    // The queued packets go back to the pool, which then starts afresh.
    m_ReorderQ.Flush();
    m_OutputQ.Flush();
    m_pRTPThread->Reader().Reset();
    m_pOutSocket->Reset();
    m_ReorderQ.Reset();
}

void Collector::RequestReset() {
    m_bResetRequested = true;
    // Polls each millisecond for up to 1000 tries; it stops early once the RTP loop clears the
    // flag or the engine stops running.
    for (int waited = 0; m_bResetRequested && m_bRunning && waited < 1000; ++waited)
        usleep(1000);
}

void Collector::ResetStats() {
    m_pRTPThread->Reader().ResetStats();
    if (NetReader* rtcp = m_pRTCPThread->Reader())
        rtcp->ResetStats();
    m_ReorderQ.ResetStats();
    m_OutputQ.ResetStats();
    m_nRecovered = 0;
}

void Collector::StartRTCP() {
    m_pRTCPThread->StartThread();
}

void Collector::StartRTP() {
    m_pRTPThread->StartThread();
}

void Collector::RunRTPLoop() {
    m_pRTPThread->Run();
}

void Collector::Stop() {
    m_bRunning = false;
    m_pRTPThread->StopThread();
    m_pRTCPThread->StopThread();
}

void Collector::RTPLoop() {
    m_nStatsBase = GetCounter16();
    m_nStatsWait = 1000;
    while (m_bRunning) {
        // exchange clears the flag in the same step that reads it, which releases the wait in
        // RequestReset.
        if (m_bResetRequested.exchange(false))
            Reset();
        // Wakes right at the tick on which the next packet falls due.
        m_pRTPThread->Reader().ReadWithin(0, MicrosecondsToTick(NextDueMs()), kRtpReadBatch);
        ProcessQueues();
        if (m_bPrintStats)
            PrintStats();
    }
}

void Collector::ProcessQueues() {
    // Gaps found by the reorder stage are requested in the same pass, before any output is sent.
    ProcessReorderQueue();
    SendRequests();
    OutputPackets();
    CheckTimeout();
}

// A packet is due one millisecond after its delay, hence the +1. Example: with a reorder delay of
// 50 and a head packet 30 ms old, 50 + 1 - 30 = 21, capped to 20; an overdue packet gives a
// negative value, clamped to 0.
int Collector::NextDueMs() {
    uint16_t now = GetCounter16();
    int wait = kRtpReadWaitMs;
    if (Packet* next = m_ReorderQ.top())
        wait = std::min(wait, m_nDelayReorder + 1 - Elapsed16(now, next->m_nTimeStamp));
    if (Packet* next = m_OutputQ.top())
        wait = std::min(wait, m_nDelayRetrans + 1 - Elapsed16(now, next->m_nTimeStamp));
    return std::max(wait, 0);
}

void Collector::HandleRTP(Packet* packet) {
    uint16_t now = GetCounter16();
    // Every datagram is counted in the rates, even one dropped below.
    m_PacketRate.AccumulateItems(1);
    m_ByteRate.AccumulateItems(packet->m_nLength);
    char* rtp = packet->Data();
    int length = packet->m_nLength;
    if (length < 1 || !IsRtpVersion2(rtp)) {
        packet->Release();
        return;
    }
    if (!IsMediaPacket(rtp, length)) {
        if (m_bSinglePort && IsRtcpPacket(rtp, length))
            HandleRTCP(packet, m_pRTPThread->Reader());
        else
            packet->Release();
        return;
    }
    uint32_t ssrc = SsrcOf(rtp);
    // The first non-zero SSRC that is not marked as a retransmission fixes the stream until the
    // next reset.
    if (m_nMediaSSRC == 0 && ssrc != 0 && !IsRetransmission(rtp)) {
        m_nMediaSSRC = ssrc;
        m_nRetransSSRC = RetransmissionSsrc(ssrc);
        LogMsg(-1, "Media SSRC = %08x, Retrans SSRC = %08x\n", ntohl(ssrc), ntohl(m_nRetransSSRC));
    }
    packet->m_nSeqNumber = RtpSequence(rtp);
    if (ssrc == m_nMediaSSRC && ssrc != 0) {
        m_nLastRecv = now;
        {
            // The RTCP thread builds reports from the same statistics, so they are updated under
            // the lock.
            std::lock_guard<std::mutex> guard(m_RTCPLock);
            m_RTCPInfo.process_incoming_rtp(rtp);
        }
        packet->m_nTimeStamp = now;
        if (!m_ReorderQ.push(packet, true, nullptr))
            packet->Release();
    } else if (ssrc == m_nRetransSSRC && ssrc != 0) {
        m_nLastRecv = now;
        StampAsRetransmission(packet, now);
        // Retransmissions skip the reorder stage; they count as recovered only when the output
        // queue accepts them, and a refused one is released here.
        if (!m_OutputQ.push(packet, true, nullptr))
            packet->Release();
        else
            ++m_nRecovered;
    } else {
        packet->Release();
    }
}

void Collector::StampAsRetransmission(Packet* packet, uint16_t now) {
    // With a matching request, the packet takes the time recorded when its gap was found, so it
    // falls due on the same schedule as the packets around it.
    if (RequestPool::Request* request = m_pRequests->FindRequest(packet->m_nSeqNumber)) {
        packet->m_nTimeStamp = request->time;
        m_pRequests->Recycle(request);
    } else {
        packet->m_nTimeStamp = static_cast<uint16_t>(now - m_nDelayRetrans); // due at once
    }
    ClearRetransmission(packet->Data());
}

void Collector::HandleRTCP(Packet* packet, const NetReader& reader) {
    // Any version-2 datagram on the RTCP path reveals the sender's address unless that address was
    // configured.
    if (packet->m_nLength >= 1 && IsRtpVersion2(packet->Data()) && !m_bRecvInitiated)
        UpdateReplyAddress(reader);
    packet->Release();
}

void Collector::UpdateReplyAddress(const NetReader& reader) {
    uint32_t address = reader.RecvAddr();
    uint16_t port = reader.RecvPort();
    if (address == m_nReplyAddr && port == m_nReplyPort)
        return;
    m_nReplyAddr = address;
    m_nReplyPort = port;
    if (!m_pRTCPSocket)
        return;
    // With a multicast group, reports go to the group, on the port the sender's RTCP came from.
    uint32_t destination =
        m_pRTCPSocket->MulticastGroup() ? m_pRTCPSocket->MulticastGroup() : address;
    char text[INET_ADDRSTRLEN];
    LogMsg(-1, "Setting RTCP reply address to %s:%d\n",
           Socket::NetToAscii(destination, text, sizeof text), port);
    m_pRTCPSocket->SetAddr(destination, port);
}

void Collector::RTCPLoop() {
    // The starting point lies one period back, so the first pass sends a report at once.
    uint16_t last = static_cast<uint16_t>(GetCounter16() - m_nRTCPPeriod);
    while (m_bRunning) {
        uint16_t now = GetCounter16();
        int elapsed = Elapsed16(now, last);
        int wait = elapsed;
        if (elapsed >= m_nRTCPPeriod) {
            SendReport();
            wait = m_nRTCPPeriod;
            last = now;
        }
        if (NetReader* reader = m_pRTCPThread->Reader()) {
            // Waits at least 10 ms per read.
            reader->Read(0, std::max(wait, 10), 0);
        } else {
            // Single-port mode: nothing to read here; sleep until the next report.
            int due = m_nRTCPPeriod - Elapsed16(GetCounter16(), last);
            usleep(std::max(due, 1) * 1000);
        }
    }
}

void Collector::SendReport() {
    if (!m_pRTCPSocket)
        return;
    char buffer[516];
    int length = 0;
    {
        std::lock_guard<std::mutex> guard(m_RTCPLock);
        // A receiver report is built only once media statistics exist; before that only the
        // keep-alive is sent, and only in receiver-initiated mode.
        if (m_RTCPInfo.MediaSeen())
            length = m_RTCPInfo.build_rr(buffer, m_nOwnSSRC, m_nMediaSSRC);
    }
    if (length > 0) {
        length += RTCP::build_sdes(buffer + length, 512 - length, m_nOwnSSRC, nullptr);
        m_pRTCPSocket->SendData(buffer, length);
    } else if (m_bRecvInitiated) {
        m_pRTCPSocket->SendData(m_KeepAlive, m_nKeepAliveLen);
    }
}

void Collector::ProcessReorderQueue() {
    uint16_t start = GetCounter16();
    // Requests created in this pass record this time, one retry period before the pass began.
    uint16_t requestTime = static_cast<uint16_t>(start - m_nPeriodRetrans);
    while (!m_ReorderQ.empty()) {
        if (Elapsed16(GetCounter16(), m_ReorderQ.top()->m_nTimeStamp) <= m_nDelayReorder)
            return;
        unsigned int gap;
        Packet* packet = m_ReorderQ.pop(&gap, nullptr);
        uint16_t seq = packet->m_nSeqNumber;
        // The gap is read as signed, so a wrapped value such as 0xFFFFFFFD means 3 behind.
        int signedGap = static_cast<int>(gap);
        // A packet that comes after its place was passed, but from the same
        // stream, is merged like a retransmission instead of resetting.
        bool late = signedGap < 0 && signedGap >= -kMaxJump;
        if (late)
            StampAsRetransmission(packet, GetCounter16());
        if (!m_OutputQ.push(packet, true, nullptr))
            packet->Release();
        if (gap == 0 || late)
            continue;
        // A jump past kMaxJump either way resets the engine. A negative gap then adds no requests,
        // because AddRequests loops zero times.
        if (signedGap > kMaxJump || signedGap < -kMaxJump) {
            Reset();
            LogMsg(-1, "Resetting: missing %u\n", gap);
        }
        AddRequests(seq, signedGap, requestTime);
        ReportGap(seq, gap, true);
    }
}

// Requests cover the numbers just before seq. Example: seq 105 with gap 3 asks for 102, 103 and
// 104. The count is capped by the free records, and a negative gap gives 0.
int Collector::AddRequests(uint16_t seq, int gap, uint16_t time) {
    int count = std::min(gap, m_pRequests->FreeCount());
    for (int i = 0; i < count; ++i) {
        RequestPool::Request* request =
            m_pRequests->GetRequest(static_cast<uint16_t>(seq - gap + i));
        request->time = time;
    }
    return std::max(count, 0);
}

void Collector::SendRequests() {
    uint16_t now = GetCounter16();
    int count = 0;
    bool full = false;
    m_pRequests->ForEachActive([&](RequestPool::Request& request) {
        // A new request (no retries yet) goes out on the first pass; later ones are resent only
        // after m_nPeriodRetrans ms.
        if (request.retries == 0 || Elapsed16(now, request.lastSent) > m_nPeriodRetrans) {
            request.lastSent = now;
            ++request.retries;
            m_SeqList[count++] = request.seq;
        }
        full = count == kRequestRecords;
        return !full;
    });
    if (count > 0)
        SendNacks(m_SeqList, count);
}

void Collector::SendNacks(const uint16_t* list, int count) {
    char buffer[1492];
    // Each datagram carries a receiver report, the SDES and one NACK, and the loop repeats until
    // the builders have packed the whole list.
    while (count > 0) {
        int length;
        {
            std::lock_guard<std::mutex> guard(m_RTCPLock);
            length = m_RTCPInfo.build_rr(buffer, m_nOwnSSRC, m_nMediaSSRC);
        }
        memcpy(buffer + length, m_Sdes, m_nSdesLen);
        length += m_nSdesLen;
        char* request = buffer + length;
        int packed = m_bUseRange ? BuildRangeNack(request, kRequestLimit, m_nMediaSSRC, list, count)
                                 : BuildGenericNack(request, kRequestLimit, m_nOwnSSRC,
                                                    m_nMediaSSRC, list, count);
        // The RTCP length field holds the packet's 32-bit words minus one, so 3 means 16 bytes.
        length += (GetBE16(request + 2) + 1) * 4;
        if (m_pRTCPSocket)
            m_pRTCPSocket->SendData(buffer, length);
        count -= packed;
        list += packed;
    }
}

void Collector::OutputPackets() {
    while (!m_OutputQ.empty()) {
        // Packets leave strictly after m_nDelayRetrans ms, in queue order.
        if (Elapsed16(GetCounter16(), m_OutputQ.top()->m_nTimeStamp) <= m_nDelayRetrans)
            return;
        unsigned int gap;
        Packet* packet = m_OutputQ.pop(&gap, nullptr);
        int skip = m_bStripRtp ? kRtpHeaderSize : 0; // media packets are at least 200 bytes
        m_pOutSocket->SendData(packet->Data() + skip, packet->m_nLength - skip);
        // A gap still present here means the numbers were never recovered.
        if (gap != 0)
            ReportGap(packet->m_nSeqNumber, gap, false);
        packet->Release();
    }
}

void Collector::CheckTimeout() {
    // With the default 750 ms delay, silence of 2250 ms ends the session.
    if (m_nMediaSSRC == 0 || Elapsed16(GetCounter16(), m_nLastRecv) < m_nDelayRetrans + 1500)
        return;
    if (m_bPrintStats)
        printf("\n");
    LogMsg(-1, "Media session timed out\n");
    Reset();
}

void Collector::PrintStats() {
    int elapsed = Elapsed16(GetCounter16(), m_nStatsBase);
    if (elapsed < m_nStatsWait)
        return;
    char line[256];
    snprintf(line, sizeof line, "%8u OooQ %3u ooo %3u Brst %2u mis %5u ArqQ %3u Dup %3u drp %5u",
             TotalPackets(), m_ReorderQ.size(), OutOfOrder(), BurstLoss(), Missing(),
             m_OutputQ.size(), Duplicates(), Unrecovered());
    // The carriage return makes each statistics line overwrite the one before.
    printf("%s    \r", line);
    // The base advances by a fixed second rather than to now, and the next wait shrinks by however
    // late this print came.
    m_nStatsBase = static_cast<uint16_t>(m_nStatsBase + 1000);
    m_nStatsWait = static_cast<uint16_t>(2000 - elapsed);
}

void Collector::ReportGap(uint16_t seq, unsigned int gap, bool missing) {
    if (!m_bVerbosePop)
        return;
    // At most 10 numbers are listed, starting at seq - gap, with "..." when more are missing.
    int listed = std::min(static_cast<int>(gap), 10);
    LogMsg(-1, "  **%s %u:", missing ? "missing" : "dropped", gap);
    for (int i = 0; i < listed; ++i)
        LogMsg(-1, " %u", static_cast<uint16_t>(seq - gap + i));
    if (listed != static_cast<int>(gap))
        LogMsg(-1, "...");
    LogMsg(-1, "\n");
}
