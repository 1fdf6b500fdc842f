// The STUN Binding exchange: answer examination from hex fixtures, and the
// exchange against the test responder's misbehaviours.

#include "stun.h"
#include "Hex.h"
#include "StunResponder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each fixture puts these 32 hex digits, 16 bytes, after its 4-byte type and length.
const std::string kTransaction = "00112233445566778899aabbccddeeff";
// MAPPED-ADDRESS 192.0.2.1:4464 / SOURCE-ADDRESS 192.0.2.2:3478
const std::string kMapped = "00010008"
                            "0001"
                            "1170"
                            "c0000201";
const std::string kSource = "00040008"
                            "0001"
                            "0d96"
                            "c0000202";

struct Examined {
    stun_result result;
    std::string err;
};

// Decodes the hex fixture and examines it with stundebug set for this call only. It returns the
// result together with whatever reached standard error. The result starts zeroed, so fields that
// are never set read 0.
Examined Examine(const std::string& hex, int debug = 0) {
    std::string message = FromHex(hex);
    stundebug = debug;
    Examined e = {};
    CaptureStderr();
    stun_examine_answer(reinterpret_cast<const unsigned char*>(message.data()),
                        static_cast<int>(message.size()), &e.result);
    e.err = GetCapturedStderr();
    stundebug = 0;
    return e;
}

// The length field is checked against the datagram. A length past its end is reported, but the
// attributes that fit are still read. A later MAPPED-ADDRESS overrides an earlier one.
TEST(StunExamine, AnswersFromHexFixtures) {
    struct Case {
        const char* name;
        std::string hex;
        bool found;
        const char* message; // expected on standard error, "" for none
    } cases[] = {
        {"binding response", "0101000c" + kTransaction + kMapped, true, ""},
        {"error response still yields the address", "0111000c" + kTransaction + kMapped, true, ""},
        {"mapped address of length 12 ignored",
         "01110010" + kTransaction +
             "0001000c"
             "00011170c0000201"
             "00000000",
         false, ""},
        {"19 bytes", ("01010000" + kTransaction).substr(0, 38), false,
         "Runt STUN packet (only 19, wanting at least 20)\n"},
        {"header only", "01010000" + kTransaction, false, ""},
        {"length beyond the datagram", "01010020" + kTransaction + kMapped, true,
         "Scrambled STUN packet length (got 32, expecting 12)\n"},
        {"length below an attribute header", "01010002" + kTransaction + "0001", false,
         "Runt Attribute (got 2, expecting 4)\n"},
        {"attribute beyond the message", "01010010" + kTransaction + kMapped + "00040010", true,
         "Inconsistent Attribute (length 20 exceeds remaining msg len 4)\n"},
        {"attribute header cut short", "0101000e" + kTransaction + kMapped + "0004", true,
         "Runt Attribute (got 2, expecting 4)\n"},
        {"later mapped address wins",
         "01010018" + kTransaction +
             "00010008"
             "0001"
             "0001"
             "0a000001" +
             kMapped,
         true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Examined e = Examine(c.hex);
        EXPECT_EQ(c.message, e.err);
        if (c.found) {
            // Port and address are compared in network byte order.
            EXPECT_EQ(htons(4464), e.result.port);
            EXPECT_EQ(inet_addr("192.0.2.1"), e.result.address);
        } else {
            // When nothing is found, port and address keep the zeroes Examine started with.
            EXPECT_EQ(0, e.result.port);
            EXPECT_EQ(0u, e.result.address);
        }
    }
}

// With debug on, each attribute found is listed, and the SOURCE-ADDRESS is also reported as
// ignored. A message type outside the known set is named as non-RFC3489.
TEST(StunExamine, DebugShowsEveryAttribute) {
    Examined e = Examine("01010018" + kTransaction + kMapped + kSource, 1);
    EXPECT_EQ("STUN Packet, msg Binding Response (0101), length: 24\n"
              "Found STUN Attribute Mapped Address (0001), length 8\n"
              "Found STUN Attribute Source Address (0004), length 8\n"
              "Ignoring STUN attribute Source Address (0004), length 8\n",
              e.err);
    EXPECT_EQ("STUN Packet, msg Non-RFC3489 Message (0a0b), length: 0\n",
              Examine("0a0b0000" + kTransaction, 1).err);
    EXPECT_STREQ("Non-RFC3489 Attribute", stun_attr_name(0x8020));
    EXPECT_STREQ("Reflected From", stun_attr_name(0x000B));
}

struct Exchange {
    int status;
    std::string ip;
    unsigned short port;
    std::string err;
};

// Sets the global server, port and attempt count, then runs one exchange from source_port while
// capturing standard error. ip starts empty, so an address that is never filled reads as empty.
Exchange AskResponder(const StunResponder& responder, unsigned short source_port, int count = 3) {
    stunserver = "127.0.0.1";
    stunport = responder.Port();
    stuncount = count;
    Exchange x = {};
    char ip[32] = "";
    CaptureStderr();
    x.status = stun_get_info(source_port, ip, sizeof ip, &x.port);
    x.err = GetCapturedStderr();
    x.ip = ip;
    return x;
}

// Each case gets a fresh responder. A single request per case shows that a decoy with a wrong
// transaction ID, or one from another port, is passed over without a retry. The status is 0 even
// when no address is found.
TEST(StunExchange, TakesOnlyTheServersAnswerToThisRequest) {
    struct Case {
        const char* name;
        StunResponder::Mode mode;
        bool found;
        const char* message;
    } cases[] = {
        {"normal", StunResponder::kNormal, true, ""},
        {"error response", StunResponder::kErrorResponse, true, ""},
        {"wrong transaction ID first", StunResponder::kWrongIdFirst, true, ""},
        {"answer from another port first", StunResponder::kForeignFirst, true, ""},
        {"extra attributes", StunResponder::kExtraAttributes, true, ""},
        {"mapped address of length 12", StunResponder::kMappedLength12, false, ""},
        {"runt", StunResponder::kRunt, false, "Runt STUN packet (only 19, wanting at least 20)\n"},
        {"inconsistent", StunResponder::kInconsistent, true,
         "Inconsistent Attribute (length 44 exceeds remaining msg len 4)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StunResponder responder(c.mode);
        uint16_t source = FreePort();
        Exchange x = AskResponder(responder, source);
        EXPECT_EQ(0, x.status);
        EXPECT_EQ(c.message, x.err);
        EXPECT_EQ(1, responder.Requests());
        EXPECT_EQ(c.found ? "127.0.0.1" : "", x.ip);
        EXPECT_EQ(c.found ? source : 0, x.port);
    }
}

// Two attempts give two timeout lines and two requests, then -1.
TEST(StunExchange, RetriesThenFailsWhenNoAnswerComes) {
    StunResponder responder(StunResponder::kSilent);
    Exchange x = AskResponder(responder, FreePort(), 2);
    EXPECT_EQ(-1, x.status);
    EXPECT_EQ("Response read timeout #0 failed error 0, retry\n"
              "Response read timeout #1 failed error 0, retry\n",
              x.err);
    EXPECT_EQ(2, responder.Requests());
    EXPECT_EQ("", x.ip);
}

// A count of 0 or below returns -1 and sends no request.
TEST(StunExchange, NoAttemptsSendNothing) {
    StunResponder responder;
    EXPECT_EQ(-1, AskResponder(responder, FreePort(), 0).status);
    EXPECT_EQ(-1, AskResponder(responder, FreePort(), -1).status);
    EXPECT_EQ(0, responder.Requests());
}

TEST(StunExchange, UnresolvableServerFails) {
    // An empty name fails in the resolver without asking any name server.
    stunserver = "";
    stuncount = 1;
    char ip[32] = "";
    unsigned short port = 0;
    CaptureStderr();
    EXPECT_EQ(-1, stun_get_info(FreePort(), ip, sizeof ip, &port));
    EXPECT_EQ("error in getaddrinfo: \n", GetCapturedStderr());
}

} // namespace
