// Cost of one GetPacket + Release pair with 16, 512 or 4096 packets in use,
// in the order a retransmission ring releases them (oldest first).

#include "Packet.h"
#include "PacketPool.h"

#include <benchmark/benchmark.h>

#include <vector>

static void GetReleasePair(benchmark::State& state) {
    const int inUse = static_cast<int>(state.range(0));
    bool ok = false;
    PacketPool pool(ok, 4160, 1488);
    std::vector<Packet*> ring(inUse);
    for (Packet*& packet : ring)
        packet = pool.GetPacket();
    size_t oldest = 0;
    for (auto _ : state) {
        ring[oldest]->Release();
        ring[oldest] = pool.GetPacket();
        benchmark::DoNotOptimize(ring[oldest]);
        oldest = (oldest + 1) % ring.size();
    }
    for (Packet* packet : ring)
        packet->Release();
}
BENCHMARK(GetReleasePair)->Arg(16)->Arg(512)->Arg(4096);

BENCHMARK_MAIN();
