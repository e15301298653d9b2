#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace morvalen::test {

// The body a LoadOrigin answers for a request target (absolute or origin form).
std::string loadBody(std::string_view target);

// A fast origin for load tests: one event-loop thread serving any number of keep-alive
// connections, plain or TLS. Every request (no body expected) gets 200 with loadBody(target).
class LoadOrigin {
public:
    LoadOrigin();
    // TLS with this certificate chain and key (PEM files).
    LoadOrigin(const std::string& certificateFile, const std::string& keyFile);
    ~LoadOrigin();
    LoadOrigin(const LoadOrigin&) = delete;
    LoadOrigin& operator=(const LoadOrigin&) = delete;

    std::uint16_t port() const;
    std::size_t requestCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvalen::test
