#include "security/CredentialRedaction.h"

#include <string>

namespace morvalen {

namespace {

void redact(std::string& text, std::string_view credential) {
    for (auto at = text.find(credential); at != std::string::npos;
         at = text.find(credential, at + kRedactedCredential.size())) {
        text.replace(at, credential.size(), kRedactedCredential);
    }
}

void redact(std::optional<std::string>& text, std::string_view credential) {
    if (text) redact(*text, credential);
}

}  // namespace

void redactCredential(SecurityAlert& alert, std::string_view credential) {
    if (credential.empty()) return;
    redact(alert.message, credential);
    redact(alert.details, credential);
    redact(alert.url, credential);
    redact(alert.matchedValue, credential);
    redact(alert.source, credential);
    if (alert.excerpt) redact(alert.excerpt->text, credential);
}

}  // namespace morvalen
