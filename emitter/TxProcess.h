// The output thread of Emitter: takes packets from the FIFO that the input
// thread fills and hands each to Emitter::SendPacket.
#pragma once

#include "PacketHandler.h"
#include "SignaledPacketFIFO.h"
#include "Thread.h"

#include <memory>

class Emitter;

class TxProcess : public Thread {
public:
    static constexpr int kFifoCapacity = 2048;

    // Queues each packet the input reader hands over, waiting while the FIFO
    // is full (the input socket's kernel buffer takes the backlog).
    class Handler : public PacketHandler {
    public:
        explicit Handler(SignaledPacketFIFO* fifo) : m_pFifo(fifo) {}
        int HandlePacket(Packet* packet) override;

    private:
        SignaledPacketFIFO* m_pFifo;
    };

    // ok becomes false when the FIFO cannot be created.
    TxProcess(Emitter* emitter, bool* ok);
    ~TxProcess() override;

    Handler* GetHandler() { return &m_handler; }

protected:
    int Run() override;

private:
    Emitter* m_pEmitter;
    SignaledPacketFIFO m_fifo;
    Handler m_handler;
};
