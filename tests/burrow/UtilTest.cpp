// Header arithmetic and the socket helpers that need no privileges.

#include "util.h"
#include "Hex.h"
#include "Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(UtilChecksum, InternetChecksumInNetworkOrder) {
    struct Case {
        std::string hex;
        uint16_t checksum; // as read in network order
    } cases[] = {
        {"0001f203f4f5f6f7", 0x220d}, // RFC 1071, section 3
        {"0001f203f4f5f6", 0x2304},   // odd length: a zero byte is added
        {"", 0xffff},
        {"ffff", 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const std::string bytes = FromHex(c.hex);
        EXPECT_EQ(c.checksum, ntohs(util_checksum(bytes.data(), static_cast<int>(bytes.size()))));
    }
}

TEST(UtilHeaders, BuildsIpv4AndUdpHeadersInFrontOfThePayload) {
    unsigned char packet[32] = {};
    memcpy(packet + 28, "abcd", 4);
    uint16_t checksum = util_set_headers(packet, 32, 1, inet_addr("10.0.0.253"),
                                         inet_addr("10.0.0.2"), htons(5000), htons(5002), false);
    EXPECT_EQ("45 00 00 20 00 01 40 00 40 11 25 CE 0A 00 00 FD 0A 00 00 02 13 88 13 8A 00 0C 00 "
              "00 61 62 63 64",
              ToHex(std::string(reinterpret_cast<char*>(packet), sizeof packet)));
    EXPECT_EQ(0x25ce, ntohs(checksum));
    EXPECT_EQ(0, util_checksum(packet, 20)); // a valid header sums to zero

    util_set_headers(packet, 32, 1, inet_addr("10.0.0.253"), inet_addr("10.0.0.2"), htons(5000),
                     htons(5002), true);
    EXPECT_EQ("FE FE", ToHex(std::string(reinterpret_cast<char*>(packet) + 26, 2)));
    EXPECT_EQ(0, util_checksum(packet, 20)); // the pseudo-header was replaced by the header

    util_set_addrs(packet, inet_addr("192.0.2.1"), inet_addr("192.0.2.2"));
    EXPECT_EQ(0, util_checksum(packet, 20));
    EXPECT_EQ("C0 00 02 01 C0 00 02 02",
              ToHex(std::string(reinterpret_cast<char*>(packet) + 12, 8)));
}

TEST(UtilText, SlotsKeepTheirAddresses) {
    const char* first = util_inet_ntoa(inet_addr("10.0.0.1"), 0);
    const char* second = util_inet_ntoa(inet_addr("192.0.2.200"), 1);
    char line[64];
    snprintf(line, sizeof line, "%s %s", first, second);
    EXPECT_STREQ("10.0.0.1 192.0.2.200", line);
    EXPECT_STREQ("255.255.255.255", util_inet_ntoa(0xFFFFFFFF, 31));
}

TEST(UtilSocket, UnboundSocketAndBindConflict) {
    testing::internal::CaptureStderr();
    int unbound = util_create_socket(0);
    ASSERT_GE(unbound, 0);
    EXPECT_EQ(0, BoundPort(unbound));
    EXPECT_GT(util_get_rx_bufsize(unbound), 0);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    close(unbound);

    // A port held by a socket without address reuse cannot be shared.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local));
    const uint16_t port = BoundPort(holder);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, util_create_socket(port));
    EXPECT_EQ("cannot bind port " + std::to_string(port) + "\n",
              testing::internal::GetCapturedStderr());
    close(holder);
    EXPECT_EQ(-1, util_get_rx_bufsize(-1));
}

// Sends datagrams of the given sizes (bytes: their index) from one loopback
// socket to another in one batch, then reads them back in one batch. A
// description of what went wrong, or "" when the received datagrams are the
// ones that fit in a datagram, in order.
std::string SendAndReceiveBatch(const std::vector<size_t>& sizes) {
    int receiver = util_create_socket(0);
    int sender = util_create_socket(0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(receiver, reinterpret_cast<sockaddr*>(&to), sizeof to);
    to.sin_port = htons(BoundPort(receiver));

    const int count = static_cast<int>(sizes.size());
    std::vector<std::vector<unsigned char>> datagrams;
    std::vector<mmsghdr> messages(count);
    std::vector<iovec> pieces(count);
    for (int i = 0; i < count; ++i) {
        datagrams.emplace_back(sizes[i], static_cast<unsigned char>(i));
        util_set_message(&messages[i], &pieces[i], datagrams[i].data(), sizes[i], &to);
    }
    util_send_datagrams(sender, messages.data(), count);

    std::vector<unsigned char> area(8 * 2048);
    mmsghdr received[8];
    iovec room[8];
    sockaddr_in senders[8];
    for (int i = 0; i < 8; ++i)
        util_set_message(&received[i], &room[i], &area[i * 2048], 2048, &senders[i]);
    std::string wrong;
    const int n = util_receive_datagrams(receiver, received, 8);
    int next = 0;
    for (int i = 0; i < n; ++i, ++next) {
        while (next < count && sizes[next] > 65507)
            ++next; // too long for UDP: refused, the rest still sent
        if (next == count || received[i].msg_len != sizes[next] ||
            (sizes[next] > 0 && area[i * 2048] != next))
            wrong += "datagram " + std::to_string(i) + " unexpected; ";
    }
    while (next < count && sizes[next] > 65507)
        ++next;
    if (next != count)
        wrong += "received " + std::to_string(n) + ", too few; ";
    if (util_receive_datagrams(receiver, received, 8) != -1 || errno != EAGAIN)
        wrong += "a second read did not find the socket empty; ";
    close(sender);
    close(receiver);
    return wrong;
}

const std::vector<size_t> kBatchSizes = {100, 0, 70000, 1500, 28};

TEST(UtilBatch, SendsAndReceivesInOrderAndDropsARefusedDatagram) {
    EXPECT_EQ("", SendAndReceiveBatch(kBatchSizes));
}

// Kernels before 3.0 answer recvmmsg and sendmmsg with ENOSYS; a seccomp
// filter in a child process makes this kernel do the same.
TEST(UtilBatch, WorksOneByOneWithoutBatchCalls) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_recvmmsg, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendmmsg, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        };
        sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                              filter};
        mmsghdr probe = {};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0 ||
            recvmmsg(-1, &probe, 1, 0, nullptr) != -1 || errno != ENOSYS)
            _exit(77); // no working seccomp here (an emulator, say)
        const std::string wrong = SendAndReceiveBatch(kBatchSizes);
        fputs(wrong.c_str(), stderr);
        _exit(wrong.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "seccomp filters are not available";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
