// End-to-end tests of burrow: a server in one network namespace, a client in
// another, joined by a veth pair (10.77.0.1 and 10.77.0.2); tunnel addresses
// 10.0.0.1 (server) and 10.0.0.2 (client). Needs root and /dev/net/tun.

#include "Hex.h"
#include "PercentLoss.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// These paths are macros supplied at compile time.
const std::string kBurrow = BURROW_BIN;
const std::string kProbe = UDPPROBE_BIN;
const std::string kNetnsPair = NETNS_PAIR_SCRIPT;

enum Side { kServer, kClient };

class Tunnel : public testing::Test {
protected:
    void SetUp() override {
        // Skipping here returns before m_prefix and m_dir are set, so TearDown's emptiness checks
        // remove nothing.
        if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0)
            GTEST_SKIP() << "needs root and /dev/net/tun";
        // At most seven characters ("bw" plus up to five digits), different for each test process.
        // It names the namespaces (prefix-tx, prefix-rx) and the veth devices.
        m_prefix = "bw" + std::to_string(getpid() % 100000);
        ASSERT_EQ(0, RunProgram({"/bin/bash", kNetnsPair, "up", m_prefix}).status);
        char pattern[] = "/tmp/burrow-e2e-XXXXXX";
        m_dir = mkdtemp(pattern);
        MakeCertificate("server-cert.pem", "server-key.pem");
        // ca-cert.pem is the server's own self-signed certificate, so a client trusting that file
        // trusts exactly this server.
        ASSERT_EQ(
            0, RunProgram({"/bin/cp", m_dir + "/server-cert.pem", m_dir + "/ca-cert.pem"}).status);
    }
    void TearDown() override {
        // Children are released before the namespaces they run in are taken down.
        for (auto& process : m_processes)
            process.reset();
        if (!m_prefix.empty())
            RunProgram({"/bin/bash", kNetnsPair, "down", m_prefix});
        if (!m_dir.empty())
            RunProgram({"/bin/rm", "-rf", m_dir});
    }

    void MakeCertificate(const std::string& cert, const std::string& key) {
        ProcessResult r =
            RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", m_dir + "/" + key,
                        "-out", m_dir + "/" + cert, "-days", "2", "-subj", "/CN=burrow-test"});
        ASSERT_EQ(0, r.status) << r.err;
    }

    std::string Namespace(Side side) const { return m_prefix + (side == kServer ? "-tx" : "-rx"); }
    std::string PidFile(Side side) const {
        return m_dir + (side == kServer ? "/server.pid" : "/client.pid");
    }

    // argv running a program in the side's namespace, in the test directory.
    std::vector<std::string> In(Side side, std::vector<std::string> argv) const {
        // env -C runs the program from m_dir, so relative names such as other-cert.pem and the pid
        // files resolve there.
        std::vector<std::string> full = {"/usr/bin/env",  "ip",  "netns", "exec",
                                         Namespace(side), "env", "-C",    m_dir};
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }

    ChildProcess& Start(Side side, const std::vector<std::string>& options) {
        // Both sides use port 7000; the server's address on the veth is 10.77.0.1.
        std::vector<std::string> argv = {kBurrow,
                                         "--port",
                                         "7000",
                                         "--pid-file",
                                         PidFile(side),
                                         "--tun-ip-addr",
                                         side == kServer ? "10.0.0.1" : "10.0.0.2"};
        if (side == kClient) {
            argv.push_back("--server-ip");
            argv.push_back("10.77.0.1");
        }
        // The test's options come after the defaults, so a repeated --tun-ip-addr follows the
        // default one.
        argv.insert(argv.end(), options.begin(), options.end());
        // unique_ptr keeps each ChildProcess at a fixed address, so references returned here stay
        // valid when the vector grows.
        m_processes.push_back(std::make_unique<ChildProcess>(In(side, argv)));
        return *m_processes.back();
    }

    // Starts both sides and waits until the server has heard the client.
    void Connect(const std::vector<std::string>& server, const std::vector<std::string>& client,
                 ChildProcess** serverProcess = nullptr, ChildProcess** clientProcess = nullptr) {
        ChildProcess& s = Start(kServer, server);
        // The client is started only once the server's pid file exists. The wait is up to 10 s.
        ASSERT_TRUE(WaitUntil([&] { return access(PidFile(kServer).c_str(), F_OK) == 0; }, 10000));
        ChildProcess& c = Start(kClient, client);
        // The server names the client's veth address and the port it came from; later tests read
        // that port from this line.
        ASSERT_TRUE(s.WaitForOutput("Client address is 10.77.0.2:", 15000))
            << s.Output() << s.Error();
        if (serverProcess)
            *serverProcess = &s;
        if (clientProcess)
            *clientProcess = &c;
    }

    // Sends count datagrams of size bytes from one side to the other's port;
    // the receiver's "RECEIVED ..." line.
    std::string Carry(Side from, const std::string& address, int port, int count, int size,
                      int rate = 2000) {
        const Side to = from == kServer ? kClient : kServer;
        // The receiver must print READY before anything is sent, so no datagram is sent before it
        // listens.
        ChildProcess receiver(In(to, {kProbe, "recv", std::to_string(port), std::to_string(count),
                                      std::to_string(size), "1500"}));
        if (!receiver.WaitForOutput("READY", 10000))
            return "receiver not ready";
        ProcessResult sent = RunProgram(
            In(from, {kProbe, "send", address, std::to_string(port), std::to_string(count),
                      std::to_string(size), std::to_string(rate)}));
        EXPECT_EQ(0, sent.status) << sent.err;
        receiver.Wait(30000);
        const std::string out = receiver.Output();
        size_t line = out.find("RECEIVED");
        // Without a RECEIVED line the whole output is returned, so a failing comparison shows what
        // the receiver printed.
        return line == std::string::npos ? out : out.substr(line, out.find('\n', line) - line);
    }

    // The counts of a "RECEIVED ..." line, without the sender.
    static std::string Counts(const std::string& line) {
        // Dropping " from=" onward lets counts be compared with Intact regardless of the sender's
        // address and port.
        return line.substr(0, line.find(" from="));
    }

    static std::string Intact(int count) {
        return "RECEIVED n=" + std::to_string(count) + " intact=" + std::to_string(count);
    }

    // Bytes sent by the side's end of the veth pair so far.
    long VethBytes(Side side) {
        // The prefix is at most seven characters, so substr(0, 8) keeps all of it. The server's
        // end is prefix-a and the client's prefix-b.
        const std::string device = m_prefix.substr(0, 8) + (side == kServer ? "-a" : "-b");
        ProcessResult r =
            RunProgram(In(side, {"cat", "/sys/class/net/" + device + "/statistics/tx_bytes"}));
        // tx_bytes is a cumulative counter, so callers take the difference of two readings.
        return std::stol(r.out);
    }

    // Sends one datagram from an ephemeral port in the side's namespace.
    bool SendFrom(Side side, const std::string& address, int port, const std::string& bytes) {
        const std::string path = "/var/run/netns/" + Namespace(side);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        // Only the forked child enters the namespace through setns, so the test process keeps its
        // own. The socket is never bound, so the datagram leaves from an ephemeral port.
        pid_t child = fork();
        if (child == 0) {
            int space = open(path.c_str(), O_RDONLY);
            int s =
                space >= 0 && setns(space, CLONE_NEWNET) == 0 ? socket(AF_INET, SOCK_DGRAM, 0) : -1;
            // The exit status is 0 only when the namespace change, the socket and a full-length
            // send all succeeded; the parent reads it through waitpid.
            _exit(s >= 0 &&
                          sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                 sizeof to) == static_cast<ssize_t>(bytes.size())
                      ? 0
                      : 1);
        }
        int status = 1;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    int Ping(Side from, const std::string& address, int count) {
        // -W 1 waits one second per reply and -i 0.2 spaces the requests. The returned value is
        // ping's exit status, 0 when replies came back.
        return RunProgram(
                   In(from, {"ping", "-c", std::to_string(count), "-W", "1", "-i", "0.2", address}))
            .status;
    }

    std::string m_prefix;
    std::string m_dir;
    std::vector<std::unique_ptr<ChildProcess>> m_processes;
};

// A stopped gateway ends with these lines and removes its pid file.
void ExpectCleanStop(ChildProcess& process, const std::string& pidFile) {
    // SIGINT is the stop request; the process must then exit with status 0 within 15 s.
    process.Signal(SIGINT);
    EXPECT_EQ(0, process.Wait(15000));
    const std::string err = process.Error();
    const std::string tail = "connection closed\n\nDone\n";
    ASSERT_GE(err.size(), tail.size()) << err;
    EXPECT_EQ(tail, err.substr(err.size() - tail.size()));
    // The pid file must be gone once the process has exited.
    EXPECT_NE(0, access(pidFile.c_str(), F_OK));
}

TEST_F(Tunnel, PlainSessionsCrossBothWaysAndSignalsWork) {
    ChildProcess *server, *client;
    Connect({"--no-dtls"}, {"--no-dtls"}, &server, &client);
    EXPECT_TRUE(client->WaitForOutput("CONNECTION ESTABLISHED\n", 5000));
    // 300 datagrams of 1200 bytes go from server to client on port 5000, and 300 of 200 bytes the
    // other way on port 5007.
    EXPECT_EQ(Intact(300), Counts(Carry(kServer, "10.0.0.2", 5000, 300, 1200)));
    EXPECT_EQ(Intact(300), Counts(Carry(kClient, "10.0.0.1", 5007, 300, 200)));
    // Outside the sessions and without routing nothing crosses.
    EXPECT_EQ("RECEIVED n=0 intact=0", Counts(Carry(kServer, "10.0.0.2", 6000, 10, 200)));

    // SIGUSR2 makes the server print its totals on standard output. They must include the TUN and
    // WAN lines and the heartbeat timer line.
    server->Signal(SIGUSR2);
    EXPECT_TRUE(server->WaitForOutput("Total TUN", 5000));
    const std::string totals = server->Output();
    EXPECT_NE(std::string::npos, totals.find("Total WAN "));
    EXPECT_NE(std::string::npos, totals.find(" Register a 2 second heartbeat timer\n"));
    // The client is stopped before the server; each must end with the clean-stop tail.
    ExpectCleanStop(*client, PidFile(kClient));
    ExpectCleanStop(*server, PidFile(kServer));
}

TEST_F(Tunnel, PlainClientTakesFramesOnlyFromItsServer) {
    ChildProcess* server;
    Connect({"--no-dtls"}, {"--no-dtls"}, &server);
    const std::string heard = "Client address is 10.77.0.2:";
    const std::string out = server->Output();
    // Five characters are taken after the text. If the port is shorter, std::stoi stops at the
    // first non-digit.
    const std::string clientPort = out.substr(out.find(heard) + heard.size(), 5);
    // A whole frame: a UDP packet 10.0.0.1:5000 -> 10.0.0.2:5000 carrying "abcd",
    // sent to the client's port from another port of the server's host.
    const std::string frame = "00000800"
                              "45000020000040004011 26cb 0a000001 0a000002"
                              "13881388000c0000 61626364";
    ChildProcess receiver(In(kClient, {kProbe, "recv", "5000", "1", "4", "1500"}));
    ASSERT_TRUE(receiver.WaitForOutput("READY", 10000));
    // The frame goes to the client's own port, but from a port other than the server's tunnel
    // port.
    EXPECT_TRUE(SendFrom(kServer, "10.77.0.2", std::stoi(clientPort), FromHex(frame)));
    receiver.Wait(10000);
    // n=0 shows the client dropped a well-formed frame that did not come from its server's port.
    EXPECT_NE(std::string::npos, receiver.Output().find("RECEIVED n=0 ")) << receiver.Output();
    // The server's own frames still arrive.
    EXPECT_EQ(Intact(20), Counts(Carry(kServer, "10.0.0.2", 5000, 20, 200)));
}

TEST_F(Tunnel, DtlsCarriesSessionsAndRestartsWhenTheClientStops) {
    ChildProcess *server, *client;
    Connect({}, {}, &server, &client);
    // The report comes with the first datagram after the handshake.
    ASSERT_TRUE(client->WaitForError("Protocol version: DTLSv1.2", 10000)) << client->Error();
    EXPECT_EQ(Intact(300), Counts(Carry(kServer, "10.0.0.2", 5001, 300, 1200)));
    EXPECT_EQ(Intact(300), Counts(Carry(kClient, "10.0.0.1", 5004, 300, 1200)));
    EXPECT_TRUE(server->WaitForError("Protocol version: DTLSv1.2", 5000));
    // A datagram from another port may not redirect the established tunnel.
    EXPECT_EQ(0, RunProgram(In(kClient, {kProbe, "send", "10.77.0.1", "7000", "3", "40"})).status);
    EXPECT_EQ(Intact(100), Counts(Carry(kServer, "10.0.0.2", 5001, 100, 1200)));
    for (ChildProcess* side : {server, client}) {
        // Neither side may print key material. The cipher must be an ECDHE-ECDSA AES suite, in
        // line with the EC certificate made in SetUp.
        EXPECT_EQ(std::string::npos, side->Error().find("Master-Key"));
        EXPECT_NE(std::string::npos, side->Error().find("Cipher is ECDHE-ECDSA-AES"));
    }

    ExpectCleanStop(*client, PidFile(kClient));
    // The close alert ends the server's gateway; the new one it builds
    // accepts the next client.
    EXPECT_TRUE(server->WaitForError("connection closed\n", 10000)) << server->Error();
    // The new client reuses the same pid file path and ports as the stopped one.
    Start(kClient, {});
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string err = server->Error();
            // find and rfind differ only when the text occurs at least twice, that is, once the
            // server has finished a second handshake.
            return err.find("Protocol version") != err.rfind("Protocol version");
        },
        20000))
        << server->Error();
    ExpectCleanStop(*server, PidFile(kServer));
}

TEST_F(Tunnel, DtlsClientRefusesAnUntrustedServer) {
    MakeCertificate("other-cert.pem", "other-key.pem");
    // The server keeps its usual certificate, while the client trusts only other-cert.pem.
    ChildProcess& server = Start(kServer, {});
    ASSERT_TRUE(WaitUntil([&] { return access(PidFile(kServer).c_str(), F_OK) == 0; }, 10000));
    ChildProcess& client = Start(kClient, {"--ca-file", "other-cert.pem"});
    EXPECT_TRUE(client.WaitForError("connection closed\n", 15000)) << client.Error();
    EXPECT_EQ(std::string::npos, client.Error().find("Protocol version"));
    // With no handshake, nothing crosses the tunnel.
    EXPECT_EQ("RECEIVED n=0 intact=0", Counts(Carry(kClient, "10.0.0.1", 5000, 10, 200)));
    ExpectCleanStop(client, PidFile(kClient));
    ExpectCleanStop(server, PidFile(kServer));
}

TEST_F(Tunnel, ReducedModeSavesTwentyFourBytesPerSessionPacket) {
    ChildProcess *server, *client;
    Connect({"--no-dtls", "--reduced-mode", "--verbose"},
            {"--no-dtls", "--reduced-mode", "--verbose"}, &server, &client);
    // The server must report reduced mode as on before traffic is measured.
    ASSERT_TRUE(server->WaitForOutput("reduced mode 1\n", 10000)) << server->Output();
    const int count = 500, size = 100;
    const long before = VethBytes(kServer);
    EXPECT_EQ(Intact(count), Counts(Carry(kServer, "10.0.0.2", 5002, count, size)));
    const long sent = VethBytes(kServer) - before;
    // Per packet on the veth: Ethernet 14, outer IPv4/UDP 28, frame header 4,
    // ports 4, payload; heartbeats add a little.
    const long reduced = count * (14 + 28 + 4 + 4 + size);
    EXPECT_GE(sent, reduced);
    EXPECT_LT(sent, reduced + 2000);
}

TEST_F(Tunnel, RoutingCarriesPingAndFollowsTheToggle) {
    ChildProcess *server, *client;
    Connect({"--no-dtls", "--routing", "--verbose"}, {"--no-dtls", "--routing", "--verbose"},
            &server, &client);
    // With routing on, ping crosses from the server to the client's tunnel address.
    EXPECT_EQ(0, Ping(kServer, "10.0.0.2", 3));
    // Each SIGUSR1 to the server flips routing, and the client prints the new state. While it is
    // off, pings fail. The second flip restores it, checked with a ping from the client's side.
    server->Signal(SIGUSR1);
    ASSERT_TRUE(client->WaitForOutput("routing 0\n", 10000)) << client->Output();
    EXPECT_NE(0, Ping(kServer, "10.0.0.2", 2));
    server->Signal(SIGUSR1);
    ASSERT_TRUE(client->WaitForOutput("routing 1\n", 10000)) << client->Output();
    EXPECT_EQ(0, Ping(kClient, "10.0.0.1", 3));
}

TEST_F(Tunnel, WithoutConfigurationBothSidesShareOneAddress) {
    // Both sides keep 10.0.0.7; packets arrive from the substitute source.
    ChildProcess& server =
        Start(kServer, {"--no-dtls", "--no-config", "--tun-ip-addr", "10.0.0.7"});
    ASSERT_TRUE(WaitUntil([&] { return access(PidFile(kServer).c_str(), F_OK) == 0; }, 10000));
    Start(kClient, {"--no-dtls", "--no-config", "--tun-ip-addr", "10.0.0.7"});
    ASSERT_TRUE(server.WaitForOutput("Client address is", 15000));
    EXPECT_NE(std::string::npos, server.Output().find("Reduced Mode saddr=10.0.0.253\n"));
    const std::string received = Carry(kServer, "10.0.0.9", 5000, 100, 300);
    EXPECT_EQ(0u, received.find(Intact(100) + " from=10.0.0.253:")) << received;
}

TEST_F(Tunnel, PercentLossDropsTheTablesShare) {
    ChildProcess* server;
    Connect({"--no-dtls", "--percent-loss", "10"}, {"--no-dtls"}, &server);
    // Bursts make the share of a short run vary: 20,000 packets keep it
    // well within the margin.
    const int count = 20000;
    const std::string received = Carry(kServer, "10.0.0.2", 5000, count, 200, 10000);
    // The count after "n=" is read from the RECEIVED line; std::stol stops at the following space.
    const long arrived = std::stol(received.substr(received.find("n=") + 2));
    LossModelParams p;
    ASSERT_TRUE(LossModelForPercent(10, &p));
    // The chain's long-run share of lost packets: the burst state (0) is
    // entered with chance a and left with chance b per packet.
    const double burst = p.a / (p.a + p.b);
    // c and d are loss percentages of the two states, hence the division by 100. If a equals b,
    // burst is 0.5 and the expected share is the mean of c and d over 100.
    const double expected = (burst * p.c + (1 - burst) * p.d) / 100;
    const double lost = 1.0 - static_cast<double>(arrived) / count;
    // The measured share must fall between half and one and a half times the chain's long-run
    // share.
    EXPECT_GT(lost, expected * 0.5) << received;
    EXPECT_LT(lost, expected * 1.5) << received;
}

TEST_F(Tunnel, StopSignalEndsAGatewayThatCannotBeBuilt) {
    // A socket without address reuse holds the tunnel port.
    ChildProcess holder(In(kServer, {kProbe, "recv", "7000", "1", "200", "30000"}));
    ASSERT_TRUE(holder.WaitForOutput("READY", 10000));
    ChildProcess& server = Start(kServer, {"--no-dtls"});
    // The gateway cannot be built, yet the process must still report the closed connection and
    // stop cleanly on SIGINT.
    ASSERT_TRUE(server.WaitForOutput("create remote socket failed\n", 10000)) << server.Output();
    ASSERT_TRUE(server.WaitForError("connection closed\n", 10000));
    ExpectCleanStop(server, PidFile(kServer));
}

TEST(BurrowCommandLine, RefusesToRunWithoutPortOrRoot) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"no arguments", {kBurrow}, 1, "Usage: ", ""},
        {"port 0", {kBurrow, "--port", "0"}, 1, "Usage: ", ""},
        {"port not a number", {kBurrow, "--port", "x"}, 1, "Usage: ", ""},
        {"port without value", {kBurrow, "--port"}, 1, "Usage: ", ""},
        {"help", {kBurrow, "--port", "7000", "--help"}, 1, "Usage: ", ""},
        {"not root",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kBurrow, "--port",
          "7000"},
         1,
         "",
         "You must be root to run this software.\n"},
        {"help, not root",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kBurrow, "--help",
          "--port", "7000"},
         1,
         "Usage: ",
         ""},
    };
    // Option errors and --help give usage on standard output whether or not the caller is root;
    // the root message appears only for complete options without --help.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setpriv cases drop to user 65534, which only root can do, so they are skipped
        // otherwise.
        if (c.argv[0] == "/usr/bin/setpriv" && geteuid() != 0)
            continue;
        ProcessResult r = RunProgram(c.argv);
        EXPECT_EQ(c.status, r.status);
        // find returning 0 means the output starts with the expected text; an empty expectation
        // always matches at 0.
        EXPECT_EQ(0u, r.out.find(c.out)) << r.out;
        EXPECT_EQ(c.err, r.err);
    }
}

} // namespace
