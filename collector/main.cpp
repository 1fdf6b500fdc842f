// Collector: the RIST receiver proxy as a program. Exit status 1 when the
// options are rejected, else 0 after a stop signal or "quit".

#include "Collector.h"
#include "CollectorControl.h"
#include "CommandLine.h"
#include "Log.h"
#include "PacketPool.h"
#include "ProxyProcess.h"
#include "Version.h"

#include <cstdio>

namespace {

// The packet pool is allocated once at this size; PacketPQ's header expects its capacity to match
// the pool.
const int kPoolPackets = 4096;
// The size in bytes of each pool buffer, handed to PacketPool unchanged.
const int kPacketSize = 1488;
// Delays are measured with the 16-bit millisecond clock and must stay below
// 32767 ms, the media time-out of delayRetrans + 1500 ms included.
const int kMaxDelay = 32766;
// With kMaxDelay, this caps --delayRetrans at 32766 - 1500 = 31266 ms, so the time-out of
// delayRetrans + 1500 stays at most 32766.
const int kTimeoutMargin = 1500;

// Defaults apply to options not given. A dstAddr of 0 means --dstIpAddr was missing or unparsable,
// and the run is refused.
struct Options {
    uint16_t srcPort = 10000;
    uint16_t dstPort = 10000;
    uint16_t rtcpPort = 0;
    uint32_t dstAddr = 0;
    // Zero means no sender address was given; it is logged only when set.
    uint32_t senderAddr = 0;
    const char* mcastGroup = nullptr;
    uint16_t delayReorder = 50;
    uint16_t periodRetrans = 70;
    uint16_t delayRetrans = 750;
    uint16_t cmdPort = 0;
    // Stored in network order, as ParseAddress stores a parsed address, so either value can be
    // passed on unchanged.
    uint32_t cmdAddr = htonl(INADDR_LOOPBACK);
    // Cleared when --cmdIpAddr fails to parse, which rejects the whole command line.
    bool cmdAddrValid = true;
    bool verbosePop = false;
    bool useRange = false;
    bool printStats = false;
    bool singlePort = false;
    bool stripRtp = false;
    bool help = false;
};

// The delay options are read with ParsePort and so are kept in 16 bits: 70000 becomes 4464 and
// then passes the range check.
const OptionSpec<Options> kOptions[] = {
    {"--dstIpAddr", [](Options& o, const char* v) { ParseAddress(v, &o.dstAddr); }, nullptr},
    {"--dstPort", [](Options& o, const char* v) { o.dstPort = ParsePort(v); }, nullptr},
    {"--srcPort", [](Options& o, const char* v) { o.srcPort = ParsePort(v); }, nullptr},
    {"--rtcpPort", [](Options& o, const char* v) { o.rtcpPort = ParsePort(v); }, nullptr},
    {"--senderIpAddr", [](Options& o, const char* v) { ParseAddress(v, &o.senderAddr); }, nullptr},
    {"--mcastGroup", [](Options& o, const char* v) { o.mcastGroup = v; }, nullptr},
    {"--delayReorder", [](Options& o, const char* v) { o.delayReorder = ParsePort(v); }, nullptr},
    {"--periodRetrans", [](Options& o, const char* v) { o.periodRetrans = ParsePort(v); }, nullptr},
    {"--delayRetrans", [](Options& o, const char* v) { o.delayRetrans = ParsePort(v); }, nullptr},
    {"--cmdPort", [](Options& o, const char* v) { o.cmdPort = ParsePort(v); }, nullptr},
    {"--cmdIpAddr", [](Options& o, const char* v) { o.cmdAddrValid = ParseAddress(v, &o.cmdAddr); },
     nullptr},
    {"--verbosePop", nullptr, &Options::verbosePop},
    {"--useRange", nullptr, &Options::useRange},
    {"--printStats", nullptr, &Options::printStats},
    {"--use-single-port", nullptr, &Options::singlePort},
    {"--stripRtpHeader", nullptr, &Options::stripRtp},
    {"--help", nullptr, &Options::help},
};

void PrintUsage() {
    fputs("Usage: Collector --dstIpAddr ipAddr <options>\n"
          "    --dstPort port (default 10000)\n"
          "    --srcPort port (default 10000)\n"
          "    --mcastGroup addr (default none)\n"
          "    --cmdPort port\n"
          "    --delayReorder num (default 50)\n"
          "    --periodRetrans num (default 70)\n"
          "    --delayRetrans num (default 750)\n"
          "    --useRange (default false)\n"
          "    --printStats (default false)\n"
          "    --verbosePop (default false)\n"
          "    --stripRtpHeader (default false)\n"
          "    --senderIpAddr ipAddr\n",
          stderr);
}

// Missing destination, --help and a bad command address all print the usage. Delays out of range
// print their own message instead. Either way, the caller exits with status 1.
bool ParseReceiverOptions(int argc, char** argv, Options& options) {
    ScanOptions(argc, argv, kOptions, options);
    if (options.dstAddr == 0 || options.help || !options.cmdAddrValid) {
        PrintUsage();
        return false;
    }
    // Both delays are measured with the 16-bit millisecond clock. For example, --delayRetrans
    // 31267 is rejected here, because its time-out would reach 32767 ms.
    if (options.delayReorder > kMaxDelay || options.delayRetrans > kMaxDelay - kTimeoutMargin) {
        fprintf(stderr,
                "Collector: --delayReorder must be at most %d ms and --delayRetrans at most %d ms"
                " (the media time-out of delayRetrans + %d ms must stay below 32768 ms)\n",
                kMaxDelay, kMaxDelay - kTimeoutMargin, kTimeoutMargin);
        return false;
    }
    char address[INET_ADDRSTRLEN];
    LogMsg(-1,
           "dstIpAddr %s dstPort %u srcPort %u delayReorder %u periodRetrans %u delayRetrans %u\n",
           Socket::NetToAscii(options.dstAddr, address, sizeof address), options.dstPort,
           options.srcPort, options.delayReorder, options.periodRetrans, options.delayRetrans);
    if (options.useRange)
        LogMsg(-1, "useRange = True\n");
    // --use-single-port is reported as RFC 5761; otherwise the Simple Profile is reported.
    LogMsg(-1, "Using %s\n", options.singlePort ? "RFC5761" : "Simple Profile");
    if (options.senderAddr)
        LogMsg(-1, "Receiver Initiated, sender IP Address %s\n",
               Socket::NetToAscii(options.senderAddr, address, sizeof address));
    return true;
}

void RunReceiver(const Options& options) {
    bool poolOk = false;
    PacketPool pool(poolOk, kPoolPackets, kPacketSize);
    // All settings are copied onto the collector before StartRTCP, so they are in place when it
    // starts.
    Collector collector(&pool, options.srcPort, options.dstPort, options.dstAddr, options.rtcpPort,
                        options.singlePort, options.senderAddr, options.mcastGroup);
    collector.m_nDelayReorder = options.delayReorder;
    collector.m_nPeriodRetrans = options.periodRetrans;
    collector.m_nDelayRetrans = options.delayRetrans;
    collector.m_bVerbosePop = options.verbosePop;
    collector.m_bUseRange = options.useRange;
    collector.m_bPrintStats = options.printStats;
    collector.m_bStripRtp = options.stripRtp;
    collector.StartRTCP();
    // With a command port, RTP runs through StartRTP while this thread serves control commands.
    // Without one, this thread runs the RTP loop itself. Either way, Stop follows once that call
    // returns.
    if (options.cmdPort != 0) {
        collector.StartRTP();
        Socket* control = new Socket(0, 0);
        // The control socket listens at cmdAddr (loopback unless --cmdIpAddr was given) on
        // cmdPort.
        control->SetSourceAddrPort(options.cmdAddr, options.cmdPort);
        // A temporary control object serves until Run returns; the quit command and the stop
        // signal both go through StopProxy on Collector::m_bRunning.
        CollectorControl(control, &collector).Run();
    } else {
        collector.RunRTPLoop();
    }
    collector.Stop();
}

// Passed to PrepareProxyProcess as the stop handler; it stops the proxy through the same flag as
// the quit command.
void OnStopSignal(int) {
    StopProxy(Collector::m_bRunning);
}

} // namespace

// Returns 1 when the options are rejected; otherwise returns 0 after RunReceiver comes back.
int main(int argc, char** argv) {
    LogMsg(-1, "RIST Rx Proxy %s, built %s\n", version_str, build_date_str);
    Options options;
    if (!ParseReceiverOptions(argc, argv, options))
        return 1;
    // Runs only after the options are accepted, so a rejected command line exits before
    // PrepareProxyProcess is called.
    PrepareProxyProcess(OnStopSignal);
    RunReceiver(options);
    return 0;
}
