#include "proxy/ProtocolType.h"

#include <array>
#include <utility>

namespace morvalen {

namespace {

constexpr std::array<std::pair<ProtocolType, std::string_view>, 6> kRawValues{{
    {ProtocolType::rest, "REST"},
    {ProtocolType::graphql, "GraphQL"},
    {ProtocolType::jsonrpc, "JSON-RPC"},
    {ProtocolType::xmlrpc, "XML-RPC"},
    {ProtocolType::grpc, "gRPC"},
    {ProtocolType::unknown, "Unknown"},
}};

}  // namespace

std::string_view rawValue(ProtocolType type) {
    for (const auto& [candidate, raw] : kRawValues) {
        if (candidate == type) return raw;
    }
    return "Unknown";
}

std::optional<ProtocolType> protocolTypeFromRaw(std::string_view raw) {
    for (const auto& [type, candidate] : kRawValues) {
        if (candidate == raw) return type;
    }
    return std::nullopt;
}

}  // namespace morvalen
