#include "platform/WholeLine.h"

#include <string>

namespace morvalen {

void writeWholeLine(std::FILE* stream, std::string_view line) {
    std::string text(line);
    text += '\n';
    // A failed write to a standard stream has nowhere better to be reported.
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) std::fflush(stream);
}

}  // namespace morvalen
