#include "app/inspector/logic/GrpcView.h"

#include <nlohmann/json.hpp>

#include "proxy/GrpcContentType.h"

namespace morvalen::app {

namespace {

std::string firstValue(const http::HttpHeaders& headers, std::string_view name) {
    const auto value = headers.first(name);
    return value ? std::string(*value) : std::string();
}

std::string prettyJson(const std::string& text) {
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return text;
    return parsed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

GrpcView::Side buildSide(std::string_view body, std::string_view encoding, bool json) {
    GrpcBody split = splitGrpcBody(body, encoding);
    GrpcView::Side side;
    side.note = std::move(split.note);
    side.messages.reserve(split.messages.size());
    for (GrpcMessage& message : split.messages) {
        GrpcView::Message shown;
        if (json) {
            shown.json = prettyJson(message.payload);
        } else {
            shown.protobuf = decodeProtobuf(message.payload);
        }
        shown.message = std::move(message);
        side.messages.push_back(std::move(shown));
    }
    return side;
}

}  // namespace

bool isGrpcExchange(const Transaction& transaction) {
    return isGrpcContentType(firstValue(transaction.requestHeaders(), "Content-Type")) ||
           isGrpcContentType(firstValue(transaction.responseHeaders(), "Content-Type"));
}

GrpcExchangeInput grpcExchangeInput(const Transaction& transaction) {
    GrpcExchangeInput input;
    input.contentType = firstValue(transaction.requestHeaders(), "Content-Type");
    if (!isGrpcContentType(input.contentType)) input.contentType = firstValue(transaction.responseHeaders(), "Content-Type");
    input.requestEncoding = firstValue(transaction.requestHeaders(), "grpc-encoding");
    input.responseEncoding = firstValue(transaction.responseHeaders(), "grpc-encoding");
    input.requestBody = transaction.requestBody();
    input.responseBody = transaction.responseBody();
    input.responseHeaders = transaction.responseHeaders();
    input.trailers = transaction.responseTrailers();
    return input;
}

GrpcView buildGrpcView(const GrpcExchangeInput& input) {
    GrpcView view;
    view.json = isGrpcJsonContentType(input.contentType);
    view.request = buildSide(input.requestBody, input.requestEncoding, view.json);
    view.response = buildSide(input.responseBody, input.responseEncoding, view.json);
    view.status = grpcStatus(input.trailers, input.responseHeaders);
    return view;
}

}  // namespace morvalen::app
