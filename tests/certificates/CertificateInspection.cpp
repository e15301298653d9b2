/*
 * Takes certificates, keys and files apart into plain values that tests can compare. The
 * certificate readers copy names, extensions, times and serials out of OpenSSL's structures, so
 * their results outlive the certificate, except for extension, which returns a reference into it.
 * What is missing or unreadable either throws or comes back empty, depending on the helper.
 */
#include "CertificateInspection.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <sys/stat.h>

#include "certificates/PemFiles.h"

namespace morvalen::test {

std::vector<NameEntry> nameEntries(const X509_NAME& name) {
    std::vector<NameEntry> entries;
    for (int i = 0; i < X509_NAME_entry_count(&name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(&name, i);
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        // The text is built with an explicit length, because an ASN.1 string may contain zero
        // bytes.
        entries.push_back({OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), ASN1_STRING_type(data),
                           std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                       static_cast<std::size_t>(ASN1_STRING_length(data)))});
    }
    return entries;
}

std::vector<AltName> subjectAltNames(const X509& certificate) {
    // OpenSSL decodes the extension into a new object, which the smart pointer frees. The result
    // is null when the extension is absent, and the list is then empty.
    GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(&certificate, NID_subject_alt_name, nullptr, nullptr)));
    std::vector<AltName> result;
    if (!names) return result;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        int type = 0;
        // The value is borrowed from the name. The cast fits the kinds that hold an ASN.1 string,
        // such as DNS names and IP addresses.
        const auto* value = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(name, &type));
        const auto* bytes = ASN1_STRING_get0_data(value);
        const auto length = static_cast<std::size_t>(ASN1_STRING_length(value));
        if (type == GEN_IPADD) {
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(length == 4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
            result.push_back({type, text});
        } else {
            result.push_back({type, std::string(reinterpret_cast<const char*>(bytes), length)});
        }
    }
    return result;
}

std::vector<int> extensionNids(const X509& certificate) {
    std::vector<int> nids;
    for (int i = 0; i < X509_get_ext_count(&certificate); ++i) {
        // Keeps the certificate's order and any repeats; an identifier OpenSSL does not know comes
        // out as NID_undef.
        nids.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(&certificate, i))));
    }
    return nids;
}

const X509_EXTENSION& extension(const X509& certificate, int nid) {
    // Passing -1 starts the search at the first extension; a negative result means there is none.
    const int index = X509_get_ext_by_NID(&certificate, nid, -1);
    if (index < 0) throw std::runtime_error("extension missing");
    return *X509_get_ext(&certificate, index);
}

std::vector<unsigned char> extensionValue(const X509& certificate, int nid) {
    const ASN1_OCTET_STRING* data =
        X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(&extension(certificate, nid)));
    const unsigned char* bytes = ASN1_STRING_get0_data(data);
    return {bytes, bytes + ASN1_STRING_length(data)};
}

std::time_t asTime(const ASN1_TIME& time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(&time, &parts) != 1) throw std::runtime_error("bad time");
    return timegm(&parts);
}

std::vector<unsigned char> serialContent(const X509& certificate) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(&certificate);
    if (ASN1_STRING_type(serial) != V_ASN1_INTEGER) return {};  // negative
    // The content octets of the DER INTEGER, including any leading zero octet.
    unsigned char* der = nullptr;
    // Given a null pointer, OpenSSL allocates the buffer, which must be freed here. The two bytes
    // skipped are the tag and a one-byte length, which holds for content under 128 bytes. A serial
    // of 0x80 is encoded as 02 02 00 80 and yields 00 80.
    const int length = i2d_ASN1_INTEGER(serial, &der);
    std::vector<unsigned char> content(der + 2, der + length);
    OPENSSL_free(der);
    return content;
}

std::string curveName(const EVP_PKEY& key) {
    char name[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_group_name(&key, name, sizeof name, &length) != 1) return {};
    return name;
}

X509Ptr readCertificateFile(const std::filesystem::path& file) {
    return certificateFromPem(readFile(file));
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream contents;
    // An empty file sets the fail bit on the string stream, but the result is still an empty
    // string.
    contents << in.rdbuf();
    return contents.str();
}

void writeFile(const std::filesystem::path& file, const std::string& contents) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
    // Flushing here makes a failed write show up; left to the destructor, the error would go
    // unnoticed.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

unsigned fileMode(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        throw std::runtime_error("cannot stat " + file.string());
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
    // becomes 0600.
    return status.st_mode & 07777;
}

ProcessResult opensslVerify(const std::filesystem::path& root, const std::filesystem::path& leaf,
                            const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"openssl", "verify", "-x509_strict", "-CAfile", root.string()};
    // The extra options go before the leaf, because openssl stops reading options at the first
    // file name.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(leaf.string());
    return runProcess(argv);
}

}  // namespace morvalen::test
