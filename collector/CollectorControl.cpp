/*
 * Answers text commands from the collector's control socket by matching each against a word table
 * and writing the answer into the ControlReply the base class passes in. Statistics commands print
 * the collector's counters through one of two printf-style documents, key=value lines or XML, that
 * take the same eleven values in the same order. The reset variants zero the counters first, so
 * their reply shows the values just after the reset. Reset asks the collector to reset, and quit
 * stops the proxy through the running flag that the base class was also given. An unmatched
 * command is echoed back as unknown.
 */
#include "CollectorControl.h"

#include "Collector.h"
#include "ProxyProcess.h"

#include <arpa/inet.h>

namespace {

// The order of the conversions here must match the argument order in Statistics: one %s for the
// sender address, then ten unsigned counters.
const char kKeyValues[] = "SENDER_IPADDR=%s\nRTCP_PORT=%u\nTOTAL_PACKETS=%u\nOUT_OF_ORDER=%u\n"
                          "DUPLICATES=%u\nBURST_LOSS=%u\nMISSING=%u\nRECOVERED=%u\n"
                          "UNRECOVERED=%u\nNET_BIT_RATE=%u\nNET_PACKET_RATE=%u\n";

// Takes the same arguments in the same order as kKeyValues, so Statistics can use either document
// unchanged.
const char kXml[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROXY_CONTROL>\n  <RX_STATS>\n"
                    "    <SENDER_IPADDR>%s</SENDER_IPADDR>\n    <RTCP_PORT>%u</RTCP_PORT>\n"
                    "    <TOTAL_PACKETS>%u</TOTAL_PACKETS>\n    <OUT_OF_ORDER>%u</OUT_OF_ORDER>\n"
                    "    <DUPLICATES>%u</DUPLICATES>\n    <BURST_LOSS>%u</BURST_LOSS>\n"
                    "    <MISSING>%u</MISSING>\n    <RECOVERED>%u</RECOVERED>\n"
                    "    <UNRECOVERED>%u</UNRECOVERED>\n    <NET_BIT_RATE>%u</NET_BIT_RATE>\n"
                    "    <NET_PACKET_RATE>%u</NET_PACKET_RATE>\n  </RX_STATS>\n</PROXY_CONTROL>\n";

enum class Command { ResetStats, XmlResetStats, GetStats, XmlStats, Reset, Quit };

// Entries are tried in this order, and the first word that IsCommand accepts decides the command.
const struct {
    const char* word;
    Command command;
} kCommands[] = {
    {"resetstats", Command::ResetStats}, {"xmlresetstats", Command::XmlResetStats},
    {"getstats", Command::GetStats},     {"xmlstats", Command::XmlStats},
    {"reset", Command::Reset},           {"quit", Command::Quit},
};

} // namespace

// The base class gets Collector::m_bRunning, the same flag the quit command passes to StopProxy.
CollectorControl::CollectorControl(Socket* socket, Collector* collector)
    : cmd_reply(socket, Collector::m_bRunning), m_pCollector(collector) {}

void CollectorControl::Answer(const char* command, int length, ControlReply& reply) {
    for (const auto& entry : kCommands) {
        if (!IsCommand(command, length, entry.word))
            continue;
        switch (entry.command) {
        case Command::ResetStats:
            m_pCollector->ResetStats();
            return Statistics(reply, kKeyValues);
        case Command::XmlResetStats:
            // Counters are zeroed before formatting, so the XML reply reports the state just after
            // the reset rather than before it.
            m_pCollector->ResetStats();
            return Statistics(reply, kXml);
        case Command::GetStats:
            return Statistics(reply, kKeyValues);
        case Command::XmlStats:
            return Statistics(reply, kXml);
        case Command::Reset:
            m_pCollector->RequestReset();
            // A reset answers with the same QUIT=true line as quit, though only the collector is
            // reset here and the proxy keeps running.
            return reply.Append("QUIT=true\n");
        case Command::Quit:
            // The base class holds this same flag, so stopping it here also affects the base class
            // that serves this socket.
            StopProxy(Collector::m_bRunning);
            return reply.Append("QUIT=true\n");
        }
    }
    // Reached only when no table word matched; the command text follows a '#' in the reply.
    reply.Append("CMD_UNKNOWN=#%s\n", command);
}

void CollectorControl::Statistics(ControlReply& reply, const char* format) {
    // INET_ADDRSTRLEN holds the longest dotted-decimal IPv4 address with its terminator.
    char sender[INET_ADDRSTRLEN];
    Socket::NetToAscii(m_pCollector->ReplyAddr(), sender, sizeof sender);
    // format is one of the two documents above, with the same eleven values.
    reply.Append(format, sender, m_pCollector->ReplyPort(), m_pCollector->TotalPackets(),
                 m_pCollector->OutOfOrder(), m_pCollector->Duplicates(), m_pCollector->BurstLoss(),
                 m_pCollector->Missing(), m_pCollector->Recovered(), m_pCollector->Unrecovered(),
                 m_pCollector->BitRate(), m_pCollector->PacketRate());
}
