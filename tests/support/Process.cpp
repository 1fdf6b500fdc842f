/*
 * Runs a program in a forked child whose standard output and error go to temporary files, and lets
 * a test poll, signal or wait for it. The constructor forks and redirects, and the destructor
 * kills the child, reaps it and removes both files. Output and Error re-read the files on every
 * call, so WaitForOutput and WaitForError see text as soon as the child writes it. Wait polls the
 * exit status without blocking until a deadline, and RunProgram combines start, Wait and the final
 * reads.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// mkstemp creates the file and fills in the X's; only the path is kept, because the child reopens
// the file by name before exec.
std::string TempFile() {
    char path[] = "/tmp/childXXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
    : m_outPath(TempFile()), m_errPath(TempFile()) {
    m_pid = fork();
    // In the child, descriptors 1 and 2 are pointed at the files before execv, so everything the
    // program prints lands there. If fork fails, m_pid is -1, m_bRunning stays false and Wait
    // returns -1 at once.
    if (m_pid == 0) {
        int out = open(m_outPath.c_str(), O_WRONLY | O_TRUNC);
        int err = open(m_errPath.c_str(), O_WRONLY | O_TRUNC);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a path. _exit(127) ends a child whose exec
        // failed without running the destructors of the parent's copied objects.
        execv(args[0], args.data());
        _exit(127);
    }
    m_bRunning = m_pid > 0;
}

ChildProcess::~ChildProcess() {
    if (m_bRunning) {
        // SIGKILL followed by waitpid reaps the child so that it does not linger as a zombie.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    unlink(m_outPath.c_str());
    unlink(m_errPath.c_str());
}

void ChildProcess::Signal(int signal) {
    if (m_bRunning)
        kill(m_pid, signal);
}

int ChildProcess::Wait(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_bRunning) {
        int status;
        // WNOHANG returns at once, so this loop checks every 5 ms. A child ended by a signal also
        // yields -1.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_bRunning = false;
            m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_bRunning = false;
            m_nStatus = -1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return m_nStatus;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ChildProcess::WaitForError(const std::string& text, int timeoutMs) {
    return WaitUntil([&] { return Error().find(text) != std::string::npos; }, timeoutMs);
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) {
    return WaitUntil([&] { return Output().find(text) != std::string::npos; }, timeoutMs);
}

std::string ChildProcess::Output() const {
    return ReadFile(m_outPath);
}

std::string ChildProcess::Error() const {
    return ReadFile(m_errPath);
}

// seconds includes the fork and the reading of nothing else; it is taken before the files are
// read.
ProcessResult RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    ChildProcess child(argv);
    ProcessResult result;
    result.status = child.Wait(timeoutMs);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.out = child.Output();
    result.err = child.Error();
    return result;
}
