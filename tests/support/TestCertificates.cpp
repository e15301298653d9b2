#include "support/TestCertificates.h"


#include <asio/ip/address.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "proxy/ServerAlpn.h"
#include "support/Process.h"

namespace morvalen::test {

namespace {

void run(const std::vector<std::string>& argv) {
    const ProcessResult result = runProcess(argv);
    if (result.exitCode != 0) throw std::runtime_error("openssl failed: " + result.err);
}

}  // namespace

TestAuthority::TestAuthority(const std::string& name) {
    char pattern[] = "/tmp/morvalen-ca-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    caCert_ = dir_ + "/ca.pem";
    caKey_ = dir_ + "/ca.key";
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", caKey_, "-out", caCert_, "-days", "30", "-subj", "/CN=" + name,
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"});
}

TestAuthority::~TestAuthority() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::pair<std::string, std::string> TestAuthority::issue(const std::string& commonName,
                                                         const std::vector<std::string>& altNames) {
    const std::string base = dir_ + "/leaf" + std::to_string(++issued_);
    std::string san = "subjectAltName=";
    for (std::size_t i = 0; i < altNames.size(); ++i) {
        std::error_code notAnAddress;
        asio::ip::make_address(altNames[i], notAnAddress);
        san += (i ? "," : "") + std::string(notAnAddress ? "DNS:" : "IP:") + altNames[i];
    }
    {
        std::ofstream extensions(base + ".ext");
        if (!altNames.empty()) extensions << san << "\n";
        extensions << "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";
    }
    run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + commonName});
    run({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", caCert_, "-CAkey", caKey_,
         "-CAcreateserial", "-out", base + ".pem", "-days", "30", "-extfile", base + ".ext"});
    return {base + ".pem", base + ".key"};
}

std::shared_ptr<SSL_CTX> TestAuthority::serverContext(const std::string& host) {
    const auto [certificate, key] = issue(host, {host});
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_file(context.get(), certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("cannot load the test leaf for " + host);
    }
    installServerAlpnSelection(context.get());
    return context;
}

}  // namespace morvalen::test
