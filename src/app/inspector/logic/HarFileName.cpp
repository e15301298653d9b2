#include "app/inspector/logic/HarFileName.h"

#include "app/inspector/logic/BodyFileName.h"

namespace morvalen::app {

namespace {

std::string fileNamePart(std::string_view text) {
    if (text.empty()) return "request";
    std::string part;
    part.reserve(text.size());
    for (const char c : text) part += isFileNameCharacter(c) ? c : '_';
    // "." and ".." alone name folders, not files.
    if (part.find_first_not_of('.') == std::string::npos) part = "request";
    return part;
}

}  // namespace

std::string suggestedHarFileName(std::string_view host, std::string_view method) {
    return fileNamePart(host) + "-" + fileNamePart(method) + ".har";
}

}  // namespace morvalen::app
