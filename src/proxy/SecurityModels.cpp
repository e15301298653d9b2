#include "proxy/SecurityModels.h"

namespace morvalen {

namespace {

template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& all, std::string_view raw) {
    for (Enum value : all) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(ThreatType type) {
    switch (type) {
        case ThreatType::maliciousURL: return "Malicious URL";
        case ThreatType::supplyChain: return "Supply Chain Attack";
        case ThreatType::credentialLeak: return "Credential Leak";
        case ThreatType::piiLeak: return "PII Leak";
    }
    return "";
}

std::string_view rawValue(AlertSeverity severity) {
    switch (severity) {
        case AlertSeverity::critical: return "Critical";
        case AlertSeverity::high: return "High";
        case AlertSeverity::medium: return "Medium";
        case AlertSeverity::low: return "Low";
    }
    return "";
}

std::string_view rawValue(SecurityAction action) {
    switch (action) {
        case SecurityAction::alert: return "Alert Only";
        case SecurityAction::block: return "Block Request";
    }
    return "";
}

std::string_view rawValue(AlertExcerpt::Part part) {
    switch (part) {
        case AlertExcerpt::Part::requestBody: return "Request Body";
        case AlertExcerpt::Part::requestHeaders: return "Request Headers";
    }
    return "";
}

std::optional<ThreatType> threatTypeFromRaw(std::string_view raw) {
    return fromRaw(allThreatTypes, raw);
}

std::optional<AlertSeverity> alertSeverityFromRaw(std::string_view raw) {
    return fromRaw(allAlertSeverities, raw);
}

std::optional<AlertExcerpt::Part> excerptPartFromRaw(std::string_view raw) {
    constexpr std::array<AlertExcerpt::Part, 2> all{AlertExcerpt::Part::requestBody,
                                                    AlertExcerpt::Part::requestHeaders};
    return fromRaw(all, raw);
}

std::optional<SecurityAction> securityActionFromRaw(std::string_view raw) {
    constexpr std::array<SecurityAction, 2> all{SecurityAction::alert, SecurityAction::block};
    return fromRaw(all, raw);
}

}  // namespace morvalen
