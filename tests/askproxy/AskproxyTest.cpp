// End-to-end tests of the askproxy binary against a UDP responder of the test.

#include "Loopback.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// ASKPROXY_BIN is a macro supplied at compile time with the binary's path.
const std::string kAskproxy = ASKPROXY_BIN;

// Answers the first datagram it gets, optionally after a datagram to the
// client from another socket, and records the command it received.
class Responder {
public:
    // m_thread is declared last, so it is constructed after m_server and the fields Serve reads.
    // Declaring it earlier would start Serve on members not yet constructed.
    Responder(std::string reply, bool answer, bool foreignFirst)
        : m_reply(std::move(reply)), m_answer(answer), m_foreignFirst(foreignFirst),
          m_thread([this] { Serve(); }) {}
    ~Responder() { m_thread.join(); }

    uint16_t Port() const { return m_server.port; }
    std::string Command() {
        m_thread.join();
        // The joined thread is replaced by an empty one, so the destructor still has a joinable
        // thread to join. Reading m_command after the join sees what Serve wrote.
        m_thread = std::thread([] {});
        return m_command;
    }

private:
    void Serve() {
        char buffer[2048];
        int length = sizeof buffer;
        // When GetData fails, nothing is recorded and no reply is sent, so Command() returns an
        // empty string.
        if (!m_server.socket.GetData(buffer, &length, 5000))
            return;
        m_command.assign(buffer, length);
        uint32_t address;
        uint16_t port;
        // The sender's address and port aim both the foreign datagram and the reply at askproxy.
        m_server.socket.GetRecvAddr(&address, &port);
        if (m_foreignFirst) {
            // stranger is a socket of its own, so its datagram reaches askproxy from a sender
            // other than the one askproxy wrote to.
            BoundSocket stranger(port);
            stranger.socket.SendData("FOREIGN\n", 8);
        }
        if (m_answer) {
            m_server.socket.SetAddr(address, port);
            m_server.socket.SendData(m_reply.data(), static_cast<int>(m_reply.size()));
        }
    }

    BoundSocket m_server;
    std::string m_reply;
    bool m_answer;
    bool m_foreignFirst;
    std::string m_command;
    std::thread m_thread;
};

ProcessResult Ask(uint16_t port, const std::string& command) {
    return RunProgram(
        {kAskproxy, "--ipAddr", "127.0.0.1", "--port", std::to_string(port), "--cmd", command});
}

TEST(AskproxyTest, PrintsTheReplyExactly) {
    struct Case {
        const char* name;
        std::string reply;
        std::string printed;
    } cases[] = {
        {"statistics", "RECV_PACKETS=7\nSEND_PACKETS=7\n", "RECV_PACKETS=7\nSEND_PACKETS=7\n"},
        {"no newline added", "OK", "OK"},
        {"1500 bytes whole", std::string(1500, 'r'), std::string(1500, 'r')},
        {"longer reply cut", std::string(1600, 'r'), std::string(1500, 'r')},
        {"printed up to a NUL", std::string("AB\0CD", 5), "AB"},
    };
    // The 1600-byte case shows at most 1500 bytes are printed, and the NUL case that printing
    // stops at an embedded NUL. No newline is ever added.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Responder responder(c.reply, true, false);
        // Each case starts a new Responder with its own port, so one case's reply cannot reach
        // another.
        ProcessResult result = Ask(responder.Port(), "getstats");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.printed);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(responder.Command(), "getstats") << "sent without NUL or newline";
    }
}

TEST(AskproxyTest, NoReplyIsSilentFailureAfterHalfASecond) {
    Responder responder("", false, false);
    ProcessResult result = Ask(responder.Port(), "getstats");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // 0.45 rather than 0.5 allows for timer rounding while still showing that askproxy waited
    // about half a second before giving up.
    EXPECT_GE(result.seconds, 0.45);
}

// Regression: a datagram from a stranger was taken as the proxy's reply.
TEST(AskproxyTest, ReplyFromAnotherSenderIsIgnored) {
    {
        // The foreign datagram reaches askproxy before the real reply, and only the real reply may
        // be printed.
        Responder responder("REAL\n", true, true);
        ProcessResult result = Ask(responder.Port(), "getstats");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "REAL\n");
    }
    {
        // With only the foreign datagram arriving, askproxy must fail exactly as if nothing had
        // come.
        Responder responder("", false, true);
        ProcessResult result = Ask(responder.Port(), "getstats");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
    }
}

TEST(AskproxyTest, OptionsInAnyOrderWithStrangersBetween) {
    Responder responder("done\n", true, false);
    // The port keeps its low 16 bits: port + 65536 names the same port.
    ProcessResult result =
        RunProgram({kAskproxy, "--cmd", "quit", "--verbose", "--port",
                    std::to_string(responder.Port() + 65536), "--ipAddr", "127.0.0.1"});
    // Standard output holds only the reply, even with --verbose among the options.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "done\n");
    EXPECT_EQ(responder.Command(), "quit");
}

TEST(AskproxyTest, IncompleteOptionsPrintUsage) {
    const std::string usage = "Usage: askproxy options\n"
                              "    --ipAddr ipAddr\n"
                              "    --port port\n"
                              "    --cmd cmd\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no arguments", {}},
        {"host name as address", {"--ipAddr", "localhost", "--port", "9", "--cmd", "x"}},
        {"address 0.0.0.0", {"--ipAddr", "0.0.0.0", "--port", "9", "--cmd", "x"}},
        {"port without value", {"--ipAddr", "127.0.0.1", "--cmd", "x", "--port"}},
        {"port 0", {"--ipAddr", "127.0.0.1", "--port", "0", "--cmd", "x"}},
        {"port not a number", {"--ipAddr", "127.0.0.1", "--port", "abc", "--cmd", "x"}},
        {"no command", {"--ipAddr", "127.0.0.1", "--port", "9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {kAskproxy};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult result = RunProgram(argv);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, usage);
    }
}

} // namespace
