/*
 * Sends one HTTP/1.0 POST over a new TCP connection and collects the reply. The request line,
 * headers and body are assembled in a kRequestSize buffer and sent with a single send. The reply
 * is then read into the caller's buffer until the peer closes, fails, stays silent for
 * kSilenceSeconds, or the buffer is full.
 */
#include "http.h"

#include "Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRequestSize = 2048;
// A relay that stops sending must not hold the caller for ever.
constexpr int kSilenceSeconds = 10;

int http_connect(const char* host, int port) {
    unsigned address;
    // A host that Socket::AsciiToNet rejects, or that yields INADDR_NONE, is refused before any
    // socket is made.
    if (!Socket::AsciiToNet(host, &address) || address == INADDR_NONE)
        return -1;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    struct timeval silence = {kSilenceSeconds, 0};
    // The receive and send timeouts make a silent relay end recv or send with an error after
    // kSilenceSeconds, which ends the read loop.
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &silence, sizeof silence);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &silence, sizeof silence);
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = address;
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        close(s);
        return -1;
    }
    return s;
}

} // namespace

int http_post_data(const char* host, int port, const char* path, const char* body, int body_len,
                   char* answer, int answer_size, const char* content_type,
                   const char* extra_headers, bool verbose) {
    if (answer_size < 1)
        return 0;
    answer[0] = '\0';
    if (!host || !host[0] || port <= 0 || port > 65535 || !path || !body || body_len < 0 ||
        !content_type)
        return 0;
    char request[kRequestSize];
    int header_length =
        snprintf(request, sizeof request,
                 "POST %s HTTP/1.0\r\nHost: %s\r\nContent-Type: %s\r\n"
                 "Content-Length: %d\r\nUser-Agent: httppost/1.0\r\n%s\r\n",
                 path, host, content_type, body_len, extra_headers ? extra_headers : "");
    // Headers plus body must fit in request, which is sent as one block.
    if (header_length < 0 || header_length + body_len > kRequestSize)
        return 0;
    std::copy(body, body + body_len, request + header_length);
    int request_length = header_length + body_len;
    int s = http_connect(host, port);
    if (s < 0)
        return 0;
    if (verbose)
        fprintf(stderr, "%.*s\n", request_length, request);
    int received = 0;
    // A short or failed send skips reading, so the result is 0 with an empty answer. MSG_NOSIGNAL
    // keeps a closed peer from raising SIGPIPE.
    if (send(s, request, request_length, MSG_NOSIGNAL) == request_length) {
        // One byte is always left for the terminating NUL written after the loop.
        while (received < answer_size - 1) {
            ssize_t n = recv(s, answer + received, answer_size - 1 - received, 0);
            if (n <= 0)
                break;
            received += static_cast<int>(n);
        }
    }
    answer[received] = '\0';
    if (verbose)
        fprintf(stderr, "%s\n", answer);
    close(s);
    return received;
}
