// Walks an RTCP compound datagram for retransmission requests, as Emitter's
// RTCP thread does with every datagram it reads.

#include "RetransmitRequests.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class CountResends : public ResendSink {
public:
    void Resend(uint16_t sequence) override { m_nSum += sequence; }

private:
    uint64_t m_nSum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> datagram(data, data + size); // exact size: overreads are caught
    CountResends sink;
    HandleRequests(datagram.data(), static_cast<int>(size), sink);
    return 0;
}
