// The bounded, blocking packet FIFO between Emitter's input and output
// threads: the producer waits while it is full, the consumer while it is
// empty, each for at most a time-out.
//
// One producer and one consumer thread. A queued packet carries its single
// reference; packets still queued at destruction are not released.
#pragma once

#include "Packet.h"
#include "Queue.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

class SignaledPacketFIFO {
public:
    static constexpr uint32_t kWaitForever = 4294967295u;

    // *ok becomes false when the queue's storage cannot be had.
    SignaledPacketFIFO(bool* ok, int capacity);
    virtual ~SignaledPacketFIFO() = default;

    // Queues packet, waiting up to timeoutMs while the FIFO is full. False on
    // time-out: the caller keeps the packet.
    bool Enqueue(Packet* packet, uint32_t timeoutMs);
    // The oldest packet, waiting once up to timeoutMs while the FIFO is empty.
    // Null with *ok false on time-out; null with *ok true after a wake-up that
    // found nothing.
    Packet* Dequeue(bool* ok, uint32_t timeoutMs);

private:
    std::mutex m_lock; // guards m_queue
    std::condition_variable m_notFull;
    std::condition_variable m_notEmpty;
    Queue<Packet*> m_queue;
};
