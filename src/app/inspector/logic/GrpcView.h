#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/inspector/logic/GrpcMessages.h"
#include "app/inspector/logic/GrpcStatus.h"
#include "app/inspector/logic/ProtobufTree.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// What the gRPC view reads of an exchange. The bodies are views into the record, which must
// outlive this.
struct GrpcExchangeInput {
    std::string contentType;       // the request's, else the response's
    std::string requestEncoding;   // each side's grpc-encoding ("" without one)
    std::string responseEncoding;
    std::string_view requestBody;  // as the wire carried them: prefixes, compressed messages
    std::string_view responseBody;
    http::HttpHeaders responseHeaders;
    http::HttpHeaders trailers;    // empty while the record keeps none
};

// Whether the exchange is a gRPC call: a gRPC content type on its request or its response.
bool isGrpcExchange(const Transaction& transaction);

GrpcExchangeInput grpcExchangeInput(const Transaction& transaction);

// Everything the gRPC view shows. Building it inflates and decodes every message, which for a
// large body takes long enough to do off the window's thread.
struct GrpcView {
    struct Message {
        GrpcMessage message;
        // gRPC with JSON messages: the message as pretty JSON (as it came when it is not JSON).
        std::optional<std::string> json;
        ProtobufDecoding protobuf;  // empty for JSON messages
    };
    struct Side {
        std::vector<Message> messages;
        std::string note;  // from splitting the body
    };
    Side request;
    Side response;
    std::optional<GrpcStatus> status;
    bool json = false;
};

GrpcView buildGrpcView(const GrpcExchangeInput& input);

}  // namespace morvalen::app
