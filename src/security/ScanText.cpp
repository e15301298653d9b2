/*
 * Lays out a request as separate parts for scanning. Parts are views: the raw body and URL point
 * into the caller's strings, while decoded forms and the header lines are stored in owned_ and
 * viewed there.
 */
#include "security/ScanText.h"

#include <optional>

#include "platform/AsciiCase.h"
#include "security/DecodedText.h"
#include "security/TextualBody.h"

namespace morvalen {

namespace {

std::string_view contentType(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers) {
        if (equalsIgnoringAsciiCase(name, "content-type")) return value;
    }
    return {};
}

bool isFormBody(std::string_view type) {
    // Only the start is compared, so a type followed by parameters such as "; charset=utf-8" still
    // counts as a form.
    return asciiLowercased(type).starts_with("application/x-www-form-urlencoded");
}

}  // namespace

void RequestScanText::addOwned(Source source, std::string text) {
    // Stored first and viewed afterwards: a view of the parameter would dangle as soon as this
    // call returns.
    owned_.push_back(std::move(text));
    add(source, owned_.back());
}

std::string RequestScanText::joined() const {
    std::string text;
    for (std::size_t index = 0; index < parts_.size(); ++index) {
        if (index > 0) text += '\n';
        text.append(parts_[index].text);
    }
    return text;
}

RequestScanText buildRequestScanText(std::string_view body, std::string_view url,
                                     const std::map<std::string, std::string>& headers) {
    using Source = RequestScanText::Source;
    RequestScanText scan;
    const std::string_view type = contentType(headers);
    scan.bodyIsText_ = isTextualBody(type, body);
    scan.add(Source::body, body);
    // Decoding bytes that are not text would only make more noise to scan.
    if (scan.bodyIsText_) {
        // Percent-decoding depends on the declared type, but JSON unescaping below is tried on any
        // text body, whatever its type says.
        if (auto decoded = isFormBody(type) ? percentDecoded(body, true) : std::nullopt) {
            scan.addOwned(Source::body, std::move(*decoded));
        }
        if (auto unescaped = jsonUnescaped(body)) {
            scan.addOwned(Source::body, std::move(*unescaped));
        }
    }
    scan.add(Source::url, url);
    if (auto decoded = percentDecoded(url, false)) scan.addOwned(Source::url, std::move(*decoded));

    std::string lines;
    for (const auto& [name, value] : headers) {
        if (!lines.empty()) lines += '\n';
        lines.append(name).append(": ");
        // Taken after the name and ": " are written, so the span covers the value alone. With
        // "Authorization: Bearer x" as the first line it is 15 to 23.
        const std::size_t valueBegin = lines.size();
        lines.append(value);
        if (equalsIgnoringAsciiCase(name, "authorization")) {
            scan.authorizationValues_.push_back({valueBegin, lines.size()});
        }
    }
    // Added even when there are no headers; the detector passes over an empty part.
    scan.addOwned(Source::headers, std::move(lines));
    return scan;
}

std::string buildScanText(std::string_view body, std::string_view url,
                          const std::map<std::string, std::string>& headers) {
    return buildRequestScanText(body, url, headers).joined();
}

}  // namespace morvalen
