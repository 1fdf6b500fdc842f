// The relay directory client: publishing one's public address under a name
// and looking up a peer's, over HTTP/1.0 POST with scrambled bodies.
#pragma once

struct relay_location {
    char host[128]; // without port
    int port;       // 80 unless the URL names one
    char path[128]; // prefix beginning with "/", script names are appended
};

// The built-in location, used when DB_SERVER_PATH is unset or unusable.
extern const char* const relay_default_url;

// Parses "http://host[:port]/path"; a URL without "://" or without a "/"
// after the host gives the built-in location.
void relay_parse_base_url(const char* url, relay_location* out);

// The usable text of an HTTP answer (NUL-terminated): when it is a scrambled
// answer, its unscrambled text if the digest and check value hold, else the
// scrambled body; otherwise the text after the first blank line. Null when
// the answer has no blank line. The text is left in answer, which is changed.
const char* relay_extract_answer(char* answer);

// POSTs plain, scrambled, to the script under the relay location (from
// DB_SERVER_PATH, parsed on first use). The usable answer text, within
// answer, or null.
const char* relay_request(const char* script, const char* plain, char* answer, int answer_size);

// Publishes name with the public address and port; the answer is ignored.
void relay_register(const char* name, const char* ip_text, unsigned short port);

// Looks up name: ip_text receives the peer's address, or "not found" (port
// then untouched).
void relay_lookup(const char* name, char* ip_text, int ip_size, unsigned short* port);

// Learns the public address of source_port by STUN, publishes it under
// own_name and waits, without limit, for peer_name's entry. 0 when found, -1
// when the STUN step failed.
int nat_get_info(unsigned short source_port, const char* own_name, const char* peer_name,
                 char* own_ip, int own_ip_size, unsigned short* own_port, char* peer_ip,
                 int peer_ip_size, unsigned short* peer_port);
