// The RIST transmitter: wraps every input datagram in RTP, sends it to the
// receiver, keeps the last packets in a ring and resends those the receiver
// asks for.
//
// Threads: the input loop (NetInThread, or the caller of StartNetIn(true))
// reads into pool packets and queues them; the output thread (TxProcess) runs
// SendPacket; the RTCP thread reports every 100 ms and serves requests from
// the ring. Counters are atomic and read by the statistics and control code.
#pragma once

#include "Impair.h"
#include "ItemRate.h"
#include "MPEG2Timestamp.h"
#include "NetReader.h"
#include "PacketHandler.h"
#include "RetransmitRequests.h"
#include "Socket.h"
#include "Thread.h"
#include "TxProcess.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class PacketPool;

class Emitter {
public:
    // Builds every part and socket; starts no thread. An address of 0 makes
    // the receiver-initiated mode: RTCP goes to whoever last sent RTCP. With
    // rtcpPort not 0, RTP leaves from that local port and no report is sent;
    // else singlePort shares the destination port for RTP and RTCP; else RTCP
    // uses destination port + 1.
    Emitter(PacketPool* pool, uint16_t srcPort, uint16_t dstPort, uint32_t dstAddr,
            uint16_t rtcpPort, const char* mcastDev, const char* ssmSource, const char* mcastGroup,
            bool singlePort);
    virtual ~Emitter();

    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    void ResetStats();
    void SetMPEG2Timestamp(bool on);
    // Starts the output thread; then runs the input loop here until stop
    // (foreground) or starts the input thread.
    void StartNetIn(bool foreground);
    void StartRTCP();
    // Clears the running flag and joins the output, input and RTCP threads.
    void Stop();

    // The output step for one packet: wrap or pass through, keep, send.
    void SendPacket(Packet* packet);

    // Statistics for the control port and the statistics line.
    uint32_t RecvPackets() const { return m_pNetIn->Reader().RecvCount(); }
    uint32_t RecvRTCPPackets() const { return m_nRTCPRecv; }
    uint32_t SentPackets() const { return m_pOutSocket ? m_pOutSocket->SentCount() : 0; }
    uint32_t ResentPackets() const { return m_nResent; }
    uint32_t BitRate() const { return m_ByteRate.Rate() * 8; }
    uint32_t PacketRate() const { return m_PacketRate.Rate(); }
    Impair& GetImpair() { return m_impair; }

    // Process-wide: cleared by a stop signal, "quit" or Stop.
    static std::atomic<bool> m_bRunning;
    bool m_bNoRetransDrop = false;
    bool m_bPrintStats = false;

private:
    class NetInThread : public Thread {
    public:
        NetInThread(Emitter* emitter, PacketPool* pool, uint16_t port, PacketHandler* handler);
        NetReader& Reader() { return m_reader; }
        int Run() override;

    private:
        Emitter* m_pEmitter;
        NetReader m_reader;
    };

    class RTCPThread : public Thread, public PacketHandler, public ResendSink {
    public:
        RTCPThread(Emitter* emitter, PacketPool* pool, uint16_t port);
        NetReader& Reader() { return m_reader; }
        int HandlePacket(Packet* packet) override;
        void Resend(uint16_t sequence) override;

    protected:
        int Run() override;

    private:
        Emitter* m_pEmitter;
        NetReader m_reader;
    };

    void NetInLoop();
    void RTCPLoop();
    void HandleRTCP(Packet* packet);
    void Resend(uint16_t sequence);
    // Receiver-initiated mode: RTCP and, in single-port mode, RTP follow the
    // receiver that last sent RTCP.
    void UpdateRTCPAddress();
    // Whether an RTCP datagram's requests are served: only from the unicast
    // receiver itself, from anyone for a multicast or learned receiver.
    bool ServesRequestsFrom(uint32_t address) const;
    void PrintStats();
    // Puts the packet into its ring slot and releases the packet it replaces.
    void Keep(Packet* packet);

    std::unique_ptr<TxProcess> m_pTxProcess;
    Impair m_impair;
    Socket* m_pOutSocket = nullptr; // the RTCP reader's socket in single-port mode
    std::unique_ptr<Socket> m_pOwnOutSocket;
    std::unique_ptr<NetInThread> m_pNetIn;
    std::unique_ptr<RTCPThread> m_pRTCP;

    std::mutex m_ringLock; // guards m_ppSent: a resend takes its reference under it
    std::vector<Packet*> m_ppSent;
    ItemRate m_ByteRate;
    ItemRate m_PacketRate;
    int m_nRingMask = 0;
    uint32_t m_nSSRC = 0;        // as it lies in the packet: lowest bit of byte 11 clear
    uint32_t m_nRetransSSRC = 0; // m_nSSRC with that bit set
    std::atomic<uint32_t> m_nResent{0};
    std::atomic<uint32_t> m_nRTCPRecv{0};
    uint16_t m_nSeq = 0;
    uint16_t m_nLastStats = 0;
    uint16_t m_nRTCPPeriod = 100;
    uint16_t m_nRTCPPort = 0;
    uint32_t m_nRTCPAddr = 0;
    uint32_t m_nDstAddr;
    bool m_bRecvInitiated;
    char m_RTCPBuf[512];
    int m_nRTCPLen = 0;
    bool m_bRestamp = false;
    std::unique_ptr<MPEG2Timestamp> m_pTimestamp;
};
