#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/ssl.h>

namespace morvalen::test {

// A throw-away certificate authority made with the openssl command, and leaves it signs.
class TestAuthority {
public:
    // Creates the CA in a new temporary folder.
    explicit TestAuthority(const std::string& name);
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    const std::string& certificateFile() const { return caCert_; }
    // Issues a server certificate for the names (DNS names or IP addresses); returns the
    // certificate and key file paths. No alt names: a leaf naming its host in the CN only.
    std::pair<std::string, std::string> issue(const std::string& commonName,
                                              const std::vector<std::string>& altNames);
    // A TLS server context presenting a freshly issued leaf, for feeding the proxy in tests.
    std::shared_ptr<SSL_CTX> serverContext(const std::string& host);

private:
    std::string dir_;
    std::string caCert_;
    std::string caKey_;
    int issued_ = 0;
};

}  // namespace morvalen::test
