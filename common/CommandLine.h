// Option tables for the proxies' command lines: every option is one argument
// matched whole; a value option takes the next argument, and one without its
// value ends the scan; anything else is skipped; a repeated option overrides.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

template <typename Options> struct OptionSpec {
    const char* name;
    void (*value)(Options&, const char*); // null for a flag
    bool Options::*flag;
};

template <typename Options, size_t N>
void ScanOptions(int argc, char** argv, const OptionSpec<Options> (&table)[N], Options& options) {
    for (int i = 1; i < argc; ++i) {
        for (const OptionSpec<Options>& option : table) {
            if (strcmp(argv[i], option.name) != 0)
                continue;
            if (option.flag)
                options.*option.flag = true;
            else if (i + 1 < argc)
                option.value(options, argv[++i]);
            else
                return;
            break;
        }
    }
}

// Decimal as strtol reads it, kept in 16 bits (70000 becomes 4464).
inline uint16_t ParsePort(const char* text) {
    return static_cast<uint16_t>(strtol(text, nullptr, 10));
}

// A dotted-decimal IPv4 address in network order; false for anything else.
inline bool ParseAddress(const char* text, uint32_t* address) {
    struct in_addr parsed;
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    return true;
}
