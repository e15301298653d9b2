/*
 * Builds the text excerpt shown with an alert, either from a known byte range or by searching the
 * scan parts for a value.
 */
#include "security/FindingExcerpt.h"

#include "platform/TextExcerpt.h"

namespace morvalen {

std::optional<AlertExcerpt> findingExcerpt(const RequestScanText::Part& part, std::size_t begin,
                                           std::size_t end) {
    using Source = RequestScanText::Source;
    if (part.source == Source::url) return std::nullopt;
    // Any source other than the URL and the headers is labelled as body.
    return AlertExcerpt{part.source == Source::headers ? AlertExcerpt::Part::requestHeaders
                                                       : AlertExcerpt::Part::requestBody,
                        excerptAround(part.text, begin, end, alertTextLimit)};
}

std::optional<AlertExcerpt> excerptAroundValue(const RequestScanText& scan, std::string_view value) {
    if (value.empty()) return std::nullopt;
    for (const RequestScanText::Part& part : scan.parts()) {
        const auto at = part.text.find(value);
        // The first part holding the value decides, so a hit in the URL ends the search with
        // nothing even if a later part holds it too.
        if (at != std::string_view::npos) return findingExcerpt(part, at, at + value.size());
    }
    return std::nullopt;
}

}  // namespace morvalen
