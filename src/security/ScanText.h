#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen {

// The parts of one request the pattern detector scans, in scan order: the body, then its
// decoded form when it is a form post (percent escapes, '+') or holds JSON escapes; the URL,
// then its percent-decoded form when it has escapes; then the header lines ("Name: value", one
// per line, in map order). Each part is scanned on its own, so that the end of one cannot run
// together with the start of the next into a false match.
//
// The body is read where it lies, not copied (it may be 64 MiB): the scan text must not outlive
// it. Moving keeps the views valid; copying is not allowed.
class RequestScanText {
public:
    enum class Source { body, url, headers };
    struct Part {
        Source source;
        std::string_view text;
    };
    struct Span {
        std::size_t begin = 0;  // byte offsets into the header part
        std::size_t end = 0;
    };

    RequestScanText() = default;
    RequestScanText(RequestScanText&&) = default;
    RequestScanText& operator=(RequestScanText&&) = default;
    RequestScanText(const RequestScanText&) = delete;
    RequestScanText& operator=(const RequestScanText&) = delete;

    const std::vector<Part>& parts() const { return parts_; }
    // False for a body that is not text (see isTextualBody): personal-data patterns skip it.
    bool bodyIsText() const { return bodyIsText_; }
    // The values of the Authorization header lines (the name in any case).
    const std::vector<Span>& authorizationValues() const { return authorizationValues_; }

    // The parts joined by line feeds, as one text (tests, benchmarks, the fuzzer).
    std::string joined() const;

    friend RequestScanText buildRequestScanText(std::string_view body, std::string_view url,
                                                const std::map<std::string, std::string>& headers);

private:
    void add(Source source, std::string_view text) { parts_.push_back({source, text}); }
    void addOwned(Source source, std::string text);

    std::vector<Part> parts_;
    std::deque<std::string> owned_;  // decoded forms and header lines; a deque never moves them
    bool bodyIsText_ = true;
    std::vector<Span> authorizationValues_;
};

RequestScanText buildRequestScanText(std::string_view body, std::string_view url,
                                     const std::map<std::string, std::string>& headers);

// The text alone: buildRequestScanText(...).joined().
std::string buildScanText(std::string_view body, std::string_view url,
                          const std::map<std::string, std::string>& headers);

}  // namespace morvalen
