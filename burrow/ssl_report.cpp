// The session report printed when a DTLS tunnel comes up.

#include "ssl.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

namespace {

// Created on first use and kept for the life of the process; BIO_NOCLOSE leaves stderr open if the
// BIO is ever freed.
BIO* ssl_stderr_bio() {
    static BIO* bio = BIO_new_fp(stderr, BIO_NOCLOSE | BIO_FP_TEXT);
    return bio;
}

// One-line distinguished-name format, used for every name the report prints.
unsigned long ssl_name_flags() {
    return XN_FLAG_ONELINE;
}

// With flags, prints through X509_NAME_print_ex, starting on a new line and indenting by 4 only in
// the multiline separator format; with 0 flags it uses the legacy one-line form, cut to 255
// characters. Each name ends with a blank line.
void ssl_print_name(BIO* out, const char* label, const X509_NAME* name, unsigned long flags) {
    if (label)
        BIO_puts(out, label);
    if (flags) {
        const bool multiline = (flags & XN_FLAG_SEP_MASK) == XN_FLAG_SEP_MULTILINE;
        if (multiline)
            BIO_puts(out, "\n");
        X509_NAME_print_ex(out, name, multiline ? 4 : 0, flags);
        BIO_puts(out, "\n");
    } else {
        char text[256];
        X509_NAME_oneline(name, text, sizeof text);
        BIO_printf(out, "%s\n", text);
    }
    BIO_puts(out, "\n");
}

// Maps a signature key type to its display name; null for any other NID, which callers then print
// as a raw code.
const char* ssl_sigtype_name(int nid) {
    switch (nid) {
    case EVP_PKEY_RSA:
        return "RSA";
    case EVP_PKEY_RSA_PSS:
        return "RSA-PSS";
    case EVP_PKEY_DSA:
        return "DSA";
    case EVP_PKEY_EC:
        return "ECDSA";
    case NID_id_GostR3410_2001:
        return "gost2001";
    case NID_id_GostR3410_2012_256:
        return "gost2012_256";
    case NID_id_GostR3410_2012_512:
        return "gost2012_512";
    case NID_ED25519:
        return "Ed25519";
    case NID_ED448:
        return "Ed448";
    default:
        return nullptr;
    }
}

// Called with all outputs null, each query returns the entry count; shared selects the algorithms
// both sides agreed on, otherwise those the peer sent. Each entry prints as type+hash, e.g. RSA
// with SHA-256 as RSA+SHA256; an unnamed type prints its raw byte in hex, and the raw hash byte
// follows only when the hash is undefined and the type is unnamed.
void ssl_print_sigalgs(BIO* out, SSL* ssl, bool shared, bool client_role) {
    int count = shared ? SSL_get_shared_sigalgs(ssl, 0, nullptr, nullptr, nullptr, nullptr, nullptr)
                       : SSL_get_sigalgs(ssl, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (count == 0)
        return;
    if (shared)
        BIO_puts(out, "Shared ");
    if (client_role)
        BIO_puts(out, "Requested ");
    BIO_puts(out, "Signature Algorithms: ");
    for (int i = 0; i < count; ++i) {
        int sign_nid = 0, hash_nid = 0;
        unsigned char raw_sign = 0, raw_hash = 0;
        if (shared)
            SSL_get_shared_sigalgs(ssl, i, &sign_nid, &hash_nid, nullptr, &raw_sign, &raw_hash);
        else
            SSL_get_sigalgs(ssl, i, &sign_nid, &hash_nid, nullptr, &raw_sign, &raw_hash);
        if (i)
            BIO_puts(out, ":");
        const char* type = ssl_sigtype_name(sign_nid);
        if (type)
            BIO_puts(out, type);
        else
            BIO_printf(out, "0x%02X", raw_sign);
        if (hash_nid != NID_undef)
            BIO_printf(out, "+%s", OBJ_nid2sn(hash_nid));
        else if (!type)
            BIO_printf(out, "+0x%02X", raw_hash);
    }
    BIO_puts(out, "\n");
}

void ssl_print_client_cert_types(BIO* out, SSL* ssl) {
    // Called only for the client role, which receives these types in the server's certificate
    // request; count 0 prints nothing.
    const unsigned char* types = nullptr;
    size_t count = SSL_get0_certificate_types(ssl, &types);
    if (count == 0)
        return;
    BIO_puts(out, "Client Certificate Types: ");
    for (size_t i = 0; i < count; ++i) {
        if (i)
            BIO_puts(out, ", ");
        const char* name = nullptr;
        // Codes are the TLS client certificate type values; others print as UNKNOWN with their
        // number.
        switch (types[i]) {
        case 1:
            name = "RSA sign";
            break;
        case 2:
            name = "DSA sign";
            break;
        case 3:
            name = "RSA fixed DH";
            break;
        case 4:
            name = "DSS fixed DH";
            break;
        case 64:
            name = "ECDSA sign";
            break;
        case 65:
            name = "RSA fixed ECDH";
            break;
        case 66:
            name = "ECDSA fixed ECDH";
            break;
        case 22:
            name = "GOST01 Sign";
            break;
        }
        if (name)
            BIO_puts(out, name);
        else
            BIO_printf(out, "UNKNOWN (%d),", types[i]);
    }
    BIO_puts(out, "\n");
}

void ssl_print_temp_key(BIO* out, SSL* ssl) {
    EVP_PKEY* key = nullptr;
    // Prints nothing when no ephemeral key of the peer is known; the key comes back with a
    // reference, released at the end.
    if (!SSL_get_peer_tmp_key(ssl, &key))
        return;
    BIO_puts(out, "Server Temp Key: ");
    switch (EVP_PKEY_get_id(key)) {
    case EVP_PKEY_RSA:
        BIO_printf(out, "RSA, %d bits\n", EVP_PKEY_get_bits(key));
        break;
    case EVP_PKEY_DH:
        BIO_printf(out, "DH, %d bits\n", EVP_PKEY_get_bits(key));
        break;
    case EVP_PKEY_EC: {
        char group[64] = "";
        // An EC group is shown by its NIST name when it has one, e.g. prime256v1 as P-256, else by
        // the group name itself.
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       nullptr);
        const char* nist = EC_curve_nid2nist(OBJ_sn2nid(group));
        BIO_printf(out, "ECDH, %s, %d bits\n", nist ? nist : group, EVP_PKEY_get_bits(key));
        break;
    }
    default:
        BIO_printf(out, "%s, %d bits\n", OBJ_nid2sn(EVP_PKEY_get_id(key)), EVP_PKEY_get_bits(key));
    }
    EVP_PKEY_free(key);
}

// The session block as OpenSSL prints it, less the lines that carry secrets
// or resumption material (master key, PSK, session ticket).
void ssl_print_session(BIO* out, SSL_SESSION* session) {
    // Prints into a memory BIO first so each line can be inspected before it reaches out.
    BIO* text = BIO_new(BIO_s_mem());
    if (!text)
        return;
    SSL_SESSION_print(text, session);
    char line[512];
    bool in_ticket = false;
    while (BIO_gets(text, line, sizeof line) > 0) {
        // The ticket header starts a skip: following lines indented by four spaces and containing
        // " - " are hex dump rows and are dropped, and the first line of another form ends the
        // skip and is checked as usual.
        if (strstr(line, "TLS session ticket:")) {
            in_ticket = true;
            continue;
        }
        if (in_ticket && strncmp(line, "    ", 4) == 0 && strstr(line, " - "))
            continue;
        in_ticket = false;
        // Any line mentioning PSK is dropped, identity and hint lines included.
        if (strstr(line, "Master-Key:") || strstr(line, "PSK"))
            continue;
        BIO_puts(out, line);
    }
    BIO_free(text);
}

} // namespace

void ssl_print_summary(ssl_client_t* client) {
    BIO* out = ssl_stderr_bio();
    SSL* ssl = client->ssl;
    // Bit 0 of flags, set by ssl_client_create for the client role.
    const bool client_role = client->flags & 1;
    fflush(stderr);
    // Counts come from the SSL's read and write memory BIOs, so they cover every byte passed
    // through them since the object was created.
    fprintf(stderr, "SSL handshake has read %ju bytes and written %ju bytes\n",
            static_cast<uintmax_t>(BIO_number_read(SSL_get_rbio(ssl))),
            static_cast<uintmax_t>(BIO_number_written(SSL_get_wbio(ssl))));
    // Lists each certificate the peer sent, subject on the s: line and issuer on the i: line; a
    // peer that sent none leaves the block out.
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
        BIO_puts(out, "Certificate chain\n");
        for (int i = 0; i < sk_X509_num(chain); ++i) {
            X509* certificate = sk_X509_value(chain, i);
            BIO_printf(out, "%2d s:", i);
            X509_NAME_print_ex(out, X509_get_subject_name(certificate), 0, ssl_name_flags());
            BIO_puts(out, "\n   i:");
            X509_NAME_print_ex(out, X509_get_issuer_name(certificate), 0, ssl_name_flags());
            BIO_puts(out, "\n");
        }
    }
    BIO_printf(out, "Protocol version: %s\n", SSL_get_version(ssl));
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    BIO_printf(out, "%s, Cipher is %s\n", SSL_CIPHER_get_version(cipher),
               SSL_CIPHER_get_name(cipher));
    BIO_printf(out, "Secure Renegotiation IS%s supported\n",
               SSL_get_secure_renegotiation_support(ssl) ? "" : " NOT");
    // get1 returns a counted reference, dropped after printing.
    if (X509* peer = SSL_get1_peer_certificate(ssl)) {
        BIO_printf(out, "%s certificate\n", client_role ? "Client" : "Server");
        ssl_print_name(out, "subject=", X509_get_subject_name(peer), ssl_name_flags());
        ssl_print_name(out, "issuer=", X509_get_issuer_name(peer), ssl_name_flags());
        BIO_printf(out, "Public key is %d bit\n", EVP_PKEY_get_bits(X509_get0_pubkey(peer)));
        X509_free(peer);
    }
    const char* side = client_role ? "client" : "server";
    STACK_OF(X509_NAME)* authorities = SSL_get_client_CA_list(ssl);
    // A missing or empty list of acceptable CA names prints the "No ... sent" line instead of an
    // empty heading.
    if (!authorities || sk_X509_NAME_num(authorities) == 0) {
        BIO_printf(out, "---\nNo %s certificate CA names sent\n", side);
    } else {
        BIO_printf(out, "---\nAcceptable %s certificate CA names\n", side);
        for (int i = 0; i < sk_X509_NAME_num(authorities); ++i) {
            X509_NAME_print_ex(out, sk_X509_NAME_value(authorities, i), 0, ssl_name_flags());
            BIO_puts(out, "\n");
        }
    }
    if (client_role)
        ssl_print_client_cert_types(out, ssl);
    ssl_print_sigalgs(out, ssl, false, client_role);
    ssl_print_sigalgs(out, ssl, true, client_role);
    // Digest and type lines appear only when OpenSSL knows the peer's signature; an unnamed type
    // prints as (null).
    int digest = NID_undef;
    if (SSL_get_peer_signature_nid(ssl, &digest) && digest != NID_undef)
        BIO_printf(out, "Peer signing digest: %s\n", OBJ_nid2sn(digest));
    int type = NID_undef;
    if (SSL_get_peer_signature_type_nid(ssl, &type)) {
        const char* name = ssl_sigtype_name(type);
        BIO_printf(out, "Peer signature type: %s\n", name ? name : "(null)");
    }
    ssl_print_temp_key(out, ssl);
    // Ends with the filtered session block, then flushes the BIO so the whole report is on stderr.
    ssl_print_session(out, SSL_get_session(ssl));
    (void)BIO_flush(out);
}
