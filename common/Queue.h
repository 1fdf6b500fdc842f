// A bounded first-in-first-out ring that never waits.
//
// Put and Out are safe for concurrent use when called with lock true or under
// an outer lock; IsFull and IsEmpty give an unlocked snapshot.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

template <typename T> class Queue {
public:
    // Sets *ok to false when the ring cannot be allocated; leaves it alone
    // otherwise (the caller presets true).
    Queue(bool* ok, unsigned int capacity)
        : m_pSlots(new (std::nothrow) T[capacity]), m_nCapacity(m_pSlots ? capacity : 0) {
        if (!m_pSlots)
            *ok = false;
    }

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // False when full: the caller keeps the item.
    bool Put(T item, bool lock) {
        std::unique_lock<std::mutex> guard(m_lock, std::defer_lock);
        if (lock)
            guard.lock();
        unsigned int count = m_nCount.load(std::memory_order_relaxed);
        if (count >= m_nCapacity)
            return false;
        m_pSlots[m_nWrite] = item;
        m_nWrite = m_nWrite + 1 == m_nCapacity ? 0 : m_nWrite + 1;
        m_nCount.store(count + 1, std::memory_order_relaxed);
        return true;
    }

    // The oldest item, or a value-initialised T (null) when empty.
    T Out(bool lock) {
        std::unique_lock<std::mutex> guard(m_lock, std::defer_lock);
        if (lock)
            guard.lock();
        unsigned int count = m_nCount.load(std::memory_order_relaxed);
        if (count == 0)
            return T();
        T item = m_pSlots[m_nRead];
        m_nRead = m_nRead + 1 == m_nCapacity ? 0 : m_nRead + 1;
        m_nCount.store(count - 1, std::memory_order_relaxed);
        return item;
    }

    bool IsFull() const { return m_nCount.load(std::memory_order_relaxed) == m_nCapacity; }
    bool IsEmpty() const { return m_nCount.load(std::memory_order_relaxed) == 0; }

private:
    std::mutex m_lock; // taken by Put and Out when asked; guards the ring
    std::unique_ptr<T[]> m_pSlots;
    unsigned int m_nCapacity;
    unsigned int m_nWrite = 0;
    unsigned int m_nRead = 0;
    std::atomic<unsigned int> m_nCount{0};
};
