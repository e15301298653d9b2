// Which curl the shell would run, whether it is Homebrew's, and adding the root to its bundle.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "setup/CurlDetection.h"
#include "certificates/CertificateManager.h"
#include "support/TempDir.h"

namespace morvalen::test {
namespace {

namespace fs = std::filesystem;

std::size_t countOf(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class CurlDetectionTest : public ::testing::Test {
protected:
    // A fake executable at `file` that prints `output`.
    void executable(const fs::path& file, const std::string& output = {}, unsigned mode = 0755) {
        writeText(file, "#!/bin/sh\nprintf '%s\\n' '" + output + "'\n");
        ::chmod(file.c_str(), mode);
    }

    fs::path at(const std::string& relative) const { return folder.path() / relative; }
    std::string pathOf(std::initializer_list<const char*> folders) const {
        std::string path;
        for (const char* relative : folders) path += (path.empty() ? "" : ":") + at(relative).string();
        return path;
    }

    TempDir folder;
    setup::CurlPrefixes prefixes{{at("linuxbrew/.linuxbrew/").string(), at("opt/").string()}};
};

TEST_F(CurlDetectionTest, TheFirstExecutableCurlOnThePathDecidesTheType) {
    executable(at("usr/bin/curl"));
    executable(at("opt/curl/bin/curl"));
    executable(at("linuxbrew/.linuxbrew/bin/curl"));
    executable(at("notexec/bin/curl"), {}, 0644);
    fs::create_directories(at("empty/bin"));
    struct Case {
        std::string path;
        std::string expected;  // empty: none found
        bool homebrew;
    };
    const std::vector<Case> cases = {
        {pathOf({"empty/bin", "usr/bin", "opt/curl/bin"}), "usr/bin/curl", false},
        {pathOf({"opt/curl/bin", "usr/bin"}), "opt/curl/bin/curl", true},
        {pathOf({"linuxbrew/.linuxbrew/bin", "usr/bin"}), "linuxbrew/.linuxbrew/bin/curl", true},
        {pathOf({"notexec/bin", "usr/bin"}), "usr/bin/curl", false},
        {pathOf({"empty/bin"}), "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto curl = setup::detectCurl(c.path, prefixes);
        if (c.expected.empty()) {
            EXPECT_FALSE(curl);
            continue;
        }
        ASSERT_TRUE(curl);
        EXPECT_EQ(curl->path, at(c.expected));
        EXPECT_EQ(curl->isHomebrew, c.homebrew);
    }
    EXPECT_EQ(setup::curlInfoText({"/opt/homebrew/bin/curl", true}),
              "curl path: /opt/homebrew/bin/curl\nType: Homebrew (requires OpenSSL bundle)");
    EXPECT_EQ(setup::curlInfoText({"/usr/bin/curl", false}),
              "curl path: /usr/bin/curl\nType: System (uses the system trust store)");
}

// The fix appends the marker and the root once; a second run finds the marker and adds nothing.
TEST_F(CurlDetectionTest, FixingTwiceAddsTheRootOnceAndReportsItAlreadyThere) {
    const CertificateManager authority(at("data"));
    const fs::path root = at("data/ca-cert.pem");
    const fs::path curl = at("linuxbrew/.linuxbrew/bin/curl");
    executable(curl);
    const fs::path bundle = at("linuxbrew/.linuxbrew/etc/ca-certificates/cert.pem");
    writeText(bundle, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----");  // no final newline

    const auto first = setup::addRootToCurlBundle(curl, root, {});
    EXPECT_EQ(first.outcome, setup::CurlFixResult::Outcome::added) << first.error;
    EXPECT_EQ(first.bundle, bundle);
    const std::string fixed = readText(bundle);
    EXPECT_EQ(fixed, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n# Morvalen Proxy Root CA\n" +
                         readText(root));

    const auto second = setup::addRootToCurlBundle(curl, root, {});
    EXPECT_EQ(second.outcome, setup::CurlFixResult::Outcome::alreadyPresent);
    EXPECT_EQ(readText(bundle), fixed);
    EXPECT_EQ(countOf(readText(bundle), setup::kBundleMarker), 1u);
}

// curl-config beside the curl names its bundle; without it the prefix's usual places are tried.
TEST_F(CurlDetectionTest, TheBundleIsWhatCurlConfigSaysOrTheFirstUsualPlaceThatExists) {
    const fs::path curl = at("opt/brew/bin/curl");
    executable(curl);
    EXPECT_EQ(setup::curlCaBundle(curl), std::nullopt);
    writeText(at("opt/brew/etc/openssl@3/cert.pem"), "");
    EXPECT_EQ(setup::curlCaBundle(curl), at("opt/brew/etc/openssl@3/cert.pem"));
    writeText(at("opt/brew/etc/ca-certificates/cert.pem"), "");
    EXPECT_EQ(setup::curlCaBundle(curl), at("opt/brew/etc/ca-certificates/cert.pem"));
    writeText(at("elsewhere/bundle.pem"), "");
    executable(at("opt/brew/bin/curl-config"), at("elsewhere/bundle.pem").string());
    EXPECT_EQ(setup::curlCaBundle(curl), at("elsewhere/bundle.pem"));

    const auto missing = setup::addRootToCurlBundle(at("usr/local/bin/curl"), at("data/ca-cert.pem"), {});
    EXPECT_EQ(missing.outcome, setup::CurlFixResult::Outcome::failed);
    EXPECT_EQ(missing.error, "No CA bundle found for " + at("usr/local/bin/curl").string());
}

}  // namespace
}  // namespace morvalen::test
