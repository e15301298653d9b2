#include "certificates/PemFiles.h"

#include <climits>

#include <openssl/pem.h>

#include "certificates/OpenSslError.h"

namespace morvalen {

namespace {

BioPtr newMemoryBio() {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) throw OpenSslError("BIO_new");
    return bio;
}

std::string contentsOf(BIO& bio) {
    BUF_MEM* buffer = nullptr;
    BIO_get_mem_ptr(&bio, &buffer);
    if (buffer == nullptr) throw OpenSslError("BIO_get_mem_ptr");
    return std::string(buffer->data, buffer->length);
}

BioPtr readOnlyBio(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw OpenSslError("PEM text too large");
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) throw OpenSslError("BIO_new_mem_buf");
    return bio;
}

int refusePassphrase(char*, int, int, void*) { return -1; }

}  // namespace

std::string certificateToPem(const X509& certificate) {
    BioPtr bio = newMemoryBio();
    if (PEM_write_bio_X509(bio.get(), &certificate) != 1) throw OpenSslError("PEM_write_bio_X509");
    return contentsOf(*bio);
}

std::string privateKeyToPem(const EVP_PKEY& key) {
    BioPtr bio = newMemoryBio();
    if (PEM_write_bio_PKCS8PrivateKey(bio.get(), &key, nullptr, nullptr, 0, nullptr, nullptr) !=
        1) {
        throw OpenSslError("PEM_write_bio_PKCS8PrivateKey");
    }
    return contentsOf(*bio);
}

X509Ptr certificateFromPem(std::string_view pem) {
    BioPtr bio = readOnlyBio(pem);
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, &refusePassphrase, nullptr));
    if (!certificate) throw OpenSslError("PEM_read_bio_X509");
    return certificate;
}

EvpPkeyPtr privateKeyFromPem(std::string_view pem) {
    BioPtr bio = readOnlyBio(pem);
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &refusePassphrase, nullptr));
    if (!key) throw OpenSslError("PEM_read_bio_PrivateKey");
    return key;
}

}  // namespace morvalen
