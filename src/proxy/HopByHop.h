#pragma once

#include "platform/http/HttpTypes.h"

namespace morvalen {

// Removes the fields that describe one connection only and must not cross the proxy: Connection
// and every field it names, Keep-Alive, Proxy-Connection, Proxy-Authorization,
// Proxy-Authenticate, TE, Trailer and Upgrade. With keepUpgrade (a protocol switch in progress)
// Upgrade stays and Connection is reduced to "upgrade".
void removeHopByHopFields(http::HttpHeaders& headers, bool keepUpgrade = false);

// An Upgrade request: an Upgrade field and "upgrade" among the Connection options.
bool requestsUpgrade(const http::HttpRequestHead& head);

}  // namespace morvalen
