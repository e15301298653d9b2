#include <ctime>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CertificateInspection.h"
#include "ManagerTestSupport.h"
#include "certificates/CertificateManager.h"
#include "certificates/PemFiles.h"
#include "support/TempDir.h"

namespace morvalen::test {
namespace {

namespace fs = std::filesystem;

class LeafCertificateTest : public testing::Test {
protected:
    void SetUp() override {
        constructManager(temp.path() / "data", manager);
        ASSERT_NE(manager->rootCertificate(), nullptr);
    }

    std::shared_ptr<const HostCertificate> issue(const std::string& host) {
        auto result = manager->generateHostCertificate(host);
        EXPECT_TRUE(result) << result.errorDescription;
        return result.certificate;
    }

    fs::path rootPath() const { return temp.path() / "data" / "ca-cert.pem"; }

    fs::path writeLeaf(const HostCertificate& leaf) {
        const fs::path file = temp.path() / ("leaf" + std::to_string(++leafFiles) + ".pem");
        writeFile(file, certificateToPem(*leaf.certificate));
        return file;
    }

    TempDir temp;
    std::unique_ptr<CertificateManager> manager;
    int leafFiles = 0;
};

TEST_F(LeafCertificateTest, LeafNamesTheHostAndItsIssuerWithServerExtensions) {
    const std::time_t before = std::time(nullptr);
    const auto leaf = issue("api.example.com");
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(leaf);
    X509* certificate = leaf->certificate.get();
    const X509Ptr rootReference = manager->rootCertificate();
    const X509* root = rootReference.get();

    EXPECT_EQ(nameEntries(*X509_get_subject_name(certificate)),
              (std::vector<NameEntry>{{NID_commonName, V_ASN1_UTF8STRING, "api.example.com"}}));
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(certificate), X509_get_subject_name(root)), 0);
    EXPECT_EQ(X509_get_version(certificate), X509_VERSION_3);
    EXPECT_EQ(X509_get_signature_nid(certificate), NID_ecdsa_with_SHA256);
    const auto serial = serialContent(*certificate);
    ASSERT_FALSE(serial.empty());
    EXPECT_LE(serial.size(), 20u);

    EXPECT_EQ(curveName(*leaf->privateKey), "prime256v1");
    EXPECT_EQ(X509_check_private_key(certificate, leaf->privateKey.get()), 1);
    EXPECT_NE(EVP_PKEY_eq(leaf->privateKey.get(), X509_get0_pubkey(root)), 1);

    EXPECT_EQ(extensionNids(*certificate),
              (std::vector<int>{NID_basic_constraints, NID_key_usage, NID_ext_key_usage,
                                NID_subject_alt_name, NID_authority_key_identifier}));
    EXPECT_EQ(X509_EXTENSION_get_critical(&extension(*certificate, NID_basic_constraints)), 1);
    for (const int nid :
         {NID_key_usage, NID_ext_key_usage, NID_subject_alt_name, NID_authority_key_identifier}) {
        EXPECT_EQ(X509_EXTENSION_get_critical(&extension(*certificate, nid)), 0) << OBJ_nid2sn(nid);
    }
    // cA false is the DEFAULT, so DER leaves an empty SEQUENCE.
    EXPECT_EQ(extensionValue(*certificate, NID_basic_constraints),
              (std::vector<unsigned char>{0x30, 0x00}));
    EXPECT_EQ(X509_get_key_usage(certificate),
              static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    EXPECT_EQ(X509_get_extended_key_usage(certificate), static_cast<uint32_t>(XKU_SSL_SERVER));

    OpenSslPtr<AUTHORITY_KEYID, &AUTHORITY_KEYID_free> authority(static_cast<AUTHORITY_KEYID*>(
        X509_get_ext_d2i(certificate, NID_authority_key_identifier, nullptr, nullptr)));
    ASSERT_TRUE(authority);
    ASSERT_NE(authority->keyid, nullptr);
    EXPECT_EQ(authority->issuer, nullptr);
    EXPECT_EQ(authority->serial, nullptr);
    EXPECT_EQ(
        ASN1_OCTET_STRING_cmp(authority->keyid, X509_get0_subject_key_id(const_cast<X509*>(root))),
        0);

    const std::time_t notBefore = asTime(*X509_get0_notBefore(certificate));
    EXPECT_GE(notBefore, before - 86400);
    EXPECT_LE(notBefore, after - 86400);
    EXPECT_EQ(asTime(*X509_get0_notAfter(certificate)) - notBefore, 86400 + 31536000);
}

struct HostCase {
    std::string host;
    std::vector<AltName> altNames;
    std::vector<std::string> verifyOptions;  // name or address a client would check
};

TEST_F(LeafCertificateTest, SubjectAltNameMatchesTheHostAndStrictVerifierAcceptsIt) {
    const std::string longHost = std::string(60, 'a') + ".example.com";
    const std::vector<HostCase> cases = {
        {"example.com", {{GEN_DNS, "example.com"}}, {"-verify_hostname", "example.com"}},
        {"Example.COM", {{GEN_DNS, "Example.COM"}}, {"-verify_hostname", "example.com"}},
        {"127.0.0.1", {{GEN_IPADD, "127.0.0.1"}}, {"-verify_ip", "127.0.0.1"}},
        {"::1", {{GEN_IPADD, "::1"}}, {"-verify_ip", "::1"}},
        {"2001:db8::8", {{GEN_IPADD, "2001:db8::8"}}, {"-verify_ip", "2001:db8::8"}},
        // Looks like an address to a lenient parser, but is a DNS name.
        {"1.2.3.4.nip.io", {{GEN_DNS, "1.2.3.4.nip.io"}}, {"-verify_hostname", "1.2.3.4.nip.io"}},
        // Taken as one name, never as extra entries.
        {"evil.example,DNS:bank.example,IP:10.0.0.1",
         {{GEN_DNS, "evil.example,DNS:bank.example,IP:10.0.0.1"}},
         {}},
        // Longer than the 64 characters a common name is meant to hold.
        {longHost, {{GEN_DNS, longHost}}, {"-verify_hostname", longHost}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.host);
        const auto leaf = issue(testCase.host);
        ASSERT_TRUE(leaf);
        EXPECT_EQ(subjectAltNames(*leaf->certificate), testCase.altNames);
        EXPECT_EQ(nameEntries(*X509_get_subject_name(leaf->certificate.get())),
                  (std::vector<NameEntry>{{NID_commonName, V_ASN1_UTF8STRING, testCase.host}}));

        std::vector<std::string> options = {"-purpose", "sslserver"};
        options.insert(options.end(), testCase.verifyOptions.begin(), testCase.verifyOptions.end());
        const auto verified = opensslVerify(rootPath(), writeLeaf(*leaf), options);
        EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    }
}

TEST_F(LeafCertificateTest, StrictVerifierRejectsTheLeafForAnotherName) {
    const auto leaf = issue("example.com");
    ASSERT_TRUE(leaf);
    const fs::path file = writeLeaf(*leaf);
    EXPECT_NE(opensslVerify(rootPath(), file, {"-verify_hostname", "other.example"}).exitCode, 0);
    EXPECT_NE(opensslVerify(rootPath(), file, {"-verify_ip", "127.0.0.1"}).exitCode, 0);
}

TEST_F(LeafCertificateTest, EachHostStringGetsOneLeafOfItsOwn) {
    const auto first = issue("example.com");
    const auto again = issue("example.com");
    const auto otherCase = issue("Example.com");
    const auto otherHost = issue("other.example");
    ASSERT_TRUE(first && again && otherCase && otherHost);

    EXPECT_EQ(first, again);  // same certificate, key and TLS context
    EXPECT_NE(first, otherCase);
    EXPECT_NE(EVP_PKEY_eq(first->privateKey.get(), otherCase->privateKey.get()), 1);
    EXPECT_NE(EVP_PKEY_eq(first->privateKey.get(), otherHost->privateKey.get()), 1);
    EXPECT_NE(X509_cmp(first->certificate.get(), otherHost->certificate.get()), 0);
}

TEST_F(LeafCertificateTest, OnlyTheMostRecentlyUsedHostsKeepTheirLeaf) {
    CertificateManager bounded(temp.path() / "data", 2);
    const auto leafOf = [&](const std::string& host) { return bounded.generateHostCertificate(host).certificate; };
    const auto a = leafOf("a.example");
    const auto b = leafOf("b.example");
    EXPECT_EQ(leafOf("a.example"), a);  // a is now the most recent
    const auto c = leafOf("c.example");  // evicts b, the least recently used
    EXPECT_EQ(leafOf("a.example"), a);
    EXPECT_EQ(leafOf("c.example"), c);
    const auto bAgain = leafOf("b.example");
    ASSERT_TRUE(bAgain);
    EXPECT_NE(bAgain, b);  // issued anew; the evicted one stays valid for whoever holds it
    EXPECT_NE(X509_cmp(b->certificate.get(), bAgain->certificate.get()), 0);
}

TEST_F(LeafCertificateTest, ConcurrentFirstRequestsForOneHostGetTheSameLeaf) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 5; ++round) {
        const std::string host = "race" + std::to_string(round) + ".example";
        std::latch start(kThreads);
        std::vector<HostCertificateResult> results(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[static_cast<std::size_t>(i)] = manager->generateHostCertificate(host);
            });
        }
        for (auto& thread : threads) thread.join();

        ASSERT_TRUE(results[0]) << results[0].errorDescription;
        for (const auto& result : results) {
            EXPECT_EQ(result.certificate.get(), results[0].certificate.get());
        }
        EXPECT_EQ(issue(host).get(), results[0].certificate.get());
    }
}

}  // namespace
}  // namespace morvalen::test
