// The relay directory's request handling: two scripts over HTTP/1.0 POST,
// "update_db.cgi" (publish "Name=..&IPAddress=..&Port=..") and "query_db.cgi"
// (look up "Name=.."), with bodies scrambled as in scramble.h.
#pragma once

#include <ctime>
#include <map>
#include <string>

// Largest request taken (headers and body); a longer one is refused.
constexpr int kDirectoryMaxRequest = 4096;
// Longest name kept.
constexpr size_t kDirectoryMaxName = 64;

struct directory_entry {
    std::string ip;
    unsigned short port;
    time_t published;
};

// One entry per name; a newer publish replaces the older, and an entry
// expires ttl_seconds after it was published.
struct directory {
    std::map<std::string, directory_entry> entries;
    int ttl_seconds = 600;
    size_t max_entries = 4096;
};

struct directory_request {
    std::string script; // the last part of the path
    std::string digest; // the X-Korvath value
    std::string body;
};

enum directory_parse_status {
    DIRECTORY_INCOMPLETE, // more bytes may make it a request
    DIRECTORY_COMPLETE,
    DIRECTORY_BAD,       // 400
    DIRECTORY_NOT_POST,  // 405
    DIRECTORY_TOO_LARGE, // 413
};

// Parses the first len bytes received on a connection.
directory_parse_status directory_parse_request(const char* data, int len, directory_request* out);

// The whole HTTP response to a complete request, at time now.
std::string directory_answer(directory* d, const directory_request& request, time_t now);

// The HTTP response for a refused request (400, 404, 405, 413, 503).
std::string directory_error(int status);
