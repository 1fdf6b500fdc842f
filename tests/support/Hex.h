// Hex fixtures for wire formats: "81 CA 00 06" <-> bytes.
#pragma once

#include <string>

// Bytes of a hex text; blanks are ignored.
inline std::string FromHex(const std::string& hex) {
    std::string bytes, digits;
    for (char c : hex) {
        if (c == ' ')
            continue;
        digits += c;
        if (digits.size() == 2) {
            bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
            digits.clear();
        }
    }
    return bytes;
}

// Upper-case hex of bytes, one blank between bytes.
inline std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        if (!hex.empty())
            hex += ' ';
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}
