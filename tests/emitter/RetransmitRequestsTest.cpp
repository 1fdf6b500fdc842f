/*
 * Table tests of HandleRequests, which reads an RTCP datagram and calls Resend on a ResendSink
 * once for each requested sequence. Each case gives one datagram as hex text and the sequences
 * expected, in call order. Foreign or malformed packets must yield nothing, or only the requests
 * that come before the fault.
 */
#include "RetransmitRequests.h"

#include "Hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Collect : public ResendSink {
public:
    // Records each requested sequence in call order, duplicates included.
    void Resend(uint16_t sequence) override { resent.push_back(sequence); }
    std::vector<uint16_t> resent;
};

// Consecutive sequences from first, wrapping past 65535 through the uint16_t cast.
std::vector<uint16_t> Range(int first, int count) {
    std::vector<uint16_t> sequences;
    for (int i = 0; i < count; ++i)
        sequences.push_back(static_cast<uint16_t>(first + i));
    return sequences;
}

TEST(RetransmitRequestsTest, RequestsAndMalformedCompounds) {
    // rr is a receiver report of length 7, 32 bytes in all, and sdes an SDES of length 2, 12
    // bytes, so in the compound case the NACK starts at byte 44.
    const std::string rr = "81 C9 00 07 " + ToHex(std::string(28, '\0'));
    const std::string sdes = "81 CA 00 02 00 00 00 01 01 00 00 00";
    struct Case {
        const char* name;
        std::string hex;
        std::vector<uint16_t> resent;
    } cases[] = {
        {"generic NACK", "81 CD 00 03 00 00 00 01 00 00 00 02 00 64 00 05", {100, 101, 103}},
        {"full bitmask", "81 CD 00 03 00 00 00 01 00 00 00 02 00 64 FF FF", Range(100, 17)},
        {"two NACK entries",
         "81 CD 00 04 00 00 00 01 00 00 00 02 00 01 00 00 00 09 00 01",
         {1, 9, 10}},
        {"range over the wrap", "80 CC 00 03 00 00 00 02 52 49 53 54 FF FF 00 02", {65535, 0, 1}},
        {"range of one", "80 CC 00 03 00 00 00 02 52 49 53 54 00 05 00 00", {5}},
        {"compound RR + SDES + NACK",
         rr + " " + sdes + " 81 CD 00 03 00 00 00 01 00 00 00 02 00 07 00 00",
         {7}},
        {"APP named otherwise", "80 CC 00 03 00 00 00 02 58 49 53 54 00 05 00 00", {}},
        {"APP subtype 1", "81 CC 00 03 00 00 00 02 52 49 53 54 00 05 00 00", {}},
        {"RTPFB format 15", "8F CD 00 03 00 00 00 01 00 00 00 02 00 05 00 00", {}},
        {"entries beyond the datagram", "81 CD 00 09 00 00 00 01 00 00 00 02 00 03 00 00", {3}},
        {"truncated entry", "81 CD 00 03 00 00 00 01 00 00 00 02 00 03 00", {}},
        {"truncated header", "81 CD 00", {}},
        {"length 0 steps one word",
         "81 C9 00 00 81 CD 00 03 00 00 00 01 00 00 00 02 00 04 00 00",
         {4}},
        {"length past the end", "81 C9 00 40 81 CD 00 03 00 00 00 01 00 00 00 02 00 04 00 00", {}},
        {"declared count below 2", "81 CD 00 01 00 00 00 01", {}},
        {"empty", "", {}},
    };
    // Length fields drive the walk through a compound: length 0 moves on one word, and a length
    // past the end stops the walk. A NACK whose declared length exceeds the data still serves the
    // entries present.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = FromHex(c.hex);
        // The datagram is copied into a buffer of its exact size, so nothing follows its last
        // byte.
        std::vector<char> exact(bytes.begin(), bytes.end());
        Collect sink;
        HandleRequests(exact.data(), static_cast<int>(exact.size()), sink);
        EXPECT_EQ(sink.resent, c.resent);
    }
}

} // namespace
