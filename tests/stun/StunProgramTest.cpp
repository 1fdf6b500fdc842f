// End-to-end tests of the stun program and the relay directory on loopback,
// with the test's STUN responder.

#include "Loopback.h"
#include "Process.h"
#include "StunResponder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// These are the paths of the built programs, given as preprocessor macros.
const std::string kStun = STUN_BIN;
const std::string kRelaydir = RELAYDIR_BIN;
// The usage text. It is matched against the tail of standard error, because a bad option is first
// reported by getopt.
const char* const kUsage =
    "STUN client ver.0.1\n"
    "Usage: stun [-s sourceport ] [-p stunport] [-c count] [-d] stun_server\n";

// A UDP socket sharing a port with the program (both bind with address
// reuse); the later bound socket receives, so it gets what arrives on the
// port once the program's own socket is closed.
struct PortWatcher {
    // Binds on an ephemeral port first, then SetSourcePort moves the socket onto the program's
    // port.
    explicit PortWatcher(uint16_t port) : socket(LoopbackAddress(), 0) {
        socket.SetSourcePort(port);
    }
    // The first datagram within timeoutMs and its sender's port.
    std::string Receive(uint16_t* from, int timeoutMs = 10000) {
        char buffer[64];
        int length = sizeof buffer;
        // An empty result means nothing arrived in time, and from is left unchanged.
        if (!socket.GetData(buffer, &length, timeoutMs))
            return "";
        uint32_t address;
        socket.GetRecvAddr(&address, from);
        return std::string(buffer, length);
    }
    Socket socket;
};

class StunProgram : public testing::Test {
protected:
    // Starts the directory on a free loopback port. It waits up to 10 seconds for "serving on" on
    // its standard error before pointing the clients at it.
    void StartRelay() {
        uint16_t port = FreePort();
        m_relay = std::make_unique<ChildProcess>(std::vector<std::string>{
            kRelaydir, "-p", std::to_string(port), "-a", "127.0.0.1", "-e", "60"});
        ASSERT_TRUE(m_relay->WaitForError("serving on", 10000)) << m_relay->Error();
        UseRelay(port);
    }
    // The relay location the programs are started with.
    static void UseRelay(uint16_t port) {
        // Overwrites any earlier value. Children started afterwards inherit the location from the
        // environment.
        setenv("DB_SERVER_PATH", ("http://127.0.0.1:" + std::to_string(port) + "/relay/").c_str(),
               1);
    }
    // Builds the arguments for one client named own that looks for peer. It sends from source to
    // the test responder and makes 2 STUN attempts.
    std::vector<std::string> Client(const char* own, const char* peer, uint16_t source) {
        return {kStun,
                "-l",
                own,
                "-r",
                peer,
                "-s",
                std::to_string(source),
                "-p",
                std::to_string(m_responder.Port()),
                "-c",
                "2",
                "127.0.0.1"};
    }
    // Stops the directory with SIGTERM and expects exit status 0 within 10 seconds.
    void TearDown() override {
        if (m_relay) {
            m_relay->Signal(SIGTERM);
            EXPECT_EQ(0, m_relay->Wait(10000));
        }
    }

    StunResponder m_responder;
    std::unique_ptr<ChildProcess> m_relay;
};

TEST_F(StunProgram, TwoClientsMeetAndPunch) {
    StartRelay();
    uint16_t portA = FreePort(), portB = FreePort();
    PortWatcher watchA(portA), watchB(portB);
    ChildProcess a(Client("a", "b", portA));
    // a must reach its waiting line before b starts.
    ASSERT_TRUE(a.WaitForOutput("Waiting for b to connect\n", 10000)) << a.Output() << a.Error();
    ChildProcess b(Client("b", "a", portB));
    ASSERT_EQ(0, b.Wait(20000)) << b.Error();
    ASSERT_EQ(0, a.Wait(20000)) << a.Error();

    // On loopback, each side's mapped port equals its source port. Each side reports its own
    // mapping and its peer's.
    const std::string resultA =
        "ExternalIP=127.0.0.1\nExternalPort=" + std::to_string(portA) +
        "\nRemoteExternalIP=127.0.0.1\nRemoteExternalPort=" + std::to_string(portB) + "\n";
    const std::string resultB =
        "ExternalIP=127.0.0.1\nExternalPort=" + std::to_string(portB) +
        "\nRemoteExternalIP=127.0.0.1\nRemoteExternalPort=" + std::to_string(portA) + "\n";
    EXPECT_EQ(resultB, b.Output());
    const std::string outA = a.Output();
    // a prints its waiting line first, then the same kind of results as b.
    EXPECT_EQ(0u, outA.find("Waiting for b to connect\n"));
    EXPECT_EQ(resultA, outA.substr(outA.find("ExternalIP=")));
    EXPECT_EQ("", a.Error());
    EXPECT_EQ("", b.Error());

    // Each greeting reaches the watcher on the peer's port once that program's socket is closed,
    // and it comes from the sender's source port.
    uint16_t from = 0;
    EXPECT_EQ("hello", watchA.Receive(&from));
    EXPECT_EQ(portB, from);
    EXPECT_EQ("hello", watchB.Receive(&from));
    EXPECT_EQ(portA, from);
}

// With a silent responder and one attempt, the program logs one timeout, prints no results and
// still exits 0.
TEST_F(StunProgram, StunFailureEndsWithoutResults) {
    StunResponder silent(StunResponder::kSilent);
    UseRelay(FreePort());
    ProcessResult r = RunProgram({kStun, "-l", "a", "-r", "b", "-s", std::to_string(FreePort()),
                                  "-p", std::to_string(silent.Port()), "-c", "1", "127.0.0.1"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("Response read timeout #0 failed error 0, retry\n", r.err);
}

// 70000 modulo 65536 is 4464, so the responder must see requests from port 4464. The test is
// skipped when that port is already taken.
TEST_F(StunProgram, SourcePortIsTakenModulo65536AndAnUnreachableRelayKeepsItWaiting) {
    if (!IsFreePort(4464))
        GTEST_SKIP() << "port 4464 is in use here";
    UseRelay(FreePort()); // nobody listens there
    ChildProcess c({kStun, "-l", "a", "-r", "b", "-s", "70000", "-p",
                    std::to_string(m_responder.Port()), "-c", "1", "-d", "127.0.0.1"});
    // Reaching the waiting line shows that an unreachable relay does not end the program.
    ASSERT_TRUE(c.WaitForOutput("Waiting for b to connect\n", 10000));
    EXPECT_EQ(4464, m_responder.LastSourcePort());
    // With -d, the program's standard error lists the STUN attributes it found.
    EXPECT_NE(std::string::npos, c.Error().find("Found STUN Attribute Mapped Address (0001)"));
}

// -h exits 0, while an unknown or unsupported option exits 255. Missing either name exits 1, and a
// server name alone does not count as a name.
TEST(StunCommandLine, UsageAndRefusals) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-h"}, 0, kUsage},
        {{"-x"}, 255, kUsage}, // after getopt's own complaint
        {{"-l", "a", "-r", "b", "-t", "5"}, 255, kUsage},
        {{}, 1, "Need to specify -l local_name -r remote_name\n"},
        {{"-l", "a"}, 1, "Need to specify -l local_name -r remote_name\n"},
        {{"-r", "b", "127.0.0.1"}, 1, "Need to specify -l local_name -r remote_name\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kStun};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = RunProgram(argv);
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(c.status, r.status);
        // Only the tail of standard error is compared, so a preceding getopt complaint is allowed.
        ASSERT_GE(r.err.size(), c.err.size());
        EXPECT_EQ(c.err, r.err.substr(r.err.size() - c.err.size()));
        EXPECT_EQ("", r.out);
    }
}

} // namespace
