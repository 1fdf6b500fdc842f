// The RIST receiver: reorders the RTP stream, requests missing packets,
// merges their retransmissions and forwards every packet a fixed delay after
// it arrived.
//
// Threads: the RTP loop (RTPThread, or the caller of RunRTPLoop) owns the
// queues, the request pool and the packet pool; the RTCP thread reports every
// 100 ms and learns where the transmitter's RTCP comes from; the control
// thread reads the statistics and asks for resets, which the RTP loop carries
// out at the top of its next pass. The RTCP statistics object is shared under
// m_RTCPLock.
#pragma once

#include "ItemRate.h"
#include "NetReader.h"
#include "PacketHandler.h"
#include "PacketPQ.h"
#include "PacketPool.h"
#include "RTCP.h"
#include "RequestPool.h"
#include "Socket.h"
#include "Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class Collector {
public:
    // senderAddr not 0 makes the receiver-initiated mode: RTCP goes to
    // (senderAddr, srcPort) from the start. RTCP is read on rtcpPort, or
    // srcPort + 1 when it is 0, or on the RTP socket with singlePort.
    Collector(PacketPool* pool, uint16_t srcPort, uint16_t dstPort, uint32_t dstAddr,
              uint16_t rtcpPort, bool singlePort, uint32_t senderAddr, const char* mcastGroup);
    virtual ~Collector();

    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Any thread but the RTP loop's: has the RTP loop reset the engine at the
    // top of its next pass, and waits (at most a second) until it has.
    void RequestReset();
    void ResetStats();
    void StartRTCP();
    // Runs the RTP loop on a thread of its own, or here until stop.
    void StartRTP();
    void RunRTPLoop();
    // Clears the running flag and joins the RTP and RTCP threads.
    void Stop();

    // The RTP loop's steps, RTP thread only: one datagram of the RTP socket
    // (with its reference), and the queues' work after reading.
    void HandleRTP(Packet* packet);
    void ProcessQueues();

    // Statistics, read as snapshots by the control thread.
    uint32_t ReplyAddr() const { return m_nReplyAddr; }
    uint16_t ReplyPort() const { return m_nReplyPort; }
    uint32_t TotalPackets() const { return m_pRTPThread->Reader().RecvCount(); }
    uint32_t OutOfOrder() const { return m_ReorderQ.m_nLate; }
    uint32_t Duplicates() const { return m_OutputQ.m_nDuplicates; }
    uint32_t BurstLoss() const { return m_ReorderQ.m_nMaxGap; }
    uint32_t Missing() const { return m_ReorderQ.m_nMissing; }
    uint32_t Recovered() const { return m_nRecovered; }
    uint32_t Unrecovered() const { return m_OutputQ.m_nMissing; }
    uint32_t BitRate() const { return m_ByteRate.Rate() * 8; }
    uint32_t PacketRate() const { return m_PacketRate.Rate(); }

    static std::atomic<bool> m_bRunning;
    uint16_t m_nDelayReorder = 50;
    uint16_t m_nDelayRetrans = 750;
    uint16_t m_nPeriodRetrans = 70;
    bool m_bVerbosePop = false;
    bool m_bUseRange = false;
    bool m_bPrintStats = false;
    bool m_bStripRtp = false;

    // Numbers this far behind or ahead at the reorder stage mean a new stream.
    static constexpr int kMaxJump = 2000;

private:
    class RTPThread : public Thread, public PacketHandler {
    public:
        RTPThread(Collector* collector, PacketPool* pool, uint16_t port);
        NetReader& Reader() { return m_reader; }
        int Run() override;
        int HandlePacket(Packet* packet) override;

    private:
        Collector* m_pCollector;
        NetReader m_reader;
    };

    // In single-port mode it has no reader: the RTP loop reads all RTCP, and
    // this thread only reports.
    class RTCPThread : public Thread, public PacketHandler {
    public:
        explicit RTCPThread(Collector* collector);
        RTCPThread(Collector* collector, uint16_t port);
        NetReader* Reader() { return m_pReader.get(); }
        int Run() override;
        int HandlePacket(Packet* packet) override;

    private:
        Collector* m_pCollector;
        // The RTCP reader's packets come from a pool of its own, so that the
        // RTP loop's reset of its pool never touches a packet this thread holds.
        std::unique_ptr<PacketPool> m_pPool;
        std::unique_ptr<NetReader> m_pReader;
    };

    void Reset();
    void RTPLoop();
    void RTCPLoop();
    void HandleRTCP(Packet* packet, const NetReader& reader);
    void UpdateReplyAddress(const NetReader& reader);
    void ProcessReorderQueue();
    // Gives a packet the time stamp its retransmission gets (its request's
    // time, or due at once), retires the request and restores the media SSRC.
    void StampAsRetransmission(Packet* packet, uint16_t now);
    void OutputPackets();
    void CheckTimeout();
    void PrintStats();
    void ReportGap(uint16_t seq, unsigned int gap, bool missing);
    // Milliseconds until the next queued packet is due, at most 20.
    int NextDueMs();
    int AddRequests(uint16_t seq, int gap, uint16_t time);
    void SendRequests();
    void SendNacks(const uint16_t* list, int count);
    void SendReport();

    std::mutex m_RTCPLock; // guards m_RTCPInfo
    RTCP m_RTCPInfo;
    std::unique_ptr<Socket> m_pOutSocket;
    std::unique_ptr<RTPThread> m_pRTPThread;
    std::unique_ptr<RTCPThread> m_pRTCPThread;
    Socket* m_pRTCPSocket; // the RTCP reader's, or the RTP socket in single-port mode
    PacketPQ m_ReorderQ;
    PacketPQ m_OutputQ;
    std::unique_ptr<RequestPool> m_pRequests;
    uint32_t m_nOwnSSRC;
    std::atomic<uint32_t> m_nMediaSSRC{0}; // as on the wire; 0 while none is known
    uint32_t m_nRetransSSRC = 0;
    std::atomic<uint32_t> m_nRecovered{0};
    uint16_t m_nLastRecv = 0;
    uint16_t m_nStatsBase = 0;
    uint16_t m_nStatsWait = 1000;
    uint16_t m_nRTCPPeriod = 100;
    std::atomic<uint16_t> m_nReplyPort{0};
    std::atomic<uint32_t> m_nReplyAddr{0};
    std::atomic<bool> m_bResetRequested{false};
    uint16_t m_SeqList[2048];
    ItemRate m_ByteRate;
    ItemRate m_PacketRate;
    bool m_bSinglePort;
    bool m_bRecvInitiated;
    char m_KeepAlive[512];
    int m_nKeepAliveLen = 0;
    char m_Sdes[128];
    int m_nSdesLen = 0;
};
