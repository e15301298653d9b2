#pragma once

#include <string>
#include <string_view>

#include "certificates/OpenSslHandles.h"

namespace morvalen {

// PEM text of certificates and private keys. Failures throw OpenSslError.

// One "CERTIFICATE" block holding the DER encoding.
std::string certificateToPem(const X509& certificate);
// Unencrypted PKCS#8 ("PRIVATE KEY").
std::string privateKeyToPem(const EVP_PKEY& key);

// The first certificate block in `pem`.
X509Ptr certificateFromPem(std::string_view pem);
// The first private key block in `pem`. An encrypted key is refused rather than asking for a
// passphrase on the terminal.
EvpPkeyPtr privateKeyFromPem(std::string_view pem);

}  // namespace morvalen
