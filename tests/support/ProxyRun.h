// A proxy program running for an end-to-end test, steered through its
// control port with the askproxy binary.
#pragma once

#include "Endpoint.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ProxyRun {
public:
    // Starts argv (which names cmdPort as the control port) and waits until
    // its control loop runs.
    ProxyRun(const std::vector<std::string>& argv, const std::string& askproxy, uint16_t cmdPort)
        : m_askproxy(askproxy), m_cmdPort(cmdPort), m_process(argv) {
        EXPECT_TRUE(m_process.WaitForError("Enter cmd_reply::Run", 5000)) << Error();
    }

    // Stops the proxy unless a test did, and fails on any sanitizer report.
    ~ProxyRun() {
        if (!m_stopped)
            Quit();
        EXPECT_EQ(Error().find("Sanitizer"), std::string::npos) << Error();
    }

    // argv followed by extra.
    static std::vector<std::string> Join(std::vector<std::string> argv,
                                         const std::vector<std::string>& extra) {
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    ProxyRun(const ProxyRun&) = delete;
    ProxyRun& operator=(const ProxyRun&) = delete;

    std::string Ask(const std::string& command) {
        return RunProgram({m_askproxy, "--ipAddr", "127.0.0.1", "--port", std::to_string(m_cmdPort),
                           "--cmd", command})
            .out;
    }

    std::map<std::string, std::string> Stats() { return KeyValues(Ask("getstats")); }

    // "quit", then the exit status.
    int Quit() {
        EXPECT_EQ(Ask("quit"), "QUIT=true\n");
        m_stopped = true;
        return m_process.Wait(5000);
    }

    ChildProcess& Process() { return m_process; }
    std::string Error() const { return m_process.Error(); }

private:
    std::string m_askproxy;
    uint16_t m_cmdPort;
    ChildProcess m_process;
    bool m_stopped = false;
};
