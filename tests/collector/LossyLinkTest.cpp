// Emitter and Collector carry a stream across a lossy link between two
// network namespaces (scripts/lossy-link.sh), in every port mode.

#include "Process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The "RESULT key=value ..." line of the script's output.
std::map<std::string, std::string> Result(const std::string& output) {
    std::map<std::string, std::string> values;
    size_t line = output.rfind("RESULT ");
    if (line == std::string::npos)
        return values;
    std::istringstream words(output.substr(line + 7));
    for (std::string word; words >> word;) {
        size_t equals = word.find('=');
        if (equals != std::string::npos)
            values[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return values;
}

TEST(LossyLinkTest, EveryPacketArrivesOnceInOrder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    struct Case {
        const char* name;
        std::string emitter, collector;
        bool stripped;
    } cases[] = {
        {"generic NACKs", "", "", false},
        {"range requests", "", "--useRange", false},
        {"single port", "--use-single-port", "--use-single-port", false},
        {"separate RTCP port", "--rtcpPort 5000", "--senderIpAddr 10.77.0.1", false},
        {"header stripped", "", "--stripRtpHeader", true},
        {"receiver initiated", "--receiverInitiated --use-single-port",
         "--senderIpAddr 10.77.0.1 --use-single-port", false},
    };
    const std::string prefix = "rl" + std::to_string(getpid() % 100000);
    // Retransmissions bypass the test loss: otherwise a long burst can drop
    // every retry of a packet within its 700 ms, and the test would be luck.
    const std::string emitterBase = "--disableRetransDrop ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult run =
            RunProgram({"/bin/bash", LOSSY_LINK_SCRIPT, "--build", BUILD_DIR, "--prefix", prefix,
                        "--seconds", "4", "--bitrate", "4000000", "--loss", "10", "--emitter",
                        emitterBase + c.emitter, "--collector", c.collector},
                       120000);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        auto result = Result(run.out);
        EXPECT_EQ(result["unrecovered"], "0");
        EXPECT_EQ(result["duplicated"], "0");
        EXPECT_EQ(result["reordered"], "0");
        EXPECT_EQ(result["corrupt"], "0") << "payload byte for byte as sent";
        EXPECT_EQ(result["rtp"], c.stripped ? "0" : result["received"]);
        EXPECT_GT(std::stoi(result["missing"]), 0) << "the test loss was at work";
        EXPECT_EQ(result["recovered"], result["missing"]);
        EXPECT_EQ(result["collector_unrecovered"], "0");
    }
}

} // namespace
