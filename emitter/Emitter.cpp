/*
 * Turns input datagrams into an RTP stream and serves retransmissions. Each datagram is read 12
 * bytes into a pool packet. SendPacket keeps an RTP header already present or writes one into that
 * gap, sends the packet, gives the kept copy the retransmission SSRC and parks it in a
 * power-of-two ring indexed by sequence number. The RTCP thread sends a fixed report each period,
 * feeds received RTCP to HandleRTCP, and its Resend looks sequences up in the ring, which
 * m_ringLock guards. Every loop polls the static m_bRunning, which Stop clears before joining.
 */
#include "Emitter.h"

#include "Counter.h"
#include "Log.h"
#include "PacketPool.h"
#include "RTCP.h"
#include "Rtp.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

std::atomic<bool> Emitter::m_bRunning{false};

namespace {

// Largest power of two below the pool's packet count, so that some packets
// always stay free for the readers; 1 for tiny pools.
int RingSizeFor(int poolCount) {
    int size = 1;
    // The test is strictly below: 1000 packets give 512, and 1024 packets also give 512 because
    // 1024 is not below 1024.
    while (size * 2 < poolCount)
        size *= 2;
    return size;
}

// An input datagram that already is RTP carrying a transport stream.
bool IsRtpInput(const char* payload, int length) {
    // Example: 1328 bytes is 12 + 7 * 188, so 1328 % 188 == 12 marks an RTP header in front of
    // whole packets.
    return length >= kMinMediaPacket && (length % 188 == 12 || length % 204 == 12) &&
           IsRtpVersion2(payload) && (payload[1] & 0x7F) == kRtpPayloadTypeMp2t;
}

void SetSsrc(char* rtp, uint32_t ssrc) {
    memcpy(rtp + 8, &ssrc, 4);
}

} // namespace

Emitter::NetInThread::NetInThread(Emitter* emitter, PacketPool* pool, uint16_t port,
                                  PacketHandler* handler)
    : m_pEmitter(emitter), m_reader(pool, port, handler, nullptr) {}

int Emitter::NetInThread::Run() {
    LogMsg(-1, "Enter NetInThread::Run(ThreadID:%08x)\n", KernelThreadId());
    m_pEmitter->NetInLoop();
    LogMsg(-1, "Leave NetInThread::Run()\n");
    return 0;
}

Emitter::RTCPThread::RTCPThread(Emitter* emitter, PacketPool* pool, uint16_t port)
    : m_pEmitter(emitter), m_reader(pool, port, this, nullptr) {}

int Emitter::RTCPThread::Run() {
    LogMsg(-1, "Enter RTCPThread::Run(ThreadID:%08x)\n", KernelThreadId());
    m_pEmitter->RTCPLoop();
    LogMsg(-1, "Leave RTCPThread::Run()\n");
    return 0;
}

int Emitter::RTCPThread::HandlePacket(Packet* packet) {
    m_pEmitter->HandleRTCP(packet);
    return 0;
}

void Emitter::RTCPThread::Resend(uint16_t sequence) {
    m_pEmitter->Resend(sequence);
}

Emitter::Emitter(PacketPool* pool, uint16_t srcPort, uint16_t dstPort, uint32_t dstAddr,
                 uint16_t rtcpPort, const char* mcastDev, const char* ssmSource,
                 const char* mcastGroup, bool singlePort)
    : m_nDstAddr(dstAddr), m_bRecvInitiated(dstAddr == 0) {
    // Raised before any thread starts; every loop runs while it stays true.
    m_bRunning = true;

    bool fifoOk = true;
    m_pTxProcess.reset(new TxProcess(this, &fifoOk));
    if (fifoOk)
        LogMsg(-1, "Creating output FIFO of size %d\n", TxProcess::kFifoCapacity);
    else
        LogMsg(-1, "Could not create output FIFO\n");

    m_pNetIn.reset(new NetInThread(this, pool, srcPort, m_pTxProcess->GetHandler()));
    // Input set-up failures are logged by Socket and do not stop construction; loopback is off for
    // the joined group.
    if (Socket* input = m_pNetIn->Reader().GetSocket()) {
        input->SetRecvBufSize();
        input->BindToDevice(mcastDev);
        input->MulticastJoin(mcastGroup, ssmSource, 0);
    }

    if (rtcpPort != 0) {
        // RTP leaves from the RTCP port; the report has no destination.
        m_pOwnOutSocket.reset(new Socket(dstAddr, dstPort));
        m_pOwnOutSocket->SetSourcePort(rtcpPort);
        m_pOutSocket = m_pOwnOutSocket.get();
        m_pRTCP.reset(new RTCPThread(this, pool, rtcpPort));
    } else if (singlePort) {
        m_pRTCP.reset(new RTCPThread(this, pool, dstPort));
        m_pOutSocket = m_pRTCP->Reader().GetSocket();
        if (m_pOutSocket)
            m_pOutSocket->SetAddr(dstAddr, dstPort);
    } else {
        // Otherwise RTCP uses dstPort + 1, and the uint16_t cast wraps 65535 to 0.
        uint16_t rtcpDstPort = static_cast<uint16_t>(dstPort + 1);
        m_pRTCP.reset(new RTCPThread(this, pool, rtcpDstPort));
        if (Socket* rtcp = m_pRTCP->Reader().GetSocket()) {
            rtcp->SetAddr(dstAddr, rtcpDstPort);
            // A multicast destination is also joined on the RTCP socket, so receivers' reports to
            // the group arrive.
            if (Socket::IsMulticast(dstAddr)) {
                char group[INET_ADDRSTRLEN];
                rtcp->MulticastJoin(Socket::NetToAscii(dstAddr, group, sizeof group), "", 0);
            }
        }
        m_pOwnOutSocket.reset(new Socket(dstAddr, dstPort));
        m_pOutSocket = m_pOwnOutSocket.get();
    }

    int ringSize = RingSizeFor(pool->Count());
    m_ppSent.assign(ringSize, nullptr);
    // The mask works because the size is a power of two: 512 slots give mask 511, so sequence 1000
    // lands in slot 488.
    m_nRingMask = ringSize - 1;

    // Clearing the low bit before htonl puts a 0 in byte 11, so the media SSRC is even and
    // RetransmissionSsrc only sets that bit.
    m_nSSRC = htonl(GetCounter32() & ~1u);
    m_nRetransSSRC = RetransmissionSsrc(m_nSSRC);

    // The report is built once, as an empty receiver report followed by a source description with
    // the default name; RTCPLoop sends it unchanged.
    m_nRTCPLen = RTCP::build_empty_rr(m_RTCPBuf, m_nSSRC);
    m_nRTCPLen +=
        RTCP::build_sdes(m_RTCPBuf + m_nRTCPLen, sizeof m_RTCPBuf - m_nRTCPLen, m_nSSRC, nullptr);

    if (m_pOutSocket)
        m_pOutSocket->Reset();
    m_ByteRate.Reset();
    m_PacketRate.Reset();
}

Emitter::~Emitter() {
    // The ring is emptied after the input and output objects are gone and before the RTCP object
    // goes.
    m_pTxProcess.reset();
    m_pNetIn.reset();
    for (Packet*& kept : m_ppSent) {
        if (kept)
            kept->Release();
        kept = nullptr;
    }
    m_pRTCP.reset();
}

void Emitter::ResetStats() {
    m_nResent = 0;
    m_nRTCPRecv = 0;
    m_pNetIn->Reader().ResetStats();
    m_pRTCP->Reader().ResetStats();
    if (m_pOutSocket)
        m_pOutSocket->Reset();
    m_impair.m_nDropped = 0;
}

void Emitter::SetMPEG2Timestamp(bool on) {
    m_bRestamp = on;
    if (on && !m_pTimestamp)
        m_pTimestamp.reset(new MPEG2Timestamp());
}

void Emitter::StartRTCP() {
    m_pRTCP->StartThread();
}

void Emitter::StartNetIn(bool foreground) {
    // The output thread starts before input; in foreground the input loop runs on the caller and
    // returns only once m_bRunning is false.
    m_pTxProcess->StartThread();
    if (foreground)
        m_pNetIn->Run();
    else
        m_pNetIn->StartThread();
}

void Emitter::Stop() {
    // The flag goes false first so that the loops end and the joins can return.
    m_bRunning = false;
    m_pTxProcess->StopThread();
    m_pNetIn->StopThread();
    m_pRTCP->StopThread();
}

void Emitter::NetInLoop() {
    m_nLastStats = GetCounter16();
    while (m_bRunning) {
        // Data lands kRtpHeaderSize bytes into each packet, leaving room for SendPacket to write a
        // header in front.
        m_pNetIn->Reader().Read(kRtpHeaderSize, 500, 0);
        if (m_bPrintStats)
            PrintStats();
    }
}

void Emitter::SendPacket(Packet* packet) {
    m_PacketRate.AccumulateItems(1);
    m_ByteRate.AccumulateItems(packet->m_nLength);
    char* payload = packet->Data() + kRtpHeaderSize;
    char* header;
    // RTP input keeps its own header and sequence and only gets our SSRC. Other input gets a
    // header in the 12-byte gap, its length grows by 12, and it takes the next own sequence.
    if (IsRtpInput(payload, packet->m_nLength)) {
        packet->m_nHeaderOffset = kRtpHeaderSize;
        packet->m_nSeqNumber = RtpSequence(payload);
        SetSsrc(payload, m_nSSRC);
        header = payload;
    } else {
        packet->m_nHeaderOffset = 0;
        packet->m_nLength = static_cast<uint16_t>(packet->m_nLength + kRtpHeaderSize);
        packet->m_nSeqNumber = m_nSeq;
        WriteRtpHeader(packet->Data(), m_nSeq++, GetCounter90Khz(), m_nSSRC);
        header = packet->Data();
    }
    // A packet whose time stamp cannot be replaced is dropped: it is neither sent nor kept.
    if (m_bRestamp && !m_pTimestamp->ReplaceRTPTimeStamp(header, packet->m_nLength)) {
        packet->Release();
        return;
    }
    // A first send dropped by the impairment is still kept below, so a later request can
    // retransmit it.
    if (m_impair.SendData(false) && m_pOutSocket)
        m_pOutSocket->SendData(packet->Begin(), packet->m_nLength);
    // From here on the kept copy is a ready-made retransmission; it is not
    // written again once it is in the ring, where the RTCP thread reads it.
    SetSsrc(header, m_nRetransSSRC);
    Keep(packet);
}

void Emitter::Keep(Packet* packet) {
    Packet* replaced;
    {
        std::lock_guard<std::mutex> guard(m_ringLock);
        // The slot is chosen by sequence & mask; the replaced packet is released outside the lock.
        Packet*& slot = m_ppSent[packet->m_nSeqNumber & m_nRingMask];
        replaced = slot;
        slot = packet;
    }
    if (replaced)
        replaced->Release();
}

void Emitter::Resend(uint16_t sequence) {
    Packet* kept;
    {
        std::lock_guard<std::mutex> guard(m_ringLock);
        kept = m_ppSent[sequence & m_nRingMask];
        // A slot holding another sequence means the request is older than the ring: with 512
        // slots, 1512 has overwritten 1000.
        if (!kept || kept->m_nSeqNumber != sequence)
            return;
        kept->AddRef(); // the output thread may replace the slot while we send
    }
    // Retransmissions pass m_bNoRetransDrop to the impairment; only successful sends count as
    // resent.
    if (m_impair.SendData(m_bNoRetransDrop) && m_pOutSocket &&
        m_pOutSocket->SendData(kept->Begin(), kept->m_nLength))
        ++m_nResent;
    kept->Release();
}

void Emitter::RTCPLoop() {
    if (!m_bRunning)
        return;
    Socket* rtcp = m_pRTCP->Reader().GetSocket();
    // Starting one period back makes the first report go out on the first pass.
    uint16_t last = static_cast<uint16_t>(GetCounter16() - m_nRTCPPeriod);
    while (m_bRunning) {
        uint16_t now = GetCounter16();
        int16_t elapsed = Elapsed16(now, last);
        int wait = elapsed;
        if (elapsed >= m_nRTCPPeriod) {
            if (rtcp)
                rtcp->SendData(m_RTCPBuf, m_nRTCPLen);
            last = now;
            wait = m_nRTCPPeriod;
        }
        if (wait < 10)
            wait = 10;
        if (rtcp)
            m_pRTCP->Reader().Read(0, wait, 0);
        else
            usleep(wait * 1000); // no socket to wait on
    }
}

void Emitter::HandleRTCP(Packet* packet) {
    // With no destination configured, reports follow the latest RTCP sender.
    if (m_bRecvInitiated)
        UpdateRTCPAddress();
    ++m_nRTCPRecv;
    // Requests are served from anyone when the emitter is receiver-initiated or the destination is
    // multicast; otherwise only from the destination address.
    if (ServesRequestsFrom(m_pRTCP->Reader().RecvAddr()))
        HandleRequests(packet->Data(), packet->m_nLength, *m_pRTCP);
    packet->Release();
}

bool Emitter::ServesRequestsFrom(uint32_t address) const {
    return m_bRecvInitiated || Socket::IsMulticast(m_nDstAddr) || address == m_nDstAddr;
}

void Emitter::UpdateRTCPAddress() {
    uint32_t address = m_pRTCP->Reader().RecvAddr();
    uint16_t port = m_pRTCP->Reader().RecvPort();
    if (address == m_nRTCPAddr && port == m_nRTCPPort)
        return;
    m_nRTCPAddr = address;
    m_nRTCPPort = port;
    char text[INET_ADDRSTRLEN];
    LogMsg(-1, "Setting RTCP to %s:%d\n", Socket::NetToAscii(address, text, sizeof text), port);
    m_pRTCP->Reader().GetSocket()->SetAddr(address, port);
}

void Emitter::PrintStats() {
    uint16_t now = GetCounter16();
    if (Elapsed16(now, m_nLastStats) < 1000)
        return;
    uint32_t received = RecvPackets();
    char line[256];
    // The drop share is taken against received packets: 5 dropped of 1000 prints 0.5%.
    if (received > 0 && m_impair.m_bEnabled) {
        uint32_t dropped = m_impair.m_nDropped;
        snprintf(line, sizeof line, "Recv %8u bps %8u %8u Sent %8u Resent %8u Drop %7u %0.1f%%",
                 BitRate(), received, RecvRTCPPackets(), SentPackets(), ResentPackets(), dropped,
                 100.0 * dropped / received);
    } else {
        snprintf(line, sizeof line, "Recv %8u bps %8u %8u Sent %8u Resent %u", BitRate(), received,
                 RecvRTCPPackets(), SentPackets(), ResentPackets());
    }
    // The carriage return rewrites the same console line; trailing spaces cover what is left of a
    // longer previous line.
    printf("%s    \r", line);
    m_nLastStats = now;
}
