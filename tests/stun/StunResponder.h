// A STUN server for the tests: answers each Binding Request on a loopback
// port with a MAPPED-ADDRESS of the request's source, or misbehaves as told.
#pragma once

#include "Loopback.h"

#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class StunResponder {
public:
    enum Mode {
        kNormal,
        kSilent,          // never answers
        kRunt,            // 19 bytes
        kErrorResponse,   // Binding Error Response, still with MAPPED-ADDRESS
        kWrongIdFirst,    // an answer with another transaction ID, then the real one
        kForeignFirst,    // an answer from another port, then the real one
        kExtraAttributes, // MAPPED-ADDRESS, SOURCE-ADDRESS and an unknown attribute
        kMappedLength12,  // MAPPED-ADDRESS with length 12
        kInconsistent,    // attribute length beyond the message
    };

    explicit StunResponder(Mode mode = kNormal) : m_mode(mode), m_thread([this] { Serve(); }) {}
    ~StunResponder() {
        m_stop = true;
        m_thread.join();
    }

    uint16_t Port() const { return m_server.port; }
    int Requests() const { return m_requests; }
    // Source port of the last request.
    uint16_t LastSourcePort() const { return m_lastSourcePort; }

    static constexpr uint32_t kDecoyAddress = 0x6363637F; // 127.99.99.99 in network order
    static constexpr uint16_t kDecoyPort = 9;

private:
    static void Put16(std::string* out, unsigned value) {
        out->push_back(static_cast<char>(value >> 8));
        out->push_back(static_cast<char>(value & 0xFF));
    }

    static void PutAddress(std::string* out, unsigned type, unsigned length, uint32_t address,
                           uint16_t port) {
        Put16(out, type);
        Put16(out, length);
        out->push_back(0);
        out->push_back(1);
        Put16(out, port);
        uint32_t host = ntohl(address);
        for (int shift = 24; shift >= 0; shift -= 8)
            out->push_back(static_cast<char>((host >> shift) & 0xFF));
        out->append(length - 8, '\0');
    }

    // The answer to request from address:port (network order address).
    std::string Answer(const char* request, uint32_t address, uint16_t port, bool realId) const {
        std::string attributes;
        unsigned type = m_mode == kErrorResponse ? 0x0111 : 0x0101;
        switch (m_mode) {
        case kMappedLength12:
            PutAddress(&attributes, 0x0001, 12, address, port);
            break;
        case kExtraAttributes:
            PutAddress(&attributes, 0x0001, 8, address, port);
            PutAddress(&attributes, 0x0004, 8, LoopbackAddress(), Port());
            Put16(&attributes, 0x8020);
            Put16(&attributes, 0);
            break;
        case kInconsistent:
            PutAddress(&attributes, 0x0001, 8, address, port);
            Put16(&attributes, 0x0004);
            Put16(&attributes, 40);
            break;
        default:
            PutAddress(&attributes, 0x0001, 8, address, port);
            break;
        }
        std::string answer;
        Put16(&answer, type);
        Put16(&answer, static_cast<unsigned>(attributes.size()));
        answer.append(request + 4, 16);
        if (!realId)
            answer[4] = static_cast<char>(answer[4] ^ 0xFF);
        answer += attributes;
        if (m_mode == kRunt)
            answer.resize(19);
        return answer;
    }

    void Serve() {
        while (!m_stop) {
            char request[1024];
            int length = sizeof request;
            if (!m_server.socket.GetData(request, &length, 50) || length < 20)
                continue;
            uint32_t address;
            uint16_t port;
            m_server.socket.GetRecvAddr(&address, &port);
            m_lastSourcePort = port;
            ++m_requests;
            if (m_mode == kSilent)
                continue;
            m_server.socket.SetAddr(address, port);
            // Decoys name another address, so that taking one shows.
            if (m_mode == kWrongIdFirst)
                Send(&m_server.socket, Answer(request, kDecoyAddress, kDecoyPort, false));
            if (m_mode == kForeignFirst) {
                BoundSocket stranger(port);
                Send(&stranger.socket, Answer(request, kDecoyAddress, kDecoyPort, true));
            }
            Send(&m_server.socket, Answer(request, address, port, true));
        }
    }

    static void Send(Socket* socket, const std::string& datagram) {
        socket->SendData(datagram.data(), static_cast<int>(datagram.size()));
    }

    BoundSocket m_server;
    Mode m_mode;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<uint16_t> m_lastSourcePort{0};
    std::thread m_thread;
};
