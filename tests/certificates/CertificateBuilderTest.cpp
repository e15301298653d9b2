/*
 * Issues a root and a leaf certificate at chosen moments and checks their validity dates to the
 * second, along with the ASN.1 type used to encode each date. Each case picks an issue time that
 * puts certain dates on one side or the other of the years UTCTime can express.
 */
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CertificateInspection.h"
#include "certificates/CertificateBuilder.h"
#include "certificates/RootAuthority.h"

namespace morvalen::test {
namespace {

// timegm reads the parts as UTC, so the result does not depend on the machine's time zone, as it
// would with mktime. Years count from 1900 and months from 0.
std::time_t utc(int year, int month, int day, int hour) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    return timegm(&parts);
}

struct ValidityCase {
    const char* name;
    std::time_t issueTime;
    int rootNotBefore, rootNotAfter, leafNotBefore,
        leafNotAfter;  // V_ASN1_UTCTIME or _GENERALIZEDTIME
};

// UTCTime covers 1950 to 2049 only; dates outside need GeneralizedTime (RFC 5280, 4.1.2.5).
TEST(CertificateBuilderTest, ValidityIsExactAndUsesTheTimeTypeOfItsYear) {
    constexpr int U = V_ASN1_UTCTIME;
    constexpr int G = V_ASN1_GENERALIZEDTIME;
    // Issued on 31 December 2049, the leaf ends 365 days later in 2050 and needs GeneralizedTime.
    // Issued at noon on 1 January 1950, both certificates start a day earlier, in 1949, and need
    // it as well.
    const std::vector<ValidityCase> cases = {
        {"today", utc(2026, 6, 1, 12), U, U, U, U},
        {"root ends after 2049", utc(2045, 1, 1, 12), U, G, U, U},
        {"leaf ends after 2049", utc(2049, 12, 31, 12), U, G, U, G},
        {"starts before 1950", utc(1950, 1, 1, 12), G, U, G, U},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EvpPkeyPtr rootKey = generateP256Key();
        X509Ptr rootCertificate = buildRootCertificate(*rootKey, testCase.issueTime);
        // The certificate and key move into the authority, so the root is read from there
        // afterwards.
        const RootAuthority root =
            makeRootAuthority(std::move(rootCertificate), std::move(rootKey));
        EvpPkeyPtr leafKey = generateP256Key();
        X509Ptr leaf = buildLeafCertificate("example.com", *leafKey, root, testCase.issueTime);

        const X509& rootRef = *root.certificate;
        // The offsets are seconds: 86400 is one day back, 315360000 is 3650 days and 31536000 is
        // 365 days.
        EXPECT_EQ(asTime(*X509_get0_notBefore(&rootRef)), testCase.issueTime - 86400);
        EXPECT_EQ(asTime(*X509_get0_notAfter(&rootRef)), testCase.issueTime + 315360000);
        EXPECT_EQ(asTime(*X509_get0_notBefore(leaf.get())), testCase.issueTime - 86400);
        EXPECT_EQ(asTime(*X509_get0_notAfter(leaf.get())), testCase.issueTime + 31536000);
        EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(&rootRef)), testCase.rootNotBefore);
        EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(&rootRef)), testCase.rootNotAfter);
        EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(leaf.get())), testCase.leafNotBefore);
        EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(leaf.get())), testCase.leafNotAfter);
    }
}

}  // namespace
}  // namespace morvalen::test
