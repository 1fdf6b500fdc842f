/*
 * Runs a derived object's Run on a new pthread and passes its int result out as the thread's exit
 * value; StopThread joins it once.
 */
#include "Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

unsigned int KernelThreadId() {
    return static_cast<unsigned int>(syscall(SYS_gettid));
}

void* Thread::Start(void* self) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<Thread*>(self)->Run()));
}

int Thread::StartThread() {
    int error = pthread_create(&m_nThreadId, nullptr, &Thread::Start, this);
    // Only a successful create makes StopThread join.
    m_bStarted = error == 0;
    return error;
}

int Thread::StopThread() {
    if (!m_bStarted)
        return 0;
    int error = pthread_join(m_nThreadId, nullptr);
    m_bStarted = false;
    return error;
}
