// Time-stamped log lines and system error text for every thread of a proxy.
//
// Each call formats into its own stack buffers (nothing is allocated); only
// the hand-over of the finished line to the sink or to standard error is
// serialised by one process-wide lock, so lines never interleave.
#pragma once

#include <cstdarg>

// A line is written when its level is not greater than this threshold (0).
// Every message of the system is issued at level -1.
extern int g_nLogThreshold;

// Receives each finished, NUL-terminated line instead of standard error.
// Called with the log lock held: it must not log itself.
typedef void (*LogSinkCallback)(void* context, const char* line);

// Installs the sink for the next line; a null callback restores standard error.
void SetLogSink(void* context, LogSinkCallback callback);

// One line: the 15-character local time, a blank, then the formatted text,
// cut to 511 characters. No newline is added.
void LogMsg(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "<time> Error code <n>: <text>: <system text>\n" for the given error number.
// Not filtered by the threshold.
void LogErrorCode(int error, const char* text);

// LogErrorCode with the calling thread's errno.
void LogErrorMsg(const char* text);

// LogErrorMsg with the text formatted first; errno is read before formatting.
void LogErrorFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Fills buffer with the system's text for error, or "Unknown error number <n>"
// when the system has none; always NUL-terminated within size. Returns buffer.
const char* getErrorMsg(int error, char* buffer, int size);

// Writes the time prefix ("Mar 30 10:18:42 ", 16 characters) into buffer.
char* LogTimeStamp(char* buffer, int size);
