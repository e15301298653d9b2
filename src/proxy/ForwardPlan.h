#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/http/HttpTypes.h"
#include "proxy/Transaction.h"

namespace morvalen {

// One request on its way to the origin: what goes out, where to, and what the record needs.
struct ForwardPlan {
    http::HttpRequestHead head;           // as it will be written (target possibly edited)
    std::string body;                     // body text as forwarded
    HeaderMap requestHeaders;             // header map of the request as received
    std::string host;
    std::uint16_t port = 80;
    bool useTls = false;
    std::optional<std::string> fullURL;   // "https://" URL of an intercepted request
    TimePoint startTime;
    std::uint64_t exchangeSerial = 0;

    // The URL the stages and the record see.
    const std::string& url() const { return fullURL ? *fullURL : head.uri; }
};

}  // namespace morvalen
