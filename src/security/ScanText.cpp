#include "security/ScanText.h"

#include "platform/AsciiCase.h"
#include "security/DecodedText.h"

namespace morvalen {

namespace {

bool isFormBody(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers) {
        if (asciiLowercased(name) == "content-type") {
            return asciiLowercased(value).starts_with("application/x-www-form-urlencoded");
        }
    }
    return false;
}

void appendPart(std::string& text, const std::optional<std::string>& part) {
    if (!part) return;
    text += '\n';
    text += *part;
}

}  // namespace

RequestScanText buildRequestScanText(std::string_view body, std::string_view url,
                                     const std::map<std::string, std::string>& headers) {
    RequestScanText scan;
    std::string& text = scan.text;
    text.reserve(body.size() + url.size() + 64 * headers.size() + 2);
    text.append(body);
    if (isFormBody(headers)) appendPart(text, percentDecoded(body, true));
    appendPart(text, jsonUnescaped(body));
    text += '\n';
    text.append(url);
    appendPart(text, percentDecoded(url, false));
    text += '\n';
    scan.headersBegin = text.size();
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first) text += '\n';
        first = false;
        text.append(name).append(": ");
        const std::size_t valueBegin = text.size();
        text.append(value);
        if (asciiLowercased(name) == "authorization") {
            scan.authorizationValues.push_back({valueBegin, text.size()});
        }
    }
    return scan;
}

std::string buildScanText(std::string_view body, std::string_view url,
                          const std::map<std::string, std::string>& headers) {
    return buildRequestScanText(body, url, headers).text;
}

}  // namespace morvalen
