// tsgen: sends a constant-bitrate test transport stream over UDP, paced in
// real time, seven 188-byte packets per datagram, raw or wrapped in RTP.
//
//   tsgen --dst 127.0.0.1:5000 [--bitrate 10000000] [--seconds 20 | --datagrams N] [--rtp]
//
// A PCR comes at least every 40 ms; every datagram carries its sending time
// (TsStream.h). Prints "TSGEN datagrams=N packets=N" at the end.

#include "Rtp.h"
#include "Socket.h"
#include "TsStream.h"

#include <arpa/inet.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Settings {
    uint32_t address = 0;
    uint16_t port = 0;
    double bitrate = 10e6;
    double seconds = 10;
    // -1 means unset, so the count follows from seconds unless --datagrams is given.
    long datagrams = -1;
    bool rtp = false;
};

bool ParseDestination(const char* text, Settings& settings) {
    std::string value(text);
    // Splits at the last colon; a port that atoi reads as 0 rejects the destination.
    size_t colon = value.rfind(':');
    if (colon == std::string::npos)
        return false;
    struct in_addr address;
    if (inet_pton(AF_INET, value.substr(0, colon).c_str(), &address) != 1)
        return false;
    settings.address = address.s_addr;
    settings.port = static_cast<uint16_t>(atoi(value.c_str() + colon + 1));
    return settings.port != 0;
}

bool Parse(int argc, char** argv, Settings& settings) {
    bool haveDestination = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        bool hasValue = i + 1 < argc;
        if (option == "--dst" && hasValue)
            haveDestination = ParseDestination(argv[++i], settings);
        else if (option == "--bitrate" && hasValue)
            settings.bitrate = atof(argv[++i]);
        else if (option == "--seconds" && hasValue)
            settings.seconds = atof(argv[++i]);
        else if (option == "--datagrams" && hasValue)
            settings.datagrams = atol(argv[++i]);
        else if (option == "--rtp")
            settings.rtp = true;
        else
            return false;
    }
    // Without a valid --dst, or below 10000 bit/s, the usage text is printed and the exit status
    // is 2.
    return haveDestination && settings.bitrate >= 10000;
}

// Sleeps until an absolute time counted from one fixed start, so time spent in one iteration does
// not add up over many. Example: start 5 s + 0.8e9 ns plus an offset of 0.3 s gives 1.1e9 ns,
// which is carried to 6 s + 0.1e9 ns.
void SleepUntil(const struct timespec& start, double offsetSeconds) {
    struct timespec when = start;
    double whole;
    double fraction = modf(offsetSeconds, &whole);
    when.tv_sec += static_cast<time_t>(whole);
    when.tv_nsec += static_cast<long>(fraction * 1e9);
    if (when.tv_nsec >= 1000000000) {
        when.tv_sec += 1;
        when.tv_nsec -= 1000000000;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!Parse(argc, argv, settings)) {
        fprintf(stderr, "Usage: tsgen --dst ip:port [--bitrate bit/s] [--seconds s | --datagrams n]"
                        " [--rtp]\n");
        return 2;
    }
    // Example: 7 × 188 × 8 = 10528 bits per datagram; at 10e6 bit/s that is 1.0528 ms, so 10
    // seconds give 9498 datagrams.
    const double datagramSeconds = kTsPerDatagram * kTsSize * 8 / settings.bitrate;
    const long total = settings.datagrams >= 0
                           ? settings.datagrams
                           : static_cast<long>(settings.seconds / datagramSeconds);
    Socket socket(settings.address, settings.port);
    unsigned char datagram[kRtpHeaderSize + kTsPerDatagram * kTsSize];
    // Past the RTP header when wrapped, so the packets and the send stamp sit at the same place
    // either way.
    unsigned char* ts = settings.rtp ? datagram + kRtpHeaderSize : datagram;
    const int length = kTsPerDatagram * kTsSize + (settings.rtp ? kRtpHeaderSize : 0);
    uint64_t index = 0;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);

    for (long sent = 0; sent < total; ++sent) {
        // index runs on across datagrams, so the first packet of each datagram has an index that
        // is a multiple of seven.
        for (int i = 0; i < kTsPerDatagram; ++i, ++index)
            WriteTsPacket(ts + i * kTsSize, index, settings.bitrate);
        if (settings.rtp) {
            // RTP time on a 90 kHz clock from the scheduled sending time; the sequence is sent
            // truncated to 16 bits.
            uint32_t ticks = static_cast<uint32_t>(sent * datagramSeconds * 90000);
            WriteRtpHeader(reinterpret_cast<char*>(datagram), static_cast<uint16_t>(sent), ticks,
                           htonl(0x7E56));
        }
        SleepUntil(start, sent * datagramSeconds);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The stamp is written after the sleep, right before sending, so it records the actual
        // sending time.
        WriteSendStamp(ts, static_cast<uint64_t>(now.tv_sec) * 1000000000u + now.tv_nsec);
        socket.SendData(reinterpret_cast<char*>(datagram), length);
    }
    printf("TSGEN datagrams=%ld packets=%llu\n", total, static_cast<unsigned long long>(index));
    return 0;
}
