#include <memory>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/err.h>

#include "ManagerTestSupport.h"
#include "certificates/CertificateManager.h"
#include "support/TempDir.h"

namespace morvalen::test {
namespace {

struct ClientOptions {
    std::string host;  // checked as an address when it is an IP literal, else as a DNS name
    int maxVersion = TLS1_3_VERSION;
    bool offerHttp2 = false;
};

struct HandshakeOutcome {
    bool completed = false;
    long verifyResult = -1;
    std::string version;
    int presentedCertificates = 0;
    std::string alpn;
};

bool isIpLiteral(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

bool stillWorking(SSL* ssl, int result) {
    if (result == 1) return true;
    const int error = SSL_get_error(ssl, result);
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

// A verifying client and the given server, joined by an in-memory BIO pair and stepped in turn
// until both finish or either fails.
HandshakeOutcome handshake(SSL_CTX& serverContext, const X509& trustedRoot,
                           const ClientOptions& options) {
    SslCtxPtr clientContext(SSL_CTX_new(TLS_client_method()));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(clientContext.get()),
                        const_cast<X509*>(&trustedRoot));
    SSL_CTX_set_verify(clientContext.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_max_proto_version(clientContext.get(), options.maxVersion);
    if (options.offerHttp2) {
        static const unsigned char kHttp2[] = {2, 'h', '2'};
        SSL_CTX_set_alpn_protos(clientContext.get(), kHttp2, sizeof kHttp2);
    }
    SslPtr client(SSL_new(clientContext.get()));
    SslPtr server(SSL_new(&serverContext));
    if (isIpLiteral(options.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(client.get()), options.host.c_str());
    } else {
        SSL_set1_host(client.get(), options.host.c_str());
        SSL_set_tlsext_host_name(client.get(), options.host.c_str());
    }
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
    SSL_set_bio(client.get(), clientEnd, clientEnd);
    SSL_set_bio(server.get(), serverEnd, serverEnd);
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());

    HandshakeOutcome outcome;
    for (int step = 0; step < 20; ++step) {
        const int clientResult = SSL_do_handshake(client.get());
        const int serverResult = SSL_do_handshake(server.get());
        if (!stillWorking(client.get(), clientResult) ||
            !stillWorking(server.get(), serverResult)) {
            break;
        }
        if (clientResult == 1 && serverResult == 1) {
            outcome.completed = true;
            break;
        }
    }
    ERR_clear_error();
    outcome.verifyResult = SSL_get_verify_result(client.get());
    outcome.version = SSL_get_version(client.get());
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client.get())) {
        outcome.presentedCertificates = sk_X509_num(chain);
    }
    const unsigned char* alpn = nullptr;
    unsigned int alpnLength = 0;
    SSL_get0_alpn_selected(client.get(), &alpn, &alpnLength);
    outcome.alpn.assign(reinterpret_cast<const char*>(alpn), alpnLength);
    return outcome;
}

class LeafTlsContextTest : public testing::Test {
protected:
    void SetUp() override {
        constructManager(temp.path() / "data", manager);
        ASSERT_NE(manager->rootCertificate(), nullptr);
    }

    SSL_CTX& contextFor(const std::string& host) {
        auto result = manager->generateHostCertificate(host);
        if (!result) throw std::runtime_error(result.errorDescription);
        return *result.certificate->tlsContext;
    }

    TempDir temp;
    std::unique_ptr<CertificateManager> manager;
};

TEST_F(LeafTlsContextTest, ServesTheLeafAloneWithoutAlpnAndOnlyFromTls12) {
    SSL_CTX& context = contextFor("example.com");
    EXPECT_EQ(SSL_CTX_get_min_proto_version(&context), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(&context), TLS1_3_VERSION);

    const auto tls13 = handshake(context, *manager->rootCertificate(),
                                 {.host = "example.com", .offerHttp2 = true});
    EXPECT_TRUE(tls13.completed);
    EXPECT_EQ(tls13.verifyResult, X509_V_OK);
    EXPECT_EQ(tls13.version, "TLSv1.3");
    EXPECT_EQ(tls13.presentedCertificates, 1);
    EXPECT_EQ(tls13.alpn, "");

    const auto tls12 = handshake(context, *manager->rootCertificate(),
                                 {.host = "example.com", .maxVersion = TLS1_2_VERSION});
    EXPECT_TRUE(tls12.completed);
    EXPECT_EQ(tls12.verifyResult, X509_V_OK);
    EXPECT_EQ(tls12.version, "TLSv1.2");
}

TEST_F(LeafTlsContextTest, ClientsVerifyingAnAddressAcceptTheLeafForIt) {
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        const auto outcome =
            handshake(contextFor(host), *manager->rootCertificate(), {.host = host});
        EXPECT_TRUE(outcome.completed);
        EXPECT_EQ(outcome.verifyResult, X509_V_OK);
    }
}

TEST_F(LeafTlsContextTest, ClientRejectsTheLeafOfAnotherHost) {
    const auto outcome = handshake(contextFor("example.com"), *manager->rootCertificate(),
                                   {.host = "other.example"});
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.verifyResult, X509_V_ERR_HOSTNAME_MISMATCH);
}

}  // namespace
}  // namespace morvalen::test
