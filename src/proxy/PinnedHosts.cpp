#include "proxy/PinnedHosts.h"

#include <asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace morvalen {

bool PinnedHosts::noteRefused(const std::string& host) {
    std::lock_guard lock(mutex_);
    if (pinned_.contains(host)) return false;
    if (++refusals_[host] < kRefusalsInARow) return false;
    refusals_.erase(host);
    pinned_.insert(host);
    return true;
}

void PinnedHosts::noteAccepted(const std::string& host) {
    std::lock_guard lock(mutex_);
    refusals_.erase(host);
}

bool PinnedHosts::isPinned(const std::string& host) const {
    std::lock_guard lock(mutex_);
    return pinned_.contains(host);
}

bool isCertificateRefusal(const std::error_code& handshakeError) {
    if (handshakeError.category() != asio::error::get_ssl_category()) return false;
    switch (ERR_GET_REASON(static_cast<unsigned long>(handshakeError.value()))) {
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
            return true;
        default:
            return false;
    }
}

}  // namespace morvalen
