#pragma once

#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace morvalen {

// Hosts whose clients refused the proxy's certificate twice in a row: an app that pins the
// certificates it accepts will never talk through an intercepted tunnel, so its tunnels are
// relayed undecrypted from then on, for as long as the proxy runs. Any thread.
class PinnedHosts {
public:
    static constexpr int kRefusalsInARow = 2;

    // A client refused the certificate for host; true when that made the host pinned.
    bool noteRefused(const std::string& host);
    // A client took it: the count starts again.
    void noteAccepted(const std::string& host);
    bool isPinned(const std::string& host) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, int> refusals_;
    std::unordered_set<std::string> pinned_;
};

// Whether a failed server handshake is the client refusing the certificate it was shown (a TLS
// alert about the certificate: bad, unsupported, revoked, expired, unknown, or an unknown CA),
// rather than a client that went or spoke no TLS.
bool isCertificateRefusal(const std::error_code& handshakeError);

// The record's note for a tunnel passed through for that reason.
inline constexpr const char* kPinnedPassThroughNote =
    "pinned app: passed through undecrypted (its client refused the proxy's certificate twice "
    "in a row)";

}  // namespace morvalen
