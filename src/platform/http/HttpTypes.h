#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvalen::http {

// Header fields in wire order; names keep the spelling that came on the wire.
struct HttpHeader {
    std::string name;
    std::string value;
    bool operator==(const HttpHeader&) const = default;
};

class HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<HttpHeader> fields) : fields_(fields) {}

    void add(std::string name, std::string value);
    // Removes every field whose name matches case-insensitively.
    void remove(std::string_view name);
    // Replaces every field of that name by one field with this value, appended at the end.
    void replaceOrAdd(std::string name, std::string value);
    // First value whose name matches case-insensitively.
    std::optional<std::string_view> first(std::string_view name) const;
    bool contains(std::string_view name) const { return first(name).has_value(); }
    // True when a comma-separated list value of that header holds the token (case-insensitive).
    bool containsToken(std::string_view name, std::string_view token) const;
    // The elements of every comma-separated list field of that name, in wire order: trimmed,
    // without parameters (";..."), empty ones left out. The views point into these fields.
    std::vector<std::string_view> listElements(std::string_view name) const;

    const std::vector<HttpHeader>& fields() const { return fields_; }
    std::vector<HttpHeader>& fields() { return fields_; }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }
    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }
    bool operator==(const HttpHeaders&) const = default;

private:
    std::vector<HttpHeader> fields_;
};

struct HttpVersion {
    int major = 1;
    int minor = 1;
    bool operator==(const HttpVersion&) const = default;
};

struct HttpRequestHead {
    std::string method;
    std::string uri;  // the request target exactly as it appeared on the request line
    HttpVersion version;
    HttpHeaders headers;
    bool operator==(const HttpRequestHead&) const = default;
};

struct HttpResponseHead {
    HttpVersion version;
    int status = 200;
    std::string reason;
    HttpHeaders headers;
    bool operator==(const HttpResponseHead&) const = default;
};

// The standard reason phrase of a status code, or "" for a code without one.
std::string_view standardReasonPhrase(int status);


}  // namespace morvalen::http
