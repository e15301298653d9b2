#include "storage/JsonSlashEscaping.h"

namespace morvalen {

std::string escapeSlashesInJsonStrings(std::string_view json) {
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    bool inString = false;
    bool afterBackslash = false;
    for (const char c : json) {
        if (!inString) {
            if (c == '"') inString = true;
            out += c;
            continue;
        }
        if (afterBackslash) {
            // The character after a backslash belongs to that escape, even when it is a slash.
            afterBackslash = false;
            out += c;
        } else if (c == '\\') {
            afterBackslash = true;
            out += c;
        } else if (c == '"') {
            inString = false;
            out += c;
        } else if (c == '/') {
            out += "\\/";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace morvalen
