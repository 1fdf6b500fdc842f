// One HTTP/1.0 POST over a fresh TCP connection.
#pragma once

// Sends body to host:port/path and reads the answer (headers and body) until
// the peer closes, an error occurs, 10 s pass without data, or answer holds
// answer_size - 1 bytes; answer is always NUL-terminated. extra_headers is
// null or complete header lines, each ending in "\r\n"; verbose traces the
// exchange on standard error. Returns the answer bytes received, 0 on any
// failure. Prints nothing else.
int http_post_data(const char* host, int port, const char* path, const char* body, int body_len,
                   char* answer, int answer_size, const char* content_type,
                   const char* extra_headers, bool verbose);
