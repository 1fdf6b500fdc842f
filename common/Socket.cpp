/*
 * Wraps one IPv4 UDP socket: the constructor creates it and sets the destination, and set-up calls
 * bind it, size its receive buffer, tie it to a device and join a multicast group. After that,
 * SendData and GetData move datagrams. The destination is held in atomics in network order, so
 * SendData copies it straight into the address it sends to, and GetData records the last sender
 * for GetRecvAddr. MulticastJoin remembers the group and source so that the destructor can drop
 * the same membership it added.
 */
#include "Socket.h"

#include "Log.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool HasText(const char* text) {
    return text && text[0] != '\0';
}

} // namespace

Socket::Socket(uint32_t address, uint16_t port)
    : m_nSent(0), m_nSocket(socket(AF_INET, SOCK_DGRAM, 0)), m_nDstPort(0), m_nRecvPort(0),
      m_nDstAddr(0), m_nRecvAddr(0), m_nMcastGroup(0), m_nMcastSource(0), m_nIfAddr(0) {
    SetAddr(address, port);
    Reset();
}

// Group and source decide the option: a source-specific join is left with
// IP_DROP_SOURCE_MEMBERSHIP, an any-source one with IP_DROP_MEMBERSHIP.
Socket::~Socket() {
    if (IsMulticast(m_nMcastGroup)) {
        LogMsg(-1, "Leave multicast group\n");
        JoinOrLeave(m_nMcastSource ? IP_DROP_SOURCE_MEMBERSHIP : IP_DROP_MEMBERSHIP);
    }
    m_nMcastGroup = 0;
    m_nMcastSource = 0;
    if (m_nSocket >= 0)
        close(m_nSocket);
}

// The address is preset to INADDR_NONE, so a lookup whose answer holds no IPv4 entry still returns
// 1 with 255.255.255.255.
int Socket::AsciiToNet(const char* host, unsigned* addr) {
    *addr = INADDR_NONE;
    struct addrinfo* answer = nullptr;
    if (getaddrinfo(host, nullptr, nullptr, &answer) != 0) {
        fprintf(stderr, "error in getaddrinfo: %s\n", host);
        // Without a resolver answer, only a dotted IPv4 literal is accepted.
        struct in_addr numeric;
        if (inet_pton(AF_INET, host, &numeric) != 1)
            return 0;
        *addr = numeric.s_addr;
        return 1;
    }
    for (struct addrinfo* entry = answer; entry; entry = entry->ai_next) {
        // The first IPv4 entry wins; later ones are ignored.
        if (entry->ai_family == AF_INET) {
            struct sockaddr_in in;
            memcpy(&in, entry->ai_addr, sizeof in);
            *addr = in.sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(answer);
    return 1;
}

void Socket::SetAddr(uint32_t address, uint16_t port) {
    m_nDstAddr = address;
    // The port is stored converted, so SendData uses it without conversion.
    m_nDstPort = htons(port);
}

void Socket::Reset() {
    m_nSent = 0;
    m_nRecvAddr = 0;
    m_nRecvPort = 0;
}

bool Socket::SendData(const char* data, int length) {
    return SendData(data, length, nullptr, 0);
}

bool Socket::SendData(const char* first, int firstLength, const char* second, int secondLength) {
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_nDstAddr.load(std::memory_order_relaxed);
    to.sin_port = m_nDstPort.load(std::memory_order_relaxed);
    // Negative lengths are refused here because they would become huge sizes in the iovec casts.
    if (to.sin_addr.s_addr == 0 || firstLength < 0 || secondLength < 0)
        return false;
    struct iovec parts[2] = {{const_cast<char*>(first), static_cast<size_t>(firstLength)},
                             {const_cast<char*>(second), static_cast<size_t>(secondLength)}};
    struct msghdr message = {};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = parts;
    // A null second part sends just the first; otherwise both parts are gathered into one datagram
    // without copying.
    message.msg_iovlen = second ? 2 : 1;
    if (sendmsg(m_nSocket, &message, 0) < 0)
        return false;
    m_nSent.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool Socket::GetData(char* buffer, int* length, int timeoutMs) {
    // Only a non-negative timeout polls; poll returns 0 on timeout and -1 on error, and both end
    // in false.
    if (timeoutMs >= 0) {
        struct pollfd readable = {m_nSocket, POLLIN, 0};
        if (poll(&readable, 1, timeoutMs) <= 0)
            return false;
    }
    if (*length < 0)
        return false;
    struct sockaddr_in from = {};
    socklen_t fromLength = sizeof from;
    ssize_t received = recvfrom(m_nSocket, buffer, *length, 0,
                                reinterpret_cast<struct sockaddr*>(&from), &fromLength);
    if (received < 0 || fromLength == 0)
        return false;
    *length = static_cast<int>(received);
    // The address is kept in network order and the port converted to host order, matching what
    // SetAddr expects.
    m_nRecvAddr = from.sin_addr.s_addr;
    m_nRecvPort = ntohs(from.sin_port);
    return true;
}

void Socket::GetRecvAddr(uint32_t* address, uint16_t* port) const {
    *address = m_nRecvAddr;
    *port = m_nRecvPort;
}

bool Socket::SetSourcePort(uint16_t port) {
    return SetSourceAddrPort(htonl(INADDR_ANY), port);
}

bool Socket::SetSourceAddrPort(uint32_t address, uint16_t port) {
    int on = 1;
    // Address reuse is set before bind so that it applies to this bind.
    setsockopt(m_nSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = htons(port);
    if (bind(m_nSocket, reinterpret_cast<struct sockaddr*>(&local), sizeof local) < 0) {
        LogMsg(-1, "cannot set source port%u\n", port);
        return false;
    }
    return true;
}

int Socket::RecvBufRequest(int current) {
    // Example: 65536 gives 262144, anything above 131072 gives 524288, and 524288 or more gives 0,
    // so the buffer is never shrunk.
    if (current >= kMaxRecvBuf)
        return 0;
    return current > kMaxRecvBuf / 4 ? kMaxRecvBuf : current * 4;
}

void Socket::SetRecvBufSize() {
    int size = 0;
    socklen_t sizeLength = sizeof size;
    if (getsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &size, &sizeLength) < 0) {
        LogErrorMsg("getsockopt failed:");
        return;
    }
    LogMsg(-1, "Rx socket buffer size = %d\n", size);
    int request = RecvBufRequest(size);
    if (request == 0)
        return;
    if (setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &request, sizeof request) < 0) {
        LogErrorMsg("setsockopt failed:");
        return;
    }
    // The kernel may adjust the requested value, so the size is read back and logged.
    sizeLength = sizeof size;
    if (getsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &size, &sizeLength) < 0)
        LogErrorMsg("getsockopt failed:");
    else
        LogMsg(-1, "New Rx socket buffer size = %d\n", size);
}

bool Socket::BindToDevice(const char* device) {
    // Cleared first so that a failed address lookup leaves the interface choice to the kernel in
    // JoinOrLeave.
    m_nIfAddr = 0;
    if (!HasText(device))
        return true;
    // A separate short-lived socket queries the device's IPv4 address; if that fails, binding
    // still goes ahead.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0) {
        LogErrorMsg("socket failed:");
    } else {
        struct ifreq request = {};
        // Copying at most IFNAMSIZ - 1 keeps the zero-initialised last byte as the terminator.
        strncpy(request.ifr_name, device, IFNAMSIZ - 1);
        request.ifr_addr.sa_family = AF_INET;
        if (ioctl(probe, SIOCGIFADDR, &request) < 0) {
            LogErrorMsg("ioctl(); SIOCGIFADDR");
        } else {
            struct sockaddr_in in;
            memcpy(&in, &request.ifr_addr, sizeof in);
            m_nIfAddr = in.sin_addr.s_addr;
        }
        close(probe);
    }
    char name[32] = {};
    // At most 16 bytes are copied into a zeroed 32-byte buffer, so the name stays terminated.
    strncpy(name, device, 16);
    if (setsockopt(m_nSocket, SOL_SOCKET, SO_BINDTODEVICE, name, sizeof name) < 0) {
        LogErrorMsg("setsockopt SO_BINDTODEVICE failed:");
        return false;
    }
    LogMsg(-1, "Binding multicast input to %s\n", device);
    return true;
}

bool Socket::JoinOrLeave(int option) {
    // Source-specific options take ip_mreq_source with the remembered source; the others take
    // ip_mreq.
    if (option == IP_ADD_SOURCE_MEMBERSHIP || option == IP_DROP_SOURCE_MEMBERSHIP) {
        struct ip_mreq_source request = {};
        request.imr_multiaddr.s_addr = m_nMcastGroup;
        request.imr_interface.s_addr = m_nIfAddr;
        request.imr_sourceaddr.s_addr = m_nMcastSource;
        return setsockopt(m_nSocket, IPPROTO_IP, option, &request, sizeof request) == 0;
    }
    struct ip_mreq request = {};
    request.imr_multiaddr.s_addr = m_nMcastGroup;
    request.imr_interface.s_addr = m_nIfAddr;
    return setsockopt(m_nSocket, IPPROTO_IP, option, &request, sizeof request) == 0;
}

bool Socket::MulticastJoin(const char* group, const char* source, char loopback) {
    // Cleared up front so that any failure below leaves MulticastGroup 0 and the destructor leaves
    // nothing.
    m_nMcastGroup = 0;
    m_nMcastSource = 0;
    if (!HasText(group))
        return false;
    uint32_t address;
    if (AsciiToNet(group, &address) && IsMulticast(address)) {
        m_nMcastGroup = address;
        // A source that does not resolve is dropped, and the join becomes any-source.
        if (HasText(source) && AsciiToNet(source, &address))
            m_nMcastSource = address;
    }
    if (m_nMcastGroup == 0)
        return false;
    bool joined;
    if (m_nMcastSource) {
        joined = JoinOrLeave(IP_ADD_SOURCE_MEMBERSHIP);
        if (!joined)
            LogErrorMsg("setsockopt IP_ADD_SOURCE_MEMBERSHIP faild:");
    } else {
        joined = JoinOrLeave(IP_ADD_MEMBERSHIP);
        if (!joined)
            LogErrorMsg("setsockopt IP_ADD_MEMBERSHIP faild:");
    }
    // Loopback is switched off even when the join failed.
    if (loopback == 0) {
        LogMsg(-1, "Disabling multicast loopback\n");
        unsigned char off = 0;
        setsockopt(m_nSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
    }
    if (!joined)
        return false;
    LogMsg(-1, "Join multicast group %s\n", group);
    return true;
}

const char* Socket::NetToAscii(uint32_t address, char* buffer, int size) {
    struct in_addr in;
    in.s_addr = address;
    // A failed conversion yields an empty string rather than leaving the buffer unset.
    if (!inet_ntop(AF_INET, &in, buffer, size) && size > 0)
        buffer[0] = '\0';
    return buffer;
}

bool Socket::IsMulticast(uint32_t address) {
    uint8_t first;
    memcpy(&first, &address, 1); // network order: the first octet is the first byte
    return first >= 224 && first <= 239;
}
