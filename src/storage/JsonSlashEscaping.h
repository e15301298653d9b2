#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// Rewrites every "/" inside the string literals of well-formed JSON text as "\/", the way
// Foundation-style encoders write it, leaving everything outside strings untouched. Escape
// sequences already present (such as "\\" followed by "/") are kept intact.
std::string escapeSlashesInJsonStrings(std::string_view json);

}  // namespace morvalen
