#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/HttpTypes.h"

namespace morvalen::app {

// How a gRPC call ended, as its trailers (or, for a trailers-only answer, its headers) say.
struct GrpcStatus {
    std::string code;     // grpc-status as sent ("0", "5")
    std::string name;     // "OK", "NOT_FOUND"; empty for a code gRPC does not define
    std::string message;  // grpc-message, percent-decoded; empty without one
    bool ok() const { return code == "0"; }
};

// "OK" for 0 … "UNAUTHENTICATED" for 16; empty for any other code.
std::string_view grpcStatusName(std::string_view code);

// grpc-message's percent-encoding undone; a "%" not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text);

// The status from the trailers, else from the response headers (a trailers-only answer);
// nothing when neither carries grpc-status.
std::optional<GrpcStatus> grpcStatus(const http::HttpHeaders& trailers, const http::HttpHeaders& responseHeaders);

// "grpc-status 0 OK", "grpc-status 5 NOT_FOUND: no such user".
std::string grpcStatusLine(const GrpcStatus& status);

}  // namespace morvalen::app
