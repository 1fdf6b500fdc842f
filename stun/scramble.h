// Scrambling of the bodies exchanged with the relay directory.
//
// A body is "PPPPCCCC" + the plain text scrambled: P is the keystream
// position (four lower-case hex digits), C the check value that makes
// Checksum16 of the plain text plus C zero modulo 0x10000. The header line
// "X-Korvath: <md5 of the 8-character prefix>\r\n" travels with it. This
// keeps names and addresses from casual readers; it is not encryption.
#pragma once

// Bytes of the scrambled body buffer both ends use; the longest plain text is
// this less the prefix and the terminating NUL.
constexpr int kScrambledBodySize = 256;
constexpr int kMaxPlainText = kScrambledBodySize - 8 - 1;

// Sum of the data read as 16-bit little-endian words (a last odd byte counts
// alone), modulo 0x10000.
unsigned Checksum16(const char* data, int len);

// The 16-byte MD5 digest of data.
void md5(const void* data, int len, char* digest16);

// Scrambles (true) or unscrambles (false) len characters starting at keystream
// position. Printable characters stay printable; others are copied unchanged
// and use no keystream value. in and out may be the same buffer.
void my_encrypt_codec(int position, const char* in, char* out, int len, bool scramble);

// Writes the scrambled body of plain (NUL-terminated) and its header line.
// Returns the body length, or -1 (with a message on standard error) when the
// body or the header would not fit their buffers.
int create_encrypted_message(const char* plain, char* body, int body_size, char* header,
                             int header_size);

// Non-zero when body carries the digest and its check value holds; plain then
// holds the unscrambled text and *plain_len its length. A body whose text
// would not fit plain_size is rejected.
int decrypt_response(const char* digest, const char* body, char* plain, int plain_size,
                     int* plain_len);
