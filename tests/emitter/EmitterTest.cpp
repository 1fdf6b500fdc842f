// End-to-end tests of the Emitter binary on loopback. Emitter sends to
// 127.0.0.2, where the test's receiver sockets are bound, so that they do not
// collide with Emitter's own RTCP socket on the wildcard address.

#include "ByteOrder.h"
#include "Endpoint.h"
#include "Hex.h"
#include "Loopback.h"
#include "Process.h"
#include "ProxyRun.h"
#include "Rtp.h"
#include "TsStream.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// The paths of the programs under test come from the build as preprocessor definitions; the
// askproxy path is handed to ProxyRun together with the control port.
const std::string kEmitter = EMITTER_BIN;
const std::string kAskproxy = ASKPROXY_BIN;

// The test's side of an Emitter run, bound before Emitter starts.
struct EmitterPeers {
    // input is bound to port 0, so the kernel picks its port, and it sends to srcPort, where
    // Emitter reads its input.
    EmitterPeers(uint16_t dstPort, uint16_t srcPort)
        : rtp(2, dstPort), rtcp(2, dstPort + 1, Loopback(1), dstPort + 1),
          input(1, 0, Loopback(1), srcPort) {}

    Endpoint rtp;   // 127.0.0.2:dstPort
    Endpoint rtcp;  // 127.0.0.2:dstPort + 1, sending to Emitter's RTCP port
    Endpoint input; // sends to Emitter's input
};

// One running Emitter with a control port, its input and the receiver side.
class EmitterRun : public EmitterPeers, public ProxyRun {
public:
    // EmitterPeers is the first base, so its endpoints are bound before ProxyRun starts Emitter.
    // dstPort comes from FreePortPair because dstPort + 1 is used for RTCP too. The constructor
    // waits up to 5 s for the input thread's start message on standard error, so tests send input
    // only once Emitter is reading.
    explicit EmitterRun(std::vector<std::string> extra = {}, uint16_t dstPort = FreePortPair(),
                        uint16_t srcPort = FreePort(), uint16_t cmdPort = FreePort())
        : EmitterPeers(dstPort, srcPort),
          ProxyRun(
              Join({kEmitter, "--dstIpAddr", "127.0.0.2", "--dstPort", std::to_string(dstPort),
                    "--srcPort", std::to_string(srcPort), "--cmdPort", std::to_string(cmdPort)},
                   extra),
              kAskproxy, cmdPort),
          m_dstPort(dstPort) {
        EXPECT_TRUE(Process().WaitForError("Enter NetInThread::Run", 5000)) << Error();
    }

    uint16_t DstPort() const { return m_dstPort; }

private:
    uint16_t m_dstPort;
};

// Builds an RTP datagram whose payload is all 0x47 bytes; the default 1316-byte payload is seven
// 188-byte transport packets.
std::string RtpInput(uint16_t sequence, int payload = 1316) {
    std::string datagram(kRtpHeaderSize + payload, '\x47');
    WriteRtpHeader(&datagram[0], sequence, 0x11223344, htonl(0xABCDEF00));
    return datagram;
}

// Builds a generic NACK. 0x81 is version 2 with format 1, 0xCD is type 205, and length 3 means
// four 32-bit words in all. Sender SSRC 1 and media SSRC 2 follow, then one entry: a lost sequence
// and a bitmask in which bit i marks pid + i + 1 as lost too. GenericNack(10, 0x0005) thus asks
// for 10, 11 and 13.
std::string GenericNack(uint16_t pid, uint16_t lost) {
    std::string nack = FromHex("81 CD 00 03 00 00 00 01 00 00 00 02");
    char entry[4];
    PutBE16(entry, pid);
    PutBE16(entry + 2, lost);
    return nack + std::string(entry, 4);
}

// Builds an APP packet of type 204 named RIST that carries the first sequence and the number of
// further ones, so RangeRequest(65535, 2) asks for 65535, 0 and 1 across the wrap.
std::string RangeRequest(uint16_t first, uint16_t further) {
    std::string range = FromHex("80 CC 00 03 00 00 00 02") + "RIST";
    char entry[4];
    PutBE16(entry, first);
    PutBE16(entry + 2, further);
    return range + std::string(entry, 4);
}

std::vector<uint16_t> Sequences(const std::vector<std::string>& datagrams) {
    std::vector<uint16_t> sequences;
    for (const std::string& d : datagrams)
        sequences.push_back(RtpSequence(d.data()));
    return sequences;
}

TEST(EmitterTest, InputIsWrappedOrPassedThrough) {
    EmitterRun run;
    // Wrapped input gains a 12-byte header starting 80 21 (version 2, type 33), while accepted RTP
    // passes through. A valid-looking header alone does not decide this: the 199-byte RTP-like
    // datagram is wrapped, and 1328 bytes of 0x47 are not version-2 RTP. Payloads of seven
    // 188-byte or six 204-byte packets do pass.
    struct Case {
        const char* name;
        std::string input;
        size_t sentLength;
        bool passedThrough;
    } cases[] = {
        {"seven TS packets", std::string(1316, '\x47'), 1328, false},
        {"RTP input", RtpInput(7), 1328, true},
        {"199 bytes that look like RTP", RtpInput(9, 187), 211, false},
        {"1328 bytes of TS", std::string(1328, '\x47'), 1340, false},
        {"RTP with six 204-byte packets", RtpInput(500, 6 * 204), 1236, true},
    };
    // Emitter numbers only the datagrams it wraps, starting from 0. Passed-through RTP keeps its
    // own number and does not advance this count, which is why the third case expects 1.
    uint16_t wrapped = 0;
    uint32_t ssrc = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run.input.Send(c.input);
        std::string sent = run.rtp.Receive();
        ASSERT_EQ(sent.size(), c.sentLength);
        EXPECT_EQ(ToHex(sent.substr(0, 2)),
                  c.passedThrough ? ToHex(c.input.substr(0, 2)) : "80 21");
        uint32_t packetSsrc = GetBE32(&sent[8]);
        // All outgoing media datagrams share one even SSRC, whether wrapped or passed through;
        // retransmissions differ only by having its low bit set.
        EXPECT_EQ(packetSsrc & 1, 0u) << "media SSRC is even";
        if (ssrc) {
            EXPECT_EQ(packetSsrc, ssrc);
        }
        ssrc = packetSsrc;
        if (c.passedThrough) {
            EXPECT_EQ(sent.substr(0, 8), c.input.substr(0, 8));
            EXPECT_EQ(sent.substr(12), c.input.substr(12)) << "only the SSRC changes";
        } else {
            EXPECT_EQ(RtpSequence(sent.data()), wrapped++);
            EXPECT_EQ(sent.substr(12), c.input);
        }
    }
    EXPECT_EQ(run.Quit(), 0);
}

TEST(EmitterTest, RequestsBringBackTheKeptPackets) {
    EmitterRun run;
    std::map<uint16_t, std::string> sent;
    // The passed-through numbers straddle the wrap, so 65535 is still held after the wrapped
    // packets replace 0 to 19, and the range request can serve it.
    for (int seq : {65535, 0, 1, 2}) {
        run.input.Send(RtpInput(static_cast<uint16_t>(seq)));
        std::string d = run.rtp.Receive();
        sent[RtpSequence(d.data())] = d;
    }
    for (int seq = 100; seq < 120; ++seq) {
        run.input.Send(std::string(1316, '\x47'));
        std::string d = run.rtp.Receive();
        sent[RtpSequence(d.data())] = d;
    }
    (void)sent; // wrapped packets are numbered 0.. and overwrite the ring slots 0..19
    struct Case {
        const char* name;
        std::string request;
        std::vector<uint16_t> resent;
    } cases[] = {
        {"generic NACK", GenericNack(10, 0x0005), {10, 11, 13}},
        {"range over the wrap", RangeRequest(65535, 2), {65535, 0, 1}},
        {"range of one", RangeRequest(5, 0), {5}},
        {"compound RR + SDES + NACK",
         FromHex("81 C9 00 07") + std::string(28, '\0') +
             FromHex("81 CA 00 02 00 00 00 01 01 00 00 00") + GenericNack(3, 0),
         {3}},
        {"APP with another name",
         FromHex("80 CC 00 03 00 00 00 02") + "XIST" + FromHex("00 05 00 00"),
         {}},
        {"RTPFB format 15", FromHex("8F CD 00 03 00 00 00 01 00 00 00 02 00 05 00 00"), {}},
    };
    // Each case sends one request and collects every media datagram it causes; ignored requests
    // must cause none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run.rtcp.Send(c.request);
        std::vector<std::string> resent = run.rtp.Drain();
        EXPECT_EQ(Sequences(resent), c.resent);
        for (const std::string& d : resent) {
            EXPECT_EQ(d[11] & 1, 1) << "retransmission SSRC";
        }
    }
    // Resends total 3 + 3 + 1 + 1 = 8, while all six requests count as received RTCP, ignored ones
    // included.
    EXPECT_EQ(run.Stats()["RESEND_PACKETS"], "8");
    EXPECT_EQ(run.Stats()["RECV_RTCP_PACKETS"], "6");
}

TEST(EmitterTest, RetransmissionRepeatsTheFirstTransmission) {
    EmitterRun run;
    run.input.Send(std::string(1316, '\x47'));
    std::string first = run.rtp.Receive();
    run.rtcp.Send(GenericNack(0, 0));
    std::string again = run.rtp.Receive();
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(again.substr(0, 8), first.substr(0, 8)) << "same sequence number and time stamp";
    // The repeat matches the first transmission byte for byte, except that the SSRC low bit is
    // set.
    EXPECT_EQ(GetBE32(&again[8]), GetBE32(&first[8]) | 1);
    EXPECT_EQ(again.substr(12), first.substr(12));
}

// Regression: anyone could make a unicast transmitter resend its stream.
TEST(EmitterTest, RequestFromAForeignAddressIsNotServed) {
    // The stranger is another endpoint sending to the same RTCP port as run.rtcp. Its NACK gets no
    // resend while the identical NACK from run.rtcp gets one, so serving depends on where the
    // request comes from.
    EmitterRun run;
    run.input.Send(std::string(1316, '\x47'));
    run.rtp.Receive();
    Endpoint stranger(3, 0, Loopback(1), run.DstPort() + 1);
    stranger.Send(GenericNack(0, 0));
    EXPECT_TRUE(run.rtp.Drain().empty());
    run.rtcp.Send(GenericNack(0, 0));
    EXPECT_EQ(run.rtp.Drain().size(), 1u);
}

// Counts the 36-byte reports that arrive within a second.
int ReportsInASecond(Endpoint& at, std::string* last) {
    // Polls with a 100 ms receive timeout until a second has passed. A report is an 8-byte
    // receiver report (type 201) with no report blocks, followed by a 28-byte SDES.
    int reports = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        std::string d = at.Receive(100);
        if (d.size() == 36 && static_cast<uint8_t>(d[1]) == 201) {
            ++reports;
            *last = d;
        }
    }
    return reports;
}

TEST(EmitterTest, PeriodicReportInEachPortMode) {
    std::string report;
    {
        EmitterRun run;
        // Drain(0) discards reports already queued, so counting starts fresh. At least five must
        // arrive per second. The report's SSRC must equal the media SSRC, and its CNAME item, type
        // 1 and length 15, is followed by three zero bytes to end on a word boundary.
        run.rtcp.Drain(0);
        EXPECT_GE(ReportsInASecond(run.rtcp, &report), 5);
        run.input.Send(std::string(1316, '\x47'));
        std::string media = run.rtp.Receive();
        EXPECT_EQ(ToHex(report), "80 C9 00 01 " + ToHex(media.substr(8, 4)) + " 81 CA 00 06 " +
                                     ToHex(media.substr(8, 4)) + " 01 0F " +
                                     ToHex("guest@127.0.0.1") + " 00 00 00");
    }
    {
        EmitterRun run({"--use-single-port"});
        EXPECT_GE(ReportsInASecond(run.rtp, &report), 5) << "reports share the RTP port";
    }
    {
        uint16_t rtcpPort = FreePort();
        // With an explicit RTCP port, no periodic report reaches either endpoint, media leaves
        // from that port, and requests sent to that port are served.
        EmitterRun run({"--rtcpPort", std::to_string(rtcpPort)});
        EXPECT_EQ(ReportsInASecond(run.rtcp, &report), 0);
        EXPECT_EQ(ReportsInASecond(run.rtp, &report), 0);
        run.input.Send(std::string(1316, '\x47'));
        run.rtp.Receive();
        uint32_t address;
        uint16_t port;
        run.rtp.socket.GetRecvAddr(&address, &port);
        EXPECT_EQ(port, rtcpPort) << "RTP leaves from the RTCP port";
        Endpoint requester(2, 0, Loopback(1), rtcpPort);
        requester.Send(GenericNack(0, 0));
        EXPECT_EQ(run.rtp.Drain().size(), 1u);
    }
}

TEST(EmitterTest, ControlCommands) {
    EmitterRun run;
    // These six counters, in this order, make up the common part of both reset replies; dropon and
    // dropoff reply with the flag alone.
    const std::string counters = "RECV_RTCP_PACKETS=0\nRECV_PACKETS=0\nSEND_PACKETS=0\n"
                                 "RESEND_PACKETS=0\nNET_BIT_RATE=0\nNET_PACKET_RATE=0\n";
    EXPECT_EQ(run.Ask("resetstats"), counters + "DROPPED_ENABLED=false\n");
    EXPECT_EQ(run.Ask("dropon"), "DROPPED_ENABLED=true\n");
    run.input.Send(std::string(1316, '\x47'));
    run.rtp.Receive();
    auto stats = run.Stats();
    EXPECT_EQ(stats["RECV_PACKETS"], "1");
    EXPECT_EQ(stats["SEND_PACKETS"], "1") << "the enabled flag alone drops nothing";
    EXPECT_EQ(stats["DROPPED_PACKETS"], "0");
    EXPECT_EQ(stats["PERCENT_DROPPED"], "0.0");
    EXPECT_EQ(run.Ask("dropoff"), "DROPPED_ENABLED=false\n");
    EXPECT_EQ(run.Ask("xmlresetstats"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROXY_CONTROL>\n  <TX_STATS>\n"
              "    <RECV_RTCP_PACKETS>0</RECV_RTCP_PACKETS>\n    <RECV_PACKETS>0</RECV_PACKETS>\n"
              "    <SEND_PACKETS>0</SEND_PACKETS>\n    <RESEND_PACKETS>0</RESEND_PACKETS>\n"
              "    <NET_BIT_RATE>0</NET_BIT_RATE>\n    <NET_PACKET_RATE>0</NET_PACKET_RATE>\n"
              "    <DROPPED_ENABLED>false</DROPPED_ENABLED>\n  </TX_STATS>\n</PROXY_CONTROL>\n");
    // Commands are case-sensitive. An unknown command is echoed after CMD_UNKNOWN=# with its
    // trailing newline kept, and a 1500-byte command gets a 1499-byte reply.
    EXPECT_EQ(run.Ask("GETSTATS"), "CMD_UNKNOWN=#GETSTATS\n");
    EXPECT_EQ(run.Ask("getstats\n"), "CMD_UNKNOWN=#getstats\n\n");
    std::string huge(1500, 'x');
    std::string reply = run.Ask(huge);
    EXPECT_EQ(reply.size(), 1499u);
    EXPECT_EQ(reply.substr(0, 13), "CMD_UNKNOWN=#");
    // Quit ends Emitter with status 0, and both the control thread and the RTCP thread log that
    // they left their loops.
    EXPECT_EQ(run.Quit(), 0);
    EXPECT_NE(run.Error().find("Leave cmd_reply::Run()"), std::string::npos);
    EXPECT_NE(run.Error().find("Leave RTCPThread::Run()"), std::string::npos);
}

TEST(EmitterTest, TestLossDropsFirstTransmissionsOnly) {
    EmitterRun run({"--percentLoss", "10"});
    // Draining after every 1000 datagrams keeps the test's receive buffer from filling while 30000
    // datagrams are sent.
    const int kDatagrams = 30000;
    for (int i = 0; i < kDatagrams; ++i) {
        run.input.Send(std::string(200, '\x47'));
        if (i % 1000 == 999)
            run.rtp.Drain(20);
    }
    run.rtp.Drain();
    auto stats = run.Stats();
    double percent = std::stod(stats["PERCENT_DROPPED"]);
    // 10.5 % in the long run; 30000 packets of this bursty model vary by about 1 %.
    EXPECT_GT(percent, 6.0);
    EXPECT_LT(percent, 16.0);
    // Every received datagram is counted as either sent or dropped, never both.
    EXPECT_EQ(std::stoul(stats["SEND_PACKETS"]) + std::stoul(stats["DROPPED_PACKETS"]),
              std::stoul(stats["RECV_PACKETS"]));
}

TEST(EmitterTest, DisableRetransDropKeepsRetransmissionsWhole) {
    // With 30% loss on first transmissions and --disableRetransDrop, a request for 0 plus 99
    // further sequences brings back all 100 and leaves DROPPED_PACKETS unchanged.
    EmitterRun run({"--percentLoss", "30", "--disableRetransDrop"});
    for (int i = 0; i < 100; ++i)
        run.input.Send(std::string(200, '\x47')); // a burst small enough for the receive buffer
    run.rtp.Drain();
    std::string dropped = run.Stats()["DROPPED_PACKETS"];
    run.rtcp.Send(RangeRequest(0, 99));
    EXPECT_EQ(run.rtp.Drain().size(), 100u);
    auto stats = run.Stats();
    EXPECT_EQ(stats["RESEND_PACKETS"], "100");
    EXPECT_EQ(stats["DROPPED_PACKETS"], dropped);
}

TEST(EmitterTest, RestampedTimeStampsFollowThePcr) {
    EmitterRun run({"--restampRTP"});
    const double bitrate = 10e6;
    uint64_t index = 0;
    // Sixty datagrams of seven transport packets each, written from one running packet index at 10
    // Mbit/s, so a PCR falls every PcrEvery(bitrate) packets.
    for (int d = 0; d < 60; ++d) {
        std::string datagram(kTsPerDatagram * kTsSize, '\0');
        for (int i = 0; i < kTsPerDatagram; ++i)
            WriteTsPacket(reinterpret_cast<unsigned char*>(&datagram[i * kTsSize]), index++,
                          bitrate);
        run.input.Send(datagram);
    }
    std::vector<std::string> sent = run.rtp.Drain();
    // Nothing is sent before the datagram with the second PCR.
    const int second = PcrEvery(bitrate) / kTsPerDatagram;
    // Datagrams held back before the second PCR still use up sequence numbers, so the first one
    // sent is numbered second. Each later step covers seven packets of 1504 bits: 90000 / (10e6 /
    // 1504) is about 13.5 ticks per packet, or about 94.8 per datagram.
    ASSERT_EQ(sent.size(), 60u - second);
    EXPECT_EQ(RtpSequence(sent[0].data()), second);
    EXPECT_EQ(RtpTimeStamp(sent[0].data()), RtpTimeStamp(sent[1].data()));
    double ticksPerPacket = 90000 / (bitrate / 1504);
    for (size_t i = 2; i < sent.size(); ++i) {
        double step = RtpTimeStamp(sent[i].data()) - RtpTimeStamp(sent[i - 1].data());
        EXPECT_NEAR(step, 7 * ticksPerPacket, 1.0) << i;
    }
    EXPECT_NE(run.Error().find("PCR PID 0x 100 (256)"), std::string::npos);
}

TEST(EmitterTest, ReceiverInitiatedModeFollowsTheReceiver) {
    // Receiver-initiated mode gets no destination address. Emitter learns the receiver from the
    // first RTCP packet it gets, here an empty receiver report from SSRC 2, and then sends its
    // reports to that sender's address and port.
    uint16_t port = FreePort();
    uint16_t cmdPort = FreePort();
    ChildProcess emitter({kEmitter, "--receiverInitiated", "--use-single-port", "--dstPort",
                          std::to_string(port), "--srcPort", std::to_string(FreePort()),
                          "--cmdPort", std::to_string(cmdPort)});
    ASSERT_TRUE(emitter.WaitForError("Using receiver initiated mode\n", 5000));
    ASSERT_TRUE(emitter.WaitForError("Enter cmd_reply::Run", 5000));
    Endpoint receiver(2, 0, Loopback(1), port);
    receiver.Send(FromHex("80 C9 00 01 00 00 00 02"));
    EXPECT_TRUE(
        emitter.WaitForError("Setting RTCP to 127.0.0.2:" + std::to_string(receiver.port), 5000));
    std::string report = receiver.Receive();
    EXPECT_EQ(report.size(), 36u) << "reports follow the receiver";
    emitter.Signal(SIGINT);
    EXPECT_EQ(emitter.Wait(5000), 0);
}

TEST(EmitterTest, StatisticsLineEverySecond) {
    // Twenty-five datagrams at 100 ms intervals span more than two seconds, enough for a
    // statistics line. On standard output the line starts with Recv and is ended by four spaces
    // and a carriage return.
    EmitterRun run({"--printStats", "--percentLoss", "5"});
    for (int i = 0; i < 25; ++i) {
        run.input.Send(std::string(1316, '\x47'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(run.Quit(), 0);
    std::string out = run.Process().Output();
    size_t first = out.find("Recv ");
    ASSERT_NE(first, std::string::npos) << out;
    size_t end = out.find("    \r", first);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(first, end - first);
    EXPECT_NE(line.find(" bps "), std::string::npos) << line;
    EXPECT_NE(line.find(" Drop "), std::string::npos) << "loss enabled and packets received";
    EXPECT_EQ(line.back(), '%');
}

TEST(EmitterTest, CommandLine) {
    const std::string usage = "Usage: Emitter --dstIpAddr ipAddr <options>\n"
                              "    --dstPort port (default 10000)\n"
                              "    --srcPort port (default 10000)\n"
                              "    --mcast-group addr (Multicast Group Address)\n"
                              "    --mcast-dev name (Ethernet device name)\n"
                              "    --ssm-source addr (Source Multicast IP Address)\n"
                              "    --cmdPort port\n"
                              "    --percentLoss num (default 0)\n"
                              "    --disableRetransDrop (default false)\n"
                              "    --printStats (default false)\n";
    // Each refused command line exits with status 1 and prints a banner, checked from offset 16,
    // and then the usage text; a host name instead of a dotted address is refused too.
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } refused[] = {
        {"no arguments", {}},
        {"help", {"--dstIpAddr", "10.0.0.2", "--help"}},
        {"host name", {"--dstIpAddr", "localhost"}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {kEmitter};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult result = RunProgram(argv);
        EXPECT_EQ(result.status, 1);
        ASSERT_GT(result.err.size(), 16u);
        EXPECT_EQ(result.err.substr(16, 14), "RIST Tx Proxy ");
        EXPECT_EQ(result.err.substr(result.err.find('\n') + 1), usage);
    }

    // Ports keep their low 16 bits; a stray word is skipped; a value option
    // without its value ends the scan.
    uint16_t srcPort = FreePort();
    ChildProcess emitter({kEmitter, "--dstIpAddr", "127.0.0.2", "stray", "--srcPort",
                          std::to_string(srcPort + 65536), "--dstPort"});
    ASSERT_TRUE(emitter.WaitForError("Enter NetInThread::Run", 5000)) << emitter.Error();
    // The echoed settings show srcPort + 65536 read as srcPort, dstPort left at its default of
    // 10000, and cmdPort 0. Only a single newline reaches standard output.
    EXPECT_NE(emitter.Error().find("dstIpAddr 127.0.0.2 dstPort 10000 srcPort " +
                                   std::to_string(srcPort) + " percentLoss 0 cmdPort 0\n"),
              std::string::npos);
    EXPECT_NE(emitter.Error().find("Using Simple Profile\n"), std::string::npos);
    emitter.Signal(SIGINT);
    EXPECT_EQ(emitter.Wait(5000), 0);
    EXPECT_EQ(emitter.Output(), "\n");
    EXPECT_NE(emitter.Error().find("Leave NetInThread::Run()"), std::string::npos);
}

} // namespace
