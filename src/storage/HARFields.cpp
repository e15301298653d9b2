#include "storage/HARFields.h"

#include "platform/AsciiCase.h"
#include "platform/Url.h"

namespace morvalen {

namespace {

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" becomes "A" and "+" a space; a "%" not followed by two hex digits stays as it is.
std::string formDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '+') {
            out += ' ';
        } else if (text[at] == '%' && at + 2 < text.size() && hexValue(text[at + 1]) >= 0 && hexValue(text[at + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
            at += 2;
        } else {
            out += text[at];
        }
    }
    return out;
}

HARNameValue nameAndValue(std::string_view pair) {
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return {std::string(trimmed(pair)), ""};
    return {std::string(trimmed(pair.substr(0, equals))), std::string(trimmed(pair.substr(equals + 1)))};
}

std::vector<std::string_view> valuesOf(const http::HttpHeaders& headers, std::string_view lowerCaseName) {
    std::vector<std::string_view> values;
    for (const auto& [name, value] : headers) {
        if (asciiLowercased(name) == lowerCaseName) values.push_back(value);
    }
    return values;
}

bool isTokenCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// True when `text` starts (after blanks) with a cookie name followed by "=".
bool startsWithCookie(std::string_view text) {
    text = trimmed(text);
    std::size_t at = 0;
    while (at < text.size() && isTokenCharacter(text[at])) ++at;
    return at > 0 && at < text.size() && text[at] == '=';
}

}  // namespace

std::vector<HARQueryParam> harQueryString(std::string_view url) {
    const auto parsed = Url::parse(url);
    if (!parsed) return {};
    std::vector<HARQueryParam> parameters;
    std::string_view query = parsed->query;
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view piece = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            parameters.push_back({formDecoded(piece), ""});
        } else {
            parameters.push_back({formDecoded(piece.substr(0, equals)), formDecoded(piece.substr(equals + 1))});
        }
    }
    return parameters;
}

std::vector<HARCookie> harRequestCookies(const http::HttpHeaders& headers) {
    std::vector<HARCookie> cookies;
    for (std::string_view value : valuesOf(headers, "cookie")) {
        while (!value.empty()) {
            const std::size_t end = std::min(value.find(';'), value.size());
            const std::string_view pair = trimmed(value.substr(0, end));
            value.remove_prefix(std::min(end + 1, value.size()));
            if (!pair.empty()) cookies.push_back(nameAndValue(pair));
        }
    }
    return cookies;
}

std::vector<HARCookie> harResponseCookies(const http::HttpHeaders& headers) {
    std::vector<HARCookie> cookies;
    for (std::string_view value : valuesOf(headers, "set-cookie")) {
        // Split at the commas that begin a new cookie.
        std::size_t start = 0;
        for (std::size_t at = value.find(','); ; at = value.find(',', at + 1)) {
            if (at != std::string_view::npos && !startsWithCookie(value.substr(at + 1))) continue;
            const std::string_view cookie = value.substr(start, at == std::string_view::npos ? value.npos : at - start);
            const std::string_view pair = trimmed(cookie.substr(0, cookie.find(';')));
            if (!pair.empty()) cookies.push_back(nameAndValue(pair));
            if (at == std::string_view::npos) break;
            start = at + 1;
        }
    }
    return cookies;
}

}  // namespace morvalen
