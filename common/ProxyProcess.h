// Process set-up and stop shared by the two proxies' programs.
#pragma once

#include <atomic>

// Installs onStop for SIGINT, SIGTERM, SIGHUP and SIGQUIT, makes standard
// output and error unbuffered and raises the priority to -20 (ignored
// without the privilege).
void PrepareProxyProcess(void (*onStop)(int));

// What a stop signal or "quit" does: a newline on standard output and the
// running flag cleared. Async-signal-safe.
void StopProxy(std::atomic<bool>& running);
