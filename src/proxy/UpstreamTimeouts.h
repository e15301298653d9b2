#pragma once

#include <chrono>

namespace morvalen {

// How long an origin is waited for. Its TLS handshake must finish within tlsHandshake (else 502).
// The head of its response must come within responseHead of the origin having all of the request
// there is so far, or of its last taking some: a client still sending is not the origin's delay
// (else 504). A response that has begun has no limit: event streams and long polls run on.
struct UpstreamTimeouts {
    std::chrono::milliseconds tlsHandshake{std::chrono::seconds(15)};
    std::chrono::milliseconds responseHead{std::chrono::seconds(300)};
};

}  // namespace morvalen
