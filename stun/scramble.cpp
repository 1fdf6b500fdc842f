/*
 * Turns a plain text into a scrambled body and back. create_encrypted_message takes a keystream
 * position from the clock and writes it with a check value as an eight-digit hex prefix. It hashes
 * that prefix with MD5 into the header line and scrambles the text after it with my_encrypt_codec.
 * decrypt_response reverses the steps: it parses the prefix, requires the header digest to equal
 * the MD5 of those eight characters and unscrambles with the same position. It accepts the text
 * only when Checksum16 plus the check value is zero modulo 0x10000.
 */
#include "scramble.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Milliseconds of the realtime clock modulo 0x10000: the keystream position
// of a new message comes from it.
int GetCounter16() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The modulo is taken after the whole millisecond count is formed, so the value wraps every
    // 65,536 ms.
    return static_cast<int>((now.tv_sec * 1000 + now.tv_nsec / 1000000) % 0x10000);
}

// The keystream's values at positions q .. q+15, each 0..9: the last decimal
// digit of a 32-bit integer hash of the position.
void keystream_block(unsigned q, unsigned char values[16]) {
    for (unsigned i = 0; i < 16; ++i) {
        // Each position is hashed on its own, so the value at a position depends only on q + i and
        // never on earlier calls.
        unsigned x = (q + i) * 0x9E3779B1u;
        x ^= x >> 15;
        x *= 0x85EBCA77u;
        x ^= x >> 13;
        x *= 0xC2B2AE3Du;
        x ^= x >> 16;
        values[i] = static_cast<unsigned char>(x % 10);
    }
}

// Multipliers applied in turn, one per character; 9 x 9 stays below 95, so
// one correction brings a shifted character back into the printable range.
const int kMultipliers[] = {3, 1, 4, 1, 5, 9, 2, 6};
constexpr int kMultiplierCount = sizeof kMultipliers / sizeof kMultipliers[0];

void md5_hex(const char* data, int len, char hex[33]) {
    unsigned char digest[16];
    // Each byte becomes two lower-case hex digits. The size of 3 leaves room for a NUL, which the
    // next byte's digits overwrite. hex ends as 32 digits with a NUL at hex[32].
    md5(data, len, reinterpret_cast<char*>(digest));
    for (int i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
}

// Reads exactly four hex digits; false when any is not one.
bool read_hex4(const char* text, unsigned* value) {
    *value = 0;
    for (int i = 0; i < 4; ++i) {
        if (!isxdigit(static_cast<unsigned char>(text[i])))
            return false;
        // The digit is isolated so that strtoul reads exactly one hex digit, upper or lower case.
        // For example, "00ff" accumulates 0, 0, 15 and then 255.
        char digit[2] = {text[i], '\0'};
        *value = *value * 16 + static_cast<unsigned>(strtoul(digit, nullptr, 16));
    }
    return true;
}

} // namespace

unsigned Checksum16(const char* data, int len) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    unsigned sum = 0;
    int i = 0;
    // Bytes are paired low then high. For "abc", the pair gives 0x6261 and the odd 0x63 is added
    // alone, for 0x62C4.
    for (; i + 1 < len; i += 2)
        sum += bytes[i] | (bytes[i + 1] << 8);
    if (i < len)
        sum += bytes[i];
    return sum & 0xFFFF;
}

void md5(const void* data, int len, char* digest16) {
    EVP_Digest(data, static_cast<size_t>(len), reinterpret_cast<unsigned char*>(digest16), nullptr,
               EVP_md5(), nullptr);
}

void my_encrypt_codec(int position, const char* in, char* out, int len, bool scramble) {
    unsigned q = static_cast<unsigned>(position);
    unsigned char block[16];
    int cursor = 0;
    int sign = 1;
    for (int i = 0; i < len; ++i) {
        // A fresh block every ten characters, its start advancing by ten, so character i reads
        // positions from position + (i/10)*10. The cursor grows only on printable characters and
        // resets here, so at most ten of the sixteen values are read.
        if (i % 10 == 0) {
            if (i > 0)
                q += 10;
            keystream_block(q, block);
            cursor = 0;
        }
        int c = static_cast<unsigned char>(in[i]);
        if (c >= 32 && c <= 126) {
            // h lies between -81 and 81. A printable character stays printable and others pass
            // unchanged, so the unscrambling side sees the same pattern. It therefore reads the
            // same keystream values, multipliers and signs, since the sign flips on every
            // character either way.
            int h = kMultipliers[i % kMultiplierCount] * sign * block[cursor++];
            int result = scramble ? c + h : c - h;
            // Worked case: 'z' (122) scrambled with h = 81 gives 203, and 203 - 95 = 108.
            // Unscrambling gives 108 - 81 = 27, below 32, and 27 + 95 = 122.
            if (result >= 127)
                result -= 95;
            else if (result < 32)
                result += 95;
            c = result;
        }
        out[i] = static_cast<char>(c);
        sign = -sign;
    }
}

int create_encrypted_message(const char* plain, char* body, int body_size, char* header,
                             int header_size) {
    int n = static_cast<int>(strlen(plain));
    const int header_length = static_cast<int>(strlen("X-Korvath: \r\n")) + 32;
    if (8 + n + 1 > body_size || header_length + 1 > header_size) {
        fprintf(stderr, "Relay message too long (%d characters, at most %d)\n", n, body_size - 9);
        return -1;
    }
    // Only 0..255 is used as the position, though the prefix has room for four hex digits.
    unsigned position = static_cast<unsigned>(GetCounter16()) % 256;
    // Example: a Checksum16 of 0x1234 gives check 0xEDCC, and 0x1234 + 0xEDCC = 0x10000, which is
    // zero modulo 0x10000. A sum of 0 gives check 0.
    unsigned check = (0x10000 - Checksum16(plain, n)) % 0x10000;
    // The size of 9 writes the eight digits and a NUL; the scrambled text then overwrites that NUL
    // from body + 8.
    snprintf(body, 9, "%04x%04x", position, check);
    char digest[33];
    md5_hex(body, 8, digest);
    snprintf(header, header_size, "X-Korvath: %s\r\n", digest);
    my_encrypt_codec(static_cast<int>(position), plain, body + 8, n, true);
    body[8 + n] = '\0';
    return 8 + n;
}

int decrypt_response(const char* digest, const char* body, char* plain, int plain_size,
                     int* plain_len) {
    unsigned position, check;
    // strnlen makes sure eight characters exist before read_hex4 reads them. Any failure up to the
    // digest check returns 0 and leaves plain and *plain_len untouched.
    if (strnlen(body, 8) < 8 || !read_hex4(body, &position) || !read_hex4(body + 4, &check))
        return 0;
    char expected[33];
    md5_hex(body, 8, expected);
    // The digest must be exactly the 32 lower-case digits md5_hex produces. The MD5 covers the
    // prefix as received, so an upper-case prefix yields a different digest.
    if (strcmp(expected, digest) != 0)
        return 0;
    int n = static_cast<int>(strlen(body + 8));
    if (n + 1 > plain_size)
        return 0;
    my_encrypt_codec(static_cast<int>(position), body + 8, plain, n, false);
    plain[n] = '\0';
    *plain_len = n;
    // plain and *plain_len are already written when a failed check returns 0.
    return (check + Checksum16(plain, n)) % 0x10000 == 0;
}
