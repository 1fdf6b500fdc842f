/*
 * Tests the log writer through LogCapture, which takes lines that would otherwise reach standard
 * error. It covers level filtering, the 16-character time prefix, cutting long lines, the layout
 * of error lines and the error-text lookup, including how it truncates.
 */
#include "Log.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

// "Mar  3 10:18:42 ": month, blank-padded day, 24-hour time, one blank.
bool HasTimePrefix(const std::string& line) {
    // The pattern is 16 characters long. That is why the tests compare each line from position 16
    // on.
    const std::string shape = "Aaa #9 99:99:99 "; // A upper, a lower, 9 digit, # digit or blank
    if (line.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        unsigned char c = line[i];
        bool fits = shape[i] == 'A'   ? isupper(c)
                    : shape[i] == 'a' ? islower(c)
                    : shape[i] == '9' ? isdigit(c)
                    : shape[i] == '#' ? c == ' ' || isdigit(c)
                                      : c == shape[i];
        if (!fits)
            return false;
    }
    return true;
}

TEST(LogTest, LineIsTimeStampedAndWrittenAsGiven) {
    LogCapture capture;
    // Under the capture, levels -1 and 0 are written and level 1 is dropped.
    LogMsg(-1, "hello %d\n", 42);
    LogMsg(0, "level zero\n");
    LogMsg(1, "level one %s\n", "is filtered");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(HasTimePrefix(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].substr(16), "hello 42\n");
    EXPECT_EQ(lines[1].substr(16), "level zero\n");
}

TEST(LogTest, LongLineIsCutAt511Characters) {
    LogCapture capture;
    std::string text(600, 'x');
    LogMsg(-1, "%s\n", text.c_str());
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The 511 characters include the prefix. The newline is cut off along with the tail, so the
    // last character is still 'x'.
    EXPECT_EQ(lines[0].size(), 511u);
    EXPECT_EQ(lines[0].back(), 'x');
}

TEST(LogTest, ErrorLineNamesCodeCallerTextAndSystemText) {
    LogCapture capture;
    // A socket with family -1 fails and sets errno, which LogErrorMsg then reports.
    ASSERT_EQ(socket(-1, SOCK_DGRAM, 0), -1);
    int error = errno;
    LogErrorMsg("socket failed:");
    errno = EPERM;
    LogErrorFmt("open %s:", "x");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(HasTimePrefix(lines[0]));
    char reason[256];
    // The layout is "Error code N: " followed by the caller text, ": " and the system text. The
    // caller text ends in a colon, so the line shows "::".
    std::string expected = "Error code " + std::to_string(error) +
                           ": socket failed:: " + getErrorMsg(error, reason, sizeof reason) + "\n";
    EXPECT_EQ(lines[0].substr(16), expected);
    EXPECT_EQ(lines[1].substr(16), "Error code 1: open x:: Operation not permitted\n");
}

TEST(LogTest, SinkKeepsEverythingOffStandardError) {
    testing::internal::CaptureStderr();
    {
        LogCapture capture;
        LogMsg(-1, "to the sink\n");
        LogErrorCode(EINVAL, "x:");
        EXPECT_EQ(capture.Lines().size(), 2u);
    }
    // While a capture is installed, neither ordinary nor error lines may reach standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The call returns the buffer it was given. It writes at most size - 1 characters plus a
// terminator, so size 1 yields an empty string. The '#' fill shows that the byte at index size is
// never touched.
TEST(GetErrorMsgTest, KnownUnknownAndCutTexts) {
    struct Case {
        int error;
        int size;
        const char* expected;
    } cases[] = {
        {EINVAL, 256, "Invalid argument"},
        {99999, 256, "Unknown error number 99999"},
        {-5, 256, "Unknown error number -5"},
        {99999, 8, "Unknown"},
        {EINVAL, 4, "Inv"},
        {EINVAL, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.error) + " in " + std::to_string(c.size));
        char buffer[300];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(getErrorMsg(c.error, buffer, c.size), buffer);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], '#') << "written past the buffer";
    }
}

} // namespace
