/*
 * Formats log lines into stack buffers and hands each finished line to one place, an installed
 * sink or standard error, under g_logLock. LogMsg filters by g_nLogThreshold and adds a time
 * prefix. The error functions always log, pairing the caller's text with the system's description
 * of an error number.
 */
#include "Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

int g_nLogThreshold = 0;

namespace {

std::mutex g_logLock; // guards g_sink, g_sinkContext and the hand-over of lines
LogSinkCallback g_sink = nullptr;
void* g_sinkContext = nullptr;

void EmitLine(const char* line) {
    std::lock_guard<std::mutex> guard(g_logLock);
    if (g_sink)
        g_sink(g_sinkContext, line);
    else
        fputs(line, stderr);
}

} // namespace

void SetLogSink(void* context, LogSinkCallback callback) {
    std::lock_guard<std::mutex> guard(g_logLock);
    g_sink = callback;
    g_sinkContext = context;
}

char* LogTimeStamp(char* buffer, int size) {
    time_t now = time(nullptr);
    struct tm local;
    char clock[32] = "";
    // "%b %e %H:%M:%S" is exactly the month-to-seconds part of a ctime line.
    if (localtime_r(&now, &local))
        strftime(clock, sizeof clock, "%b %e %H:%M:%S", &local);
    // %.15s caps the prefix at 15 characters plus the blank; if localtime_r fails, clock stays
    // empty and the prefix is just the blank.
    snprintf(buffer, size, "%.15s ", clock);
    return buffer;
}

void LogMsg(int level, const char* format, ...) {
    if (level > g_nLogThreshold)
        return;
    char line[512];
    LogTimeStamp(line, sizeof line);
    // The message is written after the prefix, and vsnprintf truncates it to the space left, so
    // the line never exceeds 511 characters.
    size_t used = strlen(line);
    va_list args;
    va_start(args, format);
    vsnprintf(line + used, sizeof line - used, format, args);
    va_end(args);
    EmitLine(line);
}

const char* getErrorMsg(int error, char* buffer, int size) {
    // With a size of 0 or less nothing could be written or terminated, so the buffer is returned
    // untouched.
    if (size <= 0)
        return buffer;
    // strerrordesc_np is thread-safe and, unlike strerror_r, says when it
    // does not know a number.
    const char* text = strerrordesc_np(error);
    if (text)
        snprintf(buffer, size, "%s", text);
    else
        snprintf(buffer, size, "Unknown error number %d", error);
    return buffer;
}

void LogErrorCode(int error, const char* text) {
    char stamp[32];
    char reason[256];
    char line[512];
    LogTimeStamp(stamp, sizeof stamp);
    getErrorMsg(error, reason, sizeof reason);
    snprintf(line, sizeof line, "%sError code %d: %s: %s\n", stamp, error, text, reason);
    EmitLine(line);
}

void LogErrorMsg(const char* text) {
    LogErrorCode(errno, text);
}

void LogErrorFmt(const char* format, ...) {
    // errno is saved first because vsnprintf may change it.
    int error = errno;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LogErrorCode(error, text);
}
