#include "certificates/CertificateBuilder.h"

#include <array>
#include <climits>
#include <string>

#include <arpa/inet.h>
#include <openssl/rand.h>

#include "certificates/OpenSslError.h"

namespace morvalen {

namespace {

constexpr std::size_t kSerialBytes = 20;

int checkedLength(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) throw OpenSslError("value too long");
    return static_cast<int>(size);
}

// 20 random bytes read as a positive INTEGER. Clearing the top bit keeps the encoding within the
// 20 octets RFC 5280 allows; a set top bit would need a 21st, zero octet.
void setRandomSerial(X509& certificate) {
    std::array<unsigned char, kSerialBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw OpenSslError("RAND_bytes");
    }
    bytes[0] &= 0x7F;
    BignumPtr number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!number) throw OpenSslError("BN_bin2bn");
    Asn1IntegerPtr serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
    if (!serial) throw OpenSslError("BN_to_ASN1_INTEGER");
    if (X509_set_serialNumber(&certificate, serial.get()) != 1) {
        throw OpenSslError("X509_set_serialNumber");
    }
}

// Added as a UTF8String as given: going through the string table would refuse a common name
// longer than 64 characters, and long host names are real.
void addUtf8Entry(X509_NAME& name, int nid, std::string_view value) {
    X509NameEntryPtr entry(X509_NAME_ENTRY_create_by_NID(
        nullptr, nid, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(value.data()),
        checkedLength(value.size())));
    if (!entry) throw OpenSslError("X509_NAME_ENTRY_create_by_NID");
    if (X509_NAME_add_entry(&name, entry.get(), -1, 0) != 1) {
        throw OpenSslError("X509_NAME_add_entry");
    }
}

X509NamePtr newName() {
    X509NamePtr name(X509_NAME_new());
    if (!name) throw OpenSslError("X509_NAME_new");
    return name;
}

// Version 3, a random serial, the validity window and the public key.
X509Ptr newCertificate(EVP_PKEY& subjectKey, std::time_t issueTime, long lifetimeSeconds) {
    X509Ptr certificate(X509_new());
    if (!certificate) throw OpenSslError("X509_new");
    if (X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
        throw OpenSslError("X509_set_version");
    }
    setRandomSerial(*certificate);
    // X509_time_adj_ex picks UTCTime for 1950-2049 and GeneralizedTime otherwise.
    if (X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, -kBackdateSeconds,
                         &issueTime) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 0, lifetimeSeconds, &issueTime) ==
            nullptr) {
        throw OpenSslError("X509_time_adj_ex");
    }
    if (X509_set_pubkey(certificate.get(), &subjectKey) != 1) throw OpenSslError("X509_set_pubkey");
    return certificate;
}

// An extension given in OpenSSL's configuration syntax; only fixed texts are passed here, never
// outside input.
void addConfiguredExtension(X509& certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, &certificate, &certificate, nullptr, nullptr, 0);
    X509ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    if (!extension) throw OpenSslError("X509V3_EXT_nconf_nid");
    if (X509_add_ext(&certificate, extension.get(), -1) != 1) throw OpenSslError("X509_add_ext");
}

void addEncodedExtension(X509& certificate, int nid, void* value) {
    if (X509_add1_ext_i2d(&certificate, nid, value, 0, X509V3_ADD_DEFAULT) != 1) {
        throw OpenSslError("X509_add1_ext_i2d");
    }
}

Asn1OctetStringPtr octetString(const unsigned char* bytes, std::size_t length) {
    Asn1OctetStringPtr value(ASN1_OCTET_STRING_new());
    if (!value || ASN1_OCTET_STRING_set(value.get(), bytes, checkedLength(length)) != 1) {
        throw OpenSslError("ASN1_OCTET_STRING_set");
    }
    return value;
}

void addSubjectKeyIdentifier(X509& certificate) {
    const auto identifier = publicKeyIdentifier(certificate);
    Asn1OctetStringPtr value = octetString(identifier.data(), identifier.size());
    addEncodedExtension(certificate, NID_subject_key_identifier, value.get());
}

void addAuthorityKeyIdentifier(X509& certificate, const std::vector<unsigned char>& keyIdentifier) {
    AuthorityKeyIdPtr value(AUTHORITY_KEYID_new());
    if (!value) throw OpenSslError("AUTHORITY_KEYID_new");
    value->keyid = octetString(keyIdentifier.data(), keyIdentifier.size()).release();
    addEncodedExtension(certificate, NID_authority_key_identifier, value.get());
}

// inet_pton is strict where OpenSSL's own address parser is not: that one reads
// "1.2.3.4.nip.io" as the address 1.2.3.4.
GeneralNamePtr ipAddressName(const std::string& host) {
    std::array<unsigned char, 16> address{};
    std::size_t length = 0;
    if (inet_pton(AF_INET, host.c_str(), address.data()) == 1) {
        length = 4;
    } else if (inet_pton(AF_INET6, host.c_str(), address.data()) == 1) {
        length = 16;
    } else {
        return nullptr;
    }
    GeneralNamePtr name(GENERAL_NAME_new());
    if (!name) throw OpenSslError("GENERAL_NAME_new");
    GENERAL_NAME_set0_value(name.get(), GEN_IPADD, octetString(address.data(), length).release());
    return name;
}

GeneralNamePtr dnsName(std::string_view host) {
    Asn1Ia5StringPtr text(ASN1_IA5STRING_new());
    if (!text || ASN1_STRING_set(text.get(), host.data(), checkedLength(host.size())) != 1) {
        throw OpenSslError("ASN1_STRING_set");
    }
    GeneralNamePtr name(GENERAL_NAME_new());
    if (!name) throw OpenSslError("GENERAL_NAME_new");
    GENERAL_NAME_set0_value(name.get(), GEN_DNS, text.release());
    return name;
}

// Built from structures rather than configuration text, so that a host holding "," or "IP:"
// cannot add names of its own choosing.
void addSubjectAltName(X509& certificate, std::string_view host) {
    GeneralNamePtr name = ipAddressName(std::string(host));
    if (!name) name = dnsName(host);
    GeneralNamesPtr names(GENERAL_NAMES_new());
    if (!names || sk_GENERAL_NAME_push(names.get(), name.get()) == 0) {
        throw OpenSslError("sk_GENERAL_NAME_push");
    }
    name.release();
    addEncodedExtension(certificate, NID_subject_alt_name, names.get());
}

void sign(X509& certificate, EVP_PKEY& signingKey) {
    if (X509_sign(&certificate, &signingKey, EVP_sha256()) <= 0) throw OpenSslError("X509_sign");
}

}  // namespace

EvpPkeyPtr generateP256Key() {
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!context) throw OpenSslError("EVP_PKEY_CTX_new_from_name");
    if (EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_group_name(context.get(), "P-256") != 1) {
        throw OpenSslError("EVP_PKEY_keygen_init");
    }
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(context.get(), &key) != 1) throw OpenSslError("EVP_PKEY_generate");
    return EvpPkeyPtr(key);
}

X509Ptr buildRootCertificate(EVP_PKEY& rootKey, std::time_t issueTime) {
    X509Ptr certificate = newCertificate(rootKey, issueTime, kRootLifetimeSeconds);
    X509NamePtr name = newName();
    addUtf8Entry(*name, NID_commonName, "Morvalen Proxy Root CA");
    addUtf8Entry(*name, NID_organizationName, "Morvalen Proxy");
    if (X509_set_subject_name(certificate.get(), name.get()) != 1 ||
        X509_set_issuer_name(certificate.get(), name.get()) != 1) {
        throw OpenSslError("X509_set_subject_name");
    }
    // The root signs end-entity certificates only, hence the path length of 0.
    addConfiguredExtension(*certificate, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addConfiguredExtension(*certificate, NID_key_usage, "keyCertSign,cRLSign");
    // Strict verifiers require a key identifier on every CA certificate.
    addSubjectKeyIdentifier(*certificate);
    sign(*certificate, rootKey);
    return certificate;
}

X509Ptr buildLeafCertificate(std::string_view host, EVP_PKEY& leafKey, const RootAuthority& root,
                             std::time_t issueTime) {
    X509Ptr certificate = newCertificate(leafKey, issueTime, kLeafLifetimeSeconds);
    X509NamePtr name = newName();
    addUtf8Entry(*name, NID_commonName, host);
    if (X509_set_subject_name(certificate.get(), name.get()) != 1 ||
        X509_set_issuer_name(certificate.get(), X509_get_subject_name(root.certificate.get())) !=
            1) {
        throw OpenSslError("X509_set_subject_name");
    }
    addConfiguredExtension(*certificate, NID_basic_constraints, "critical,CA:FALSE");
    addConfiguredExtension(*certificate, NID_key_usage, "digitalSignature,keyEncipherment");
    addConfiguredExtension(*certificate, NID_ext_key_usage, "serverAuth");
    addSubjectAltName(*certificate, host);
    // Strict verifiers require every issued certificate to name its issuer's key.
    addAuthorityKeyIdentifier(*certificate, root.keyIdentifier);
    sign(*certificate, *root.key);
    return certificate;
}

}  // namespace morvalen
