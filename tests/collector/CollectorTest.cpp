// End-to-end tests of the Collector binary on loopback: the test plays the
// transmitter from 127.0.0.3 and receives the forwarded stream on 127.0.0.2.

#include "ByteOrder.h"
#include "Endpoint.h"
#include "Hex.h"
#include "Process.h"
#include "ProxyRun.h"
#include "Rtp.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kCollector = COLLECTOR_BIN;
const std::string kAskproxy = ASKPROXY_BIN;
// The Collector adopts only an even SSRC as a media stream, and logs that SSRC + 1 as the
// retransmission SSRC (see SessionTimesOutAndTheNextStreamIsAdopted). Clearing bit 0 keeps the
// constant even.
const uint32_t kSsrc = 0x00C0FFEE & ~1u;

using Clock = std::chrono::steady_clock;

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A 1328-byte media packet (or its retransmission) whose payload names seq.
std::string Media(uint16_t seq, uint32_t ssrc = kSsrc, bool retransmission = false) {
    // Seven 188-byte cells of 1316 bytes after the RTP header.
    std::string rtp(kRtpHeaderSize + 7 * 188, '\0');
    WriteRtpHeader(&rtp[0], seq, seq * 3000u, htonl(ssrc));
    if (retransmission)
        MarkRetransmission(&rtp[0]);
    for (int i = 0; i < 7; ++i) {
        // Each cell starts with the transport-stream sync byte 0x47 and carries seq big-endian at
        // offset 4. The payload therefore names the packet even when the Collector strips the RTP
        // header.
        rtp[kRtpHeaderSize + i * 188] = 0x47;
        PutBE16(&rtp[kRtpHeaderSize + i * 188 + 4], seq);
    }
    return rtp;
}

// The test's side of a Collector run, bound before Collector starts.
struct CollectorPeers {
    CollectorPeers(uint16_t srcPort, uint16_t dstPort)
        : out(2, dstPort), tx(3, 0, Loopback(1), srcPort), rtcp(3, 0, Loopback(1), srcPort + 1) {}

    Endpoint out;  // 127.0.0.2: where the stream is forwarded
    Endpoint tx;   // 127.0.0.3: sends RTP to the source port
    Endpoint rtcp; // 127.0.0.3: sends RTCP to source port + 1, receives reports and requests
};

class CollectorRun : public CollectorPeers, public ProxyRun {
public:
    // The base CollectorPeers is initialized before ProxyRun, so the test's sockets are bound
    // before the Collector process starts. The source port comes from FreePortPair because RTP
    // uses srcPort and RTCP uses srcPort + 1.
    explicit CollectorRun(std::vector<std::string> extra = {}, uint16_t srcPort = FreePortPair(),
                          uint16_t dstPort = FreePort(), uint16_t cmdPort = FreePort())
        : CollectorPeers(srcPort, dstPort),
          ProxyRun(
              Join({kCollector, "--dstIpAddr", "127.0.0.2", "--dstPort", std::to_string(dstPort),
                    "--srcPort", std::to_string(srcPort), "--cmdPort", std::to_string(cmdPort)},
                   extra),
              kAskproxy, cmdPort) {
        // This stderr line shows that the RTP loop is running, so datagrams sent from here on are
        // not lost at startup.
        EXPECT_TRUE(Process().WaitForError("Enter RTPThread::Run", 5000)) << Error();
    }

    // Lets the receiver learn where RTCP goes.
    void IntroduceRtcp() {
        // An empty RTCP receiver report (type 0xC9 = 201; length field 1, so eight bytes) with
        // SSRC 2. The Collector takes the reply address from where it came.
        rtcp.Send(FromHex("80 C9 00 01") + std::string("\0\0\0\x02", 4));
        EXPECT_TRUE(Process().WaitForError("Setting RTCP reply address to 127.0.0.3:", 5000));
    }

    void SendMedia(std::vector<int> seqs, uint32_t ssrc = kSsrc) {
        for (int seq : seqs)
            tx.Send(Media(static_cast<uint16_t>(seq), ssrc));
    }

    // Sequence numbers of the forwarded packets until none comes for 1.5 s.
    std::vector<int> Forwarded() {
        std::vector<int> seqs;
        for (const std::string& d : out.Drain(1500))
            seqs.push_back(RtpSequence(d.data()));
        return seqs;
    }
};

TEST(CollectorTest, StreamIsForwardedInOrderAfterTheDelay) {
    for (bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "header stripped" : "whole datagrams");
        CollectorRun run(strip ? std::vector<std::string>{"--stripRtpHeader"}
                               : std::vector<std::string>{});
        Clock::time_point sent = Clock::now();
        run.SendMedia({1, 2, 3, 4, 5});
        std::string first = run.out.Receive(3000);
        // The usage text gives a default retransmission delay of 750 ms; 740 allows some timer
        // slack.
        EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(740));
        std::vector<std::string> rest = run.out.Drain(1500);
        ASSERT_EQ(rest.size(), 4u);
        std::string media = Media(1);
        EXPECT_EQ(first, strip ? media.substr(kRtpHeaderSize) : media);
        // Sequence numbers can be read only when the RTP header was kept.
        if (!strip) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(RtpSequence(rest[i].data()), i + 2);
        }
    }
}

TEST(CollectorTest, OvertakenPacketFallsIntoPlace) {
    CollectorRun run;
    run.IntroduceRtcp();
    // 3 arrives 10 ms after 4, well inside the 50 ms default reorder delay. It is expected to be
    // put in place with no request and counted as out of order, not missing.
    run.SendMedia({1, 2, 4});
    Sleep(10);
    run.SendMedia({3});
    EXPECT_EQ(run.Forwarded(), (std::vector<int>{1, 2, 3, 4}));
    auto stats = run.Stats();
    EXPECT_EQ(stats["OUT_OF_ORDER"], "1");
    EXPECT_EQ(stats["MISSING"], "0");
    // A plain receiver report is 60 bytes long. Anything longer carries a retransmission request
    // appended after those 60 bytes.
    for (const std::string& d : run.rtcp.Drain(100))
        EXPECT_EQ(d.size(), 60u) << "receiver reports only, no request";
}

// The requests the receiver sent to its RTCP peer so far.
std::vector<std::string> Requests(Endpoint& rtcp, int quietMs) {
    std::vector<std::string> requests;
    // Drains until nothing comes for quietMs; only datagrams longer than the 60-byte report carry
    // a request.
    for (const std::string& d : rtcp.Drain(quietMs))
        if (d.size() > 60)
            requests.push_back(d.substr(60));
    return requests;
}

TEST(CollectorTest, LostPacketIsRequestedAndMerged) {
    for (bool range : {false, true}) {
        SCOPED_TRACE(range ? "range request" : "generic NACK");
        CollectorRun run(range ? std::vector<std::string>{"--useRange"}
                               : std::vector<std::string>{});
        run.IntroduceRtcp();
        auto learned = run.Stats();
        EXPECT_EQ(learned["SENDER_IPADDR"], "127.0.0.3");
        EXPECT_EQ(learned["RTCP_PORT"], std::to_string(run.rtcp.port));
        run.SendMedia({1, 2, 4});
        std::string request;
        for (Clock::time_point end = Clock::now() + std::chrono::seconds(2);
             request.empty() && Clock::now() < end;) {
            std::string d = run.rtcp.Receive(100);
            if (d.size() > 60)
                request = d.substr(60);
        }
        // 16 bytes: length field 3 means four 32-bit words. The generic NACK is an RTPFB packet
        // (0xCD = 205) with FMT 1; the range request has type 0xCC. In both, the last word holds
        // the missing number 3 followed by 0.
        ASSERT_EQ(request.size(), 16u);
        EXPECT_EQ(ToHex(request.substr(0, 4)), range ? "80 CC 00 03" : "81 CD 00 03");
        EXPECT_EQ(ToHex(request.substr(12)), "00 03 00 00");
        run.tx.Send(Media(3, kSsrc, true));
        EXPECT_EQ(run.Forwarded(), (std::vector<int>{1, 2, 3, 4}));
        auto stats = run.Stats();
        EXPECT_EQ(stats["MISSING"], "1");
        EXPECT_EQ(stats["RECOVERED"], "1");
        EXPECT_EQ(stats["UNRECOVERED"], "0");
    }
}

TEST(CollectorTest, UnansweredRequestRepeatsUntilTheOutputPassesIt) {
    CollectorRun run({"--verbosePop"});
    run.IntroduceRtcp();
    run.SendMedia({1, 2, 4});
    Sleep(400);
    // With the default 70 ms request period, a gap that stays open for 400 ms should be requested
    // at least three times.
    EXPECT_GE(Requests(run.rtcp, 20).size(), 3u) << "about every 70 ms";
    EXPECT_EQ(run.Forwarded(), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(run.Stats()["UNRECOVERED"], "1");
    // Each piece of the gap line is a log line of its own, with its time prefix.
    size_t gapLine = run.Error().find("  **dropped 1:");
    ASSERT_NE(gapLine, std::string::npos);
    EXPECT_EQ(run.Error().substr(gapLine + 14 + 16, 2), " 3");
}

// Regression: a packet arriving after its place had passed the reorder stage
// reset the receiver and threw away every queued packet.
TEST(CollectorTest, LatePacketIsMergedWithoutAReset) {
    CollectorRun run;
    run.SendMedia({1, 2, 4, 5});
    // 150 ms is past the 50 ms reorder delay but well within the 750 ms output delay. So 3 must be
    // merged into packets already waiting for output.
    Sleep(150);
    run.SendMedia({3, 6});
    EXPECT_EQ(run.Forwarded(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(run.Error().find("Resetting"), std::string::npos);
}

TEST(CollectorTest, JumpResetsAndRequestsItsOldestNumbers) {
    CollectorRun run;
    run.SendMedia({100});
    Sleep(100);
    run.SendMedia({3000});
    // 3000 - 100 - 1 = 2899 numbers lie between the two packets.
    EXPECT_TRUE(run.Process().WaitForError("Resetting: missing 2899\n", 3000));
}

TEST(CollectorTest, SessionTimesOutAndTheNextStreamIsAdopted) {
    CollectorRun run;
    run.SendMedia({1, 2, 3});
    ASSERT_TRUE(run.Process().WaitForError("Media SSRC = 00c0ffee", 2000)) << run.Error();
    EXPECT_TRUE(run.Process().WaitForError("Media session timed out\n", 6000));
    // A different even SSRC, sent only after the timeout, becomes the new media stream. Its
    // retransmission SSRC is one higher.
    run.SendMedia({500, 501}, 0x0BADCAFE & ~1u);
    EXPECT_TRUE(run.Process().WaitForError("Media SSRC = 0badcafe, Retrans SSRC = 0badcaff", 2000));
}

TEST(CollectorTest, OddSsrcIsNeverAdopted) {
    CollectorRun run;
    // kSsrc | 1 makes the SSRC odd: the packets are counted in TOTAL_PACKETS but never forwarded.
    run.SendMedia({1, 2, 3}, kSsrc | 1);
    EXPECT_TRUE(run.out.Drain(1500).empty());
    EXPECT_EQ(run.Error().find("Media SSRC"), std::string::npos);
    EXPECT_EQ(run.Stats()["TOTAL_PACKETS"], "3");
}

TEST(CollectorTest, UnrequestedAndRepeatedRetransmissions) {
    CollectorRun run;
    run.SendMedia({1, 2, 3});
    Sleep(100);                         // past the reorder stage: 1, 2, 3 wait for output
    run.tx.Send(Media(4, kSsrc, true)); // never requested
    run.tx.Send(Media(2, kSsrc, true)); // waiting already
    EXPECT_EQ(run.Forwarded(), (std::vector<int>{1, 2, 3, 4}));
    auto stats = run.Stats();
    EXPECT_EQ(stats["RECOVERED"], "1");
    // The unrequested 4 is expected to fill its place and count as recovered. The copy of 2,
    // already waiting, counts as a duplicate.
    EXPECT_EQ(stats["DUPLICATES"], "1");
}

TEST(CollectorTest, ControlCommands) {
    CollectorRun run;
    auto before = run.Stats();
    // Until RTCP has been heard, the sender address and RTCP port read as zero.
    EXPECT_EQ(before["SENDER_IPADDR"], "0.0.0.0");
    EXPECT_EQ(before["RTCP_PORT"], "0");
    run.SendMedia({1, 2});
    run.out.Drain(1500);
    EXPECT_EQ(run.Stats()["TOTAL_PACKETS"], "2");
    const std::string zeros =
        "SENDER_IPADDR=0.0.0.0\nRTCP_PORT=0\nTOTAL_PACKETS=0\nOUT_OF_ORDER=0\n"
        "DUPLICATES=0\nBURST_LOSS=0\nMISSING=0\nRECOVERED=0\nUNRECOVERED=0\n";
    // The reply already shows the zeroed counters, though TOTAL_PACKETS read 2 just before. Only
    // the leading lines are compared.
    EXPECT_EQ(run.Ask("resetstats").substr(0, zeros.size()), zeros);
    std::string xml = run.Ask("xmlresetstats");
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROXY_CONTROL>\n"
                             "  <RX_STATS>\n    <SENDER_IPADDR>0.0.0.0</SENDER_IPADDR>\n";
    const std::string tail = "  </RX_STATS>\n</PROXY_CONTROL>\n";
    ASSERT_GT(xml.size(), head.size() + tail.size());
    EXPECT_EQ(xml.substr(0, head.size()), head);
    EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);
    EXPECT_NE(xml.find("    <TOTAL_PACKETS>0</TOTAL_PACKETS>\n"), std::string::npos);
    // Commands are matched case-sensitively. The reply echoes the text after '#', a trailing
    // newline included, which is why "getstats\n" is not recognized either.
    EXPECT_EQ(run.Ask("GETSTATS"), "CMD_UNKNOWN=#GETSTATS\n");
    EXPECT_EQ(run.Ask("getstats\n"), "CMD_UNKNOWN=#getstats\n\n");

    // After reset the Collector forgets the old stream: a new SSRC is adopted and forwarded from
    // its first packet.
    EXPECT_EQ(run.Ask("reset"), "QUIT=true\n");
    run.SendMedia({7000, 7001}, 0x0BADCAFE & ~1u);
    EXPECT_TRUE(run.Process().WaitForError("Media SSRC = 0badcafe", 3000)) << "adopted afresh";
    EXPECT_EQ(run.Forwarded(), (std::vector<int>{7000, 7001}));
    EXPECT_EQ(run.Quit(), 0);
    EXPECT_NE(run.Error().find("Leave RTCPThread::Run()"), std::string::npos);
}

TEST(CollectorTest, ReceiverInitiatedModeSendsKeepAlives) {
    uint16_t srcPort = FreePortPair();
    Endpoint sender(3, srcPort);
    ChildProcess collector({kCollector, "--dstIpAddr", "127.0.0.2", "--srcPort",
                            std::to_string(srcPort), "--senderIpAddr", "127.0.0.3"});
    ASSERT_TRUE(collector.WaitForError("Receiver Initiated, sender IP Address 127.0.0.3\n", 5000));
    int keepAlives = 0;
    for (Clock::time_point end = Clock::now() + std::chrono::seconds(1); Clock::now() < end;) {
        std::string d = sender.Receive(100);
        // A keep-alive counts only if it is 36 bytes long and starts with the receiver-report
        // header 80 C9.
        keepAlives += d.size() == 36 && ToHex(d.substr(0, 2)) == "80 C9";
    }
    EXPECT_GE(keepAlives, 5);
    collector.Signal(SIGINT);
    EXPECT_EQ(collector.Wait(5000), 0);
    EXPECT_EQ(collector.Output(), "\n");
}

TEST(CollectorTest, CommandLine) {
    const std::string usage = "Usage: Collector --dstIpAddr ipAddr <options>\n"
                              "    --dstPort port (default 10000)\n"
                              "    --srcPort port (default 10000)\n"
                              "    --mcastGroup addr (default none)\n"
                              "    --cmdPort port\n"
                              "    --delayReorder num (default 50)\n"
                              "    --periodRetrans num (default 70)\n"
                              "    --delayRetrans num (default 750)\n"
                              "    --useRange (default false)\n"
                              "    --printStats (default false)\n"
                              "    --verbosePop (default false)\n"
                              "    --stripRtpHeader (default false)\n"
                              "    --senderIpAddr ipAddr\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool usage;
    } refused[] = {
        {"no arguments", {}, true},
        {"help", {"--dstIpAddr", "10.0.0.2", "--help"}, true},
        {"host name", {"--dstIpAddr", "localhost"}, true},
        {"retransmission delay beyond the clock",
         {"--dstIpAddr", "127.0.0.2", "--delayRetrans", "31267"},
         false},
        {"reorder delay beyond the clock",
         {"--dstIpAddr", "127.0.0.2", "--delayReorder", "32767"},
         false},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {kCollector};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult result = RunProgram(argv);
        EXPECT_EQ(result.status, 1);
        // The first 16 characters of stderr are a time prefix, then the banner; the text after the
        // banner's line is the usage or the range message.
        ASSERT_GT(result.err.size(), 16u);
        EXPECT_EQ(result.err.substr(16, 14), "RIST Rx Proxy ");
        std::string rest = result.err.substr(result.err.find('\n') + 1);
        if (c.usage)
            EXPECT_EQ(rest, usage);
        else
            EXPECT_NE(rest.find("must be at most"), std::string::npos) << rest;
    }

    uint16_t srcPort = FreePortPair();
    uint16_t unused = FreePort();
    // The Collector is expected to start anyway. It ignores the stray word, the invalid sender
    // address, the unused --rtcpPort and the trailing --dstPort that has no value. srcPort + 65536
    // is reported back as srcPort, and 31266 is one below the refused retransmission delay.
    ChildProcess collector({kCollector, "--dstIpAddr", "127.0.0.2", "stray", "--srcPort",
                            std::to_string(srcPort + 65536), "--senderIpAddr", "nonsense",
                            "--use-single-port", "--rtcpPort", std::to_string(unused),
                            "--delayRetrans", "31266", "--dstPort"});
    ASSERT_TRUE(collector.WaitForError("Enter RTPThread::Run", 5000)) << collector.Error();
    EXPECT_NE(collector.Error().find("dstIpAddr 127.0.0.2 dstPort 10000 srcPort " +
                                     std::to_string(srcPort) +
                                     " delayReorder 50 periodRetrans 70 delayRetrans 31266\n"),
              std::string::npos);
    EXPECT_NE(collector.Error().find("Using RFC5761\n"), std::string::npos);
    EXPECT_EQ(collector.Error().find("Receiver Initiated"), std::string::npos);
    // In single-port mode, RTP and RTCP share srcPort ("Using RFC5761"), so the port given with
    // --rtcpPort stays unbound.
    EXPECT_TRUE(IsFreePort(unused)) << "single-port mode opens no RTCP port";
    EXPECT_FALSE(IsFreePort(srcPort));
    collector.Signal(SIGTERM);
    EXPECT_EQ(collector.Wait(5000), 0);

    // Regression: source port 65535 made the RTCP port 0, taken for "no RTCP
    // reader", and the receiver crashed on the missing reader's socket.
    ChildProcess highPort({kCollector, "--dstIpAddr", "127.0.0.2", "--srcPort", "65535"});
    ASSERT_TRUE(highPort.WaitForError("Enter RTPThread::Run", 5000)) << highPort.Error();
    highPort.Signal(SIGTERM);
    EXPECT_EQ(highPort.Wait(5000), 0);
}

} // namespace
