// Personal-data patterns read text bodies only; secrets are looked for everywhere, and every
// finding in the body or the headers comes with a bounded excerpt around it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/Utf8Text.h"
#include "security/MailHost.h"
#include "security/PatternDetector.h"
#include "security/ScanText.h"
#include "security/TextualBody.h"
#include "support/CapturedLog.h"

namespace morvalen {
namespace {

using Headers = std::map<std::string, std::string>;

const std::string kAwsKey = std::string("AKIA") + "QYLPMN3K7RZT4WBD";
const std::string kPemStart = std::string("-----BEGIN RSA ") + "PRIVATE KEY-----";

// Bytes of every value, as an image or a compressed upload holds them; the same every run.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFFU);
    return bytes;
}

std::vector<std::string> sources(const std::vector<SecurityAlert>& alerts) {
    std::vector<std::string> names;
    for (const auto& alert : alerts) names.push_back(alert.source.value_or("").substr(19));
    return names;
}

class BinaryBodyScan : public ::testing::Test {
protected:
    std::vector<SecurityAlert> scan(const std::string& body, const Headers& headers) {
        return detector.detectLeaks(buildRequestScanText(body, "https://upload.test/files", headers));
    }

    test::CapturedLog log;  // the skip lines
    PatternDetector detector;
};

TEST(TextualBodyTest, TypesAndContentsThatAreNotText) {
    struct Case {
        std::string type;
        std::string body;
        bool text;
    };
    const std::vector<Case> cases = {
        {"", "plain words", true},
        {"application/json", R"({"mail":"a@b.io"})", true},
        {"text/plain; charset=utf-8", "caf\xC3\xA9\ttab\r\n", true},
        {"application/octet-stream", "looks like text", false},
        {"Image/PNG", "x", false},
        {"audio/ogg", "x", false},
        {"video/mp4", "x", false},
        {"font/woff2", "x", false},
        {"application/zip", "x", false},
        {" application/x-protobuf ; proto=a.B", "x", false},
        {"application/grpc+proto", "x", false},
        {"application/grpc-web", "x", false},
        {"text/plain", std::string("nul\0byte", 8), false},
        {"text/plain", "bell\x07", false},
        {"text/plain", "cut \xC3", false},
        {"text/plain", "lossy \xEF\xBF\xBD text", false},
        {"application/octet-stream", "", true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.type + " | " + item.body);
        EXPECT_EQ(isTextualBody(item.type, item.body), item.text);
    }
}

TEST(MailHostTest, OnlyNamesWithLettersAndALetterTopLevelDomain) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"acme-corp.io", true}, {"mail.example.co.uk", true}, {"x1.de", true},
        {"0.FQ", false},        {"163.com", false},           {"a.b", false},
        {"host.123", false},    {"-a.com", false},            {"a-.com", false},
        {"a..com", false},      {"localhost", false},         {"a.c0m", false},
    };
    for (const auto& [host, plausible] : cases) {
        EXPECT_EQ(isPlausibleMailHost(host), plausible) << host;
    }
}

TEST_F(BinaryBodyScan, RandomUploadsRaiseNoPersonalDataAlerts) {
    const std::string lookAlikes = "S@0.FQ card 4111 1111 1111 1111 ssn 078-05-1120 x@acme-corp.io";
    for (const unsigned seed : {1U, 2U, 3U}) {
        std::string body = randomBytes(1 << 20, seed);
        body.insert(body.size() / 2, lookAlikes);
        for (const std::string type : {"application/octet-stream", "image/jpeg", ""}) {
            SCOPED_TRACE(type);
            EXPECT_EQ(sources(scan(body, {{"Content-Type", type}})), std::vector<std::string>{});
        }
    }
    // The same text as a text body is reported.
    EXPECT_EQ(sources(scan(lookAlikes, {{"Content-Type", "text/plain"}})),
              (std::vector<std::string>{"Email Address", "Credit Card Number", "Social Security Number"}));
}

TEST_F(BinaryBodyScan, SecretsInBinaryBodiesAreStillFoundWithABoundedExcerpt) {
    const std::string boundary = "----form7MA4YWxkTrZu0gW";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; "
                       "filename=\"backup.tar\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += randomBytes(2 << 20, 7);
    body += "aws_access_key_id=" + kAwsKey + "\n" + kPemStart + "\nMIIBOgIBAAJBAKj34GkxFhD90vcN\n";
    body += randomBytes(2 << 20, 8);
    body += "\r\n--" + boundary + "--\r\n";

    const auto alerts = scan(body, {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
    ASSERT_EQ(sources(alerts), (std::vector<std::string>{"AWS Access Key", "SSH Private Key"}));
    for (const SecurityAlert& alert : alerts) {
        ASSERT_TRUE(alert.excerpt);
        EXPECT_EQ(alert.excerpt->part, AlertExcerpt::Part::requestBody);
        EXPECT_LE(alert.excerpt->text.size(), alertTextLimit);
        EXPECT_TRUE(isValidUtf8(alert.excerpt->text));
        EXPECT_NE(alert.excerpt->text.find(*alert.matchedValue), std::string::npos);
    }
}

TEST_F(BinaryBodyScan, HeadersAndTheUrlAreTextWhateverTheBody) {
    const auto alerts = detector.detectLeaks(buildRequestScanText(
        randomBytes(4096, 9), "https://upload.test/?owner=ops%40acme-corp.io",
        {{"Content-Type", "application/octet-stream"}, {"X-Api-Key", kAwsKey}}));
    ASSERT_EQ(sources(alerts), (std::vector<std::string>{"AWS Access Key", "Email Address"}));
    EXPECT_EQ(alerts[0].excerpt,
              (AlertExcerpt{AlertExcerpt::Part::requestHeaders,
                            "Content-Type: application/octet-stream\nX-Api-Key: " + kAwsKey}));
    EXPECT_EQ(alerts[1].excerpt, std::nullopt) << "the alert's URL shows a finding in the URL";
}

}  // namespace
}  // namespace morvalen
