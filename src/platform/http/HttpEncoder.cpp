#include "platform/http/HttpEncoder.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "platform/AsciiCase.h"

namespace morvalen::http {

// Heads are written as given, but a head that would not parse back as the same message makes
// encodeHead throw std::invalid_argument and nothing is written: a method or field name that is
// not a token, a request target with whitespace or controls, a control character (other than
// HTAB) in a field value or reason phrase. This keeps CR/LF injection (message splitting) out of
// anything the proxy builds itself.

namespace {

bool isOws(char c) {
    return c == ' ' || c == '\t';
}

// RFC 9110 section 5.6.2: tchar.
bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

void checkToken(std::string_view text, const char* what) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), isTokenChar)) {
        throw std::invalid_argument(std::string("invalid HTTP ") + what);
    }
}

void checkText(std::string_view text, const char* what) {
    for (char c : text) {
        if (isControl(c) && c != '\t') {
            throw std::invalid_argument(std::string("invalid HTTP ") + what);
        }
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
        checkText(field.value, "header field value");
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
        if (!equalsIgnoringAsciiCase(field.name, "Transfer-Encoding")) {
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
    return equalsIgnoringAsciiCase(last, "chunked");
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
    if (head.uri.empty() || std::any_of(head.uri.begin(), head.uri.end(),
                                        [](char c) { return c == ' ' || isControl(c); })) {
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
    checkText(head.reason, "reason phrase");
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
