#pragma once

#include <string>
#include <string_view>

#include "proxy/Transaction.h"

namespace morvalen::app {

// A shell word that stands for exactly `text`: single quotes, with each "'" written '\''.
std::string shellQuoted(std::string_view text);

// A curl command line that repeats the request: "curl 'URL'", then "-X 'METHOD'",
// "--compressed", one "-H 'Name: value'" per header (sorted by name) and "--data-raw 'body'"
// when there is a body, each option on a continued line (backslash, line feed, two spaces).
// Every word taken from the exchange is quoted, so a pasted command runs curl and nothing else.
// A body that is not text, or that the record keeps cut, is read from kCurlBodyFileName
// ("--data-binary @request-body.bin") and comment lines before the command say so.
std::string generateCurlCommand(const Transaction& transaction);

inline constexpr std::string_view kCurlBodyFileName = "request-body.bin";

}  // namespace morvalen::app
