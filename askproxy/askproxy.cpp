// Sends one command to a proxy's UDP control port and prints the reply.
// Exit status 0 when a reply was printed, 1 in every other case.

#include "Socket.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int kReplyTimeoutMs = 500;
const int kMaxReply = 1500;

struct Request {
    uint32_t address = 0; // network byte order; 0 = unset
    uint16_t port = 0;
    const char* command = nullptr;
};

// Options take the next argument as their value; anything else is skipped.
Request ParseArgs(int argc, char** argv) {
    Request request;
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        bool known =
            !strcmp(option, "--port") || !strcmp(option, "--cmd") || !strcmp(option, "--ipAddr");
        if (!known)
            continue;
        if (i + 1 >= argc)
            break;
        const char* value = argv[++i];
        if (!strcmp(option, "--port")) {
            request.port = static_cast<uint16_t>(strtoul(value, nullptr, 10));
        } else if (!strcmp(option, "--cmd")) {
            request.command = value;
        } else {
            struct in_addr parsed;
            request.address = inet_pton(AF_INET, value, &parsed) == 1 ? parsed.s_addr : 0;
        }
    }
    return request;
}

void PrintUsage() {
    fputs("Usage: askproxy options\n"
          "    --ipAddr ipAddr\n"
          "    --port port\n"
          "    --cmd cmd\n",
          stderr);
}

// Waits for the reply from the proxy itself; datagrams from anyone else are
// ignored and do not extend the wait. Returns the reply length or -1.
int AwaitReply(Socket& socket, const Request& request, char* reply) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            return -1;
        int length = kMaxReply;
        if (!socket.GetData(reply, &length, static_cast<int>(left.count())))
            return -1;
        uint32_t address;
        uint16_t port;
        socket.GetRecvAddr(&address, &port);
        if (address == request.address && port == request.port)
            return length;
    }
}

} // namespace

int main(int argc, char** argv) {
    Request request = ParseArgs(argc, argv);
    if (request.address == 0 || request.port == 0 || !request.command) {
        PrintUsage();
        return 1;
    }
    Socket socket(request.address, request.port);
    if (!socket.SendData(request.command, static_cast<int>(strlen(request.command))))
        return 1;
    char reply[kMaxReply + 1];
    int length = AwaitReply(socket, request, reply);
    if (length < 0)
        return 1;
    reply[length] = '\0';
    fputs(reply, stdout);
    return 0;
}
