#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

// The decoded forms the secret scan reads besides the raw request text, so that an encoded
// secret ("alice%40acme-mail.com", "\u0040", a key in a form post) is found like a plain one.
// Each gives nothing when the text holds nothing to decode; invalid escapes stay as written and
// bytes that do not form UTF-8 become U+FFFD.

// %XX escapes decoded; with plusIsSpace (form bodies) '+' becomes a space too.
std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace);

// JSON string escapes decoded (\n, \/, \", \uXXXX with surrogate pairs, ...), wherever they are:
// the scan does not parse the JSON.
std::optional<std::string> jsonUnescaped(std::string_view text);

}  // namespace morvalen
