#include "proxy/OwnPages.h"

#include <memory>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "proxy/ClientChannel.h"
#include "proxy/ProxyContext.h"

namespace morvalen {

namespace {

constexpr const char* certificateType = "application/x-x509-ca-cert";

void sendWhole(ClientChannel& connection, int status, const std::string& contentType,
               const std::string& body, const std::string& method) {
    if (!connection.isActive()) return;
    http::HttpResponseHead head;
    head.status = status;
    head.reason = std::string(http::standardReasonPhrase(status));
    head.headers = {{"Content-Type", contentType}, {"Content-Length", std::to_string(body.size())}};
    connection.writeResponseHead(head, method);
    if (!body.empty()) connection.writeResponseBody(body);
    connection.writeResponseEnd();
    connection.flush();
}

std::string setupPage(bool haveRoot) {
    std::string page =
        "<html>\n<head><title>Morvalen Proxy</title>"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"></head>\n"
        "<body style=\"font-family: sans-serif; padding: 24px; max-width: 640px;\">\n"
        "<h1>Morvalen Proxy</h1>\n";
    if (haveRoot) {
        page +=
            "<p>To inspect HTTPS traffic from this device, install and trust the proxy's root "
            "certificate:</p>\n<ul>\n"
            "<li><a href=\"/ca-cert.pem\">ca-cert.pem</a> (PEM)</li>\n"
            "<li><a href=\"/ca-cert.crt\">ca-cert.crt</a> (DER)</li>\n</ul>\n";
    } else {
        page +=
            "<p>The proxy has no root certificate yet. It is created the first time HTTPS traffic "
            "is intercepted or the certificate setup is opened on the computer.</p>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

}  // namespace

std::optional<std::string> pemCertificateToDer(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return std::nullopt;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!certificate) return std::nullopt;
    const int length = i2d_X509(certificate.get(), nullptr);
    if (length <= 0) return std::nullopt;
    std::string der(static_cast<std::size_t>(length), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(certificate.get(), &out);
    return der;
}

void sendOwnPage(ClientChannel& connection, const std::string& method, const std::string& path,
                 const RootCertificateProvider& rootCertificate) {
    const std::optional<std::string> pem = rootCertificate ? rootCertificate() : std::nullopt;
    if (path.empty() || path == "/") {
        sendWhole(connection, 200, "text/html; charset=utf-8", setupPage(pem.has_value()), method);
    } else if (pem && path == "/ca-cert.pem") {
        sendWhole(connection, 200, certificateType, *pem, method);
    } else if (const auto der = pem ? pemCertificateToDer(*pem) : std::nullopt;
               der && path == "/ca-cert.crt") {
        sendWhole(connection, 200, certificateType, *der, method);
    } else {
        sendWhole(connection, 404, "text/plain; charset=utf-8", "Not found\n", method);
    }
}

}  // namespace morvalen
