/*
 * Answers the control-port commands for Emitter by matching the command word against a fixed table
 * and building the reply text. Statistics reads the emitter's counters and the Impair state and
 * fills one of two format sets, key=value or XML, which take the same values in the same order.
 * Quit clears the process-wide running flag through StopProxy; the base class is given that same
 * flag at construction.
 */
#include "EmitterControl.h"

#include "Emitter.h"
#include "ProxyProcess.h"

namespace {

// The counters string takes seven values in the order Statistics passes them: RTCP received,
// received, sent, resent, bit rate, packet rate, and the drop flag as text.
const StatisticsFormat kKeyValues = {
    "RECV_RTCP_PACKETS=%u\nRECV_PACKETS=%u\nSEND_PACKETS=%u\nRESEND_PACKETS=%u\n"
    "NET_BIT_RATE=%u\nNET_PACKET_RATE=%u\nDROPPED_ENABLED=%s\n",
    "DROPPED_PACKETS=%u\nPERCENT_DROPPED=%0.1f\n", ""};

const StatisticsFormat kXml = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROXY_CONTROL>\n  <TX_STATS>\n"
    "    <RECV_RTCP_PACKETS>%u</RECV_RTCP_PACKETS>\n"
    "    <RECV_PACKETS>%u</RECV_PACKETS>\n"
    "    <SEND_PACKETS>%u</SEND_PACKETS>\n"
    "    <RESEND_PACKETS>%u</RESEND_PACKETS>\n"
    "    <NET_BIT_RATE>%u</NET_BIT_RATE>\n"
    "    <NET_PACKET_RATE>%u</NET_PACKET_RATE>\n"
    "    <DROPPED_ENABLED>%s</DROPPED_ENABLED>\n",
    "    <DROPPED_PACKETS>%u</DROPPED_PACKETS>\n"
    "    <PERCENT_DROPPED>%0.1f</PERCENT_DROPPED>\n",
    "  </TX_STATS>\n</PROXY_CONTROL>\n"};

enum class Command { ResetStats, XmlResetStats, GetStats, XmlStats, DropOn, DropOff, Quit };

// The first entry that IsCommand accepts decides the answer; a word missing here always gets the
// unknown-command line.
const struct {
    const char* word;
    Command command;
} kCommands[] = {
    {"resetstats", Command::ResetStats},
    {"xmlresetstats", Command::XmlResetStats},
    {"getstats", Command::GetStats},
    {"xmlstats", Command::XmlStats},
    {"dropon", Command::DropOn},
    {"dropoff", Command::DropOff},
    {"quit", Command::Quit},
};

} // namespace

EmitterControl::EmitterControl(Socket* socket, Emitter* emitter)
    : cmd_reply(socket, Emitter::m_bRunning), m_pEmitter(emitter) {}

void EmitterControl::Answer(const char* command, int length, ControlReply& reply) {
    for (const auto& entry : kCommands) {
        if (!IsCommand(command, length, entry.word))
            continue;
        // Every case returns, so an accepted word never reaches the unknown-command line below.
        switch (entry.command) {
        case Command::ResetStats:
            m_pEmitter->ResetStats();
            // ResetStats runs before the report, so the reply shows the counters as they stand
            // right after the reset.
            return Statistics(reply, kKeyValues);
        case Command::XmlResetStats:
            m_pEmitter->ResetStats();
            return Statistics(reply, kXml);
        case Command::GetStats:
            return Statistics(reply, kKeyValues);
        case Command::XmlStats:
            return Statistics(reply, kXml);
        case Command::DropOn:
            m_pEmitter->GetImpair().m_bEnabled = true;
            return reply.Append("DROPPED_ENABLED=true\n");
        case Command::DropOff:
            m_pEmitter->GetImpair().m_bEnabled = false;
            return reply.Append("DROPPED_ENABLED=false\n");
        case Command::Quit:
            StopProxy(Emitter::m_bRunning);
            return reply.Append("QUIT=true\n");
        }
    }
    // The raw command text is echoed after '#' so the caller sees what was not understood.
    reply.Append("CMD_UNKNOWN=#%s\n", command);
}

void EmitterControl::Statistics(ControlReply& reply, const StatisticsFormat& format) {
    Impair& impair = m_pEmitter->GetImpair();
    // The flag and the received count are read once, so the counters line and the drop lines are
    // built from the same values.
    bool enabled = impair.m_bEnabled;
    uint32_t received = m_pEmitter->RecvPackets();
    reply.Append(format.counters, m_pEmitter->RecvRTCPPackets(), received,
                 m_pEmitter->SentPackets(), m_pEmitter->ResentPackets(), m_pEmitter->BitRate(),
                 m_pEmitter->PacketRate(), enabled ? "true" : "false");
    // The drop lines appear only while test loss is enabled, and never with zero received, which
    // keeps the percentage from dividing by zero. Example: 50 dropped of 2000 received prints 2.5.
    if (received > 0 && enabled) {
        uint32_t dropped = impair.m_nDropped;
        reply.Append(format.dropped, dropped, 100.0 * dropped / received);
    }
    // The end text goes through "%s" so it is never read as a format; for key=value it adds
    // nothing.
    reply.Append("%s", format.end);
}
