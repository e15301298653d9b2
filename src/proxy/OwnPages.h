#pragma once

#include <functional>
#include <optional>
#include <string>

namespace morvalen {

class ClientChannel;

// The proxy's own root certificate in PEM, or nothing while there is none.
using RootCertificateProvider = std::function<std::optional<std::string>()>;

// Answers a request addressed to the proxy itself: a setup page at "/", the root certificate at
// "/ca-cert.pem" (PEM) and "/ca-cert.crt" (DER) for devices being set up, 404 for anything else.
// Nothing is ever forwarded from here.
void sendOwnPage(ClientChannel& connection, const std::string& method, const std::string& path,
                 const RootCertificateProvider& rootCertificate);

// The DER bytes of a PEM certificate, or nothing when it does not parse.
std::optional<std::string> pemCertificateToDer(const std::string& pem);

}  // namespace morvalen
