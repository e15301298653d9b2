#pragma once

#include <string>
#include <string_view>

#include "proxy/Transaction.h"

namespace morvalen::app {

// A shell word that stands for exactly `text`: single quotes, with each "'" written '\''.
std::string shellQuoted(std::string_view text);

// A curl command line that repeats the request: "curl 'URL'", then "-X 'METHOD'",
// "--compressed", one "-H 'Name: value'" per header field in wire order (the length fields
// left to curl, which frames the body itself; the hop-by-hop fields of the client's connection
// to the proxy left out) and "--data-raw 'body'" when there is a body,
// each option on a continued line (backslash, line feed, two spaces). Every word taken from
// the exchange is quoted, so a pasted command runs curl and nothing else.
// A body that is not text (or holds a NUL, which no argument can carry) goes in as base64
// through a pipe, "printf '%s' 'BASE64' | base64 -d | curl ... --data-binary @-", so the
// command sends the exact bytes. A body the record holds only in part, or lost bytes of (an
// earlier version's text record), is read from kCurlBodyFileName ("--data-binary
// @request-body.bin"), and comment lines before the command say so.
std::string generateCurlCommand(const Transaction& transaction);

inline constexpr std::string_view kCurlBodyFileName = "request-body.bin";

}  // namespace morvalen::app
