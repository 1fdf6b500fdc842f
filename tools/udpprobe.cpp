// udpprobe: sends or receives numbered UDP datagrams whose content can be
// checked, for tunnel tests and benchmarks.
//
//   udpprobe send ADDRESS PORT COUNT SIZE [RATE]   (RATE datagrams/s, 0 = unpaced)
//   udpprobe recv PORT COUNT SIZE IDLE_MS
//
// A datagram is its 32-bit sequence number (network order) followed by bytes
// that depend on it. recv prints "READY" once bound, then ends after COUNT
// datagrams or IDLE_MS without one, printing
// "RECEIVED n=.. intact=.. from=ADDRESS:PORT" (the last sender).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Datagrams sent or received by one system call at most.
constexpr int kBatch = 64;

unsigned char ContentByte(uint32_t sequence, size_t index) {
    return static_cast<unsigned char>(sequence * 31 + index);
}

void Fill(unsigned char* datagram, size_t size, uint32_t sequence) {
    uint32_t wire = htonl(sequence);
    memcpy(datagram, &wire, 4);
    for (size_t i = 4; i < size; ++i)
        datagram[i] = ContentByte(sequence, i);
}

bool Intact(const unsigned char* data, size_t length, size_t size) {
    if (length != size || length < 4)
        return false;
    uint32_t wire;
    memcpy(&wire, data, 4);
    const uint32_t sequence = ntohl(wire);
    for (size_t i = 4; i < size; ++i)
        if (data[i] != ContentByte(sequence, i))
            return false;
    return true;
}

double Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

int Send(const char* address, int port, long count, size_t size, double rate) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1 || size < 4) {
        fprintf(stderr, "udpprobe: bad address or size\n");
        return 2;
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<unsigned char> datagrams(kBatch * size);
    mmsghdr messages[kBatch] = {};
    iovec pieces[kBatch];
    for (int i = 0; i < kBatch; ++i) {
        pieces[i] = {&datagrams[i * size], size};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &to;
        messages[i].msg_hdr.msg_namelen = sizeof to;
    }
    const double start = Now();
    for (long sent = 0; sent < count;) {
        long due = count;
        if (rate > 0) {
            // Sleeps only when a millisecond ahead (shorter sleeps overshoot);
            // sends at once what falls due within that millisecond.
            double wait = start + sent / rate - Now();
            if (wait > 0.001) {
                timespec pause = {static_cast<time_t>(wait),
                                  static_cast<long>((wait - static_cast<time_t>(wait)) * 1e9)};
                nanosleep(&pause, nullptr);
                continue;
            }
            due = std::min(count, static_cast<long>((Now() - start + 0.001) * rate) + 1);
        }
        const int batch = static_cast<int>(std::min<long>(due - sent, kBatch));
        for (int i = 0; i < batch; ++i)
            Fill(&datagrams[i * size], size, static_cast<uint32_t>(sent + i));
        int n = sendmmsg(s, messages, static_cast<unsigned>(batch), 0);
        sent += n > 0 ? n : batch; // a refused datagram is lost, as on a network
    }
    printf("SENT n=%ld seconds=%.3f\n", count, Now() - start);
    close(s);
    return 0;
}

int Receive(int port, long count, size_t size, int idle_ms) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int buffer = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        perror("udpprobe: bind");
        return 2;
    }
    printf("READY\n");
    fflush(stdout);
    long received = 0, intact = 0;
    const size_t room = size + 1; // the byte more shows a longer datagram
    std::vector<unsigned char> data(kBatch * room);
    mmsghdr messages[kBatch] = {};
    iovec pieces[kBatch];
    sockaddr_in senders[kBatch] = {};
    sockaddr_in from = {};
    while (received < count) {
        pollfd readable = {s, POLLIN, 0};
        if (poll(&readable, 1, idle_ms) <= 0)
            break;
        for (int i = 0; i < kBatch; ++i) {
            pieces[i] = {&data[i * room], room};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        }
        const long wanted = std::min<long>(kBatch, count - received);
        int n = recvmmsg(s, messages, static_cast<unsigned>(wanted), MSG_DONTWAIT, nullptr);
        for (int i = 0; i < n; ++i) {
            ++received;
            if (Intact(&data[i * room], messages[i].msg_len, size))
                ++intact;
            from = senders[i];
        }
    }
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    printf("RECEIVED n=%ld intact=%ld from=%s:%d\n", received, intact, text, ntohs(from.sin_port));
    close(s);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && !strcmp(argv[1], "send"))
        return Send(argv[2], atoi(argv[3]), atol(argv[4]), strtoul(argv[5], nullptr, 10),
                    argc > 6 ? atof(argv[6]) : 0);
    if (argc == 6 && !strcmp(argv[1], "recv"))
        return Receive(atoi(argv[2]), atol(argv[3]), strtoul(argv[4], nullptr, 10), atoi(argv[5]));
    fprintf(stderr, "usage: udpprobe send ADDRESS PORT COUNT SIZE [RATE]\n"
                    "       udpprobe recv PORT COUNT SIZE IDLE_MS\n");
    return 2;
}
