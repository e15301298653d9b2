#pragma once

#include <cstddef>
#include <string_view>

namespace morvalen {

// Whether text[begin, end) lies inside a UUID written in its usual form: 8-4-4-4-12 hex digits.
// Such an identifier is not a card number even when its leading groups are all digits.
bool liesInsideUuid(std::string_view text, std::size_t begin, std::size_t end);

}  // namespace morvalen
