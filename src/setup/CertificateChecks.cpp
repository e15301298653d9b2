#include "setup/CertificateChecks.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include "certificates/OpenSslHandles.h"

namespace morvalen::setup {

namespace {

using X509StorePtr = OpenSslPtr<X509_STORE, &X509_STORE_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, &X509_STORE_CTX_free>;

X509Ptr firstCertificate(std::string_view pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

bool bundleTrusts(const std::filesystem::path& bundleFile, std::string_view certificatePem) {
    X509Ptr certificate = firstCertificate(certificatePem);
    X509StorePtr store(X509_STORE_new());
    X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!certificate || !store || !context) return false;
    if (X509_STORE_load_file(store.get(), bundleFile.c_str()) != 1) {
        ERR_clear_error();
        return false;
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), nullptr) != 1) return false;
    const bool verified = X509_verify_cert(context.get()) == 1;
    ERR_clear_error();
    return verified;
}

bool pemTextHolds(std::string_view pemText, std::string_view certificatePem) {
    X509Ptr wanted = firstCertificate(certificatePem);
    BioPtr bio(BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())));
    if (!wanted || !bio) return false;
    bool found = false;
    while (X509Ptr next{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
        if (X509_cmp(next.get(), wanted.get()) == 0) found = true;
    }
    ERR_clear_error();  // the end of the text reads as an error
    return found;
}

}  // namespace morvalen::setup
