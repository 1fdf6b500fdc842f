// Relay body scrambling: check value, digest, and round trips.

#include "scramble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs my_encrypt_codec over in at the given keystream position, scrambling or unscrambling into
// an output of the same size.
std::string Codec(int position, const std::string& in, bool scramble) {
    std::string out(in.size(), '\0');
    my_encrypt_codec(position, in.data(), &out[0], static_cast<int>(in.size()), scramble);
    return out;
}

TEST(Scramble, ChecksumAndCheckValueOfAbc) {
    EXPECT_EQ(0x62C4u, Checksum16("abc", 3));
    EXPECT_EQ(0u, Checksum16("", 0));
    EXPECT_EQ(0x0001u, Checksum16("\xFF\xFF\x02", 3)); // 0xFFFF + 0x02, modulo 0x10000
    char body[kScrambledBodySize];
    char header[64];
    // The result is 11 for a 3-character text: an 8-character prefix plus one character per plain
    // character. The four characters at offset 4 of the prefix hold the check value.
    ASSERT_EQ(11, create_encrypted_message("abc", body, sizeof body, header, sizeof header));
    EXPECT_EQ("9d3c", std::string(body + 4, 4));
}

// Compares md5 with two fixed digests, writing the 16 digest bytes as 32 lowercase hex characters.
TEST(Scramble, Md5OfKnownTexts) {
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                 {"abc", "900150983cd24fb0d6963f7d28e17f72"}};
    for (const Case& c : cases) {
        char digest[16];
        md5(c.text, static_cast<int>(strlen(c.text)), digest);
        char hex[33];
        for (int i = 0; i < 16; ++i)
            snprintf(hex + 2 * i, 3, "%02x", static_cast<unsigned char>(digest[i]));
        EXPECT_STREQ(c.hex, hex);
    }
}

TEST(Scramble, RoundTripsPrintableTextAtAnyPosition) {
    std::string printable;
    for (int c = 32; c <= 126; ++c)
        printable += static_cast<char>(c);
    const std::string texts[] = {"",
                                 "a",
                                 "Name=alpha&IPAddress=203.0.113.9&Port=54320",
                                 printable + printable,
                                 "~~~~~~~~~~~~~~~~~~~~",
                                 "                "};
    // Every text, including the empty one and all printable ASCII twice, must scramble to
    // printable characters only. It must also unscramble back at each position, up to the largest
    // 16-bit one.
    for (const std::string& text : texts) {
        for (int position : {0, 1, 9, 10, 255, 0xFFFF}) {
            SCOPED_TRACE(text + " @" + std::to_string(position));
            std::string scrambled = Codec(position, text, true);
            for (char c : scrambled)
                EXPECT_TRUE(c >= 32 && c <= 126);
            EXPECT_EQ(text, Codec(position, scrambled, false));
        }
    }
    // Scrambling must actually change the text.
    EXPECT_NE("Name=alpha&IPAddress=203.0.113.9&Port=54320",
              Codec(7, "Name=alpha&IPAddress=203.0.113.9&Port=54320", true));
}

TEST(Scramble, TabsAndNewlinesPassUnchangedAndUseNoKeystream) {
    const std::string text = "ab\tcd\nef\r\n";
    // Tab, LF and CR keep their places in the scrambled text.
    std::string scrambled = Codec(3, text, true);
    EXPECT_EQ('\t', scrambled[2]);
    EXPECT_EQ('\n', scrambled[5]);
    EXPECT_EQ("\r\n", scrambled.substr(8));
    EXPECT_EQ(text, Codec(3, scrambled, false));
    // A control character takes no keystream value: the text around it
    // scrambles as it does with any other control character there.
    EXPECT_EQ(Codec(3,
                    "ab\x01"
                    "cd\x02"
                    "ef\x03\x04",
                    true)
                  .substr(3, 2),
              scrambled.substr(3, 2));
}

struct Message {
    char body[kScrambledBodySize];
    char header[64];
    // The digest is the 32 hex characters that follow the 11-character field name in the header
    // line. The header line's CRLF therefore starts at offset 43.
    std::string digest() const { return std::string(header + 11, 32); }
};

TEST(Scramble, MessageRoundTripAndTampering) {
    const char* plain = "Name=beta&IPAddress=198.51.100.20&Port=40000";
    Message m;
    int length = create_encrypted_message(plain, m.body, sizeof m.body, m.header, sizeof m.header);
    // The body is the 8-character prefix plus one scrambled character per plain character.
    ASSERT_EQ(8 + static_cast<int>(strlen(plain)), length);
    EXPECT_EQ(0, strncmp(m.header, "X-Korvath: ", 11));
    EXPECT_STREQ("\r\n", m.header + 43);

    char out[kScrambledBodySize];
    int out_length = -1;
    ASSERT_NE(0, decrypt_response(m.digest().c_str(), m.body, out, sizeof out, &out_length));
    EXPECT_STREQ(plain, out);
    EXPECT_EQ(static_cast<int>(strlen(plain)), out_length);

    Message prefix_changed = m;
    // Changing a prefix character makes decrypt_response return 0 under the original digest. A
    // changed scrambled character at offset 12 does the same.
    prefix_changed.body[1] = prefix_changed.body[1] == '0' ? '1' : '0';
    EXPECT_EQ(
        0, decrypt_response(m.digest().c_str(), prefix_changed.body, out, sizeof out, &out_length));

    Message body_changed = m;
    body_changed.body[12] = body_changed.body[12] == 'x' ? 'y' : 'x';
    EXPECT_EQ(
        0, decrypt_response(m.digest().c_str(), body_changed.body, out, sizeof out, &out_length));

    // An empty digest, an output buffer of only 10 bytes, and a 2-character body each give 0.
    EXPECT_EQ(0, decrypt_response("", m.body, out, sizeof out, &out_length));
    EXPECT_EQ(0, decrypt_response(m.digest().c_str(), m.body, out, 10, &out_length));
    EXPECT_EQ(0, decrypt_response(m.digest().c_str(), "12", out, sizeof out, &out_length));
}

TEST(Scramble, TextTooLongForTheBodyIsRefused) {
    Message m;
    const std::string longest(kMaxPlainText, 'x');
    // kMaxPlainText characters fill the body to kScrambledBodySize - 1. One character more is
    // refused with -1 and a message on standard error.
    EXPECT_EQ(kScrambledBodySize - 1,
              create_encrypted_message(longest.c_str(), m.body, sizeof m.body, m.header,
                                       sizeof m.header));
    const std::string too_long(kMaxPlainText + 1, 'x');
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, create_encrypted_message(too_long.c_str(), m.body, sizeof m.body, m.header,
                                           sizeof m.header));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("Relay message too long"));
}

} // namespace
