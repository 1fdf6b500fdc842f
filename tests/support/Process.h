// Runs programs of the build from tests and collects what they print.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// A program started in the background; its standard output and error go to
// temporary files. The destructor kills it if it still runs.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int signal);
    // The exit status, or -1 when it did not exit normally within timeoutMs
    // (it is then killed).
    int Wait(int timeoutMs);
    // Wait until the standard error or output holds text; false after timeoutMs.
    bool WaitForError(const std::string& text, int timeoutMs);
    bool WaitForOutput(const std::string& text, int timeoutMs);
    std::string Output() const;
    std::string Error() const;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_bRunning = false;
    int m_nStatus = -1;
    std::string m_outPath;
    std::string m_errPath;
};

// Polls condition until it holds (true) or timeoutMs pass (false).
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

struct ProcessResult {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
    double seconds = 0;
};

// Starts argv[0] with the given arguments and waits for it to end; after
// timeoutMs it is killed (status -1).
ProcessResult RunProgram(const std::vector<std::string>& argv, int timeoutMs = 20000);
