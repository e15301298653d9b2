#pragma once

#include <optional>
#include <string_view>

namespace morvalen {

enum class ProtocolType { rest, graphql, jsonrpc, xmlrpc, grpc, unknown };

// "REST", "GraphQL", "JSON-RPC", "XML-RPC", "gRPC", "Unknown".
std::string_view rawValue(ProtocolType type);
// Exactly one of the six raw values (case-sensitive), else nothing.
std::optional<ProtocolType> protocolTypeFromRaw(std::string_view raw);

}  // namespace morvalen
