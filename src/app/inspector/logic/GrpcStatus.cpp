#include "app/inspector/logic/GrpcStatus.h"

#include <array>
#include <charconv>

namespace morvalen::app {

namespace {

constexpr std::array<std::string_view, 17> kStatusNames{
    "OK",                 "CANCELLED",         "UNKNOWN",        "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",  "NOT_FOUND",         "ALREADY_EXISTS", "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED",      "OUT_OF_RANGE",
    "UNIMPLEMENTED",      "INTERNAL",          "UNAVAILABLE",    "DATA_LOSS",
    "UNAUTHENTICATED"};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view grpcStatusName(std::string_view code) {
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), number);
    if (error != std::errc() || end != code.data() + code.size() || number >= kStatusNames.size()) return {};
    return kStatusNames[number];
}

std::string percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::optional<GrpcStatus> grpcStatus(const http::HttpHeaders& trailers, const http::HttpHeaders& responseHeaders) {
    const http::HttpHeaders& source = trailers.contains("grpc-status") ? trailers : responseHeaders;
    const auto code = source.first("grpc-status");
    if (!code) return std::nullopt;
    GrpcStatus status;
    status.code = std::string(*code);
    status.name = std::string(grpcStatusName(*code));
    if (const auto message = source.first("grpc-message")) status.message = percentDecoded(*message);
    return status;
}

std::string grpcStatusLine(const GrpcStatus& status) {
    std::string line = "grpc-status " + status.code;
    if (!status.name.empty()) line += " " + status.name;
    if (!status.message.empty()) line += ": " + status.message;
    return line;
}

}  // namespace morvalen::app
