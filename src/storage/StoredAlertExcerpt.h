#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "proxy/SecurityModels.h"
#include "storage/SqliteHandle.h"

namespace morvalen {

// How an alert's excerpt is kept in its row of "security_alerts": the text in "request_body"
// for a finding in the body, in "request_headers" for one in the header lines, and nothing in
// "response_body" (responses are not checked).
//
// Rows written before alerts kept excerpts hold the whole request there: the body (up to
// 64 MiB) and a JSON object of every header field. Only their first bytes are read.
inline constexpr std::size_t storedHeadersReadLimit = 256 * 1024;

// The excerpt of a row from what was read of its two columns (body: at most alertTextLimit
// bytes; headers: the whole text, at most storedHeadersReadLimit). A row of the older kind gives
// the text around the matched value where the part read holds it, else the start of the body;
// the header lines shown never carry a Proxy-Authorization value.
std::optional<AlertExcerpt> storedAlertExcerpt(
    const std::optional<SqliteConnection::ValuePrefix>& body,
    const std::optional<std::string>& headers, std::string_view matchedValue);

}  // namespace morvalen
