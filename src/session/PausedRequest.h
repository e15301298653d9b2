#pragma once

#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Uuid.h"
#include "platform/http/HttpTypes.h"

namespace morvalen {

enum class PausedRequestType { request, response };

// One request or response held at a breakpoint. Identity is the id alone.
struct PausedRequest {
    Uuid id = Uuid::random();
    PausedRequestType type = PausedRequestType::request;
    std::string method;
    std::string url;
    http::HttpHeaders headers;  // editable copy, in wire order
    std::string body;           // editable copy: bytes, decoded from any Content-Encoding
    std::optional<int> statusCode;               // responses only
    TimePoint timestamp = now();

    bool operator==(const PausedRequest& other) const { return id == other.id; }
};

}  // namespace morvalen
