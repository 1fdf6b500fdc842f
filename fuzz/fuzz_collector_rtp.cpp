// Hands a series of datagrams to Collector's RTP path as its RTP thread does,
// with no delays, so that every packet travels through both queues, the
// request pool and the output. Input: datagrams, each preceded by its length
// in two bytes (big-endian).

#include "Collector.h"
#include "PacketPool.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

Collector& Engine(PacketPool& pool) {
    // Ports 0: every socket gets a free port; output and RTCP go to loopback
    // ports nobody reads. Single-port mode, so that RTCP takes the RTP path.
    static Collector collector(&pool, 0, 9, htonl(INADDR_LOOPBACK), 0, true, 0, nullptr);
    collector.m_nDelayReorder = 0;
    collector.m_nDelayRetrans = 0;
    return collector;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ok;
    static PacketPool pool(ok, 256, 1488);
    Collector& collector = Engine(pool);
    size_t at = 0;
    while (size - at >= 2) {
        size_t length = static_cast<size_t>(data[at] << 8 | data[at + 1]);
        at += 2;
        if (length > size - at)
            length = size - at;
        if (length > static_cast<size_t>(pool.Size()))
            length = pool.Size();
        Packet* packet = pool.GetPacket();
        if (!packet)
            break;
        memcpy(packet->Data(), data + at, length);
        packet->m_nLength = static_cast<uint16_t>(length);
        collector.HandleRTP(packet);
        collector.ProcessQueues();
        at += length;
    }
    collector.ProcessQueues();
    return 0;
}
