#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvalen {

// Bytes as text that is safe to list, store and print: sequences that are not UTF-8 and control
// characters other than tab, line feed and carriage return each become U+FFFD.
std::string printableText(std::string_view bytes);

// At most `limit` bytes of printable text around bytes [begin, end) of `text`: all of it when it
// fits; else the span whole when it fits (else its start), then as much of the text before and
// after it as the limit leaves, half on each side, cut at whole characters, with "…" where the
// text goes on. An empty span at 0 gives the start of the text.
std::string excerptAround(std::string_view text, std::size_t begin, std::size_t end,
                          std::size_t limit);

// The start of printable `text`, at most `limit` bytes, ending with "…" when cut.
std::string excerptOfStart(std::string_view text, std::size_t limit);

}  // namespace morvalen
