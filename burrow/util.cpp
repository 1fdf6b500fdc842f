/*
 * Wraps the Linux calls for a TUN-based tunnel: opening and configuring the TUN interface and its
 * routes, creating and binding UDP sockets, moving datagrams in batches, and filling IPv4/UDP
 * headers with their checksums. Each function stands alone and takes descriptors and buffers from
 * its caller, so no state is shared between calls except the 32 text slots of util_inet_ntoa.
 * Socket-based interface changes open a throw-away datagram socket per call and close it before
 * returning. util_set_headers writes the UDP checksum over a pseudo-header first, then overwrites
 * that area with the real IPv4 header through util_set_addrs.
 */
#include "util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

void util_print_error() {
    fprintf(stderr, "Error %s\n", strerror(errno));
}

// Stores the low 16 bits of value big-endian, e.g. 0x1234 becomes bytes 0x12, 0x34.
void util_put16(unsigned char* p, unsigned value) {
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// The sockaddr_in is zeroed first, so the port and padding bytes are 0 in the copied generic
// sockaddr.
sockaddr util_sockaddr(const char* text) {
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    inet_aton(text, &in.sin_addr);
    sockaddr out;
    memcpy(&out, &in, sizeof out);
    return out;
}

} // namespace

// name must have room for IFNAMSIZ bytes, because the chosen name is copied back over it in full
// and then terminated.
int util_tun_alloc(char* name) {
    int fd = open("/dev/net/tun", O_RDWR);
    if (fd < 0) {
        util_print_error();
        return fd;
    }
    ifreq request = {};
    // IFF_NO_PI makes each read and write a bare IP packet with no packet-information prefix.
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (name[0])
        strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    int result = ioctl(fd, TUNSETIFF, &request);
    if (result < 0) {
        util_print_error();
        close(fd);
        return result;
    }
    memcpy(name, request.ifr_name, IFNAMSIZ);
    name[IFNAMSIZ - 1] = '\0';
    return fd;
}

// The address, netmask, MTU and flags share one union in ifreq, so each value is written just
// before its own request. After the first failing request the later ones are skipped, and errno
// still holds that failure when it is printed.
int util_set_ipaddr(const char* name, const char* address, const char* netmask, int mtu) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        util_print_error();
        return -1;
    }
    ifreq request = {};
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    int result = 0;
    request.ifr_addr = util_sockaddr(address);
    if (ioctl(s, SIOCSIFADDR, &request) < 0)
        result = -1;
    request.ifr_netmask = util_sockaddr(netmask);
    if (result == 0 && ioctl(s, SIOCSIFNETMASK, &request) < 0)
        result = -1;
    request.ifr_mtu = mtu;
    if (result == 0 && ioctl(s, SIOCSIFMTU, &request) < 0)
        result = -1;
    // The current flags are read first, so IFF_UP is added without clearing the flags already set.
    if (result == 0 && ioctl(s, SIOCGIFFLAGS, &request) < 0)
        result = -1;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (result == 0 && ioctl(s, SIOCSIFFLAGS, &request) < 0)
        result = -1;
    if (result < 0)
        util_print_error();
    close(s);
    return result;
}

// RTF_GATEWAY makes the kernel send matching traffic through gateway rather than treating the
// destination as directly reachable.
int util_add_route(int socket, const char* destination, const char* netmask, const char* gateway) {
    rtentry route = {};
    route.rt_dst = util_sockaddr(destination);
    route.rt_gateway = util_sockaddr(gateway);
    route.rt_genmask = util_sockaddr(netmask);
    route.rt_flags = RTF_UP | RTF_GATEWAY;
    if (ioctl(socket, SIOCADDRT, &route) < 0) {
        fprintf(stderr, "Add route failed: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

// A failed socket() result is returned unchanged, and a port below 1 gives an unbound socket. A
// bind failure closes the socket and returns -1.
int util_create_socket(int port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0 || port < 1)
        return s;
    if (!util_bind_port(s, static_cast<uint16_t>(port))) {
        close(s);
        return -1;
    }
    return s;
}

void util_set_message(mmsghdr* message, iovec* piece, void* bytes, size_t length,
                      sockaddr_in* address) {
    *piece = {bytes, length};
    *message = {};
    message->msg_hdr.msg_iov = piece;
    message->msg_hdr.msg_iovlen = 1;
    message->msg_hdr.msg_name = address;
    message->msg_hdr.msg_namelen = sizeof *address;
}

int util_receive_datagrams(int socket, mmsghdr* messages, int count) {
    int n = recvmmsg(socket, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (n >= 0 || errno != ENOSYS)
        return n;
    // This fallback stops at the first failing recvmsg, such as EAGAIN once the queue is empty. It
    // then returns how many were read, or -1 with that errno when none were.
    for (n = 0; n < count; ++n) {
        ssize_t length = recvmsg(socket, &messages[n].msg_hdr, MSG_DONTWAIT);
        if (length < 0)
            break;
        messages[n].msg_len = static_cast<unsigned>(length);
    }
    return n > 0 ? n : -1;
}

void util_send_datagrams(int socket, mmsghdr* messages, int count) {
    for (int sent = 0; sent < count;) {
        // sendmmsg may send fewer than asked. On any failure the loop still advances by one, so a
        // refused datagram is skipped rather than retried forever.
        int n = sendmmsg(socket, messages + sent, static_cast<unsigned>(count - sent), 0);
        if (n < 0 && errno == ENOSYS)
            sendmsg(socket, &messages[sent].msg_hdr, 0);
        sent += n > 0 ? n : 1;
    }
}

int util_bind_port(int socket, uint16_t port) {
    int on = 1;
    // SO_REUSEADDR is set before bind so that it applies to this bind; with port 0 only the option
    // is set.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (port == 0)
        return 1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        fprintf(stderr, "cannot bind port %u\n", port);
        return 0;
    }
    return 1;
}

int util_get_rx_bufsize(int socket) {
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return -1;
    return size;
}

void util_set_rx_bufsize(int socket, int bytes) {
    // The kernel doubles the value for its bookkeeping and reports the double.
    int half = bytes / 2;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &half, sizeof half) != 0)
        setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &half, sizeof half);
}

int util_set_txqueuelen(const char* name, int length) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    ifreq request = {};
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_qlen = length;
    int result = ioctl(s, SIOCSIFTXQLEN, &request) < 0 ? -1 : 0;
    close(s);
    return result;
}

int util_get_mac_addr(int socket, unsigned char* out) {
    // At most 8 interfaces are examined; the kernel shrinks ifc_len to the bytes it actually
    // filled.
    ifreq entries[8];
    ifconf list = {};
    list.ifc_len = sizeof entries;
    list.ifc_req = entries;
    if (ioctl(socket, SIOCGIFCONF, &list) < 0)
        return 0;
    int count = list.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < count; ++i) {
        ifreq request = {};
        memcpy(request.ifr_name, entries[i].ifr_name, IFNAMSIZ);
        if (ioctl(socket, SIOCGIFFLAGS, &request) < 0 || (request.ifr_flags & IFF_LOOPBACK))
            continue;
        if (ioctl(socket, SIOCGIFHWADDR, &request) == 0) {
            memcpy(out, request.ifr_hwaddr.sa_data, 6);
            return 1;
        }
    }
    return 0;
}

uint32_t util_get_useconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Wraps every 2^32 microseconds, about 71.6 minutes; the seconds product overflows on purpose
    // as part of that wrap.
    return static_cast<uint32_t>(now.tv_sec) * 1000000u + static_cast<uint32_t>(now.tv_nsec / 1000);
}

const char* util_inet_ntoa(uint32_t address, int slot) {
    static char slots[32][INET_ADDRSTRLEN];
    // slot & 31 picks the buffer, so slot 33 reuses slot 1, and a later call with the same slot
    // overwrites the earlier text.
    char* text = slots[slot & 31];
    inet_ntop(AF_INET, &address, text, INET_ADDRSTRLEN);
    return text;
}

uint16_t util_checksum(const void* bytes, int length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint32_t sum = 0;
    int i = 0;
    // Words are summed in memory order, so the result stored the same way
    // is right in network order on any host.
    for (; i + 1 < length; i += 2) {
        uint16_t word;
        memcpy(&word, p + i, 2);
        sum += word;
    }
    if (i < length) {
        uint16_t word = 0;
        // An odd trailing byte goes into the word's first memory byte, which is the same as
        // padding it with a zero byte.
        memcpy(&word, p + i, 1);
        sum += word;
    }
    // Folding can carry again, so it repeats. Example: 0x2FFFE folds to 0xFFFE + 2 = 0x10000, then
    // to 0x0000 + 1 = 0x0001.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint16_t util_set_addrs(unsigned char* packet, uint32_t source, uint32_t destination) {
    memcpy(packet + 12, &source, 4);
    memcpy(packet + 16, &destination, 4);
    // The checksum field is cleared first because the sum covers the field itself.
    memset(packet + 10, 0, 2);
    uint16_t checksum = util_checksum(packet, 20);
    memcpy(packet + 10, &checksum, 2);
    return checksum;
}

// IPv4 header (RFC 791) and UDP header (RFC 768) as written here:
//  0    1    2        4        6        8    9    10       12      16      20
//  |0x45| 0  | total  | id     | 0x4000 | 64 | 17 | cksum  | src   | dst   |
//  20       22       24            26          28
//  | sport  | dport  | total - 20  | udp cksum | payload
// The UDP checksum covers the pseudo-header, built first in bytes 8-19.
uint16_t util_set_headers(unsigned char* start, int total, uint16_t identification, uint32_t source,
                          uint32_t destination, uint16_t source_port, uint16_t destination_port,
                          bool with_checksum) {
    memcpy(start + 20, &source_port, 2);
    memcpy(start + 22, &destination_port, 2);
    // The UDP length is everything after the 20-byte IPv4 header, e.g. total 1328 gives 1308.
    util_put16(start + 24, static_cast<unsigned>(total - 20));
    memset(start + 26, 0, 2);
    if (with_checksum) {
        memcpy(start + 8, &source, 4);
        memcpy(start + 12, &destination, 4);
        start[16] = 0;
        start[17] = 17;
        util_put16(start + 18, static_cast<unsigned>(total - 20));
        // Covers the 12-byte pseudo-header plus the UDP header and payload: total 1328 sums 1320
        // bytes from offset 8.
        uint16_t udp = util_checksum(start + 8, total - 8);
        if (udp == 0)
            udp = 0xFFFF; // 0 would mean "no checksum" (RFC 768)
        memcpy(start + 26, &udp, 2);
    }
    // The IPv4 fields are written only after the UDP checksum because they overwrite the
    // pseudo-header in bytes 8-19. 0x45 is version 4 with a 20-byte header, 0x4000 sets Don't
    // Fragment, 64 is the TTL and 17 is UDP.
    start[0] = 0x45;
    start[1] = 0;
    util_put16(start + 2, static_cast<unsigned>(total));
    util_put16(start + 4, identification);
    util_put16(start + 6, 0x4000);
    start[8] = 64;
    start[9] = 17;
    return util_set_addrs(start, source, destination);
}
