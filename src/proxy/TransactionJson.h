#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "proxy/Transaction.h"

namespace morvalen {

// The JSON form of a Transaction: members in the fixed order, without the id. The caller chooses
// how dates are written.
using DateEncoder = std::function<nlohmann::ordered_json(TimePoint)>;
using DateDecoder = std::function<std::optional<TimePoint>(const nlohmann::ordered_json&)>;

nlohmann::ordered_json encodeTransaction(const Transaction& t, const DateEncoder& encodeDate);
// Fails (nothing) when a required member is missing or of the wrong kind, or protocolType is not
// one of the raw values. The result has a fresh id.
std::optional<Transaction> decodeTransaction(const nlohmann::ordered_json& json,
                                             const DateDecoder& decodeDate);

}  // namespace morvalen
