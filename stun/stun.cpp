/*
 * Finds the public address and port a UDP socket is seen from, through one STUN Binding exchange.
 * stun_get_info opens a socket bound to the source port, and stun_query_server turns the
 * stunserver setting into a server address. stun_binding_exchange then sends one fixed request per
 * attempt, waits for a matching answer through stun_receive_answer and parses it with
 * stun_examine_answer. The settings globals are read at each exchange. Faults in an answer are
 * reported on standard error, not returned.
 */
#include "stun.h"

#include "Socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

const char* stunserver = "stun.sipgate.net";
int stunport = 3478;
int stuncount = 3;
int stundebug = 0;

namespace {

constexpr int kHeaderSize = 20;
constexpr int kAttributeHeaderSize = 4;
constexpr int kMappedAddress = 0x0001;
// Only whole seconds of this are added to the deadline: 3000 gives 3 s.
constexpr int kWaitMs = 3000;

unsigned read16(const unsigned char* p) {
    // Wire fields are big-endian: byte 0 is the high byte.
    return (p[0] << 8) | p[1];
}

const char* stun_msg_name(int type) {
    switch (type) {
    case 0x0001:
        return "Binding Request";
    case 0x0101:
        return "Binding Response";
    case 0x0111:
        return "Binding Error Response";
    case 0x0002:
        return "Shared Secret Request";
    case 0x0102:
        return "Shared Secret Response";
    case 0x0112:
        return "Shared Secret Error Response";
    default:
        return "Non-RFC3489 Message";
    }
}

// Binding Request (RFC 3489, 11.1):
//  0      2      4                                  20
//  | type | len  | transaction ID (128 bits)         |
//  0x0001   0      four random() words, host order
void stun_build_request(unsigned char request[kHeaderSize]) {
    srandom(static_cast<unsigned>(time(nullptr)));
    memset(request, 0, kHeaderSize);
    // Only byte 1 is set, giving type 0x0001 in network order. The length stays zero, since the
    // request carries no attributes.
    request[1] = 0x01;
    for (int i = 0; i < 4; ++i) {
        uint32_t word = static_cast<uint32_t>(random());
        // The answer is matched by comparing these same bytes, so the host byte order of the words
        // does not matter.
        memcpy(request + 4 + 4 * i, &word, sizeof word);
    }
}

// Whether a datagram is the server's answer to request: from the server's
// address and port, and carrying the transaction ID when it is long enough to.
bool stun_is_answer(const unsigned char* message, int n, const sockaddr_in& from,
                    const sockaddr_in* server, const unsigned char* request) {
    if (from.sin_addr.s_addr != server->sin_addr.s_addr || from.sin_port != server->sin_port)
        return false;
    // A message shorter than the header is accepted without an ID check, so that
    // stun_examine_answer can report it as a runt.
    return n < kHeaderSize || memcmp(message + 4, request + 4, kHeaderSize - 4) == 0;
}

// Waits until the deadline for the answer, ignoring other datagrams. The
// length received, or the failing poll or recvfrom result (0 on time-out).
int stun_receive_answer(int socket, const sockaddr_in* server, const unsigned char* request,
                        unsigned char* message, int size, const timespec& deadline,
                        bool* timed_out) {
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The remaining time is recomputed on each pass from the fixed deadline, so ignored
        // datagrams never extend the wait.
        long left =
            (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
        struct pollfd readable = {socket, POLLIN, 0};
        int ready = left > 0 ? poll(&readable, 1, static_cast<int>(left)) : 0;
        // A poll failure (-1) also sets *timed_out, so the caller reports it as a time-out
        // carrying error -1.
        if (ready <= 0) {
            *timed_out = true;
            return ready;
        }
        sockaddr_in from = {};
        socklen_t from_length = sizeof from;
        int n = static_cast<int>(
            recvfrom(socket, message, size, 0, reinterpret_cast<sockaddr*>(&from), &from_length));
        // A recvfrom failure ends the wait with *timed_out still false.
        if (n < 0)
            return n;
        if (stun_is_answer(message, n, from, server, request))
            return n;
    }
}

} // namespace

const char* stun_attr_name(int type) {
    static const char* const names[] = {"Mapped Address",     "Response Address",  "Change Request",
                                        "Source Address",     "Changed Address",   "Username",
                                        "Password",           "Message Integrity", "Error Code",
                                        "Unknown Attributes", "Reflected From"};
    // Types 1 to 0x000B index the eleven names; for example, 5 gives names[4], "Changed Address".
    if (type >= 1 && type <= 0x000B)
        return names[type - 1];
    return "Non-RFC3489 Attribute";
}

// Answer layout (RFC 3489, 11.1 and 11.2): the 20-byte header, then
// attributes without padding:
//  0      2      4
//  | type | len  | value (len bytes)
// MAPPED-ADDRESS value: | 0 | family | port (2) | IPv4 address (4) |
void stun_examine_answer(const unsigned char* message, int n, stun_result* out) {
    if (n < kHeaderSize) {
        fprintf(stderr, "Runt STUN packet (only %d, wanting at least %d)\n", n, kHeaderSize);
        return;
    }
    int type = static_cast<int>(read16(message));
    int length = static_cast<int>(read16(message + 2));
    if (stundebug)
        fprintf(stderr, "STUN Packet, msg %s (%04x), length: %d\n", stun_msg_name(type), type,
                length);
    int present = n - kHeaderSize;
    // A header length beyond the bytes received is cut to what arrived, so the walk stays within
    // n.
    if (present < length) {
        fprintf(stderr, "Scrambled STUN packet length (got %d, expecting %d)\n", length, present);
        length = present;
    }
    // With no attributes, *out keeps whatever the caller put there.
    if (length == 0)
        return;
    if (length < kAttributeHeaderSize) {
        fprintf(stderr, "Runt Attribute (got %d, expecting %d)\n", length, kAttributeHeaderSize);
        return;
    }
    const unsigned char* attribute = message + kHeaderSize;
    int remaining = length;
    for (;;) {
        int attr_type = static_cast<int>(read16(attribute));
        int attr_length = static_cast<int>(read16(attribute + 2));
        int total = kAttributeHeaderSize + attr_length;
        // total counts the 4-byte attribute header plus its value. With length 12 and one 8-byte
        // MAPPED-ADDRESS, total 12 equals remaining and the walk ends without a message.
        if (total > remaining) {
            fprintf(stderr, "Inconsistent Attribute (length %d exceeds remaining msg len %d)\n",
                    total, remaining);
            return;
        }
        // Within the attribute, +4 is the reserved byte, +5 the family, +6 the port and +8 the
        // address. Both are copied as they are, in network order, and a later match overwrites an
        // earlier one.
        if (attr_type == kMappedAddress && attr_length == 8) {
            memcpy(&out->port, attribute + 6, 2);
            memcpy(&out->address, attribute + 8, 4);
        }
        if (stundebug) {
            fprintf(stderr, "Found STUN Attribute %s (%04x), length %d\n",
                    stun_attr_name(attr_type), attr_type, attr_length);
            if (attr_type != kMappedAddress)
                fprintf(stderr, "Ignoring STUN attribute %s (%04x), length %d\n",
                        stun_attr_name(attr_type), attr_type, attr_length);
        }
        if (total == remaining)
            return;
        remaining -= total;
        // Example: length 14 with one 12-byte attribute leaves 2 bytes, too few for another
        // attribute header.
        if (remaining < kAttributeHeaderSize) {
            fprintf(stderr, "Runt Attribute (got %d, expecting %d)\n", remaining,
                    kAttributeHeaderSize);
            return;
        }
        attribute += total;
    }
}

int stun_binding_exchange(int socket, const sockaddr_in* server, stun_result* out) {
    unsigned char request[kHeaderSize];
    // Built once, so every retry carries the same transaction ID and a late answer to an earlier
    // send still matches.
    stun_build_request(request);
    for (int i = 0; i < stuncount; ++i) {
        int sent =
            static_cast<int>(sendto(socket, request, sizeof request, 0,
                                    reinterpret_cast<const sockaddr*>(server), sizeof *server));
        // A failed send uses up an attempt without any wait.
        if (sent != static_cast<int>(sizeof request)) {
            fprintf(stderr, "Request send #%d failed error %d, retry\n", i, sent);
            continue;
        }
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += kWaitMs / 1000;
        unsigned char message[1023];
        bool timed_out = false;
        int n = stun_receive_answer(socket, server, request, message, sizeof message, deadline,
                                    &timed_out);
        if (timed_out) {
            fprintf(stderr, "Response read timeout #%d failed error %d, retry\n", i, n);
            continue;
        }
        if (n < 0) {
            fprintf(stderr, "Response read #%d failed error %d, retry\n", i, n);
            continue;
        }
        *out = stun_result{};
        stun_examine_answer(message, n, out);
        return 0;
    }
    return -1;
}

namespace {

int stun_query_server(int socket, char* ip_text, int ip_size, unsigned short* port) {
    unsigned address;
    // An address equal to INADDR_NONE is refused, as well as a failed conversion.
    if (!Socket::AsciiToNet(stunserver, &address) || address == INADDR_NONE)
        return -1;
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = address;
    server.sin_port = htons(static_cast<uint16_t>(stunport));
    stun_result result = {};
    if (stun_binding_exchange(socket, &server, &result) != 0)
        return -1;
    // All zero means no usable MAPPED-ADDRESS. ip_text and *port then keep the caller's values,
    // and 0 is still returned.
    if (result.address != 0 || result.port != 0) {
        inet_ntop(AF_INET, &result.address, ip_text, static_cast<socklen_t>(ip_size));
        *port = ntohs(result.port);
    }
    return 0;
}

} // namespace

int stun_open_socket(unsigned short port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        fprintf(stderr, "Error creating socket\n");
        return -1;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed address is INADDR_ANY, so the socket receives on every local address.
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        fprintf(stderr, "Error bind to socket\n");
        close(s);
        return -1;
    }
    return s;
}

int stun_get_info(unsigned short source_port, char* ip_text, int ip_size, unsigned short* port) {
    int s = stun_open_socket(source_port);
    if (s < 0)
        return -1;
    int result = stun_query_server(s, ip_text, ip_size, port);
    // The socket is closed whether the query succeeded or not.
    close(s);
    return result;
}
