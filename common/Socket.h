// An IPv4 UDP socket with one remembered destination.
//
// Addresses are 32-bit values in network byte order; ports are in host byte
// order and converted here. Failures are logged by the set-up operations and
// returned as false; SendData and GetData never log.
//
// Threads: one receiving thread at a time; any number of threads may send at
// once (each send is one system call and one whole datagram). Set-up runs on
// the constructing thread before any receiver starts.
#pragma once

#include <atomic>
#include <cstdint>

class Socket {
public:
    // Creates the socket (unbound; the system picks a source port at the first
    // send) with destination address:port. A failed creation leaves Fd() at -1
    // and every later operation fails.
    Socket(uint32_t address, uint16_t port);
    virtual ~Socket();

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Later sends go there; address 0 disables sending.
    void SetAddr(uint32_t address, uint16_t port);
    // Zeroes the sent count and the last sender.
    void Reset();

    // One datagram to the destination. False without a system call when the
    // destination address is 0, false when the send fails.
    bool SendData(const char* data, int length);
    // first and second sent as one datagram, in that order.
    bool SendData(const char* first, int firstLength, const char* second, int secondLength);

    // Receives one datagram of at most *length bytes (the rest of a longer one
    // is lost) and stores its sender. A timeout of 0 or more waits that many
    // milliseconds for it; a negative one blocks. False on time-out or failure,
    // with buffer, *length and the stored sender untouched.
    bool GetData(char* buffer, int* length, int timeoutMs);
    // Sender of the last datagram GetData received; both 0 after Reset.
    void GetRecvAddr(uint32_t* address, uint16_t* port) const;

    // Binds to port on all local addresses, with address reuse.
    bool SetSourcePort(uint16_t port);
    // Binds to port on one local address (network order), with address reuse.
    bool SetSourceAddrPort(uint32_t address, uint16_t port);
    // Enlarges the kernel receive buffer towards kMaxRecvBuf.
    void SetRecvBufSize();
    // Restricts the socket to the named device and remembers its IPv4 address
    // for MulticastJoin. True at once for a null or empty name.
    bool BindToDevice(const char* device);
    // Joins group (source-specific when source is non-empty); loopback 0
    // switches multicast loopback off. False when group is not multicast or the
    // join fails. The group is left again on destruction.
    bool MulticastJoin(const char* group, const char* source, char loopback);

    // Resolves a host name or dotted address to the first IPv4 address of the
    // answer (network order) and returns 1; *addr is 255.255.255.255 when the
    // answer holds none. When resolution fails, "error in getaddrinfo: <host>"
    // goes to standard error and only a dotted address succeeds; 0 otherwise.
    static int AsciiToNet(const char* host, unsigned* addr);
    static const char* NetToAscii(uint32_t address, char* buffer, int size);
    static bool IsMulticast(uint32_t address);

    // The receive buffer size SetRecvBufSize asks for when the current size is
    // current: four times as much, at most kMaxRecvBuf; 0 when large enough.
    static int RecvBufRequest(int current);
    static constexpr int kMaxRecvBuf = 524288;

    int Fd() const { return m_nSocket; }
    uint32_t SentCount() const { return m_nSent.load(std::memory_order_relaxed); }
    uint32_t InterfaceAddress() const { return m_nIfAddr; }
    // The group joined by MulticastJoin, or 0.
    uint32_t MulticastGroup() const { return m_nMcastGroup; }

private:
    bool JoinOrLeave(int option);

    std::atomic<uint32_t> m_nSent;
    int m_nSocket;
    // The destination may be moved by one thread while others send.
    std::atomic<uint16_t> m_nDstPort; // network byte order
    uint16_t m_nRecvPort;
    std::atomic<uint32_t> m_nDstAddr;
    uint32_t m_nRecvAddr;
    uint32_t m_nMcastGroup;
    uint32_t m_nMcastSource;
    uint32_t m_nIfAddr;
};
