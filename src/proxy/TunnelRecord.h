#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Uuid.h"
#include "platform/http/HttpTypes.h"
#include "proxy/Transaction.h"

namespace morvalen {

// A CONNECT tunnel the proxy relays without reading it (the client speaks neither TLS nor HTTP
// in it, or the target spoke first): where it goes, and what its record says.
struct RelayedTunnel {
    std::string host;  // the CONNECT target, connected to
    std::uint16_t port = 0;
    http::HttpRequestHead connectHead;
    http::HttpHeaders answerFields;  // of the proxy's 200
    Uuid transactionId;
    TimePoint startTime;
    std::vector<std::string> rules;  // why it was passed through, when a rule or a pin did
};

// "tunnel://host:port" (an IPv6 address in brackets).
std::string relayedTunnelURL(const std::string& host, std::uint16_t port);

// The record of a relayed tunnel once it ended: CONNECT, its URL, 200, how long it was open and
// the bytes that went each way. The streams themselves are not kept.
Transaction relayedTunnelTransaction(const RelayedTunnel& tunnel, std::uint64_t bytesToTarget,
                                     std::uint64_t bytesFromTarget, TimePoint end);

}  // namespace morvalen
