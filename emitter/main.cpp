// Emitter: the RIST transmitter proxy as a program. Exit status 1 when the
// options are rejected, else 0 after a stop signal or "quit".

#include "CommandLine.h"
#include "Emitter.h"
#include "EmitterControl.h"
#include "Log.h"
#include "PacketPool.h"
#include "ProxyProcess.h"
#include "Version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The ring keeps 4096 packets; the rest carry the input to the output thread.
// 1600 of them let a stalled output thread fall some 400 ms behind at
// 40 Mbit/s before the input reader finds the pool empty and pauses.
const int kPoolPackets = 4096 + 1600;
const int kPacketSize = 1488;

// Defaults apply to options that are not given; a dstAddr of 0 counts as missing unless
// receiver-initiated mode is chosen.
struct Options {
    uint16_t srcPort = 10000;
    uint16_t dstPort = 10000;
    uint16_t rtcpPort = 0;
    uint32_t dstAddr = 0;
    char mcastDev[32] = "";
    char ssmSource[32] = "";
    char mcastGroup[32] = "";
    bool singlePort = false;
    int percentLoss = 0;
    bool noRetransDrop = false;
    uint16_t cmdPort = 0;
    // The control socket defaults to loopback; cmdAddrValid turns false when --cmdIpAddr fails to
    // parse, and the options are then rejected.
    uint32_t cmdAddr = htonl(INADDR_LOOPBACK);
    bool cmdAddrValid = true;
    bool restamp = false;
    bool printStats = false;
    bool receiverInitiated = false;
    bool help = false;
};

// A text that fails to parse leaves 0, which ParseOptions treats as no destination.
uint32_t Address(const char* text) {
    uint32_t address = 0;
    ParseAddress(text, &address);
    return address;
}

// snprintf cuts longer text to 31 characters and always terminates it.
void Text(char (&field)[32], const char* text) {
    snprintf(field, sizeof field, "%s", text);
}

// Value options carry a setter; the rest name a bool member of Options.
const OptionSpec<Options> kOptions[] = {
    {"--dstIpAddr", [](Options& o, const char* v) { o.dstAddr = Address(v); }, nullptr},
    {"--dstPort", [](Options& o, const char* v) { o.dstPort = ParsePort(v); }, nullptr},
    {"--srcPort", [](Options& o, const char* v) { o.srcPort = ParsePort(v); }, nullptr},
    {"--rtcpPort", [](Options& o, const char* v) { o.rtcpPort = ParsePort(v); }, nullptr},
    {"--mcast-group", [](Options& o, const char* v) { Text(o.mcastGroup, v); }, nullptr},
    {"--ssm-source", [](Options& o, const char* v) { Text(o.ssmSource, v); }, nullptr},
    {"--mcast-dev", [](Options& o, const char* v) { Text(o.mcastDev, v); }, nullptr},
    {"--percentLoss",
     [](Options& o, const char* v) { o.percentLoss = static_cast<int>(strtol(v, nullptr, 10)); },
     nullptr},
    {"--cmdPort", [](Options& o, const char* v) { o.cmdPort = ParsePort(v); }, nullptr},
    {"--cmdIpAddr", [](Options& o, const char* v) { o.cmdAddrValid = ParseAddress(v, &o.cmdAddr); },
     nullptr},
    {"--use-single-port", nullptr, &Options::singlePort},
    {"--disableRetransDrop", nullptr, &Options::noRetransDrop},
    {"--restampRTP", nullptr, &Options::restamp},
    {"--printStats", nullptr, &Options::printStats},
    {"--receiverInitiated", nullptr, &Options::receiverInitiated},
    {"--help", nullptr, &Options::help},
};

void PrintUsage() {
    fputs("Usage: Emitter --dstIpAddr ipAddr <options>\n"
          "    --dstPort port (default 10000)\n"
          "    --srcPort port (default 10000)\n"
          "    --mcast-group addr (Multicast Group Address)\n"
          "    --mcast-dev name (Ethernet device name)\n"
          "    --ssm-source addr (Source Multicast IP Address)\n"
          "    --cmdPort port\n"
          "    --percentLoss num (default 0)\n"
          "    --disableRetransDrop (default false)\n"
          "    --printStats (default false)\n",
          stderr);
}

bool ParseOptions(int argc, char** argv, Options& options) {
    ScanOptions(argc, argv, kOptions, options);
    // Receiver-initiated mode forces the destination to 0, overriding --dstIpAddr; an address of 0
    // is what selects that mode in Emitter.
    if (options.receiverInitiated)
        options.dstAddr = 0;
    // Rejected when no destination is given outside receiver-initiated mode, on --help, or when
    // the command address is bad; main then exits with status 1.
    if ((options.dstAddr == 0 && !options.receiverInitiated) || options.help ||
        !options.cmdAddrValid) {
        PrintUsage();
        return false;
    }
    char address[INET_ADDRSTRLEN];
    LogMsg(-1, "dstIpAddr %s dstPort %u srcPort %u percentLoss %d cmdPort %u\n",
           Socket::NetToAscii(options.dstAddr, address, sizeof address), options.dstPort,
           options.srcPort, options.percentLoss, options.cmdPort);
    LogMsg(-1, "Using %s\n", options.singlePort ? "Single Port" : "Simple Profile");
    if (options.receiverInitiated)
        LogMsg(-1, "Using receiver initiated mode\n");
    return true;
}

void RunTransmitter(const Options& options) {
    bool poolOk = false;
    PacketPool pool(poolOk, kPoolPackets, kPacketSize);
    Emitter emitter(&pool, options.srcPort, options.dstPort, options.dstAddr, options.rtcpPort,
                    options.mcastDev, options.ssmSource, options.mcastGroup, options.singlePort);
    emitter.GetImpair().SetPercentLoss(options.percentLoss);
    emitter.m_bNoRetransDrop = options.noRetransDrop;
    emitter.m_bPrintStats = options.printStats;
    if (options.restamp)
        emitter.SetMPEG2Timestamp(true);
    // The RTCP thread starts first because StartNetIn(true) does not return until stop.
    emitter.StartRTCP();
    if (options.cmdPort != 0) {
        // With a control port, the input loop runs on its own thread and this thread serves
        // commands in EmitterControl's Run.
        emitter.StartNetIn(false);
        Socket* control = new Socket(0, 0);
        // The control socket takes the command address and port through SetSourceAddrPort.
        control->SetSourceAddrPort(options.cmdAddr, options.cmdPort);
        EmitterControl(control, &emitter).Run();
    } else {
        // Without a control port, this thread runs the input loop itself until stop.
        emitter.StartNetIn(true);
    }
    // Reached after either path returns; Stop joins the output, input and RTCP threads.
    emitter.Stop();
}

void OnStopSignal(int) {
    // The handler only clears the shared running flag through StopProxy.
    StopProxy(Emitter::m_bRunning);
}

} // namespace

int main(int argc, char** argv) {
    LogMsg(-1, "RIST Tx Proxy %s, built %s\n", version_str, build_date_str);
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 1;
    // The stop handler is installed after the options are accepted and before any thread starts.
    PrepareProxyProcess(OnStopSignal);
    RunTransmitter(options);
    return 0;
}
