// tscheck: receives a UDP stream (raw TS, or RTP carrying TS) made by tsgen
// and reports every packet received, missing, duplicated and out of order.
//
//   tscheck --port P [--bind ip] [--expect packets] [--idle ms] [--wait ms]
//           [--bitrate bit/s] [--delay ms] [--fail-on-loss]
//
// With --bitrate, the tsgen bitrate of the stream, every packet is compared
// byte for byte with the packet tsgen sent (count "corrupt"). Datagrams that
// arrive with an RTP header are counted as "rtp". With --delay, each
// datagram's delay from its sending by tsgen is measured: "delay_mean_ms" and
// the 50th, 95th and 99th percentiles of its distance from --delay ms.
// It stops --idle ms (default 2000) after the last datagram, or when the
// expected number of packets has arrived; --wait bounds the wait for the
// first datagram (default 10000 ms). The last line is machine-readable:
//   TSCHECK datagrams=.. packets=.. unique=.. missing=.. duplicated=.. reordered=.. cc_errors=..
//   foreign=..
// With --fail-on-loss the exit status is 1 when anything is missing.

#include "Rtp.h"
#include "Socket.h"
#include "TsStream.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

namespace {

struct Settings {
    uint32_t bind = htonl(INADDR_ANY);
    uint16_t port = 0;
    uint64_t expect = 0;
    int idleMs = 2000;
    int waitMs = 10000;
    double bitrate = 0;
    double delayMs = -1;
    bool failOnLoss = false;
};

bool Parse(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        bool hasValue = i + 1 < argc;
        if (option == "--port" && hasValue) {
            settings.port = static_cast<uint16_t>(atoi(argv[++i]));
        } else if (option == "--bind" && hasValue) {
            struct in_addr address;
            if (inet_pton(AF_INET, argv[++i], &address) != 1)
                return false;
            settings.bind = address.s_addr;
        } else if (option == "--expect" && hasValue) {
            settings.expect = strtoull(argv[++i], nullptr, 10);
        } else if (option == "--idle" && hasValue) {
            settings.idleMs = atoi(argv[++i]);
        } else if (option == "--wait" && hasValue) {
            settings.waitMs = atoi(argv[++i]);
        } else if (option == "--bitrate" && hasValue) {
            settings.bitrate = atof(argv[++i]);
        } else if (option == "--delay" && hasValue) {
            settings.delayMs = atof(argv[++i]);
        } else if (option == "--fail-on-loss") {
            settings.failOnLoss = true;
        } else {
            return false;
        }
    }
    return settings.port != 0;
}

struct Tally {
    explicit Tally(double streamBitrate) : bitrate(streamBitrate) {
        for (int& cc : lastCc)
            cc = -1;
    }

    double bitrate;
    uint64_t rtp = 0, corrupt = 0;
    uint64_t datagrams = 0, packets = 0, unique = 0, duplicated = 0, reordered = 0;
    uint64_t ccErrors = 0, foreign = 0, highest = 0, lowest = 0;
    bool any = false;
    std::vector<bool> seen;
    int lastCc[8192];

    void Count(const unsigned char* ts) {
        ++packets;
        int pid = (ts[1] & 0x1F) << 8 | ts[2];
        int cc = ts[3] & 0x0F;
        if (lastCc[pid] >= 0 && cc != ((lastCc[pid] + 1) & 0x0F))
            ++ccErrors;
        lastCc[pid] = cc;
        uint64_t index;
        if (!ReadTsIndex(ts, &index) || index > (uint64_t(1) << 32)) {
            ++foreign;
            return;
        }
        if (index >= seen.size())
            seen.resize(index + 1 + seen.size() / 2);
        if (seen[index]) {
            ++duplicated;
            return;
        }
        if (bitrate > 0) {
            unsigned char expected[kTsSize];
            WriteTsPacket(expected, index, bitrate);
            if (index % kTsPerDatagram == 0)
                memcpy(TsSendStamp(expected), TsSendStamp(const_cast<unsigned char*>(ts)), 8);
            corrupt += memcmp(ts, expected, kTsSize) != 0;
        }
        seen[index] = true;
        ++unique;
        if (any && index < highest)
            ++reordered;
        if (!any || index > highest)
            highest = index;
        if (!any || index < lowest)
            lowest = index;
        any = true;
    }
};

double NowNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e9 + now.tv_nsec;
}

// Prints the mean delay and the 99th percentile of the delays' distance from
// the expected delay, all in ms.
void PrintDelays(double expectedMs, std::vector<double>& delaysMs) {
    if (delaysMs.empty())
        return;
    double sum = 0;
    for (double& delay : delaysMs) {
        sum += delay;
        delay = std::fabs(delay - expectedMs);
    }
    std::sort(delaysMs.begin(), delaysMs.end());
    printf("delay_mean_ms=%.3f delay_dev_p50_ms=%.3f delay_dev_p95_ms=%.3f delay_dev_p99_ms=%.3f ",
           sum / delaysMs.size(), delaysMs[delaysMs.size() / 2],
           delaysMs[delaysMs.size() * 95 / 100], delaysMs[delaysMs.size() * 99 / 100]);
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!Parse(argc, argv, settings)) {
        fprintf(stderr, "Usage: tscheck --port P [--bind ip] [--expect packets] [--idle ms]"
                        " [--wait ms] [--bitrate bit/s] [--delay ms] [--fail-on-loss]\n");
        return 2;
    }
    Socket socket(0, 0);
    if (!socket.SetSourceAddrPort(settings.bind, settings.port))
        return 2;
    socket.SetRecvBufSize();
    // The proxies run at a higher priority than this checker; a large buffer
    // (root only) keeps their bursts from overflowing it while it waits.
    int force = 16 << 20;
    setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &force, sizeof force);
    Tally tally(settings.bitrate);
    std::vector<double> delaysMs; // of every datagram, from its sending
    char datagram[2048];
    int timeout = settings.waitMs;
    for (;;) {
        int length = sizeof datagram;
        if (!socket.GetData(datagram, &length, timeout))
            break;
        timeout = settings.idleMs;
        double arrival = NowNs();
        ++tally.datagrams;
        int offset = 0;
        if (IsMediaPacket(datagram, length)) {
            ++tally.rtp;
            offset = kRtpHeaderSize;
            if (datagram[0] & 0x10)
                offset += (GetBE16(datagram + 14) + 1) * 4;
        }
        unsigned char* first = reinterpret_cast<unsigned char*>(datagram) + offset;
        if (settings.delayMs >= 0 && offset + kTsSize <= length && TsPayloadOffset(first))
            delaysMs.push_back((arrival - double(ReadBE64(TsSendStamp(first)))) / 1e6);
        for (; offset + kTsSize <= length; offset += kTsSize)
            tally.Count(reinterpret_cast<unsigned char*>(datagram) + offset);
        if (settings.expect && tally.unique >= settings.expect)
            break;
    }
    uint64_t span =
        settings.expect ? settings.expect : (tally.any ? tally.highest - tally.lowest + 1 : 0);
    uint64_t missing = span > tally.unique ? span - tally.unique : 0;
    printf("TSCHECK ");
    PrintDelays(settings.delayMs, delaysMs);
    printf("datagrams=%llu packets=%llu unique=%llu missing=%llu duplicated=%llu "
           "reordered=%llu cc_errors=%llu foreign=%llu first=%llu rtp=%llu corrupt=%llu\n",
           (unsigned long long)tally.datagrams, (unsigned long long)tally.packets,
           (unsigned long long)tally.unique, (unsigned long long)missing,
           (unsigned long long)tally.duplicated, (unsigned long long)tally.reordered,
           (unsigned long long)tally.ccErrors, (unsigned long long)tally.foreign,
           (unsigned long long)tally.lowest, (unsigned long long)tally.rtp,
           (unsigned long long)tally.corrupt);
    return settings.failOnLoss && missing > 0 ? 1 : 0;
}
