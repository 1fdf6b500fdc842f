// The DTLS channel between a server and a client object in one process,
// their datagrams carried by the test.

#include "ssl.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Test certificates, made once with the openssl command.
class Certificates {
public:
    // The function-local static is built on the first call only, so openssl runs once per test
    // process.
    static const Certificates& Get() {
        static Certificates certificates;
        return certificates;
    }
    std::string dir, cert, key, other_cert;

private:
    Certificates() {
        char pattern[] = "/tmp/burrow-ssl-XXXXXX";
        // mkdtemp replaces the X's in pattern in place, and the resulting name is copied into dir.
        dir = mkdtemp(pattern);
        cert = dir + "/server-cert.pem";
        key = dir + "/server-key.pem";
        other_cert = dir + "/other-cert.pem";
        // Two self-signed certificates with different CNs are made. The second one serves as an
        // untrusted CA and as the key that does not match.
        Make(cert, key, "burrow-test");
        Make(other_cert, dir + "/other-key.pem", "someone-else");
    }
    static void Make(const std::string& cert, const std::string& key, const std::string& name) {
        ProcessResult r =
            RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=" + name});
        // A failure here is recorded without stopping the test; later steps then fail on the
        // missing files.
        if (r.status != 0)
            ADD_FAILURE() << "openssl: " << r.err;
    }
};

// One side: its object, the frames it decrypted and the datagrams it sent.
struct Side {
    ssl_client_t* ssl = nullptr;
    std::vector<std::string> frames;
    // Deliver drains sent as a queue, while all_sent keeps every datagram ever sent.
    std::deque<std::string> sent;
    std::vector<std::string> all_sent;
    std::vector<long> frame_offsets; // frame start within the receive area

    static void OnFrame(void* context, unsigned char* bytes, int length) {
        Side* side = static_cast<Side*>(context);
        side->frames.emplace_back(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
        // The offset from receive_area shows how much headroom comes before a decrypted frame.
        side->frame_offsets.push_back(bytes - side->ssl->receive_area);
    }
    static void OnDatagram(void* context, unsigned char* bytes, int length) {
        Side* side = static_cast<Side*>(context);
        side->sent.emplace_back(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
        side->all_sent.push_back(side->sent.back());
    }
    ~Side() { ssl_client_free(ssl); }
};

class Dtls : public testing::Test {
protected:
    void MakeServer() {
        const Certificates& c = Certificates::Get();
        // ssl_init is called again before each ssl_client_create, so the server object is made
        // with the certificate and key and the client object with the trusted file.
        ssl_init(1, c.cert.c_str(), c.key.c_str(), ssl_cipher_list, nullptr);
        m_server.ssl = ssl_client_create(1, 0, Side::OnFrame, &m_server, Side::OnDatagram,
                                         &m_server, 1400, 28, 0);
        ssl_set_peer(m_server.ssl, 0x0100007F, 4000);
    }
    void MakeClient(const std::string& trusted, const char* ciphers = ssl_cipher_list) {
        ssl_init(1, nullptr, nullptr, ciphers, trusted.c_str());
        m_client.ssl = ssl_client_create(1, 1, Side::OnFrame, &m_client, Side::OnDatagram,
                                         &m_client, 1400, 28, 0);
    }
    // Carries datagrams both ways until none is left.
    void Pump() {
        // A round delivers the client's queue and then the server's. The limit of 50 rounds stops
        // a side that keeps answering from looping forever.
        for (int round = 0; round < 50 && (!m_client.sent.empty() || !m_server.sent.empty());
             ++round) {
            Deliver(m_client, m_server);
            Deliver(m_server, m_client);
        }
    }
    // Each datagram is removed before it is decrypted. Replies it causes are added to to.sent by
    // the callback and are carried in a later round.
    static void Deliver(Side& from, Side& to) {
        while (!from.sent.empty()) {
            std::string datagram = from.sent.front();
            from.sent.pop_front();
            ssl_decrypt(to.ssl, reinterpret_cast<const unsigned char*>(datagram.data()),
                        static_cast<int>(datagram.size()));
        }
    }
    void Connect() {
        MakeServer();
        MakeClient(Certificates::Get().cert);
        // The client starts the handshake; Pump then carries the flights until both sides report
        // that it has finished.
        ASSERT_EQ(1, ssl_handshake(m_client.ssl));
        Pump();
        ASSERT_TRUE(ssl_is_init_finished(m_client.ssl));
        ASSERT_TRUE(ssl_is_init_finished(m_server.ssl));
    }
    // ssl_encrypt returns 0 both on success and when it refuses to send before the handshake, so
    // tests also check the sent queue.
    static int Send(Side& side, const std::string& frame) {
        return ssl_encrypt(side.ssl, reinterpret_cast<const unsigned char*>(frame.data()),
                           static_cast<int>(frame.size()));
    }

    Side m_server, m_client;
};

TEST_F(Dtls, NothingIsSentBeforeTheHandshake) {
    MakeServer();
    MakeClient(Certificates::Get().cert);
    // Before the handshake, encrypting returns 0, queues nothing and does not shut the object
    // down.
    EXPECT_EQ(0, Send(m_client, "early"));
    EXPECT_TRUE(m_client.sent.empty());
    EXPECT_EQ(0, ssl_get_shutdown(m_client.ssl));
}

TEST_F(Dtls, ServerAnswersTheFirstHelloWithACookieOnly) {
    MakeServer();
    MakeClient(Certificates::Get().cert);
    ssl_handshake(m_client.ssl);
    Deliver(m_client, m_server);
    ASSERT_EQ(1u, m_server.sent.size());
    const std::string& answer = m_server.sent.front();
    // DTLS record: content type 22 (handshake); message type 3 is
    // HelloVerifyRequest (RFC 6347, 4.2.1), not the certificate flight.
    ASSERT_GT(answer.size(), 14u);
    // In the DTLS record header, which is 13 bytes long, byte 0 is the content type and byte 13 is
    // the first byte of the handshake message.
    EXPECT_EQ(22, answer[0]);
    EXPECT_EQ(3, answer[13]);
    EXPECT_LT(answer.size(), 100u);
}

TEST_F(Dtls, FramesPassBothWaysAndForgeriesAreDropped) {
    Connect();
    EXPECT_EQ(0, Send(m_client, "from the client"));
    EXPECT_EQ(0, Send(m_server, "from the server"));
    Pump();
    ASSERT_EQ(std::vector<std::string>{"from the client"}, m_server.frames);
    ASSERT_EQ(std::vector<std::string>{"from the server"}, m_client.frames);
    // The frame starts 28 bytes into receive_area, which is the same 28 that was passed to
    // ssl_client_create.
    EXPECT_EQ(28, m_server.frame_offsets[0]); // room for a rebuilt header

    // A made-up datagram is not valid protected data. It must produce no frame, and it must not
    // end the session.
    const std::string forged(60, '\x17');
    ssl_decrypt(m_server.ssl, reinterpret_cast<const unsigned char*>(forged.data()),
                static_cast<int>(forged.size()));
    EXPECT_EQ(1u, m_server.frames.size());
    Send(m_client, "still here");
    Pump();
    EXPECT_EQ("still here", m_server.frames.back());
    EXPECT_EQ(0, ssl_get_shutdown(m_server.ssl));
}

TEST_F(Dtls, CloseAlertEndsBothSides) {
    Connect();
    ssl_shutdown(m_client.ssl);
    // The side that sent the close alert reports 1, and the side that received it reports 2.
    EXPECT_EQ(1, ssl_get_shutdown(m_client.ssl));
    Pump();
    EXPECT_EQ(2, ssl_get_shutdown(m_server.ssl));
}

TEST_F(Dtls, ReportShowsTheSessionButNoSecret) {
    Connect();
    // The summary goes to stderr. It must name the certificate, protocol and cipher, and it must
    // leave out the master key, PSK and ticket.
    testing::internal::CaptureStderr();
    ssl_print_summary(m_client.ssl);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, report.find("SSL handshake has read "));
    for (const char* line :
         {"Certificate chain\n 0 s:CN = burrow-test\n   i:CN = burrow-test\n",
          "Protocol version: DTLSv1.2\n", "Cipher is ECDHE-ECDSA-AES256-GCM-SHA384\n",
          "Client certificate\nsubject=CN = burrow-test\n\nissuer=CN = burrow-test\n\n",
          "Public key is 256 bit\n", "---\nNo client certificate CA names sent\n",
          "Peer signature type: ECDSA\n", "Server Temp Key: ", "SSL-Session:\n"})
        EXPECT_NE(std::string::npos, report.find(line)) << line << "\n" << report;
    EXPECT_EQ(std::string::npos, report.find("Master-Key"));
    EXPECT_EQ(std::string::npos, report.find("PSK"));
    EXPECT_EQ(std::string::npos, report.find("session ticket:"));

    testing::internal::CaptureStderr();
    ssl_print_summary(m_server.ssl);
    const std::string server = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, server.find("---\nNo server certificate CA names sent\n"));
    // The client presents no certificate, so the server's report has no peer-certificate subject.
    EXPECT_EQ(std::string::npos, server.find("certificate\nsubject="));
    EXPECT_EQ(std::string::npos, server.find("Master-Key"));
}

// For an untrusted server certificate, and for a client that offers only a null cipher, the
// handshake must not finish. The client must end up shut down and no frame may reach the server.
TEST_F(Dtls, HandshakeFailsClosed) {
    struct Case {
        const char* name;
        std::string trusted;
        const char* ciphers;
    } cases[] = {
        {"server certificate not trusted", Certificates::Get().other_cert, ssl_cipher_list},
        {"client asks for no encryption", Certificates::Get().cert, "NULL-SHA256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh sides are made for each case, and ~Side frees them at the end of the iteration.
        Side server, client;
        const Certificates& certs = Certificates::Get();
        ssl_init(1, certs.cert.c_str(), certs.key.c_str(), ssl_cipher_list, nullptr);
        server.ssl =
            ssl_client_create(1, 0, Side::OnFrame, &server, Side::OnDatagram, &server, 1400, 28, 0);
        ssl_init(1, nullptr, nullptr, c.ciphers, c.trusted.c_str());
        client.ssl =
            ssl_client_create(1, 1, Side::OnFrame, &client, Side::OnDatagram, &client, 1400, 28, 0);
        ssl_handshake(client.ssl);
        // Twenty fixed rounds are used instead of Pump, so delivery goes on even after one side
        // has given up.
        for (int round = 0; round < 20; ++round) {
            Deliver(client, server);
            Deliver(server, client);
        }
        EXPECT_FALSE(ssl_is_init_finished(client.ssl));
        EXPECT_NE(0, ssl_get_shutdown(client.ssl));
        EXPECT_EQ(0, Send(client, "secret"));
        EXPECT_TRUE(server.frames.empty());
    }
}

TEST(DtlsSetUp, BadCertificateFilesEndTheProcess) {
    const Certificates& c = Certificates::Get();
    // EXPECT_EXIT runs ssl_init in a child process. The child must exit with 255 and print a
    // message that matches the pattern, in which the asterisks are escaped.
    EXPECT_EXIT(
        ssl_init(1, "/nonexistent/server-cert.pem", c.key.c_str(), ssl_cipher_list, nullptr),
        testing::ExitedWithCode(255), "\\*\\* ssl_common:135 SSL_CTX_use_certificate_file failed");
    // A certificate file given as the key must be refused when the key is loaded.
    EXPECT_EXIT(ssl_init(1, c.cert.c_str(), c.other_cert.c_str(), ssl_cipher_list, nullptr),
                testing::ExitedWithCode(255),
                "\\*\\* ssl_common:138 SSL_CTX_use_PrivateKey_file failed");
    // OpenSSL 3 already refuses a key of another certificate while loading it.
    EXPECT_EXIT(
        ssl_init(1, c.cert.c_str(), (c.dir + "/other-key.pem").c_str(), ssl_cipher_list, nullptr),
        testing::ExitedWithCode(255), "\\*\\* ssl_common:138 SSL_CTX_use_PrivateKey_file failed");
    EXPECT_EXIT(ssl_init(1, nullptr, nullptr, ssl_cipher_list, "/nonexistent/ca.pem"),
                testing::ExitedWithCode(255), "SSL_CTX_load_verify_locations failed");
}

} // namespace
