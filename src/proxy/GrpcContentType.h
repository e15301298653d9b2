#pragma once

#include <string_view>

namespace morvalen {

// gRPC's media types: "application/grpc" and "application/grpc+SUBTYPE" ("+proto", "+json"),
// letter case and parameters ignored. gRPC-Web ("application/grpc-web...") is not one of them:
// its bodies carry the trailers as a message and may be base64 text.
bool isGrpcContentType(std::string_view contentType);

// "application/grpc+json": the messages are JSON text rather than protobuf.
bool isGrpcJsonContentType(std::string_view contentType);

}  // namespace morvalen
