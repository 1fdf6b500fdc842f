// A system thread running the virtual Run of a derived object.
//
// Started and stopped by the owner on one thread. StopThread only joins: Run
// must end by itself (the engines poll their running flag).
#pragma once

#include <pthread.h>

// The kernel's identifier of the calling thread, for log lines.
unsigned int KernelThreadId();

class Thread {
public:
    Thread() = default;
    virtual ~Thread() = default;

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // 0, or the system's error number when the thread could not be created.
    int StartThread();
    // Joins a running thread; 0 at once when none runs.
    int StopThread();

protected:
    virtual int Run() { return 0; }

private:
    static void* Start(void* self);

    pthread_t m_nThreadId{};
    bool m_bStarted = false;
};
