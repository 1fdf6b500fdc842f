/*
 * Builds control replies with bounded formatted appends. Its loop reads one command, points the
 * socket back at the sender, lets Answer fill the reply and sends it.
 */
#include "cmd_reply.h"

#include "Log.h"

#include <cstdio>
#include <cstring>

void ControlReply::Clear() {
    m_text[0] = '\0';
    m_nLength = 0;
}

void ControlReply::Append(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int room = kCapacity - m_nLength;
    int wanted = vsnprintf(m_text + m_nLength, room, format, args);
    va_end(args);
    if (wanted > 0)
        m_nLength += wanted < room ? wanted : room - 1;
}

cmd_reply::cmd_reply(Socket* socket, const std::atomic<bool>& running)
    : m_pSocket(socket), m_bRunning(running) {}

cmd_reply::~cmd_reply() {
    delete m_pSocket;
}

bool cmd_reply::IsCommand(const char* command, int length, const char* word) {
    return static_cast<size_t>(length) == strlen(word) && memcmp(command, word, length) == 0;
}

int cmd_reply::Run() {
    LogMsg(-1, "Enter cmd_reply::Run()\n");
    // One extra byte holds the terminator written at command[length].
    char command[ControlReply::kCapacity + 1];
    while (m_bRunning) {
        int length = ControlReply::kCapacity;
        if (!m_pSocket->GetData(command, &length, 500) || length == 0)
            continue;
        uint32_t address;
        uint16_t port;
        m_pSocket->GetRecvAddr(&address, &port);
        m_pSocket->SetAddr(address, port);
        command[length] = '\0';
        m_reply.Clear();
        Answer(command, length, m_reply);
        m_pSocket->SendData(m_reply.Text(), m_reply.Length());
    }
    LogMsg(-1, "Leave cmd_reply::Run()\n");
    return 0;
}
