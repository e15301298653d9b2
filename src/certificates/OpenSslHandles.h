#pragma once

#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace morvalen {

// Calls the OpenSSL free function that matches the owned type.
template <auto FreeFunction>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* handle) const {
        FreeFunction(handle);
    }
};

template <typename T, auto FreeFunction>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<FreeFunction>>;

using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, &EVP_PKEY_free>;
using EvpPkeyCtxPtr = OpenSslPtr<EVP_PKEY_CTX, &EVP_PKEY_CTX_free>;
using X509Ptr = OpenSslPtr<X509, &X509_free>;
using X509NamePtr = OpenSslPtr<X509_NAME, &X509_NAME_free>;
using X509NameEntryPtr = OpenSslPtr<X509_NAME_ENTRY, &X509_NAME_ENTRY_free>;
using X509ExtensionPtr = OpenSslPtr<X509_EXTENSION, &X509_EXTENSION_free>;
using BioPtr = OpenSslPtr<BIO, &BIO_free_all>;
using BignumPtr = OpenSslPtr<BIGNUM, &BN_free>;
using Asn1IntegerPtr = OpenSslPtr<ASN1_INTEGER, &ASN1_INTEGER_free>;
using Asn1OctetStringPtr = OpenSslPtr<ASN1_OCTET_STRING, &ASN1_OCTET_STRING_free>;
using Asn1Ia5StringPtr = OpenSslPtr<ASN1_IA5STRING, &ASN1_IA5STRING_free>;
using GeneralNamePtr = OpenSslPtr<GENERAL_NAME, &GENERAL_NAME_free>;
using GeneralNamesPtr = OpenSslPtr<GENERAL_NAMES, &GENERAL_NAMES_free>;
using AuthorityKeyIdPtr = OpenSslPtr<AUTHORITY_KEYID, &AUTHORITY_KEYID_free>;
using SslCtxPtr = OpenSslPtr<SSL_CTX, &SSL_CTX_free>;
using SslPtr = OpenSslPtr<SSL, &SSL_free>;

}  // namespace morvalen
