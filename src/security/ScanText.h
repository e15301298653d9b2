#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen {

// The text the pattern detector scans for one request: the body, then its decoded form when it
// is a form post (percent escapes, '+') or holds JSON escapes; the URL, then its percent-decoded
// form when it has escapes; then one line per header field ("Name: value", in map order). Line
// feeds separate the parts so that the end of one cannot run together with the start of the
// next into a false match.
struct RequestScanText {
    struct Span {
        std::size_t begin = 0;  // byte offsets into text
        std::size_t end = 0;
    };

    std::string text;
    std::size_t headersBegin = 0;  // where the header lines start
    // The values of the Authorization header lines (the name in any case).
    std::vector<Span> authorizationValues;
};

RequestScanText buildRequestScanText(std::string_view body, std::string_view url,
                                     const std::map<std::string, std::string>& headers);

// The text alone.
std::string buildScanText(std::string_view body, std::string_view url,
                          const std::map<std::string, std::string>& headers);

}  // namespace morvalen
