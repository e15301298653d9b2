#pragma once

#include <string>
#include <vector>

#include "security/SecurityModels.h"

namespace morvalen {

class ClientConnection;

// The answers the proxy writes itself. Each is written only while the client is connected, and
// leaves the connection open for the next request.

// 502 Bad Gateway with "Content-Length: 0".
void sendError(ClientConnection& connection);
// 403 page listing the alerts that blocked the request.
void sendBlockedResponse(ClientConnection& connection, const std::vector<SecurityAlert>& alerts);

std::string blockedPageHtml(const std::vector<SecurityAlert>& alerts);
std::string htmlEscape(std::string_view text);

}  // namespace morvalen
