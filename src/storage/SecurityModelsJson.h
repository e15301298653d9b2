#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "proxy/TransactionJson.h"  // DateEncoder, DateDecoder
#include "proxy/SecurityModels.h"

namespace morvalen {

// JSON objects whose member names are the field names, in declaration order. Enumerations are
// their raw values, UUIDs their canonical text; absent optionals are left out, never null.
// Decoders fail (nothing) on a missing required member, a member of the wrong kind, or an
// enumeration text that is no raw value; an optional member that is null counts as absent.

// The date form of "timestamp" is the caller's.
nlohmann::ordered_json encodeSecurityAlert(const SecurityAlert& alert,
                                           const DateEncoder& encodeDate);
std::optional<SecurityAlert> decodeSecurityAlert(const nlohmann::ordered_json& json,
                                                 const DateDecoder& decodeDate);

nlohmann::ordered_json encodeFilterRule(const FilterRule& rule);
std::optional<FilterRule> decodeFilterRule(const nlohmann::ordered_json& json);

// Writes "authToken" when the config has one; callers that store the config clear it first.
nlohmann::ordered_json encodeWebhookConfig(const WebhookConfig& config);
std::optional<WebhookConfig> decodeWebhookConfig(const nlohmann::ordered_json& json);

}  // namespace morvalen
