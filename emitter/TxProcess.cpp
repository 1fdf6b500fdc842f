/*
 * The output side of Emitter: Handler blocks the input thread while the FIFO is full, and Run
 * drains the FIFO into Emitter::SendPacket until the running flag clears. The destructor hands
 * leftover packets back to the pool.
 */
#include "TxProcess.h"

#include "Emitter.h"
#include "Log.h"

int TxProcess::Handler::HandlePacket(Packet* packet) {
    // With kWaitForever, Enqueue only returns after queuing, so its result is not checked.
    m_pFifo->Enqueue(packet, SignaledPacketFIFO::kWaitForever);
    return 0;
}

TxProcess::TxProcess(Emitter* emitter, bool* ok)
    : m_pEmitter(emitter), m_fifo(ok, kFifoCapacity), m_handler(&m_fifo) {}

// With a time-out of 0 each Dequeue returns at once, and the loop ends at the first null.
TxProcess::~TxProcess() {
    // Packets still queued go back to the pool.
    while (Packet* packet = m_fifo.Dequeue(nullptr, 0))
        packet->Release();
}

int TxProcess::Run() {
    LogMsg(-1, "Enter TxProcess::Run(ThreadID:%08x)\n", KernelThreadId());
    while (Emitter::m_bRunning) {
        bool dequeued;
        // The 500 ms time-out makes the loop recheck the running flag at least twice a second
        // after a stop.
        if (Packet* packet = m_fifo.Dequeue(&dequeued, 500))
            m_pEmitter->SendPacket(packet);
    }
    LogMsg(-1, "Leave TxProcess::Run()\n");
    return 0;
}
