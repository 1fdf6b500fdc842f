// Feeds a connection's bytes, in growing prefixes as they may arrive, to the
// relay directory's request parser and answers every complete request.

#include "directory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static directory d;
    // An exact-size copy, so that any read past what arrived is caught.
    std::vector<char> received(data, data + size);
    for (size_t length : {size / 2, size}) {
        directory_request request;
        if (directory_parse_request(received.data(), static_cast<int>(length), &request) ==
            DIRECTORY_COMPLETE)
            directory_answer(&d, request, static_cast<time_t>(size));
    }
    if (d.entries.size() > 1000)
        d.entries.clear();
    return 0;
}
