/*
 * Parses HTTP/1.0 POST requests for the relay directory and answers them from an in-memory name
 * table. directory_parse_request is called with each growing prefix of the received bytes and
 * reports whether a whole request has arrived. directory_answer then picks the script from the
 * path, unscrambles the body with the X-Korvath digest and passes the plain form to publish or
 * lookup. Publishing removes expired entries before it checks the size limit, while lookup treats
 * an expired entry as absent without removing it. Each refusal is built by directory_error, and
 * every response goes through directory_response.
 */
#include "directory.h"

#include "scramble.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Content-Length is taken from body.size(), and the header block ends with extra_headers followed
// by the blank line. extra_headers must therefore be empty or complete header lines.
std::string directory_response(int status, const char* reason, const char* content_type,
                               const std::string& extra_headers, const std::string& body) {
    char head[256];
    snprintf(head, sizeof head, "HTTP/1.0 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n",
             status, reason, content_type, body.size());
    return head + extra_headers + "\r\n" + body;
}

std::string directory_text(const char* text) {
    return directory_response(200, "OK", "text/plain", "", text);
}

// The value of field key in a form "k1=v1&k2=v2"; false when absent.
bool directory_form_field(const std::string& form, const char* key, std::string* value) {
    const std::string wanted = std::string(key) + "=";
    size_t start = 0;
    while (start <= form.size()) {
        size_t end = form.find('&', start);
        if (end == std::string::npos)
            end = form.size();
        // The second test keeps a match inside one field. For "Name=bob&Port=5" and key "Port",
        // the field at 0 fails the compare, and the field at 9 ends at 15, giving substr(14, 1) =
        // "5".
        if (form.compare(start, wanted.size(), wanted) == 0 && start + wanted.size() <= end) {
            *value = form.substr(start + wanted.size(), end - start - wanted.size());
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool directory_valid_name(const std::string& name) {
    // A name has 1 to kDirectoryMaxName characters, each printable ASCII (32 to 126) other than
    // '|'.
    if (name.empty() || name.size() > kDirectoryMaxName)
        return false;
    for (unsigned char c : name)
        if (c < 32 || c > 126 || c == '|')
            return false;
    return true;
}

// An empty address is kept: a client publishes what STUN told it, even none.
bool directory_valid_ip(const std::string& ip) {
    struct in_addr parsed;
    return ip.empty() || inet_pton(AF_INET, ip.c_str(), &parsed) == 1;
}

bool directory_parse_port(const std::string& text, unsigned short* port) {
    // One to five digits only. isdigit rules out signs and spaces, so strtol gives a value from 0
    // to 99999, and "0" is accepted.
    if (text.empty() || text.size() > 5)
        return false;
    for (unsigned char c : text)
        if (!isdigit(c))
            return false;
    long value = strtol(text.c_str(), nullptr, 10);
    if (value > 65535)
        return false;
    *port = static_cast<unsigned short>(value);
    return true;
}

void directory_expire(directory* d, time_t now) {
    for (auto it = d->entries.begin(); it != d->entries.end();) {
        // An entry is removed once its age reaches ttl_seconds. With ttl 600, an entry published
        // at 1000 goes at now = 1600.
        if (now - it->second.published >= d->ttl_seconds)
            it = d->entries.erase(it);
        else
            ++it;
    }
}

std::string directory_publish(directory* d, const std::string& form, time_t now) {
    std::string name, ip, port_text;
    unsigned short port;
    if (!directory_form_field(form, "Name", &name) || !directory_valid_name(name) ||
        !directory_form_field(form, "IPAddress", &ip) || !directory_valid_ip(ip) ||
        !directory_form_field(form, "Port", &port_text) || !directory_parse_port(port_text, &port))
        return directory_error(400);
    // Expired entries are swept first so that they do not count against max_entries.
    directory_expire(d, now);
    // Re-publishing a known name is allowed even when the table is full, because it replaces that
    // entry in place.
    if (d->entries.count(name) == 0 && d->entries.size() >= d->max_entries)
        return directory_error(503);
    d->entries[name] = directory_entry{ip, port, now};
    fprintf(stderr, "Published %s at %s:%u\n", name.c_str(), ip.c_str(), port);
    return directory_text("OK");
}

std::string directory_lookup(directory* d, const std::string& form, time_t now) {
    std::string name;
    if (!directory_form_field(form, "Name", &name) || !directory_valid_name(name))
        return directory_error(400);
    auto it = d->entries.find(name);
    // Expiry is checked here as well, since only a publish removes stale entries.
    if (it == d->entries.end() || now - it->second.published >= d->ttl_seconds)
        return directory_text("not found");
    char plain[64];
    // The plain answer is "ip|port". It is scrambled like a request body, and header becomes the
    // response's extra header lines.
    snprintf(plain, sizeof plain, "%s|%u", it->second.ip.c_str(), it->second.port);
    char body[kScrambledBodySize];
    char header[64];
    if (create_encrypted_message(plain, body, sizeof body, header, sizeof header) < 0)
        return directory_error(400);
    return directory_response(200, "OK", "application/x-korvath", header, body);
}

// The value of header name (case-insensitive) in the header block, or null.
const char* directory_header(const std::string& headers, const char* name, std::string* value) {
    // The search starts after the first '\n', so the request line is never taken for a header.
    size_t line = headers.find('\n');
    const size_t name_length = strlen(name);
    while (line != std::string::npos && line + 1 < headers.size()) {
        size_t start = line + 1;
        size_t end = headers.find('\n', start);
        std::string text = headers.substr(start, end == std::string::npos ? end : end - start);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        // The name must be followed directly by ':'. Leading spaces of the value are skipped, and
        // the returned pointer refers to *value.
        if (text.size() > name_length && strncasecmp(text.c_str(), name, name_length) == 0 &&
            text[name_length] == ':') {
            size_t first = text.find_first_not_of(' ', name_length + 1);
            *value = first == std::string::npos ? "" : text.substr(first);
            return value->c_str();
        }
        line = end;
    }
    return nullptr;
}

} // namespace

// Request layout:
//   POST <path> HTTP/1.x\r\n
//   Content-Length: <n>\r\n
//   X-Korvath: <32 hex digits>\r\n
//   ... \r\n
//   \r\n
//   <n bytes of body>
directory_parse_status directory_parse_request(const char* data, int len, directory_request* out) {
    if (len > kDirectoryMaxRequest)
        return DIRECTORY_TOO_LARGE;
    const std::string received(data, static_cast<size_t>(len));
    size_t blank = received.find("\r\n\r\n");
    size_t body_start = blank == std::string::npos ? blank : blank + 4;
    size_t bare_blank = received.find("\n\n");
    // The earlier of "\r\n\r\n" and "\n\n" ends the headers. A bare "\n\n" also wins when no CRLF
    // blank line exists, because blank is npos then.
    if (bare_blank != std::string::npos && bare_blank < blank)
        body_start = bare_blank + 2;
    if (body_start == std::string::npos)
        return len == kDirectoryMaxRequest ? DIRECTORY_TOO_LARGE : DIRECTORY_INCOMPLETE;

    // The header block includes the blank line, so directory_header sees each header line
    // terminated.
    const std::string headers = received.substr(0, body_start);
    char method[8], path[512], version[16];
    // The widths keep sscanf within method, path and version. The path must start with '/', and
    // that is what makes the strrchr below non-null.
    if (sscanf(headers.c_str(), "%7s %511s %15s", method, path, version) != 3 ||
        strncmp(version, "HTTP/1.", 7) != 0 || path[0] != '/')
        return DIRECTORY_BAD;
    if (strcmp(method, "POST") != 0)
        return DIRECTORY_NOT_POST;

    std::string length_text;
    if (!directory_header(headers, "Content-Length", &length_text) || length_text.empty() ||
        length_text.size() > 5 || length_text.find_first_not_of("0123456789") != std::string::npos)
        return DIRECTORY_BAD;
    // Five digits at most bound the value to 99999 before the size test.
    size_t body_length = strtoul(length_text.c_str(), nullptr, 10);
    if (body_length >= static_cast<size_t>(kScrambledBodySize))
        return DIRECTORY_TOO_LARGE;
    // The body is incomplete until body_length bytes follow the blank line. Bytes past it are
    // ignored.
    if (received.size() - body_start < body_length)
        return DIRECTORY_INCOMPLETE;

    // The script is the path's last segment, so "/any/prefix/query_db.cgi" gives "query_db.cgi".
    out->script = strrchr(path, '/') + 1;
    // A missing digest header becomes an empty digest, and decrypt_response then decides.
    if (!directory_header(headers, "X-Korvath", &out->digest))
        out->digest.clear();
    out->body = received.substr(body_start, body_length);
    return DIRECTORY_COMPLETE;
}

std::string directory_answer(directory* d, const directory_request& request, time_t now) {
    const bool publish = request.script == "update_db.cgi";
    if (!publish && request.script != "query_db.cgi")
        return directory_error(404);
    // The body is passed on as a C string, so an embedded NUL would cut it short. Such bodies are
    // refused.
    if (request.body.find('\0') != std::string::npos)
        return directory_error(400);
    char plain[kScrambledBodySize];
    int plain_length = 0;
    if (!decrypt_response(request.digest.c_str(), request.body.c_str(), plain, sizeof plain,
                          &plain_length))
        return directory_error(400);
    // plain becomes a std::string up to its first NUL.
    return publish ? directory_publish(d, plain, now) : directory_lookup(d, plain, now);
}

std::string directory_error(int status) {
    // Any status not listed, 400 included, gets "Bad Request". The body is, for example, "503
    // Service Unavailable\n".
    const char* reason = "Bad Request";
    switch (status) {
    case 404:
        reason = "Not Found";
        break;
    case 405:
        reason = "Method Not Allowed";
        break;
    case 413:
        reason = "Payload Too Large";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    }
    char body[64];
    snprintf(body, sizeof body, "%d %s\n", status, reason);
    return directory_response(status, reason, "text/plain", "", body);
}
