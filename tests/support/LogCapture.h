// Collects the log lines written while it exists instead of standard error.
#pragma once

#include "Log.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture() { SetLogSink(this, &LogCapture::Collect); }
    ~LogCapture() { SetLogSink(nullptr, nullptr); }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

    // True when some line contains text.
    bool Contains(const std::string& text) {
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static void Collect(void* context, const char* line) {
        LogCapture* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_lines.push_back(line);
    }

    std::mutex m_lock; // guards m_lines
    std::vector<std::string> m_lines;
};
