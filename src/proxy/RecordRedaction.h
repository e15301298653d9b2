#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/http/HttpTypes.h"
#include "proxy/Transaction.h"

namespace morvalen {

// What stands in the record for a credential it must not keep.
inline constexpr std::string_view kRedactedCredential = "<redacted>";

// Credentials meant for the proxy, not the origin, never reach the record, the terminal, an
// export or a replay: the value of Proxy-Authorization (the field's name stays, so the record
// shows one was sent) and the user-info of a URL ("user:password@").

// The header fields with every Proxy-Authorization value (the name in any case) replaced by
// kRedactedCredential.
http::HttpHeaders redactedRecordHeaders(http::HttpHeaders headers);
std::map<std::string, std::string> redactedRecordHeaders(std::map<std::string, std::string> headers);

// The URL without the user-info of its authority ("http://user:pw@host/" gives
// "http://host/"); any other text is returned as it is.
std::string urlWithoutUserInfo(std::string_view url);

// The record without them: itself when it holds none, else a copy with the same id (a row
// stored before they were redacted).
Transaction redactedRecord(Transaction transaction);

}  // namespace morvalen
