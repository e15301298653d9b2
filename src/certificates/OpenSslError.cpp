#include "certificates/OpenSslError.h"

#include <openssl/err.h>

namespace morvalen {

namespace {

std::string describe(std::string_view operation) {
    std::string message(operation);
    const std::string reasons = takeOpenSslErrors();
    if (!reasons.empty()) {
        message += ": ";
        message += reasons;
    }
    return message;
}

}  // namespace

OpenSslError::OpenSslError(std::string_view operation) : std::runtime_error(describe(operation)) {}

std::string takeOpenSslErrors() {
    std::string reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!reasons.empty()) reasons += "; ";
        reasons += text;
    }
    return reasons;
}

}  // namespace morvalen
