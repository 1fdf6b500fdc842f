// Answers one control datagram as Emitter's control port does, on an engine
// that runs no thread.

#include "Emitter.h"
#include "EmitterControl.h"
#include "PacketPool.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class ExposedControl : public EmitterControl {
public:
    using EmitterControl::Answer;
    using EmitterControl::EmitterControl;
};

Emitter& Engine() {
    static bool ok;
    static PacketPool pool(ok, 64, 1488);
    // Single-port mode on port 0: every socket gets a free port; nothing runs.
    static Emitter emitter(&pool, 0, 0, htonl(INADDR_LOOPBACK), 0, "", "", "", true);
    return emitter;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1500)
        return 0; // the control socket reads at most 1500 bytes
    static ExposedControl control(new Socket(0, 0), &Engine());
    std::vector<char> command(data, data + size);
    command.push_back('\0');
    ControlReply reply;
    reply.Clear();
    control.Answer(command.data(), static_cast<int>(size), reply);
    return 0;
}
