// The control-port server of a proxy: answers one command datagram at a time
// with one reply datagram to its sender.
//
// Framing: the request is the command text (up to 1500 bytes, no terminator,
// matched whole and case-sensitively); the reply is at most 1499 characters;
// an empty datagram gets no reply. The loop polls the proxy's running flag
// every 500 ms. The proxy supplies the command table through Answer.
#pragma once

#include "Socket.h"
#include "Thread.h"

#include <atomic>
#include <cstdarg>

// The reply text being built, cut to fit 1499 characters.
class ControlReply {
public:
    static constexpr int kCapacity = 1500;

    void Clear();
    void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* Text() const { return m_text; }
    int Length() const { return m_nLength; }

private:
    char m_text[kCapacity];
    int m_nLength = 0;
};

class cmd_reply : public Thread {
public:
    // socket is bound to the control port and owned by the server.
    cmd_reply(Socket* socket, const std::atomic<bool>& running);
    ~cmd_reply() override;

    // Runs the loop on the calling thread until the running flag is false.
    int Run() override;

    // Whether the command of length bytes is word, whole and case-sensitive.
    static bool IsCommand(const char* command, int length, const char* word);

protected:
    // Builds the reply to one command of length bytes (NUL-terminated after
    // them; it may hold NUL bytes of its own) into reply.
    virtual void Answer(const char* command, int length, ControlReply& reply) = 0;

private:
    Socket* m_pSocket;
    const std::atomic<bool>& m_bRunning;
    ControlReply m_reply;
};
