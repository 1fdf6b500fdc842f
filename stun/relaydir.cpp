// relaydir: the relay directory stun clients meet at. Serves update_db.cgi
// and query_db.cgi over HTTP/1.0 on one TCP port, one connection at a time.

#include "directory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// A client gets this long to send its whole request.
constexpr int kRequestMs = 5000;

// Set from the SIGINT and SIGTERM handler and read by the accept loop.
volatile sig_atomic_t g_stop = 0;

void on_stop(int) {
    g_stop = 1;
}

void usage() {
    fprintf(stderr, "Usage: relaydir -p port [-a address] [-e expiry_seconds]\n"
                    "  -p  TCP port to serve on\n"
                    "  -a  local address to listen on (default 0.0.0.0)\n"
                    "  -e  seconds an entry is kept after its last publish (default 600)\n");
}

long ms_since(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Milliseconds on the monotonic clock, so changes to the wall clock do not move the deadline.
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Reads one request within kRequestMs and answers it.
void relaydir_serve(directory* d, int connection) {
    // One byte more than the parser accepts. A request that fills it exceeds kDirectoryMaxRequest,
    // so the parse result is DIRECTORY_TOO_LARGE.
    char request[kDirectoryMaxRequest + 1];
    int received = 0;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    directory_request parsed;
    directory_parse_status status = DIRECTORY_INCOMPLETE;
    while (status == DIRECTORY_INCOMPLETE) {
        // The kRequestMs limit counts from the first read for the whole request, not per recv. A
        // slow sender gets no response once it runs out.
        long left = kRequestMs - ms_since(start);
        struct pollfd readable = {connection, POLLIN, 0};
        if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0)
            return;
        // Each read appends to the buffer, and the whole prefix is parsed again from the start.
        ssize_t n = recv(connection, request + received, sizeof request - received, 0);
        if (n <= 0)
            return;
        received += static_cast<int>(n);
        // Only DIRECTORY_INCOMPLETE keeps reading. Every other status is answered below.
        status = directory_parse_request(request, received, &parsed);
    }
    std::string response;
    switch (status) {
    case DIRECTORY_COMPLETE:
        response = directory_answer(d, parsed, time(nullptr));
        break;
    case DIRECTORY_NOT_POST:
        response = directory_error(405);
        break;
    case DIRECTORY_TOO_LARGE:
        response = directory_error(413);
        break;
    // Both DIRECTORY_BAD and any other status get 400.
    default:
        response = directory_error(400);
        break;
    }
    // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE.
    send(connection, response.data(), response.size(), MSG_NOSIGNAL);
}

int relaydir_listen(const char* address, int port) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1) {
        fprintf(stderr, "relaydir: not an IPv4 address: `%s'\n", address);
        return -1;
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // SO_REUSEADDR lets a restarted server bind the port while old connections linger.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(s, 64) != 0) {
        perror("relaydir: bind");
        close(s);
        return -1;
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const char* address = "0.0.0.0";
    int port = 0;
    directory d;
    int option;
    while ((option = getopt(argc, argv, "p:a:e:h")) != -1) {
        switch (option) {
        case 'p':
            port = atoi(optarg);
            break;
        case 'a':
            address = optarg;
            break;
        case 'e':
            d.ttl_seconds = atoi(optarg);
            break;
        case 'h':
            usage();
            return 0;
        default:
            usage();
            return 1;
        }
    }
    // The port and the entry lifetime must both be positive. A missing -p leaves port 0 and is
    // refused.
    if (port <= 0 || port > 65535 || d.ttl_seconds <= 0) {
        usage();
        return 1;
    }
    int listener = relaydir_listen(address, port);
    if (listener < 0)
        return 1;
    // No SA_RESTART flag, so a stop signal interrupts accept with EINTR and the loop then sees
    // g_stop.
    struct sigaction stop = {};
    stop.sa_handler = on_stop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    fprintf(stderr, "relaydir: serving on %s:%d\n", address, port);
    while (!g_stop) {
        int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) {
            // EINTR is expected after a stop signal and is not reported. The loop test then ends
            // the server.
            if (errno != EINTR)
                perror("relaydir: accept");
            continue;
        }
        // Connections are served one at a time, and each is closed after its single response.
        relaydir_serve(&d, connection);
        close(connection);
    }
    close(listener);
    return 0;
}
