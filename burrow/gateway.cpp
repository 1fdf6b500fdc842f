/*
 * Runs one tunnel gateway. gateway_create builds the UDP socket, the TUN interface and,
 * optionally, the DTLS object, and gateway_event_loop then drives all of it from one libevent
 * loop. Datagrams from the peer go from gateway_on_socket to gateway_handle_datagram, then either
 * through DTLS (gateway_on_plaintext) or straight to gateway_process_frame. Packets from the
 * interface go from gateway_on_tun through gateway_frame_from_tun to gateway_send_frame. During a
 * TUN drain, outgoing datagrams are gathered and sent by one system call. The flags word holds the
 * mode and connection state that every callback reads.
 */
#include "gateway.h"

#include "PercentLoss.h"
#include "util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Only ever cleared here, by the stop signal handler; the code shown never sets it.
volatile sig_atomic_t gateway_globalRunning = 0;

namespace {

// Written by the stop signal handler, watched by the running loop.
int g_stopPipe[2] = {-1, -1};

// Runs in signal context, so it only clears a sig_atomic_t and writes one byte to a non-blocking
// pipe. errno is saved and restored because write may change it under the code the signal
// interrupted.
void gateway_note_stop_signal(int) {
    const int saved = errno;
    gateway_globalRunning = 0;
    (void)!write(g_stopPipe[1], "", 1);
    errno = saved;
}

// With routing and DTLS both on, the interface MTU becomes 1468 - 4 - 73 = 1391.
constexpr int kMtu = 1468;
constexpr int kRoutingMtuCost = 4;
constexpr int kDtlsMtuCost = 73;
// Added to the interface MTU to give the DTLS object its size limit: for example 1395 + 45 = 1440
// with DTLS and no routing.
constexpr int kDtlsMtuAllowance = 45;
constexpr int kDtlsHeadroom = 28;
constexpr int kWantedReceiveBuffer = 10 * 1024 * 1024;
constexpr int kTunQueueLength = 8192;
// 60,000,000 microseconds, which is 60 s of peer silence before gateway_on_idle ends an
// established DTLS tunnel.
constexpr int32_t kReceiveTimeoutUs = 60000000;
// Both the heartbeat period and the socket event's idle time-out.
constexpr int kTimerSeconds = 2;

bool has(const gateway_t* gateway, uint32_t flag) {
    return (gateway->flags & flag) != 0;
}

// Builds one message per gathered datagram, all addressed to the current peer, and resets
// send_count whatever the send returns.
void gateway_send_gathered(gateway_t* gateway) {
    mmsghdr messages[kGatewayBatch];
    iovec pieces[kGatewayBatch];
    for (int i = 0; i < gateway->send_count; ++i)
        util_set_message(&messages[i], &pieces[i], gateway->send_area[i],
                         static_cast<size_t>(gateway->send_length[i]), &gateway->peer);
    util_send_datagrams(gateway->socket, messages, gateway->send_count);
    gateway->send_count = 0;
}

// Sends a datagram, or while gathering adds it to those sent together.
void gateway_send_to_peer(void* context, unsigned char* bytes, int length) {
    gateway_t* gateway = static_cast<gateway_t*>(context);
    // Outside a TUN drain, or when the datagram would not fit a send_area slot, it goes out at
    // once. The bytes are copied when gathered because the caller may reuse its buffer.
    if (!gateway->gathering || length > kGatewaySendSize) {
        sendto(gateway->socket, bytes, static_cast<size_t>(length), 0,
               reinterpret_cast<sockaddr*>(&gateway->peer), sizeof gateway->peer);
        return;
    }
    memcpy(gateway->send_area[gateway->send_count], bytes, static_cast<size_t>(length));
    gateway->send_length[gateway->send_count] = length;
    // A full batch of 32 is flushed at once, so send_count never indexes past the arrays.
    if (++gateway->send_count == kGatewayBatch)
        gateway_send_gathered(gateway);
}

// The plaintext callback of DTLS: notes that the datagram carried an
// authentic frame before handling it.
void gateway_on_plaintext(void* context, unsigned char* frame, int length) {
    gateway_t* gateway = static_cast<gateway_t*>(context);
    // gateway_handle_datagram clears this before each decrypt and reads it afterwards to decide
    // whether the sender may become the peer.
    gateway->frame_accepted = 1;
    gateway_process_frame(gateway, frame, length);
}

// Sends a frame: through DTLS (then stops on a close or fatal alert) or as
// one datagram.
void gateway_send_frame(gateway_t* gateway, unsigned char* frame, int length) {
    if (has(gateway, GW_DTLS)) {
        ssl_encrypt(gateway->dtls, frame, length);
        // Encrypting can be what reveals a close or fatal alert, so the loop is broken here as
        // well as on the receive path.
        if (ssl_get_shutdown(gateway->dtls))
            event_base_loopbreak(gateway->base);
    } else {
        gateway_send_to_peer(gateway, frame, length);
    }
}

void gateway_send_heartbeat(evutil_socket_t, short, void* context) {
    gateway_t* gateway = static_cast<gateway_t*>(context);
    gateway_send_frame(gateway, gateway->heartbeat, static_cast<int>(gateway->heartbeat_length));
}

void gateway_start_heartbeat(gateway_t* gateway) {
    // A plain client starts talking at once. Its first datagram is what lets the server learn its
    // address and start its own heartbeat.
    if (!has(gateway, GW_SERVER) && !has(gateway, GW_DTLS))
        for (int i = 0; i < 3; ++i)
            gateway_send_heartbeat(-1, 0, gateway);
    gateway->heartbeat_event =
        event_new(gateway->base, -1, EV_PERSIST, gateway_send_heartbeat, gateway);
    const timeval period = {kTimerSeconds, 0};
    event_add(gateway->heartbeat_event, &period);
    // Cleared so that gateway_handle_datagram does not start a second timer.
    gateway->flags &= ~GW_HEARTBEAT_PENDING;
    printf(" Register a 2 second heartbeat timer\n");
}

void gateway_stop(gateway_t* gateway) {
    if (has(gateway, GW_DTLS)) {
        // Cleared before the shutdown so that datagrams still queued in the current batch are not
        // passed to DTLS.
        gateway->flags &= ~GW_DTLS_DATA;
        ssl_shutdown(gateway->dtls);
    }
    event_base_loopbreak(gateway->base);
}

void gateway_on_stop_signal(evutil_socket_t pipe, short, void* context) {
    char notes[64];
    // Drains every queued byte so that several signals cause one stop. Without draining, the
    // persistent read event would keep firing. This ends because the pipe is non-blocking.
    while (read(pipe, notes, sizeof notes) > 0) {
    }
    fprintf(stderr, "\n");
    gateway_stop(static_cast<gateway_t*>(context));
}

void gateway_on_toggle_routing(evutil_socket_t, short, void* context) {
    gateway_t* gateway = static_cast<gateway_t*>(context);
    if (!has(gateway, GW_ROUTING_ALLOWED))
        return;
    // The R bit sits at heartbeat[10]: the 4-byte header comes first, then the 6-byte hardware
    // address. The changed heartbeat is sent at once so the peer does not wait for the next timer.
    gateway->flags ^= GW_ROUTING;
    gateway->heartbeat[kFrameHeaderSize + 6] ^= kControlRoutingBit;
    gateway_send_heartbeat(-1, 0, gateway);
}

void gateway_print_totals(evutil_socket_t, short, void* context) {
    gateway_t* gateway = static_cast<gateway_t*>(context);
    printf("Total WAN %lld\n", static_cast<long long>(gateway->wan_total));
    printf("Total TUN %lld\n", static_cast<long long>(gateway->tun_total));
    fflush(stdout);
}

// 2 s without a datagram: restarts the client's handshake, or ends a DTLS
// tunnel whose peer has been silent for the receive time-out.
void gateway_on_idle(gateway_t* gateway, uint32_t now) {
    if (!has(gateway, GW_DTLS))
        return;
    if (!ssl_is_init_finished(gateway->dtls)) {
        if (!has(gateway, GW_SERVER)) {
            ssl_clear(gateway->dtls);
            ssl_handshake(gateway->dtls);
        }
        return;
    }
    // The signed difference survives the 32-bit microsecond counter wrapping. For example,
    // last_receive 4294000000 and now 1000000 give 1967296, about 2 s.
    if (static_cast<int32_t>(now - gateway->last_receive) > gateway->receive_timeout) {
        printf("Timed out: restarting\n");
        gateway_stop(gateway);
    }
}

// Handles one datagram of n bytes from the socket, sent by from.
void gateway_handle_datagram(gateway_t* gateway, unsigned char* datagram, int n,
                             const sockaddr_in& from, uint32_t now) {
    const bool server = has(gateway, GW_SERVER);
    // The client was told its server: datagrams from anywhere else are not
    // the tunnel's (in plain mode they would be written to the interface).
    if (!server && (from.sin_addr.s_addr != gateway->peer.sin_addr.s_addr ||
                    from.sin_port != gateway->peer.sin_port))
        return;
    // Counts every datagram that passes the client's filter, including zero-length ones.
    ++gateway->wan_total;
    // A plain tunnel counts as connected on its first datagram. A DTLS tunnel counts as connected
    // on the first datagram after the handshake finishes, which is also when the summary is
    // printed once.
    if (has(gateway, GW_CONNECTING)) {
        if (!has(gateway, GW_DTLS)) {
            gateway->flags &= ~GW_CONNECTING;
            if (!server)
                printf("CONNECTION ESTABLISHED\n");
        } else if (ssl_is_init_finished(gateway->dtls)) {
            gateway->flags &= ~GW_CONNECTING;
            ssl_print_summary(gateway->dtls);
        }
    }
    // With DTLS up, only a datagram that DTLS accepts may move the peer
    // address (below); before that the handshake needs the sender's address.
    const bool authenticated_move =
        server && has(gateway, GW_DTLS) && ssl_is_init_finished(gateway->dtls);
    // A plain server, or one still in its handshake, always answers the latest sender.
    if (server && !authenticated_move)
        gateway->peer = from;
    // The server's first datagram fixes the peer, so its heartbeat can only start here.
    if (server && !has(gateway, GW_PEER_KNOWN)) {
        gateway_start_heartbeat(gateway);
        printf("Client address is %s:%d\n", util_inet_ntoa(from.sin_addr.s_addr, 0),
               ntohs(from.sin_port));
        gateway->flags |= GW_PEER_KNOWN;
    }
    // Returns before last_receive is updated, so an empty datagram does not hold off the idle
    // time-out.
    if (n == 0) {
        printf("Zero packet size\n");
        return;
    }
    gateway->last_receive = now;
    if (!has(gateway, GW_DTLS)) {
        gateway_process_frame(gateway, datagram, n);
        return;
    }
    if (has(gateway, GW_DTLS_DATA)) {
        // Reset so that only plaintext from this very datagram can authorise moving the peer;
        // handshake records deliver none.
        gateway->frame_accepted = 0;
        ssl_set_peer(gateway->dtls, from.sin_addr.s_addr, from.sin_port);
        ssl_decrypt(gateway->dtls, datagram, n);
        if (authenticated_move && gateway->frame_accepted)
            gateway->peer = from;
    }
    if (ssl_get_shutdown(gateway->dtls)) {
        event_base_loopbreak(gateway->base);
        return;
    }
    // Starts the timer for a DTLS client, whose heartbeat waits for its first datagram.
    if (has(gateway, GW_HEARTBEAT_PENDING))
        gateway_start_heartbeat(gateway);
}

void gateway_on_socket(evutil_socket_t, short what, void* context) {
    gateway_t* gateway = static_cast<gateway_t*>(context);
    // Read once per wake-up and shared by every datagram in the batch.
    const uint32_t now = util_get_useconds();
    if (what & EV_TIMEOUT) {
        gateway_on_idle(gateway, now);
        return;
    }
    mmsghdr messages[kGatewayBatch];
    iovec pieces[kGatewayBatch];
    sockaddr_in senders[kGatewayBatch] = {};
    // Each datagram lands 20 bytes into its slot. gateway_process_frame needs that room: a reduced
    // frame's 24-byte rebuilt header starts 20 bytes before a plain datagram.
    for (int i = 0; i < kGatewayBatch; ++i)
        util_set_message(&messages[i], &pieces[i],
                         gateway->receive_area[i] + kGatewayReceiveHeadroom,
                         kGatewayReceiveBufferSize, &senders[i]);
    const int count = util_receive_datagrams(gateway->socket, messages, kGatewayBatch);
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        printf("Error reading from socket: %s\n", strerror(errno));
    // Stops at a loop break so that no more of the batch is handled after a stop or a DTLS close.
    for (int i = 0; i < count && !event_base_got_break(gateway->base); ++i)
        gateway_handle_datagram(gateway, static_cast<unsigned char*>(pieces[i].iov_base),
                                static_cast<int>(messages[i].msg_len), senders[i], now);
}

// Reads and forwards one packet from the TUN interface. False when none was
// waiting (or the read failed).
bool gateway_forward_tun_packet(gateway_t* gateway) {
    // Read 8 bytes into tun_area, leaving room in front for an 8-byte header with sequence, or a
    // 4-byte one.
    ssize_t n = read(gateway->tun, gateway->tun_area + kGatewayTunHeadroom, kGatewayTunBufferSize);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            printf("Error reading from tunnel: %s\n", strerror(errno));
        return false;
    }
    ++gateway->tun_total;
    // A server with no known client counts the packet but drops it, since there is no peer to send
    // it to.
    if (has(gateway, GW_SERVER) && !has(gateway, GW_PEER_KNOWN))
        return true;
    unsigned char* frame;
    int length;
    // The frame is sent only if framing carries it and Impair_SendData returns true.
    if (gateway_frame_from_tun(gateway, static_cast<int>(n), &frame, &length) &&
        Impair_SendData(gateway->impair))
        gateway_send_frame(gateway, frame, length);
    // True even when the packet was dropped, so the drain goes on until the interface is empty.
    return true;
}

void gateway_on_tun(evutil_socket_t, short, void* context) {
    gateway_t* gateway = static_cast<gateway_t*>(context);
    // While set, gateway_send_to_peer gathers both plain frames and DTLS records. The drain stops
    // after 32 packets, a loop break, or EAGAIN on the non-blocking interface. Packets still
    // queued raise the level-triggered read event again.
    gateway->gathering = 1;
    for (int i = 0; i < kGatewayBatch && !event_base_got_break(gateway->base); ++i)
        if (!gateway_forward_tun_packet(gateway))
            break;
    gateway->gathering = 0;
    gateway_send_gathered(gateway);
}

// Heartbeat: CONTROL header, hardware address, R, V.
void gateway_build_heartbeat(gateway_t* gateway, bool reduced_mode) {
    unsigned char* p = gateway->heartbeat + kFrameHeaderSize;
    // The payload starts 4 bytes in, so that the header pushed below begins at heartbeat[0] and
    // the length comes to 12.
    memset(p, 0, kControlPayloadSize);
    util_get_mac_addr(gateway->socket, p);
    if (has(gateway, GW_ROUTING))
        p[6] = kControlRoutingBit;
    // The V bit reflects only the reduced_mode argument given at creation.
    if (reduced_mode)
        p[7] = kControlReducedBit;
    unsigned char* start = p;
    int length = kControlPayloadSize;
    gateway_push_header(gateway, &start, &length, gateway->control_type, false);
    gateway->heartbeat_length = static_cast<uint32_t>(length);
}

} // namespace

gateway_t* gateway_create(const char* tun_address, const char* netmask, const char* server_address,
                          unsigned port, int dtls, int reduced_mode, int routing, int no_config,
                          int verbosity, const char* trusted) {
    // calloc zeroes every count, table and pointer, so gateway_delete can free a gateway that is
    // only partly built.
    gateway_t* gateway = static_cast<gateway_t*>(calloc(1, sizeof(gateway_t)));
    if (!gateway)
        return nullptr;
    gateway->tag = kGatewayTag;
    gateway->socket = -1;
    gateway->tun = -1;
    gateway->port = port;
    int mtu = kMtu - (routing ? kRoutingMtuCost : 0) - (dtls ? kDtlsMtuCost : 0);
    // A gateway with no server address is the server. Verbosity takes bits 1 and 2, and routing
    // starts on whenever it is allowed.
    gateway->flags =
        (server_address ? 0 : GW_SERVER) | (static_cast<uint32_t>(verbosity & 3) << 1) |
        (routing ? GW_ROUTING_ALLOWED | GW_ROUTING : 0) | (dtls ? GW_DTLS : 0) |
        (reduced_mode ? GW_REDUCED_ALLOWED : 0) | (no_config ? GW_NO_CONFIG : 0) | GW_CONNECTING;

    if (server_address) {
        in_addr address;
        if (inet_pton(AF_INET, server_address, &address) != 1) {
            printf("invalid server address %s\n", server_address);
            gateway_delete(gateway);
            return nullptr;
        }
        snprintf(gateway->server_address, sizeof gateway->server_address, "%s", server_address);
        gateway->peer.sin_family = AF_INET;
        // Only the client knows its peer in advance; a server's peer stays zeroed until its first
        // datagram.
        gateway->peer.sin_port = htons(static_cast<uint16_t>(port));
        gateway->peer.sin_addr = address;
    }
    // The server binds the given port; the client passes 0.
    gateway->socket = util_create_socket(server_address ? 0 : static_cast<int>(port));
    if (gateway->socket < 0) {
        printf("create remote socket failed\n");
        gateway_delete(gateway);
        return nullptr;
    }
    gateway->tun = util_tun_alloc(gateway->interface_name);
    if (gateway->tun < 0) {
        printf("tun_alloc failed\n");
        gateway_delete(gateway);
        return nullptr;
    }
    // Drained a batch at a time (gateway_on_tun).
    fcntl(gateway->tun, F_SETFL, fcntl(gateway->tun, F_GETFL) | O_NONBLOCK);
    if (util_set_ipaddr(gateway->interface_name, tun_address, netmask, mtu) < 0) {
        printf("set_ipaddr failed\n");
        gateway_delete(gateway);
        return nullptr;
    }
    in_addr numeric_address = {}, numeric_mask = {};
    inet_aton(tun_address, &numeric_address);
    inet_aton(netmask, &numeric_mask);
    gateway->tun_address = numeric_address.s_addr;
    // substitute_source stays 0 unless no-config or reduced mode is requested.
    if (no_config || reduced_mode) {
        gateway->substitute_source =
            gateway_substitute_source(numeric_address.s_addr, numeric_mask.s_addr);
        printf("Reduced Mode saddr=%s\n", util_inet_ntoa(gateway->substitute_source, 0));
    }
    snprintf(gateway->tun_address_text, sizeof gateway->tun_address_text, "%s", tun_address);
    // Kept in network order so that they compare directly with the type bytes copied from frames.
    gateway->reduced_type = htons(FRAME_TYPE_REDUCED);
    gateway->ipv4_type = htons(FRAME_TYPE_IPV4);
    gateway->control_type = htons(FRAME_TYPE_CONTROL);
    // Bursts wait in the socket and the interface queue while the loop is
    // busy with the other direction or not scheduled.
    util_set_rx_bufsize(gateway->socket, kWantedReceiveBuffer);
    util_set_txqueuelen(gateway->interface_name, kTunQueueLength);
    const int receive_buffer = util_get_rx_bufsize(gateway->socket);
    gateway_build_heartbeat(gateway, reduced_mode);
    if (receive_buffer < kWantedReceiveBuffer)
        printf("Warning: socket rx buf size is %d\n", receive_buffer);

    if (dtls) {
        gateway->flags |= GW_DTLS_DATA;
        const bool client = server_address != nullptr;
        // The client checks the server against the trusted file; the server presents its
        // certificate and key files.
        if (client)
            ssl_init(1, nullptr, nullptr, ssl_cipher_list, trusted);
        else
            ssl_init(1, "server-cert.pem", "server-key.pem", ssl_cipher_list, nullptr);
        gateway->dtls =
            ssl_client_create(1, client, gateway_on_plaintext, gateway, gateway_send_to_peer,
                              gateway, mtu + kDtlsMtuAllowance, kDtlsHeadroom, verbosity & 3);
        if (!gateway->dtls) {
            printf("DTLS object could not be made\n");
            gateway_delete(gateway);
            return nullptr;
        }
        if (client)
            ssl_handshake(gateway->dtls);
    }
    gateway->impair = Impair_New();
    if (getenv("COMPUTE_UDP_CHECKSUM")) {
        printf("Computing UDP checksum\n");
        gateway->flags |= GW_UDP_CHECKSUM;
    }
    gateway->last_receive = util_get_useconds();
    gateway->receive_timeout = kReceiveTimeoutUs;
    util_add_route(gateway->socket, "224.0.0.0", "240.0.0.0", tun_address);
    return gateway;
}

int gateway_add_port(gateway_t* gateway, uint16_t port) {
    if (gateway->session_count >= kGatewayMaxSessions)
        return 0;
    const uint16_t wire_port = htons(port);
    // For a duplicate port, the lookup keeps pointing at its first entry. The table is keyed by
    // the network-order port, and the stored index is one more than the real one so that 0 means
    // absent.
    if (gateway->session_by_port[wire_port] == 0)
        gateway->session_by_port[wire_port] = static_cast<uint16_t>(gateway->session_count + 1);
    gateway->sessions[gateway->session_count++] = gateway_session{wire_port, 0};
    return 1;
}

int gateway_add_rtp_port(gateway_t* gateway, uint16_t port) {
    // Needs two free entries: with 1499 used, the pair is refused. Because of this check, the two
    // inner calls cannot fail.
    if (gateway->session_count >= kGatewayMaxSessions - 1 || (port & 1))
        return 0;
    gateway_add_port(gateway, port);
    gateway_add_port(gateway, static_cast<uint16_t>(port + 1));
    return 1;
}

gateway_session* gateway_find_session(gateway_t* gateway, uint16_t first, uint16_t second) {
    const int a = gateway->session_by_port[first];
    const int b = gateway->session_by_port[second];
    // The entry that comes first in the table; 0 means none.
    const int entry = a == 0 ? b : (b == 0 ? a : (a < b ? a : b));
    return entry ? &gateway->sessions[entry - 1] : nullptr;
}

void gateway_set_percent_loss(gateway_t* gateway, int percent) {
    LossModelParams params;
    // Nothing changes when there is no impairment object or the percentage yields no parameters.
    if (!gateway->impair || !LossModelForPercent(percent, &params))
        return;
    Impair_CreateLossModel(gateway->impair, params.a, params.b, params.c, params.d);
    gateway->impair->enabled = 1;
}

int gateway_event_loop(gateway_t* gateway) {
    gateway->base = event_base_new();
    if (!gateway->base)
        return -1;
    const timeval idle = {kTimerSeconds, 0};
    // The 2 s time-out re-arms after each event, so gateway_on_idle runs after each quiet 2 s
    // stretch.
    gateway->socket_event =
        event_new(gateway->base, gateway->socket, EV_TIMEOUT | EV_READ | EV_PERSIST,
                  gateway_on_socket, gateway);
    event_add(gateway->socket_event, &idle);
    gateway->tun_event =
        event_new(gateway->base, gateway->tun, EV_READ | EV_PERSIST, gateway_on_tun, gateway);
    event_add(gateway->tun_event, nullptr);
    // The server waits for the client's address and a DTLS client waits for its first datagram;
    // gateway_handle_datagram starts both.
    if (has(gateway, GW_SERVER) || has(gateway, GW_DTLS))
        gateway->flags |= GW_HEARTBEAT_PENDING;
    else
        gateway_start_heartbeat(gateway);
    // Only when gateway_catch_stop_signals managed to create the pipe.
    if (g_stopPipe[0] >= 0) {
        gateway->stop_event = event_new(gateway->base, g_stopPipe[0], EV_READ | EV_PERSIST,
                                        gateway_on_stop_signal, gateway);
        event_add(gateway->stop_event, nullptr);
    }
    const struct {
        int signal;
        event_callback_fn callback;
    } signals[] = {{SIGUSR1, gateway_on_toggle_routing}, {SIGUSR2, gateway_print_totals}};
    for (int i = 0; i < 2; ++i) {
        gateway->signal_events[i] =
            evsignal_new(gateway->base, signals[i].signal, signals[i].callback, gateway);
        event_add(gateway->signal_events[i], nullptr);
    }
    return event_base_dispatch(gateway->base);
}

void gateway_delete(gateway_t* gateway) {
    // Rejects null and any object whose tag is not kGatewayTag. The tag is cleared before the
    // memory is freed.
    if (!gateway || gateway->tag != kGatewayTag)
        return;
    gateway->tag = 0;
    ssl_client_free(gateway->dtls);
    if (gateway->socket >= 0)
        close(gateway->socket);
    if (gateway->tun >= 0)
        close(gateway->tun);
    event* events[] = {gateway->socket_event, gateway->tun_event,        gateway->heartbeat_event,
                       gateway->stop_event,   gateway->signal_events[0], gateway->signal_events[1]};
    // Each event is freed before the base it belongs to.
    for (event* e : events)
        if (e)
            event_free(e);
    if (gateway->base)
        event_base_free(gateway->base);
    Impair_Delete(gateway->impair);
    free(gateway);
}

void gateway_catch_stop_signals() {
    // Both ends are non-blocking: the handler's write never blocks and the drain loop ends. If the
    // pipe cannot be made, no handler is installed.
    if (pipe2(g_stopPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = gateway_note_stop_signal;
    // Lets system calls interrupted by the signal resume.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void gateway_global_shutdown() {
    ssl_global_shutdown();
    libevent_global_shutdown();
}
