#include "proxy/GrpcContentType.h"

#include <string>

#include "platform/AsciiCase.h"

namespace morvalen {

namespace {

// "type/subtype+suffix" without parameters or white space, lower case.
std::string mediaType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return asciiLowercased(type);
}

}  // namespace

bool isGrpcContentType(std::string_view contentType) {
    const std::string type = mediaType(contentType);
    return type == "application/grpc" || type.starts_with("application/grpc+");
}

bool isGrpcJsonContentType(std::string_view contentType) {
    return mediaType(contentType) == "application/grpc+json";
}

}  // namespace morvalen
