#pragma once

#include <map>
#include <optional>
#include <string>

namespace morvalen {

// The answer to a paused request or response. An absent field keeps the captured value.
struct ModifiedRequest {
    std::optional<std::string> method;
    std::optional<std::string> url;
    std::optional<std::map<std::string, std::string>> headers;  // replaces the whole map
    std::optional<std::string> body;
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
