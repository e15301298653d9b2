#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http/HttpTypes.h"
#include "proxy/SecurityModels.h"

namespace morvalen {

class ClientChannel;

// The answers the proxy writes itself. Each is written only while the client is connected, and
// leaves the connection open for the next request.

// 502 Bad Gateway (or another status: 504 for an origin that did not answer) with a short text
// body saying what failed (no body for HEAD).
void sendError(ClientChannel& connection, std::string_view requestMethod,
               std::string_view reason, int status = 502);
// 403 page listing the alerts that blocked the request (no body for HEAD).
void sendBlockedResponse(ClientChannel& connection, std::string_view requestMethod,
                         const std::vector<SecurityAlert>& alerts);
// A whole answer of the proxy's own: the status, these fields and the body (none for HEAD).
void sendAnswer(ClientChannel& connection, int status, http::HttpHeaders headers,
                const std::string& body, std::string_view requestMethod);
// The text a request blocked by a rule is answered with.
std::string blockedByRuleText(std::string_view ruleLabel);
// The text of a 502 answer.
std::string badGatewayText(std::string_view reason);

std::string blockedPageHtml(const std::vector<SecurityAlert>& alerts);
std::string htmlEscape(std::string_view text);

}  // namespace morvalen
