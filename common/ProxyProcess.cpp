/*
 * Sets up a proxy process (stop signals, unbuffered output, priority) and gives the stop path a
 * form usable inside a signal handler.
 */
#include "ProxyProcess.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

void PrepareProxyProcess(void (*onStop)(int)) {
    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(stop, onStop);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    setpriority(PRIO_PROCESS, 0, -20);
}

void StopProxy(std::atomic<bool>& running) {
    // Uses write rather than stdio because write is async-signal-safe; its result is deliberately
    // ignored.
    ssize_t written = write(STDOUT_FILENO, "\n", 1);
    (void)written;
    running = false;
}
