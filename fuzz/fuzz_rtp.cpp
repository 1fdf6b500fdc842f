// Classifies a datagram as the receiver does on its RTP socket and accounts
// it in the reception statistics when it is media.

#include "RTCP.h"
#include "Rtp.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the datagram is caught.
    std::vector<char> datagram(data, data + size);
    const char* bytes = datagram.data();
    int length = static_cast<int>(size);
    static RTCP statistics;
    if (IsMediaPacket(bytes, length)) {
        if (!IsRetransmission(bytes))
            statistics.process_incoming_rtp(bytes);
    } else {
        IsRtcpPacket(bytes, length);
    }
    char report[32];
    statistics.build_rr(report, 1, 2);
    return 0;
}
