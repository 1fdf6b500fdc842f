/*
 * Tests the RTCP packet builders and the RTP and RTCP helpers. The builders produce source
 * descriptions, empty receiver reports and receiver reports that carry statistics gathered from
 * incoming RTP headers. The helpers cover the sequence, extended-highest, expected, received and
 * cumulative-loss counts, writing and reading RTP headers, the retransmission mark, and sorting
 * datagrams into media and RTCP. Expected bytes are written as hex.
 */
#include "RTCP.h"
#include "Rtp.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The bytes are copied raw, so the builders write them back in the order given.
uint32_t SsrcOf(const char* hex) {
    std::string bytes = FromHex(hex);
    uint32_t ssrc;
    memcpy(&ssrc, bytes.data(), 4);
    return ssrc;
}

std::string Build(int (*builder)(char*, int, uint32_t, const char*), uint32_t ssrc,
                  const char* name) {
    char buffer[256];
    // The 0x55 fill shows up wherever a builder leaves a byte unwritten.
    memset(buffer, 0x55, sizeof buffer);
    int length = builder(buffer, 128, ssrc, name);
    return std::string(buffer, length);
}

// The length is 8 header bytes, plus 2 for item type and length, plus the name, plus at least one
// zero byte, padded to four. For 13 characters, 23 bytes take one zero to reach 24, giving 6 words
// and a length field of 5. For 14 characters, 24 bytes need four zeros to reach 28. With a null
// name, the 15-character default gives 25 bytes plus three zeros.
TEST(RtcpFormatTest, SourceDescriptions) {
    struct Case {
        const char* name;
        const char* cname;
        std::string hex;
    } cases[] = {
        {"default canonical name", nullptr,
         "81 CA 00 06 01 02 03 04 01 0F " + ToHex("guest@127.0.0.1") + " 00 00 00"},
        {"13 characters", "abcdefghijklm",
         "81 CA 00 05 01 02 03 04 01 0D " + ToHex("abcdefghijklm") + " 00"},
        {"14 characters", "abcdefghijklmn",
         "81 CA 00 06 01 02 03 04 01 0E " + ToHex("abcdefghijklmn") + " 00 00 00 00"},
        {"empty name", "", "81 CA 00 02 01 02 03 04 01 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHex(Build(&RTCP::build_sdes, SsrcOf("01020304"), c.cname)), c.hex);
    }
}

TEST(RtcpFormatTest, SourceDescriptionNeverExceedsItsSpace) {
    std::string longName(300, 'n');
    // For every space from 0 to 300, the result fits, is a whole number of words, leaves the byte
    // at index space alone and carries a matching length field.
    for (int space = 0; space <= 300; ++space) {
        SCOPED_TRACE(space);
        char buffer[320];
        memset(buffer, 0x55, sizeof buffer);
        int length = RTCP::build_sdes(buffer, space, 0, longName.c_str());
        EXPECT_LE(length, space);
        EXPECT_EQ(length % 4, 0);
        EXPECT_EQ(buffer[space], 0x55);
        if (length > 0) {
            EXPECT_EQ(GetBE16(buffer + 2), length / 4 - 1);
        }
    }
}

TEST(RtcpFormatTest, EmptyReceiverReport) {
    char buffer[8];
    // An empty receiver report is an 8-byte header with the count 0 and a length field of 1.
    ASSERT_EQ(RTCP::build_empty_rr(buffer, SsrcOf("01020304")), 8);
    EXPECT_EQ(ToHex(std::string(buffer, 8)), "80 C9 00 01 01 02 03 04");
}

// An RTP header of sequence seq, time stamp 0 and SSRC 01020304.
std::string Media(uint16_t seq) {
    std::string rtp(12, '\0');
    WriteRtpHeader(&rtp[0], seq, 0, SsrcOf("01020304"));
    return rtp;
}

// The report's bytes without the jitter field, which depends on arrival times.
std::string ReportWithoutJitter(RTCP& rtcp) {
    char buffer[32];
    // A report is 8 header bytes plus one 24-byte block; bytes 20 to 23 hold the jitter and are
    // left out.
    EXPECT_EQ(rtcp.build_rr(buffer, SsrcOf("0A0B0C0D"), SsrcOf("01020304")), 32);
    std::string report(buffer, 32);
    return ToHex(report.substr(0, 20)) + " | " + ToHex(report.substr(24));
}

// From 10, 11 and 14, 5 packets were expected and 3 received, so 2 were lost. The fraction byte is
// 2/5 of 256, which is 102.4, written as 0x66. The cumulative loss reads 00 00 02 and the highest
// number is 0x0E.
TEST(RtcpFormatTest, ReceiverReportAfterLoss) {
    RTCP rtcp;
    for (uint16_t seq : {10, 11, 14})
        rtcp.process_incoming_rtp(Media(seq).data());
    EXPECT_EQ(ReportWithoutJitter(rtcp),
              "81 C9 00 07 0A 0B 0C 0D 01 02 03 04 66 00 00 02 00 00 00 0E"
              " | 00 00 00 00 00 00 00 00");
    // The next interval has no new packets: fraction 0, cumulative stays.
    EXPECT_EQ(ReportWithoutJitter(rtcp),
              "81 C9 00 07 0A 0B 0C 0D 01 02 03 04 00 00 00 02 00 00 00 0E"
              " | 00 00 00 00 00 00 00 00");
}

// The extended highest number counts wraps, so 65534 through 1 gives 65536 + 1. Expected is the
// highest minus the first, plus 1. A late 12 raises only the received count. A following 15 raises
// expected to 6 against 5 received, which leaves a loss of 1.
TEST(RtcpStatisticsTest, SequencesOfMediaPackets) {
    struct Case {
        const char* name;
        std::vector<uint16_t> sequence;
        uint32_t extendedHighest, expected, received, cumulativeLost;
    } cases[] = {
        {"in order", {0, 1, 2, 3}, 3, 4, 4, 0},
        {"gap", {10, 11, 14}, 14, 5, 3, 2},
        {"wrap", {65534, 65535, 0, 1}, 65537, 4, 4, 0},
        {"late packet changes only the count", {10, 11, 14, 12}, 14, 5, 4, 2},
        {"in order after a late one", {10, 11, 14, 12, 15}, 15, 6, 5, 1},
        {"duplicates make the loss negative", {0, 0, 1, 1, 2, 2}, 2, 3, 6, 0x7FFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RTCP rtcp;
        EXPECT_FALSE(rtcp.MediaSeen());
        for (uint16_t seq : c.sequence)
            rtcp.process_incoming_rtp(Media(seq).data());
        EXPECT_TRUE(rtcp.MediaSeen());
        EXPECT_EQ(rtcp.ExtendedHighest(), c.extendedHighest);
        EXPECT_EQ(rtcp.Expected(), c.expected);
        EXPECT_EQ(rtcp.Received(), c.received);
        EXPECT_EQ(rtcp.CumulativeLost(), c.cumulativeLost);
    }
}

// The first two bytes read version 2 and payload type 33. Marking a retransmission turns the
// SSRC's last byte from 04 into 05, and clearing it restores 04.
TEST(RtpFormatTest, HeaderWrittenAndRead) {
    char rtp[12];
    WriteRtpHeader(rtp, 0x1234, 0x89ABCDEF, SsrcOf("01020304"));
    EXPECT_EQ(ToHex(std::string(rtp, 12)), "80 21 12 34 89 AB CD EF 01 02 03 04");
    EXPECT_EQ(RtpSequence(rtp), 0x1234);
    EXPECT_EQ(RtpTimeStamp(rtp), 0x89ABCDEFu);
    EXPECT_FALSE(IsRetransmission(rtp));
    MarkRetransmission(rtp);
    EXPECT_EQ(ToHex(std::string(rtp + 8, 4)), "01 02 03 05");
    EXPECT_TRUE(IsRetransmission(rtp));
    ClearRetransmission(rtp);
    EXPECT_EQ(ToHex(std::string(rtp + 8, 4)), "01 02 03 04");
}

// A media packet needs version 2 and payload type 33, and its payload after the header must divide
// into 188- or 204-byte units. For example, 1328 - 12 = 1316 = 7 * 188. With the X bit set, 4
// bytes plus 4 per extension word are also taken off: 1336 - 16 - 4 = 1316. An extension of 0x2E
// words in 200 bytes leaves 0. The marker bit and the CSRC count have no effect.
TEST(RtpFormatTest, MediaPacketTest) {
    struct Case {
        const char* name;
        const char* header;
        int length;
        bool media;
    } cases[] = {
        {"seven TS packets", "80 21", 1328, true},
        {"one byte short", "80 21", 1327, false},
        {"one TS packet", "80 21", 200, true},
        {"too short", "80 21", 199, false},
        {"204-byte packets", "80 21", 12 + 204, true},
        {"marker ignored", "80 A1", 1328, true},
        {"CSRC count ignored", "82 21", 1328, true},
        {"version 1", "40 21", 1328, false},
        {"payload type 34", "80 22", 1328, false},
        {"extension of one word", "90 21 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 1336, true},
        {"extension not subtracted", "80 21 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 1336,
         false},
        {"extension longer than the datagram", "90 21 00 00 00 00 00 00 00 00 00 00 00 00 FF FF",
         1328, false},
        {"extension leaving nothing", "90 21 00 00 00 00 00 00 00 00 00 00 00 00 00 2E", 200,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string datagram = FromHex(c.header);
        datagram.resize(c.length, '\0');
        EXPECT_EQ(IsMediaPacket(datagram.data(), c.length), c.media);
    }
}

// RTCP needs version 2 and a second byte from C8 to CE. CF, C7, version 1 and a lone byte are all
// refused.
TEST(RtpFormatTest, RtcpOnASharedPort) {
    struct Case {
        const char* hex;
        bool rtcp;
    } cases[] = {
        {"80 C8", true},  {"81 CE", true},  {"81 C9 00 07", true}, {"80 CF", false},
        {"80 C7", false}, {"40 C9", false}, {"80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        std::string datagram = FromHex(c.hex);
        EXPECT_EQ(IsRtcpPacket(datagram.data(), static_cast<int>(datagram.size())), c.rtcp);
    }
}

} // namespace
