#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "certificates/OpenSslHandles.h"
#include "support/Process.h"

namespace morvalen::test {

// Reads certificates back the way a client would, so tests check what was encoded rather than
// what the builder meant to encode.

struct NameEntry {
    int nid;
    int stringType;  // V_ASN1_UTF8STRING, ...
    std::string value;
    bool operator==(const NameEntry&) const = default;
};
std::vector<NameEntry> nameEntries(const X509_NAME& name);

// GEN_DNS with the text, or GEN_IPADD with the address as inet_ntop writes it.
struct AltName {
    int type;
    std::string value;
    bool operator==(const AltName&) const = default;
};
std::vector<AltName> subjectAltNames(const X509& certificate);

// Extension NIDs in encoded order.
std::vector<int> extensionNids(const X509& certificate);
const X509_EXTENSION& extension(const X509& certificate, int nid);
std::vector<unsigned char> extensionValue(const X509& certificate, int nid);

std::time_t asTime(const ASN1_TIME& time);
std::vector<unsigned char> serialContent(const X509& certificate);
std::string curveName(const EVP_PKEY& key);

X509Ptr readCertificateFile(const std::filesystem::path& file);
std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& contents);
unsigned fileMode(const std::filesystem::path& file);

// `openssl verify -x509_strict -CAfile root` with `extra` options, checking `leaf`.
ProcessResult opensslVerify(const std::filesystem::path& root, const std::filesystem::path& leaf,
                            const std::vector<std::string>& extra = {});

}  // namespace morvalen::test
