#pragma once

#include <string_view>

namespace morvalen {

// Whether the part of an e-mail address after its '@' could be a real mail host: dot-separated
// labels of letters, digits and hyphens, none empty or starting or ending with a hyphen, each
// holding a letter, the last (the top-level domain) of two or more letters only. Random bytes
// make "S@0.FQ"; real addresses are at names.
bool isPlausibleMailHost(std::string_view host);

}  // namespace morvalen
