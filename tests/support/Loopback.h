// Loopback helpers for socket tests.
#pragma once

#include "Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline uint32_t LoopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}

// The local port a socket is bound to (0 when unbound).
inline uint16_t BoundPort(int fd) {
    struct sockaddr_in local = {};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

// A UDP port that was free a moment ago.
inline uint16_t FreePort() {
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    bind(probe, reinterpret_cast<struct sockaddr*>(&local), sizeof local);
    uint16_t port = BoundPort(probe);
    close(probe);
    return port;
}

// An address of the loopback net, 127.0.0.last.
inline uint32_t Loopback(int last) {
    return htonl(0x7F000000u | last);
}

// Whether a UDP port can be bound on all addresses.
inline bool IsFreePort(uint16_t port) {
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    bool free = bind(probe, reinterpret_cast<struct sockaddr*>(&local), sizeof local) == 0;
    close(probe);
    return free;
}

// A free UDP port whose successor is free too.
inline uint16_t FreePortPair() {
    for (;;) {
        uint16_t port = FreePort();
        if (port < 65535 && IsFreePort(port + 1))
            return port;
    }
}

// A socket bound to a free loopback-reachable port, sending to destPort.
struct BoundSocket {
    explicit BoundSocket(uint16_t destPort = 0) : socket(LoopbackAddress(), destPort) {
        socket.SetSourcePort(0);
        port = BoundPort(socket.Fd());
    }
    Socket socket;
    uint16_t port = 0;
};
