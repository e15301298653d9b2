#pragma once

#include <optional>
#include <string>

#include "platform/http/HttpTypes.h"

namespace morvalen {

// The answer to a paused request or response. An absent field keeps the captured value.
struct ModifiedRequest {
    std::optional<std::string> method;
    std::optional<std::string> url;
    std::optional<http::HttpHeaders> headers;  // replaces every field, in this order
    std::optional<std::string> body;  // bytes
    std::optional<int> statusCode;  // meaningful for responses
    bool shouldDrop = false;

    static ModifiedRequest passThrough() { return {}; }
    static ModifiedRequest drop() {
        ModifiedRequest answer;
        answer.shouldDrop = true;
        return answer;
    }
};

}  // namespace morvalen
