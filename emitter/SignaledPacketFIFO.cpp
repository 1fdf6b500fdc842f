/*
 * A bounded blocking FIFO around Queue, guarded by one mutex and two condition variables: Enqueue
 * waits on not-full and signals not-empty, and Dequeue does the reverse. Both notify after
 * unlocking.
 */
#include "SignaledPacketFIFO.h"

#include <chrono>

SignaledPacketFIFO::SignaledPacketFIFO(bool* ok, int capacity)
    : m_queue(ok, static_cast<unsigned int>(capacity > 0 ? capacity : 0)) {
    // A capacity of zero or below marks the FIFO as failed, whatever the queue reported.
    if (capacity <= 0)
        *ok = false;
}

bool SignaledPacketFIFO::Enqueue(Packet* packet, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    auto notFull = [this] { return !m_queue.IsFull(); };
    // Only kWaitForever waits without limit; any other value, 0 included, bounds the wait.
    if (timeoutMs == kWaitForever)
        m_notFull.wait(guard, notFull);
    else if (!m_notFull.wait_for(guard, std::chrono::milliseconds(timeoutMs), notFull))
        return false;
    m_queue.Put(packet, false);
    guard.unlock();
    m_notEmpty.notify_one();
    return true;
}

Packet* SignaledPacketFIFO::Dequeue(bool* ok, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    // Waits once without a predicate, so a wake-up can still find the queue empty; the callers'
    // loops cope with a null packet.
    if (m_queue.IsEmpty()) {
        if (timeoutMs == kWaitForever) {
            m_notEmpty.wait(guard);
        } else if (m_notEmpty.wait_for(guard, std::chrono::milliseconds(timeoutMs)) ==
                   std::cv_status::timeout) {
            if (ok)
                *ok = false;
            return nullptr;
        }
    }
    Packet* packet = m_queue.Out(false);
    guard.unlock();
    // A waiting producer is woken only when a slot was actually freed.
    if (packet)
        m_notFull.notify_one();
    if (ok)
        *ok = true;
    return packet;
}
