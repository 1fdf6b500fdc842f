#include "MPEG2Timestamp.h"

#include "LogCapture.h"
#include "Rtp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A transport packet of pid; with pcr27 of 0 or more it carries that PCR.
std::string TsPacket(int pid, int64_t pcr27 = -1) {
    std::string packet(188, '\xFF');
    packet[0] = 0x47;
    packet[1] = static_cast<char>((pid >> 8) & 0x1F);
    packet[2] = static_cast<char>(pid);
    packet[3] = 0x10;
    if (pcr27 < 0)
        return packet;
    uint64_t base = pcr27 / 300, extension = pcr27 % 300;
    packet[3] = 0x30;
    packet[4] = 7;
    packet[5] = 0x10;
    packet[6] = static_cast<char>(base >> 25);
    packet[7] = static_cast<char>(base >> 17);
    packet[8] = static_cast<char>(base >> 9);
    packet[9] = static_cast<char>(base >> 1);
    packet[10] = static_cast<char>((base & 1) << 7 | 0x7E | extension >> 8);
    packet[11] = static_cast<char>(extension);
    return packet;
}

// A constant-bitrate stream with a PCR on pid every pcrEvery packets.
struct TsStream {
    int pid;
    double bitrate;
    int pcrEvery;
    int64_t firstPcr27 = 0;
    int64_t index = 0;

    std::string Datagram(int packets = 7) {
        std::string datagram(kRtpHeaderSize, '\0');
        WriteRtpHeader(&datagram[0], 0, 0, 0);
        for (int i = 0; i < packets; ++i, ++index) {
            bool pcr = index % pcrEvery == 0;
            datagram +=
                TsPacket(pid, pcr ? firstPcr27 + int64_t(index * 1504 * 27e6 / bitrate) : -1);
        }
        return datagram;
    }
};

struct Stamp {
    int given;
    uint32_t timeStamp;
};

Stamp Restamp(MPEG2Timestamp& restamper, std::string datagram) {
    std::vector<char> exact(datagram.begin(), datagram.end());
    int given = restamper.ReplaceRTPTimeStamp(exact.data(), static_cast<int>(exact.size()));
    return {given, given ? RtpTimeStamp(exact.data()) : 0};
}

// 10 Mbit/s with a PCR every 40 ms: 266 packets of 1504 bits.
TEST(MPEG2TimestampTest, StampsFromTheSecondPcrOn) {
    LogCapture capture;
    MPEG2Timestamp restamper;
    TsStream stream{0x100, 10e6, 266};
    std::vector<Stamp> stamps;
    for (int i = 0; i < 200; ++i)
        stamps.push_back(Restamp(restamper, stream.Datagram()));

    // The second PCR is packet 266, in datagram 38.
    for (int i = 0; i < 38; ++i)
        ASSERT_EQ(stamps[i].given, 0) << i;
    for (int i = 38; i < 200; ++i)
        ASSERT_EQ(stamps[i].given, 1) << i;
    EXPECT_EQ(stamps[38].timeStamp, stamps[39].timeStamp);

    double ticksPerPacket = 90000 / (10e6 / 1504);
    // Datagrams 40 and 41 hold no PCR: seven packet durations apart.
    EXPECT_NEAR(double(stamps[41].timeStamp - stamps[40].timeStamp), 7 * ticksPerPacket, 1.0);
    // Every stamp is the time of the datagram's first packet, to within a tick.
    for (int i = 40; i < 200; ++i) {
        double expected = (i * 7) * 1504 / 10e6 * 90000;
        EXPECT_NEAR(stamps[i].timeStamp, expected, 2.0) << i;
    }

    auto lines = capture.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(16), "PCR PID 0x 100 (256)\n");
    EXPECT_EQ(lines[1].substr(16, 3), "BR ");
    EXPECT_NEAR(std::stod(lines[1].substr(19)), 10e6, 10e6 * 0.001);
    EXPECT_NEAR(std::stod(lines[2].substr(16 + 27)), ticksPerPacket, 0.01);
    EXPECT_EQ(lines.size(), 4u) << "each line once";
}

TEST(MPEG2TimestampTest, PidWithHighLowByteAndAWrappingPcr) {
    MPEG2Timestamp restamper;
    // The PCR base passes 2^32 shortly after the rate is known.
    TsStream stream{0x1FF, 10e6, 266, (int64_t(1) << 32) * 300 - 20000 * 300};
    std::vector<Stamp> stamps;
    for (int i = 0; i < 400; ++i)
        stamps.push_back(Restamp(restamper, stream.Datagram()));
    ASSERT_EQ(stamps[38].given, 1);
    EXPECT_GT(stamps[38].timeStamp, 0xF0000000u);
    EXPECT_LT(stamps[399].timeStamp, 0x10000000u) << "wrapped with the PCR";
    for (int i = 39; i < 400; ++i) {
        uint32_t step = stamps[i].timeStamp - stamps[i - 1].timeStamp;
        EXPECT_LE(step, 7 * 14u) << i;
    }
}

TEST(MPEG2TimestampTest, StreamsThatAreNeverStamped) {
    struct Case {
        const char* name;
        TsStream stream;
    } cases[] = {
        {"no PCR at all", {0x100, 10e6, 1 << 30, 0, 1}},
        {"PCR only on PID 0", {0, 10e6, 266}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        MPEG2Timestamp restamper;
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(Restamp(restamper, c.stream.Datagram()).given, 0);
    }
}

// Regression: two equal first PCRs divided by a zero difference.
TEST(MPEG2TimestampTest, EqualPcrsWaitForTheNextOne) {
    LogCapture capture;
    MPEG2Timestamp restamper;
    std::string first(kRtpHeaderSize, '\0');
    first += TsPacket(0x100, 27000000) + TsPacket(0x100, 27000000) + TsPacket(0x100);
    EXPECT_EQ(Restamp(restamper, first).given, 0);
    std::string second(kRtpHeaderSize, '\0');
    second += TsPacket(0x100) + TsPacket(0x100, 27000000 + int64_t(3 * 1504 * 27e6 / 10e6));
    EXPECT_EQ(Restamp(restamper, second).given, 1);
    // Counted from the second of the equal PCRs: three packets.
    EXPECT_TRUE(capture.Contains("dTime        12182  pcks   3 "));
}

TEST(MPEG2TimestampTest, ShortPiecesAreReadOnlyAsFarAsTheyGo) {
    MPEG2Timestamp restamper;
    TsStream stream{0x100, 10e6, 3};
    for (int cut : {0, 1, 3, 5, 11, 12, 100}) {
        SCOPED_TRACE(cut);
        std::string datagram = stream.Datagram(3);
        datagram += TsPacket(0x100, 999).substr(0, cut);
        Restamp(restamper, datagram); // the exact-size copy lets ASan catch overreads
    }
    // Regression: a runt shorter than its RTP header had its time stamp written past the end.
    for (int length : {0, 5, 11}) {
        std::string runt = stream.Datagram(1).substr(0, length);
        EXPECT_EQ(Restamp(restamper, runt).given, 0);
    }
    EXPECT_EQ(Restamp(restamper, stream.Datagram(0)).given, 1);
}

} // namespace
