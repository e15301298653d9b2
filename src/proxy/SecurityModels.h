#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Uuid.h"
#include "proxy/ClientProcess.h"

namespace morvalen {

enum class ThreatType { maliciousURL, supplyChain, credentialLeak, piiLeak };
enum class AlertSeverity { critical, high, medium, low };
enum class SecurityAction { alert, block };

inline constexpr std::array<ThreatType, 4> allThreatTypes{
    ThreatType::maliciousURL, ThreatType::supplyChain, ThreatType::credentialLeak,
    ThreatType::piiLeak};
// Most severe first: the order wherever severities are listed.
inline constexpr std::array<AlertSeverity, 4> allAlertSeverities{
    AlertSeverity::critical, AlertSeverity::high, AlertSeverity::medium, AlertSeverity::low};

std::string_view rawValue(ThreatType type);
std::string_view rawValue(AlertSeverity severity);
std::string_view rawValue(SecurityAction action);
std::optional<ThreatType> threatTypeFromRaw(std::string_view raw);
std::optional<AlertSeverity> alertSeverityFromRaw(std::string_view raw);
std::optional<SecurityAction> securityActionFromRaw(std::string_view raw);

// Alert texts (the excerpt, the URL, the matched value, the details) are cut to this: an alert
// is listed, stored and posted, and must not hold the exchange it names.
inline constexpr std::size_t alertTextLimit = 4 * 1024;

// The text around a finding, in the part of the request where it was found. The exchange itself
// is in the traffic database, under the alert's transactionId.
struct AlertExcerpt {
    enum class Part { requestBody, requestHeaders };
    Part part = Part::requestBody;
    std::string text;  // at most alertTextLimit bytes, whole UTF-8 characters

    bool operator==(const AlertExcerpt&) const = default;
};

std::string_view rawValue(AlertExcerpt::Part part);
std::optional<AlertExcerpt::Part> excerptPartFromRaw(std::string_view raw);

// One security finding. Everything but the two user flags is fixed once made.
struct SecurityAlert {
    Uuid id = Uuid::random();
    TimePoint timestamp = now();
    std::optional<Uuid> transactionId;
    ThreatType type = ThreatType::maliciousURL;
    AlertSeverity severity = AlertSeverity::low;
    std::string message;
    std::string details;
    std::optional<std::string> url;
    std::optional<std::string> matchedValue;
    std::optional<std::string> source;
    std::optional<std::string> method;
    std::optional<AlertExcerpt> excerpt;
    // The program that sent the request, when the proxy looked it up.
    std::optional<ClientProcess> client;
    bool acknowledged = false;
    bool markedAsFalsePositive = false;

    bool operator==(const SecurityAlert&) const = default;
};

// A user-defined pattern rule. Nothing creates or evaluates rules yet; the record and its JSON
// form exist so stored rules stay readable.
struct FilterRule {
    Uuid id = Uuid::random();
    std::string pattern;
    SecurityAction action = SecurityAction::alert;
    bool enabled = true;
    ThreatType category = ThreatType::maliciousURL;

    bool operator==(const FilterRule&) const = default;
};

// Webhook delivery settings. authToken is a credential: it lives in the credential store, never in
// the settings file.
struct WebhookConfig {
    bool enabled = false;
    std::string url;
    std::optional<std::string> authToken;
    std::vector<AlertSeverity> severityFilter{AlertSeverity::critical, AlertSeverity::high};

    bool operator==(const WebhookConfig&) const = default;
};

// The answer of the security check for one request.
struct SecurityCheckResult {
    bool shouldBlock = false;
    std::vector<SecurityAlert> alerts;
    double processingTime = 0;  // seconds
};

}  // namespace morvalen
