#include "platform/http/HttpTypes.h"

#include <algorithm>

#include "platform/AsciiCase.h"

namespace morvalen::http {

namespace {

std::string_view trimOws(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Calls visit with each element of the comma-separated list fields named `name` (trimmed, without
// parameters, empty ones skipped) until it returns true; returns whether one did.
template <class Visit>
bool visitListElements(const std::vector<HttpHeader>& fields, std::string_view name, Visit visit) {
    for (const auto& field : fields) {
        if (!equalsIgnoringAsciiCase(field.name, name)) {
            continue;
        }
        std::string_view rest = field.value;
        while (true) {
            const auto comma = rest.find(',');
            std::string_view element = rest.substr(0, comma);
            element = trimOws(element.substr(0, element.find(';')));
            if (!element.empty() && visit(element)) {
                return true;
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

}  // namespace

void HttpHeaders::add(std::string name, std::string value) {
    fields_.push_back(HttpHeader{std::move(name), std::move(value)});
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [name](const HttpHeader& field) {
        return equalsIgnoringAsciiCase(field.name, name);
    });
}

void HttpHeaders::replaceOrAdd(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

std::optional<std::string_view> HttpHeaders::first(std::string_view name) const {
    for (const auto& field : fields_) {
        if (equalsIgnoringAsciiCase(field.name, name)) {
            return std::string_view(field.value);
        }
    }
    return std::nullopt;
}

// Each list element is compared without its parameters (";...") and surrounding whitespace.
// Quoted strings holding commas are not special-cased: the lists this is used for (Connection,
// Transfer-Encoding, Upgrade, TE, Expect...) are token lists.
std::vector<std::string_view> HttpHeaders::listElements(std::string_view name) const {
    std::vector<std::string_view> elements;
    visitListElements(fields_, name, [&](std::string_view element) {
        elements.push_back(element);
        return false;
    });
    return elements;
}

bool HttpHeaders::containsToken(std::string_view name, std::string_view token) const {
    return visitListElements(fields_, name, [&](std::string_view element) {
        return equalsIgnoringAsciiCase(element, token);
    });
}

std::string_view standardReasonPhrase(int status) {
    switch (status) {
        // RFC 9110 section 15 and the IANA HTTP Status Code Registry.
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

}  // namespace morvalen::http
