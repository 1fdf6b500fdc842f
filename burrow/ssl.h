// The DTLS channel of one tunnel: OpenSSL on two memory BIOs, so that the
// gateway keeps the socket. Received datagrams go in through ssl_decrypt,
// which hands each decrypted frame to the plaintext callback; ssl_encrypt
// turns one frame into datagrams for the output callback. One thread.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

typedef void (*ssl_data_callback)(void* context, unsigned char* bytes, int length);

struct ssl_client_t {
    uint32_t tag;   // kSslClientTag while valid
    uint32_t flags; // bit 0: client role; bits 1-2: verbosity
    int mtu;        // largest chunk moved in one step, and the DTLS MTU
    int headroom;   // free bytes in front of each decrypted frame
    SSL* ssl;       // owns both BIOs
    BIO* read_bio;  // datagrams from the network
    BIO* write_bio; // datagrams for the network
    ssl_data_callback plaintext;
    void* plaintext_context;
    unsigned char receive_area[2048];
    ssl_data_callback output;
    void* output_context;
    unsigned char send_area[2048];
    // Address the next datagram came from (server: binds its cookie).
    unsigned char peer[8];
    // Set when an OpenSSL call failed: OpenSSL has then sent a fatal alert
    // where it could, without marking the connection as shut down.
    int failed;
};

constexpr uint32_t kSslClientTag = 0xABBE1276;

// The AES-GCM suites with ephemeral keys that both gateways offer; a suite
// without encryption is never negotiated.
extern const char* const ssl_cipher_list;

// The context for all later objects, replacing an earlier one. The server
// gives its certificate and key files; the client gives the PEM file of the
// certificates it trusts (the handshake fails unless the server's chain
// verifies against them). Any failure ends the process.
void ssl_init(int dtls, const char* certificate, const char* key, const char* ciphers,
              const char* trusted);
// Frees the process-wide context and the standard-error BIO.
void ssl_global_shutdown();

ssl_client_t* ssl_client_create(int dtls, int client, ssl_data_callback plaintext,
                                void* plaintext_context, ssl_data_callback output,
                                void* output_context, int mtu, int headroom, int verbosity);
void ssl_client_free(ssl_client_t* client);
// The sender of the datagram about to be decrypted (network order).
void ssl_set_peer(ssl_client_t* client, uint32_t address, uint16_t port);

// 0 finished, 1 in progress, 2 failed.
int ssl_handshake(ssl_client_t* client);
// 0, or -1 when the datagram could not be taken or the channel failed.
int ssl_decrypt(ssl_client_t* client, const unsigned char* datagram, int length);
// 0 (also when nothing may be sent yet), or -1 on failure.
int ssl_encrypt(ssl_client_t* client, const unsigned char* frame, int length);
// Sends the close alert.
void ssl_shutdown(ssl_client_t* client);
int ssl_is_init_finished(ssl_client_t* client);
void ssl_clear(ssl_client_t* client);
// 1 when a close or fatal alert was sent, else 2 when one was received, else 0.
int ssl_get_shutdown(ssl_client_t* client);
// 0 no error, 1 want read or write, 2 anything else.
int ssl_classify_result(SSL* ssl, int result);

// The session report on standard error, without secret material.
void ssl_print_summary(ssl_client_t* client);
