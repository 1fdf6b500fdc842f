/*
 * Runs one process-wide OpenSSL context and, per tunnel, an SSL object on two memory BIOs.
 * ssl_init must come first, since ssl_client_create calls SSL_new on its context; create stores
 * the object as the SSL's app data, which is how the cookie and info callbacks find the peer
 * address and tag. Received datagrams are written to the read BIO, drive the handshake and are
 * then drained by SSL_read into the plaintext callback; frames go out through SSL_write, and
 * ssl_flush hands what the write BIO holds to the output callback. Protocol failures are
 * remembered in failed for ssl_get_shutdown.
 */
#include "ssl.h"

#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const ssl_cipher_list = "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";

namespace {

SSL_CTX* g_context = nullptr;
// Keys the server's cookies: a client must prove it receives at its address
// before the server sends its certificate flight there.
unsigned char g_cookie_secret[32];

constexpr uint32_t kClientRole = 1;

// Prints the caller's tag and OpenSSL's queued errors, then ends the process, so a bad
// certificate, key or trust file stops the program inside ssl_init.
void ssl_fatal(int line, const char* text) {
    fprintf(stderr, "** %s:%i %s\n", "ssl_common", line, text);
    ERR_print_errors_fp(stderr);
    exit(-1);
}

ssl_client_t* ssl_owner(const SSL* ssl) {
    return static_cast<ssl_client_t*>(SSL_get_app_data(ssl));
}

// Cookie = HMAC-SHA256(secret, peer address and port).
int ssl_make_cookie(SSL* ssl, unsigned char* cookie, unsigned int* length) {
    const ssl_client_t* client = ssl_owner(ssl);
    if (!client)
        return 0;
    // Covers all 8 peer bytes, six filled by ssl_set_peer and two left zero by calloc, so the
    // cookie changes with either address or port; without an owner object it reports failure to
    // OpenSSL.
    return HMAC(EVP_sha256(), g_cookie_secret, sizeof g_cookie_secret, client->peer,
                sizeof client->peer, cookie, length) != nullptr;
}

int ssl_check_cookie(SSL* ssl, const unsigned char* cookie, unsigned int length) {
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int expected_length = 0;
    // Recomputes the cookie for the current peer and compares in constant time; a length mismatch
    // fails before any comparison, and a cookie made for another address, port or an earlier
    // secret fails.
    return ssl_make_cookie(ssl, expected, &expected_length) && length == expected_length &&
           CRYPTO_memcmp(cookie, expected, length) == 0;
}

// Installed only at verbosity 2 or more; traces each handshake state, alerts in either direction,
// and exits where ret 0 means the step failed and a negative ret means an error.
void ssl_info_callback(const SSL* ssl, int where, int ret) {
    const ssl_client_t* client = ssl_owner(ssl);
    if (!client || client->tag != kSslClientTag) {
        fprintf(stderr, "No DTLS session related to this alert...\n");
        return;
    }
    const char* role = (where & SSL_ST_CONNECT)  ? "SSL_connect"
                       : (where & SSL_ST_ACCEPT) ? "SSL_accept"
                                                 : "undefined";
    if (where & SSL_CB_LOOP) {
        fprintf(stderr, "%s:%s\n", role, SSL_state_string_long(ssl));
    } else if (where & SSL_CB_ALERT) {
        fprintf(stderr, "SSL3 alert %s:%s:%s\n", (where & SSL_CB_READ) ? "read" : "write",
                SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret));
    } else if (where & SSL_CB_EXIT) {
        if (ret == 0)
            fprintf(stderr, "%s:failed in %s\n", role, SSL_state_string_long(ssl));
        else if (ret < 0)
            fprintf(stderr, "%s:error in %s\n", role, SSL_state_string_long(ssl));
    }
}

// Sends every datagram OpenSSL has queued. True when the BIO ended empty.
bool ssl_flush(ssl_client_t* client) {
    // Each pass reads at most mtu bytes into send_area and hands them to the output callback. Once
    // the BIO is empty, BIO_read returns the empty value ssl_client_create set (-1 for DTLS),
    // which marks a retry, so the result is true; any other stop returns false.
    for (;;) {
        int n = BIO_read(client->write_bio, client->send_area, client->mtu);
        if (n <= 0)
            break;
        client->output(client->output_context, client->send_area, n);
    }
    return BIO_should_retry(client->write_bio);
}

} // namespace

void ssl_init(int dtls, const char* certificate, const char* key, const char* ciphers,
              const char* trusted) {
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    const SSL_METHOD* method = DTLS_method();
    if (!dtls) {
        printf("Using TLS\n");
        method = TLS_method();
    }
    SSL_CTX_free(g_context);
    g_context = SSL_CTX_new(method);
    if (!g_context) {
        perror("SSL_CTX_new()");
        exit(1);
    }
    // Only the side passing certificate and key makes and checks cookies; the secret is drawn anew
    // on each call, so cookies issued under an earlier context no longer verify.
    if (certificate && key) {
        if (SSL_CTX_use_certificate_file(g_context, certificate, SSL_FILETYPE_PEM) != 1)
            ssl_fatal(135, "SSL_CTX_use_certificate_file failed");
        if (SSL_CTX_use_PrivateKey_file(g_context, key, SSL_FILETYPE_PEM) != 1)
            ssl_fatal(138, "SSL_CTX_use_PrivateKey_file failed");
        if (SSL_CTX_check_private_key(g_context) != 1)
            ssl_fatal(142, "SSL_CTX_check_private_key failed");
        RAND_bytes(g_cookie_secret, sizeof g_cookie_secret);
        SSL_CTX_set_cookie_generate_cb(g_context, ssl_make_cookie);
        SSL_CTX_set_cookie_verify_cb(g_context, ssl_check_cookie);
    }
    if (trusted) {
        if (SSL_CTX_load_verify_locations(g_context, trusted, nullptr) != 1)
            ssl_fatal(147, "SSL_CTX_load_verify_locations failed");
        // With SSL_VERIFY_PEER and no callback, a handshake whose peer chain does not verify
        // against the trust file is aborted.
        SSL_CTX_set_verify(g_context, SSL_VERIFY_PEER, nullptr);
    }
    if (ciphers && SSL_CTX_set_cipher_list(g_context, ciphers) == 0) {
        perror("SSL_CTX_set_cipher_list()");
        exit(1);
    }
    SSL_CTX_set_options(g_context, SSL_OP_ALL | SSL_OP_NO_SSLv3);
}

void ssl_global_shutdown() {
    SSL_CTX_free(g_context);
    g_context = nullptr;
}

ssl_client_t* ssl_client_create(int dtls, int client_role, ssl_data_callback plaintext,
                                void* plaintext_context, ssl_data_callback output,
                                void* output_context, int mtu, int headroom, int verbosity) {
    ssl_client_t* client = static_cast<ssl_client_t*>(calloc(1, sizeof(ssl_client_t)));
    if (!client)
        return nullptr;
    client->tag = kSslClientTag;
    // Example: client role with verbosity 6 gives 1 | ((6 & 3) << 1) = 1 | 4 = 5.
    client->flags = (client_role ? kClientRole : 0) | static_cast<uint32_t>((verbosity & 3) << 1);
    // Caps mtu at the 2048-byte send_area, e.g. 9000 becomes 2048, so one flush read never
    // overruns it.
    client->mtu = mtu < static_cast<int>(sizeof client->send_area) ? mtu : sizeof client->send_area;
    client->headroom = headroom;
    client->plaintext = plaintext;
    client->plaintext_context = plaintext_context;
    client->output = output;
    client->output_context = output_context;
    client->ssl = SSL_new(g_context);
    client->read_bio = BIO_new(BIO_s_mem());
    client->write_bio = BIO_new(BIO_s_mem());
    // Before SSL_set_bio nothing owns the BIOs, so each is freed on its own; OpenSSL's free calls
    // accept null.
    if (!client->ssl || !client->read_bio || !client->write_bio) {
        BIO_free(client->read_bio);
        BIO_free(client->write_bio);
        SSL_free(client->ssl);
        free(client);
        return nullptr;
    }
    SSL_set_bio(client->ssl, client->read_bio, client->write_bio);
    SSL_set_app_data(client->ssl, client);
    if (dtls) {
        // An empty memory BIO then reads as a retry instead of end of file, which ssl_flush relies
        // on; SSL_OP_NO_QUERY_MTU makes DTLS use the given mtu rather than a probed one.
        BIO_set_mem_eof_return(client->read_bio, -1);
        BIO_set_mem_eof_return(client->write_bio, -1);
        SSL_set_options(client->ssl, SSL_OP_NO_QUERY_MTU);
        SSL_set_mtu(client->ssl, client->mtu);
        SSL_set_read_ahead(client->ssl, 1);
    }
    if (client_role) {
        SSL_set_connect_state(client->ssl);
    } else {
        SSL_set_accept_state(client->ssl);
        // The DTLS server answers a first ClientHello with a cookie request, made and checked by
        // ssl_make_cookie and ssl_check_cookie, before the full handshake.
        if (dtls)
            SSL_set_options(client->ssl, SSL_OP_COOKIE_EXCHANGE);
    }
    if (verbosity >= 2)
        SSL_set_info_callback(client->ssl, ssl_info_callback);
    return client;
}

void ssl_client_free(ssl_client_t* client) {
    // Ignores null and objects without the live tag; SSL_free also releases both BIOs, and the tag
    // is cleared before the memory goes.
    if (!client || client->tag != kSslClientTag)
        return;
    client->tag = 0;
    SSL_free(client->ssl);
    free(client);
}

void ssl_set_peer(ssl_client_t* client, uint32_t address, uint16_t port) {
    memcpy(client->peer, &address, 4);
    memcpy(client->peer + 4, &port, 2);
}

namespace {

int ssl_classify_error(int error) {
    switch (error) {
    case SSL_ERROR_NONE:
        return 0;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return 1;
    default:
        return 2;
    }
}

// ssl_classify_result, noting a protocol failure in the object.
int ssl_classify(ssl_client_t* client, int result) {
    // Only SSL_ERROR_SSL sets failed; a syscall error or a received close still classifies as 2
    // without it.
    int error = SSL_get_error(client->ssl, result);
    if (error == SSL_ERROR_SSL)
        client->failed = 1;
    return ssl_classify_error(error);
}

} // namespace

int ssl_classify_result(SSL* ssl, int result) {
    return ssl_classify_error(SSL_get_error(ssl, result));
}

int ssl_handshake(ssl_client_t* client) {
    int result = ssl_classify(client, SSL_do_handshake(client->ssl));
    // An unfinished handshake whose outgoing flight does not flush down to an empty BIO counts as
    // failed. A finished one is not flushed here; in ssl_decrypt the SSL_read step that follows
    // flushes what is left.
    if (result == 1 && !ssl_flush(client))
        result = 2;
    return result;
}

int ssl_decrypt(ssl_client_t* client, const unsigned char* datagram, int length) {
    if (length < 1)
        return 0;
    while (length > 0) {
        int written = BIO_write(client->read_bio, datagram, length);
        if (written <= 0)
            return -1;
        datagram += written;
        length -= written;
        // While the handshake runs, each datagram only drives it, and 0 means wait for the next
        // one; the datagram that completes it falls through so records already buffered are read.
        if (!SSL_is_init_finished(client->ssl)) {
            if (ssl_handshake(client) == 2)
                return -1;
            if (!SSL_is_init_finished(client->ssl))
                return 0;
        }
        // Plaintext lands after headroom bytes so the callback can prepend a header in place; e.g.
        // headroom 14 and mtu 1500 give room 2034 and chunk 1500.
        unsigned char* frame = client->receive_area + client->headroom;
        const int room = static_cast<int>(sizeof client->receive_area) - client->headroom;
        const int chunk = client->mtu < room ? client->mtu : room;
        int n;
        while ((n = SSL_read(client->ssl, frame, chunk)) > 0)
            client->plaintext(client->plaintext_context, frame, n);
        // n is the last non-positive SSL_read result: want-read flushes records OpenSSL queued,
        // such as alerts, while failure, a received close included, returns -1.
        int result = ssl_classify(client, n);
        if (result == 1 && !ssl_flush(client))
            return -1;
        if (result == 2)
            return -1;
    }
    return 0;
}

int ssl_encrypt(ssl_client_t* client, const unsigned char* frame, int length) {
    if (!SSL_is_init_finished(client->ssl) || length < 1)
        return 0;
    while (length > 0) {
        int written = SSL_write(client->ssl, frame, length);
        int result = ssl_classify(client, written);
        if (written > 0) {
            if (!ssl_flush(client))
                return -1;
            frame += written;
            length -= written;
            continue;
        }
        // A write that wants to be retried is dropped after the flush:
        // neither side renegotiates, so it does not happen between gateways.
        if (result == 1)
            ssl_flush(client);
        return result == 2 ? -1 : 0;
    }
    return 0;
}

void ssl_shutdown(ssl_client_t* client) {
    // At most two rounds, each sending one read of up to mtu bytes; it stops at the first round
    // that finds nothing queued.
    for (int round = 0; round < 2; ++round) {
        SSL_shutdown(client->ssl);
        int n = BIO_read(client->write_bio, client->send_area, client->mtu);
        if (n <= 0)
            return;
        client->output(client->output_context, client->send_area, n);
    }
}

int ssl_is_init_finished(ssl_client_t* client) {
    return SSL_is_init_finished(client->ssl);
}

void ssl_clear(ssl_client_t* client) {
    SSL_clear(client->ssl);
    client->failed = 0;
}

int ssl_get_shutdown(ssl_client_t* client) {
    int state = SSL_get_shutdown(client->ssl);
    // A local close or failure takes precedence, e.g. sent and received together give 1.
    if ((state & SSL_SENT_SHUTDOWN) || client->failed)
        return 1;
    if (state & SSL_RECEIVED_SHUTDOWN)
        return 2;
    return 0;
}
