/*
 * Client side of the relay directory. A "Name=..." form is built, scrambled with
 * create_encrypted_message and POSTed to the script under the relay location. relay_extract_answer
 * then turns the HTTP reply into plain text in place. nat_get_info chains the steps: STUN learns
 * the own address, relay_register publishes it, and relay_lookup is repeated every kWaitSeconds
 * until the peer's entry appears.
 */
#include "relay.h"

#include "http.h"
#include "scramble.h"
#include "stun.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const relay_default_url = "http://localhost/relay/";

namespace {

constexpr int kAnswerSize = 4096;
constexpr int kDigestLength = 32;
constexpr int kWaitSeconds = 3;

// Copies at most size - 1 characters of text[0..length) and terminates.
void copy_text(char* out, int size, const char* text, size_t length) {
    // size must be at least 1. For example, size 4 and length 10 copy 3 characters and a NUL.
    size_t n = std::min(length, static_cast<size_t>(size - 1));
    memcpy(out, text, n);
    out[n] = '\0';
}

bool relay_split_url(const char* url, relay_location* out) {
    const char* scheme_end = strstr(url, "://");
    if (!scheme_end)
        return false;
    const char* host = scheme_end + 3;
    const char* path = strchr(host, '/');
    if (!path)
        return false;
    copy_text(out->host, sizeof out->host, host, static_cast<size_t>(path - host));
    copy_text(out->path, sizeof out->path, path, strlen(path));
    out->port = 80;
    // For a host part "h:8080" the host becomes "h" and the port 8080. A port atoi cannot read
    // becomes 0.
    if (char* colon = strchr(out->host, ':')) {
        *colon = '\0';
        out->port = atoi(colon + 1);
    }
    return true;
}

const relay_location& relay_cached_location() {
    // Parsed once, on the first call. Later changes to DB_SERVER_PATH have no effect.
    static relay_location location = [] {
        relay_location parsed;
        relay_parse_base_url(getenv("DB_SERVER_PATH"), &parsed);
        return parsed;
    }();
    return location;
}

// The text after the first "\n\n", else after the first "\r\n\r\n"; null
// with neither.
char* relay_after_blank_line(char* answer) {
    // "\n\n" is searched first over the whole answer, so it wins even when a "\r\n\r\n" comes
    // earlier.
    if (char* blank = strstr(answer, "\n\n"))
        return blank + 2;
    if (char* blank = strstr(answer, "\r\n\r\n"))
        return blank + 4;
    return nullptr;
}

} // namespace

void relay_parse_base_url(const char* url, relay_location* out) {
    if (!url || !relay_split_url(url, out))
        relay_split_url(relay_default_url, out);
}

// A scrambled answer carries "X-Korvath: <32 hex digits>", a Content-Length
// and the content type "application/x-korvath"; its body is
// "PPPPCCCC<scrambled text>" (see scramble.h).
const char* relay_extract_answer(char* answer) {
    const char* digest_field = strstr(answer, "X-Korvath:");
    const char* length_field = strstr(answer, "Content-Length:");
    if (!digest_field || !length_field || !strstr(answer, "application/x-korvath"))
        return relay_after_blank_line(answer);

    digest_field += strlen("X-Korvath:");
    while (*digest_field == ' ')
        ++digest_field;
    char digest[kDigestLength + 1];
    // At most kDigestLength characters of the digest are taken, so the copy stops at 32 even
    // without a line end.
    copy_text(digest, sizeof digest, digest_field, strnlen(digest_field, kDigestLength));
    long body_length = strtol(length_field + strlen("Content-Length:"), nullptr, 10);

    char* body = relay_after_blank_line(answer);
    if (!body)
        return nullptr;
    // The body is cut at Content-Length only when it is longer. A negative or missing length
    // leaves it whole.
    if (body_length >= 0 && static_cast<size_t>(body_length) < strlen(body))
        body[body_length] = '\0';
    char plain[kScrambledBodySize];
    int plain_length = 0;
    // When the digest or check value does not hold, the scrambled body itself is returned.
    if (!decrypt_response(digest, body, plain, sizeof plain, &plain_length))
        return body;
    // The plain text is shorter than the body it came from.
    memcpy(body, plain, static_cast<size_t>(plain_length) + 1);
    return body;
}

const char* relay_request(const char* script, const char* plain, char* answer, int answer_size) {
    const relay_location& location = relay_cached_location();
    char body[kScrambledBodySize];
    char header[64];
    int body_length = create_encrypted_message(plain, body, sizeof body, header, sizeof header);
    if (body_length < 0)
        return nullptr;
    // Twice the prefix size, so the prefix plus a script name fits.
    char path[2 * sizeof location.path];
    snprintf(path, sizeof path, "%s%s", location.path, script);
    if (http_post_data(location.host, location.port, path, body, body_length, answer, answer_size,
                       "application/x-korvath", header, false) <= 0)
        return nullptr;
    return relay_extract_answer(answer);
}

void relay_register(const char* name, const char* ip_text, unsigned short port) {
    char plain[2 * kScrambledBodySize];
    int length = snprintf(plain, sizeof plain, "Name=%s&IPAddress=%s&Port=%d", name, ip_text, port);
    char answer[kAnswerSize];
    // A form truncated by snprintf is not sent.
    if (length < static_cast<int>(sizeof plain))
        relay_request("update_db.cgi", plain, answer, sizeof answer);
}

void relay_lookup(const char* name, char* ip_text, int ip_size, unsigned short* port) {
    char plain[2 * kScrambledBodySize];
    int length = snprintf(plain, sizeof plain, "Name=%s", name);
    char answer[kAnswerSize];
    const char* text = length < static_cast<int>(sizeof plain)
                           ? relay_request("query_db.cgi", plain, answer, sizeof answer)
                           : nullptr;
    // An answer without '|' (none, "not found" or anything else) is reported as "not found".
    const char* bar = text ? strchr(text, '|') : nullptr;
    if (!bar) {
        snprintf(ip_text, ip_size, "not found");
        return;
    }
    // The address is the text before '|', and the port is read by atoi from the text after it.
    copy_text(ip_text, ip_size, text, static_cast<size_t>(bar - text));
    *port = static_cast<unsigned short>(atoi(bar + 1));
}

int nat_get_info(unsigned short source_port, const char* own_name, const char* peer_name,
                 char* own_ip, int own_ip_size, unsigned short* own_port, char* peer_ip,
                 int peer_ip_size, unsigned short* peer_port) {
    // The outputs are cleared first, so a STUN failure leaves them empty.
    own_ip[0] = '\0';
    peer_ip[0] = '\0';
    *own_port = 0;
    *peer_port = 0;
    if (stun_get_info(source_port, own_ip, own_ip_size, own_port) != 0)
        return -1;
    relay_register(own_name, own_ip, *own_port);
    for (;;) {
        relay_lookup(peer_name, peer_ip, peer_ip_size, peer_port);
        // An empty address also keeps the loop waiting. A peer that published no address gives
        // "|port", and the copy before '|' is then empty.
        if (peer_ip[0] != '\0' && !strstr(peer_ip, "not found"))
            return 0;
        printf("Waiting for %s to connect\n", peer_name);
        fflush(stdout);
        sleep(kWaitSeconds);
    }
}
