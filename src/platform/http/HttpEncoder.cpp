#include "platform/http/HttpEncoder.h"

#include <charconv>
#include <stdexcept>

namespace morvalen::http {

// Heads are written as given, but a CR, LF or NUL anywhere in them (or a malformed field name,
// method or target) would let a caller split or smuggle a message: such a head makes encodeHead
// throw std::invalid_argument and nothing is written.

namespace {

bool isOws(char c) {
    return c == ' ' || c == '\t';
}

bool hasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void checkToken(std::string_view text, const char* what) {
    if (text.empty() || text.find_first_of(std::string_view(" \t\r\n\0:", 6)) != std::string_view::npos) {
        throw std::invalid_argument(std::string("invalid HTTP ") + what);
    }
}

void appendVersion(std::string& out, const HttpVersion& version) {
    if (version.major < 0 || version.major > 9 || version.minor < 0 || version.minor > 9) {
        throw std::invalid_argument("invalid HTTP version");
    }
    out += "HTTP/";
    out += static_cast<char>('0' + version.major);
    out += '.';
    out += static_cast<char>('0' + version.minor);
}

void appendFields(std::string& out, const HttpHeaders& fields) {
    for (const auto& field : fields) {
        checkToken(field.name, "header field name");
        if (hasLineBreakOrNul(field.value)) {
            throw std::invalid_argument("invalid HTTP header field value");
        }
        out += field.name;
        out += ": ";
        out += field.value;
        out += "\r\n";
    }
}

// The last transfer coding over all Transfer-Encoding fields is chunked.
bool endsInChunked(const HttpHeaders& headers) {
    std::string_view last;
    for (const auto& field : headers) {
        if (!equalsIgnoringCase(field.name, "Transfer-Encoding")) {
            continue;
        }
        std::string_view rest = field.value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view coding = rest.substr(0, comma);
            while (!coding.empty() && isOws(coding.front())) coding.remove_prefix(1);
            while (!coding.empty() && isOws(coding.back())) coding.remove_suffix(1);
            if (!coding.empty()) {
                last = coding;
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return equalsIgnoringCase(last, "chunked");
}

std::string chunk(std::string_view bytes) {
    if (bytes.empty()) {
        return {};  // a zero-size chunk would end the body
    }
    char size[20];
    const auto result = std::to_chars(size, size + sizeof size, bytes.size(), 16);
    std::string out(size, result.ptr);
    out.reserve(out.size() + bytes.size() + 4);
    out += "\r\n";
    out += bytes;
    out += "\r\n";
    return out;
}

std::string lastChunk(const HttpHeaders& trailers) {
    std::string out = "0\r\n";
    appendFields(out, trailers);
    out += "\r\n";
    return out;
}

}  // namespace

std::string HttpRequestEncoder::encodeHead(const HttpRequestHead& head) {
    checkToken(head.method, "method");
    if (head.uri.empty() || head.uri.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string::npos) {
        throw std::invalid_argument("invalid HTTP request target");
    }
    std::string out;
    out += head.method;
    out += ' ';
    out += head.uri;
    out += ' ';
    appendVersion(out, head.version);
    out += "\r\n";
    appendFields(out, head.headers);
    out += "\r\n";
    if (endsInChunked(head.headers)) {
        framing_ = BodyFraming::chunked;
    } else if (head.headers.contains("Content-Length")) {
        framing_ = BodyFraming::contentLength;
    } else {
        framing_ = BodyFraming::none;
    }
    return out;
}

// With BodyFraming::none the bytes are still written raw: the head declared no body, so the
// caller should not pass any; whatever it passes goes out unchanged.
std::string HttpRequestEncoder::encodeBody(std::string_view bytes) const {
    if (framing_ == BodyFraming::chunked) {
        return chunk(bytes);
    }
    return std::string(bytes);
}

// Trailers can only be sent with chunked framing; otherwise they are dropped.
std::string HttpRequestEncoder::encodeEnd(const HttpHeaders& trailers) const {
    return framing_ == BodyFraming::chunked ? lastChunk(trailers) : std::string{};
}

// The body is suppressed for HEAD, 1xx, 204, 304 and a 2xx to CONNECT (a tunnel follows, and
// RFC 9110 forbids framing headers there). Otherwise: Transfer-Encoding ending in chunked →
// chunked; another Transfer-Encoding → raw, delimited by closing the connection; Content-Length →
// raw; neither → "Transfer-Encoding: chunked" is appended, except for an HTTP/1.0 head (chunked
// unknown there), whose body is raw and delimited by closing the connection.
std::string HttpResponseEncoder::encodeHead(const HttpResponseHead& head,
                                            std::string_view requestMethod) {
    if (head.status < 100 || head.status > 999) {
        throw std::invalid_argument("invalid HTTP status code");
    }
    if (hasLineBreakOrNul(head.reason)) {
        throw std::invalid_argument("invalid HTTP reason phrase");
    }
    const int status = head.status;
    const bool bodyAllowed = requestMethod != "HEAD" && status >= 200 && status != 204 && status != 304 &&
                   !(requestMethod == "CONNECT" && status < 300);

    std::string out;
    appendVersion(out, head.version);
    out += ' ';
    out += std::to_string(status);
    out += ' ';
    out += head.reason;
    out += "\r\n";
    appendFields(out, head.headers);

    BodyFraming framing = BodyFraming::none;
    if (bodyAllowed) {
        if (endsInChunked(head.headers)) {
            framing = BodyFraming::chunked;
        } else if (head.headers.contains("Transfer-Encoding")) {
            framing = BodyFraming::none;
        } else if (head.headers.contains("Content-Length")) {
            framing = BodyFraming::contentLength;
        } else if (head.version.major > 1 || (head.version.major == 1 && head.version.minor >= 1)) {
            out += "Transfer-Encoding: chunked\r\n";
            framing = BodyFraming::chunked;
        }
    }
    out += "\r\n";
    bodyAllowed_ = bodyAllowed;
    framing_ = framing;
    return out;
}

std::string HttpResponseEncoder::encodeBody(std::string_view bytes) const {
    if (!bodyAllowed_) {
        return {};
    }
    if (framing_ == BodyFraming::chunked) {
        return chunk(bytes);
    }
    return std::string(bytes);
}

std::string HttpResponseEncoder::encodeEnd(const HttpHeaders& trailers) const {
    if (!bodyAllowed_ || framing_ != BodyFraming::chunked) {
        return {};
    }
    return lastChunk(trailers);
}

}  // namespace morvalen::http
