#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CertificateInspection.h"
#include "ManagerTestSupport.h"
#include "certificates/CertificateManager.h"
#include "certificates/PemFiles.h"
#include "certificates/RootAuthority.h"
#include "support/TempDir.h"

namespace morvalen::test {
namespace {

namespace fs = std::filesystem;

// This platform's way to trust the root: the system bundle through update-ca-certificates.
std::string installLine(const fs::path& cert) {
    return "Install CA: sudo cp \"" + cert.string() +
           "\" /usr/local/share/ca-certificates/morvalen-proxy.crt && sudo update-ca-certificates";
}

// The files kept aside beside `file`, with their contents.
std::vector<std::string> keptAside(const fs::path& file) {
    std::vector<std::string> contents;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().rfind(file.filename().string() + ".corrupt-", 0) == 0) {
            contents.push_back(readFile(entry.path()));
        }
    }
    return contents;
}

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

class RootCertificateTest : public testing::Test {
protected:
    fs::path folder() const { return temp.path() / "home" / ".morvalen-proxy"; }
    fs::path certPath() const { return folder() / "ca-cert.pem"; }
    fs::path keyPath() const { return folder() / "ca-key.pem"; }

    TempDir temp;
};

TEST_F(RootCertificateTest, FirstRunCreatesPrivateFolderAndFilesEvenUnderAnOpenUmask) {
    std::unique_ptr<CertificateManager> manager;
    const mode_t previous = ::umask(0);
    const auto lines = constructManager(folder(), manager);
    ::umask(previous);

    EXPECT_EQ(lines,
              (std::vector<std::string>{"Generated new root CA at " + certPath().string(),
                                        installLine(certPath())}));
    EXPECT_EQ(fileMode(folder()), 0700u);
    EXPECT_EQ(fileMode(keyPath()), 0600u);
    // Nothing but the two files: no temporary file is left behind.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder()))
        entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<fs::path>{"ca-cert.pem", "ca-key.pem"}));

    const std::string keyText = readFile(keyPath());
    EXPECT_EQ(keyText.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << keyText;
    EXPECT_EQ(countOf(keyText, "-----BEGIN "), 1u);
    const std::string certText = readFile(certPath());
    EXPECT_EQ(certText.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(countOf(certText, "-----BEGIN "), 1u);

    X509Ptr onDisk = readCertificateFile(certPath());
    EvpPkeyPtr key = privateKeyFromPem(keyText);
    EXPECT_EQ(curveName(*key), "prime256v1");
    EXPECT_EQ(X509_check_private_key(onDisk.get(), key.get()), 1);
    ASSERT_NE(manager->rootCertificate(), nullptr);
    EXPECT_EQ(X509_cmp(onDisk.get(), manager->rootCertificate().get()), 0);

    EXPECT_EQ(manager->getRootCAPath(), certPath());
    fs::remove(certPath());
    EXPECT_EQ(manager->getRootCAPath(), std::nullopt);
    EXPECT_FALSE(fs::exists(certPath()));
}

TEST_F(RootCertificateTest, RootHasTheNamesExtensionsAndValidityOfTheAuthority) {
    const std::time_t before = std::time(nullptr);
    std::unique_ptr<CertificateManager> manager;
    constructManager(folder(), manager);
    const std::time_t after = std::time(nullptr);
    X509Ptr root = readCertificateFile(certPath());

    const std::vector<NameEntry> expectedName = {
        {NID_commonName, V_ASN1_UTF8STRING, "Morvalen Proxy Root CA"},
        {NID_organizationName, V_ASN1_UTF8STRING, "Morvalen Proxy"}};
    EXPECT_EQ(nameEntries(*X509_get_subject_name(root.get())), expectedName);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(root.get()), X509_get_issuer_name(root.get())),
              0);
    EXPECT_EQ(X509_get_version(root.get()), X509_VERSION_3);
    EXPECT_EQ(X509_get_signature_nid(root.get()), NID_ecdsa_with_SHA256);
    EXPECT_EQ(curveName(*X509_get0_pubkey(root.get())), "prime256v1");

    const auto serial = serialContent(*root);
    ASSERT_FALSE(serial.empty());
    EXPECT_LE(serial.size(), 20u);
    EXPECT_EQ(serial[0] & 0x80, 0);

    EXPECT_EQ(extensionNids(*root),
              (std::vector<int>{NID_basic_constraints, NID_key_usage, NID_subject_key_identifier}));
    EXPECT_EQ(X509_EXTENSION_get_critical(&extension(*root, NID_basic_constraints)), 1);
    EXPECT_EQ(X509_EXTENSION_get_critical(&extension(*root, NID_key_usage)), 0);
    EXPECT_EQ(X509_EXTENSION_get_critical(&extension(*root, NID_subject_key_identifier)), 0);
    OpenSslPtr<BASIC_CONSTRAINTS, &BASIC_CONSTRAINTS_free> constraints(
        static_cast<BASIC_CONSTRAINTS*>(
            X509_get_ext_d2i(root.get(), NID_basic_constraints, nullptr, nullptr)));
    ASSERT_TRUE(constraints);
    EXPECT_NE(constraints->ca, 0);
    ASSERT_NE(constraints->pathlen, nullptr);
    EXPECT_EQ(ASN1_INTEGER_get(constraints->pathlen), 0);
    EXPECT_EQ(X509_get_key_usage(root.get()),
              static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));

    const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(root.get());
    ASSERT_NE(keyId, nullptr);
    const std::vector<unsigned char> keyIdBytes(
        ASN1_STRING_get0_data(keyId), ASN1_STRING_get0_data(keyId) + ASN1_STRING_length(keyId));
    EXPECT_EQ(keyIdBytes, publicKeyIdentifier(*root));

    const std::time_t notBefore = asTime(*X509_get0_notBefore(root.get()));
    EXPECT_GE(notBefore, before - 86400);
    EXPECT_LE(notBefore, after - 86400);
    EXPECT_EQ(asTime(*X509_get0_notAfter(root.get())) - notBefore, 86400 + 315360000);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(root.get())), V_ASN1_UTCTIME);

    // The root is itself acceptable to a strict verifier.
    const auto verified = opensslVerify(certPath(), certPath());
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
}

TEST_F(RootCertificateTest, SecondRunLoadsTheSameRootAndItsLeavesChainToIt) {
    std::unique_ptr<CertificateManager> first;
    constructManager(folder(), first);
    const std::string certBefore = readFile(certPath());
    const std::string keyBefore = readFile(keyPath());

    std::unique_ptr<CertificateManager> second;
    EXPECT_EQ(constructManager(folder(), second),
              std::vector<std::string>{"Loaded existing root CA from " + certPath().string()});
    ASSERT_NE(second->rootCertificate(), nullptr);
    EXPECT_EQ(X509_cmp(first->rootCertificate().get(), second->rootCertificate().get()), 0);
    EXPECT_EQ(readFile(certPath()), certBefore);
    EXPECT_EQ(readFile(keyPath()), keyBefore);

    const auto leaf = second->generateHostCertificate("example.com");
    ASSERT_TRUE(leaf) << leaf.errorDescription;
    const fs::path leafPath = temp.path() / "leaf.pem";
    writeFile(leafPath, certificateToPem(*leaf.certificate->certificate));
    const auto verified = opensslVerify(
        certPath(), leafPath, {"-purpose", "sslserver", "-verify_hostname", "example.com"});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
}

// A key file that others could read (copied with a careless mode, or from a backup) is made the
// owner's alone on loading, and the same root is used: repairing the mode is no reason for a new
// root that every device would have to trust again.
TEST_F(RootCertificateTest, LoadingMakesAWiderKeyFileTheOwnersAloneAndKeepsTheRoot) {
    std::unique_ptr<CertificateManager> first;
    constructManager(folder(), first);
    const std::string certBefore = readFile(certPath());
    for (const unsigned widerMode : {0644u, 0640u, 0604u}) {
        SCOPED_TRACE(widerMode);
        ASSERT_EQ(::chmod(keyPath().c_str(), widerMode), 0);
        std::unique_ptr<CertificateManager> second;
        const char mode[] = {'0', static_cast<char>('0' + ((widerMode >> 6) & 7U)),
                             static_cast<char>('0' + ((widerMode >> 3) & 7U)), static_cast<char>('0' + (widerMode & 7U)), '\0'};
        EXPECT_EQ(constructManager(folder(), second),
                  (std::vector<std::string>{"Made " + keyPath().string() + " readable by its owner only (its mode was " +
                                                std::string(mode) + ")",
                                            "Loaded existing root CA from " + certPath().string()}));
        EXPECT_EQ(fileMode(keyPath()), 0600u);
        EXPECT_EQ(readFile(certPath()), certBefore);
        ASSERT_NE(second->rootCertificate(), nullptr);
        EXPECT_EQ(X509_cmp(first->rootCertificate().get(), second->rootCertificate().get()), 0);
    }
    std::unique_ptr<CertificateManager> third;
    EXPECT_EQ(constructManager(folder(), third),
              std::vector<std::string>{"Loaded existing root CA from " + certPath().string()})
        << "a private key file is left alone, without a line";
}

struct DamageCase {
    const char* name;
    std::function<void(const fs::path& cert, const fs::path& key, const fs::path& scratch)> damage;
    bool reportsLoadFailure;  // false when a file is missing: that is not a failed load
};

TEST_F(RootCertificateTest, DamagedOrMismatchedFilesAreKeptAsideAndANewPairMade) {
    const std::vector<DamageCase> cases = {
        {"corrupt certificate",
         [](const fs::path& cert, const fs::path&, const fs::path&) {
             writeFile(
                 cert,
                 "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
         },
         true},
        // OpenSSL alone would skip the stray bytes before the PEM block and accept the file.
        {"certificate not UTF-8",
         [](const fs::path& cert, const fs::path&, const fs::path&) {
             writeFile(cert, "\xff\xfe\n" + readFile(cert));
         },
         true},
        {"corrupt key",
         [](const fs::path&, const fs::path& key, const fs::path&) {
             writeFile(key, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
         },
         true},
        {"key of another root",
         [](const fs::path&, const fs::path& key, const fs::path& scratch) {
             std::unique_ptr<CertificateManager> other;
             constructManager(scratch, other);
             writeFile(key, readFile(scratch / "ca-key.pem"));
         },
         true},
        {"key missing",
         [](const fs::path&, const fs::path& key, const fs::path&) { fs::remove(key); }, false},
        {"certificate missing",
         [](const fs::path& cert, const fs::path&, const fs::path&) { fs::remove(cert); }, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TempDir caseDir;
        const fs::path dataFolder = caseDir.path() / "data";
        const fs::path cert = dataFolder / "ca-cert.pem";
        const fs::path key = dataFolder / "ca-key.pem";
        std::unique_ptr<CertificateManager> manager;
        constructManager(dataFolder, manager);
        X509Ptr original = readCertificateFile(cert);

        testCase.damage(cert, key, caseDir.path() / "other");
        std::vector<std::string> before;
        for (const auto& file : {cert, key}) {
            if (fs::exists(file)) before.push_back(readFile(file));
        }
        const auto lines = constructManager(dataFolder, manager);

        // Each file that was there is kept aside, with a line telling that devices must trust
        // the new root; then the new pair is made.
        const std::size_t failureLines = testCase.reportsLoadFailure ? 1 : 0;
        ASSERT_EQ(lines.size(), failureLines + before.size() + 2) << testing::PrintToString(lines);
        if (testCase.reportsLoadFailure) {
            EXPECT_EQ(lines[0].rfind("Failed to load CA, generating new: ", 0), 0u) << lines[0];
        }
        for (std::size_t i = 0; i < before.size(); ++i) {
            const std::string& line = lines[failureLines + i];
            EXPECT_EQ(line.rfind("Kept the old ca-", 0), 0u) << line;
            EXPECT_NE(line.find(".corrupt-"), std::string::npos) << line;
            EXPECT_NE(line.find("devices that trusted the old root must trust the new one"),
                      std::string::npos) << line;
        }
        std::vector<std::string> after = keptAside(cert);
        for (auto& contents : keptAside(key)) after.push_back(std::move(contents));
        EXPECT_EQ(after, before);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                  (std::vector<std::string>{"Generated new root CA at " + cert.string(),
                                            installLine(cert)}));
        ASSERT_NE(manager->rootCertificate(), nullptr);
        EXPECT_NE(X509_cmp(manager->rootCertificate().get(), original.get()), 0);
        EXPECT_EQ(fileMode(key), 0600u);

        // The new files belong together: the next run loads them.
        std::unique_ptr<CertificateManager> next;
        EXPECT_EQ(constructManager(dataFolder, next),
                  std::vector<std::string>{"Loaded existing root CA from " + cert.string()});
    }
}

// A new root replaces the old one at once: its files, the leaves made from then on (the cache of
// leaves made by the old root is dropped), and nothing of the old root is used again.
TEST_F(RootCertificateTest, AReplacedRootIsUsedAtOnceForFilesAndNewLeaves) {
    std::unique_ptr<CertificateManager> manager;
    constructManager(folder(), manager);
    const std::string oldCert = readFile(certPath());
    const fs::path oldCertPath = temp.path() / "old-root.pem";
    writeFile(oldCertPath, oldCert);
    const auto before = manager->generateHostCertificate("example.com");
    ASSERT_TRUE(before);

    ASSERT_EQ(manager->replaceRoot(), std::nullopt);
    const std::string newCert = readFile(certPath());
    EXPECT_NE(newCert, oldCert);
    EXPECT_EQ(fileMode(keyPath()), 0600u);
    X509Ptr onDisk = readCertificateFile(certPath());
    EXPECT_EQ(X509_cmp(onDisk.get(), manager->rootCertificate().get()), 0);

    const auto after = manager->generateHostCertificate("example.com");
    ASSERT_TRUE(after) << after.errorDescription;
    EXPECT_NE(after.certificate, before.certificate) << "the old root's leaf was dropped";
    const fs::path leafPath = temp.path() / "leaf.pem";
    writeFile(leafPath, certificateToPem(*after.certificate->certificate));
    const std::vector<std::string> purpose = {"-purpose", "sslserver", "-verify_hostname", "example.com"};
    EXPECT_EQ(opensslVerify(certPath(), leafPath, purpose).exitCode, 0);
    EXPECT_NE(opensslVerify(oldCertPath, leafPath, purpose).exitCode, 0);

    // The next run loads the new root.
    std::unique_ptr<CertificateManager> next;
    EXPECT_EQ(constructManager(folder(), next),
              std::vector<std::string>{"Loaded existing root CA from " + certPath().string()});
    EXPECT_EQ(X509_cmp(next->rootCertificate().get(), manager->rootCertificate().get()), 0);
}

TEST_F(RootCertificateTest, WithoutARootEveryLeafRequestFailsWithNoRootCA) {
    // A regular file where the folder should be: nothing can be created below it.
    writeFile(temp.path() / "home", "");
    std::unique_ptr<CertificateManager> manager;
    const auto lines = constructManager(folder(), manager);

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed to generate root CA: ", 0), 0u) << lines[0];
    EXPECT_EQ(manager->rootCertificate(), nullptr);
    EXPECT_EQ(manager->getRootCAPath(), std::nullopt);

    const auto result = manager->generateHostCertificate("example.com");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, CertificateError::noRootCA);
    EXPECT_EQ(result.errorDescription, "noRootCA");
}

}  // namespace
}  // namespace morvalen::test
