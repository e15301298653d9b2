#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Uuid.h"

namespace morvalen {

enum class PausedRequestType { request, response };

// One request or response held at a breakpoint. Identity is the id alone.
struct PausedRequest {
    Uuid id = Uuid::random();
    PausedRequestType type = PausedRequestType::request;
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers;  // editable copy
    std::string body;                            // editable copy
    std::optional<int> statusCode;               // responses only
    TimePoint timestamp = now();

    bool operator==(const PausedRequest& other) const { return id == other.id; }
};

}  // namespace morvalen
