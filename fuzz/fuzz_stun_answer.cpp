// Examines a datagram as the STUN client examines the server's answer.

#include "stun.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the datagram is caught.
    std::vector<unsigned char> message(data, data + size);
    stundebug = size % 2;
    stun_result result = {};
    stun_examine_answer(message.data(), static_cast<int>(size), &result);
    return 0;
}
