// Takes an HTTP answer as the relay client takes it from the directory.

#include "relay.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What the HTTP layer hands over: the bytes received and a NUL, exactly.
    std::vector<char> answer(data, data + size);
    answer.push_back('\0');
    const char* text = relay_extract_answer(answer.data());
    // The text must lie within the answer and be terminated there.
    if (text && strlen(text) > size)
        __builtin_trap();
    return 0;
}
