#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "proxy/SecurityModels.h"

namespace morvalen {

// One CSV field (RFC 4180): quoted, with quotes doubled, when it holds a comma, a quote or a
// line break. A field that a spreadsheet would run as a formula (it starts with "=", "+", "-" or
// "@") gets a leading "'" first, so it is shown as text.
std::string csvField(std::string_view value);

// The header line "Timestamp,Type,Severity,Message,Details,Acknowledged,Transaction,URL,Found
// In,Excerpt" and one line per alert in list order, each ended by "\n". The caller formats the
// timestamp (the user's locale).
std::string alertsCsv(const std::vector<SecurityAlert>& alerts,
                      const std::function<std::string(TimePoint)>& formatTimestamp);

// The alerts as a pretty-printed JSON array (two-space indent), dates in ISO 8601.
std::string alertsJson(const std::vector<SecurityAlert>& alerts);
// Reads what alertsJson wrote; nothing when the text or any alert in it does not read back.
std::optional<std::vector<SecurityAlert>> alertsFromJson(std::string_view text);

// "security-alerts-" and the whole seconds since 1970 (UTC): the proposed file name, without
// the extension the save dialog adds.
std::string proposedExportName(TimePoint time);

}  // namespace morvalen
