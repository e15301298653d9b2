#include "security/ScanText.h"

namespace morvalen {

std::string buildScanText(std::string_view body, std::string_view url,
                          const std::map<std::string, std::string>& headers) {
    std::string text;
    text.reserve(body.size() + url.size() + 64 * headers.size() + 2);
    text.append(body);
    text += '\n';
    text.append(url);
    text += '\n';
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first) text += '\n';
        first = false;
        text.append(name).append(": ").append(value);
    }
    return text;
}

}  // namespace morvalen
