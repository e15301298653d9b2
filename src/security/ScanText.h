#pragma once

#include <map>
#include <string>
#include <string_view>

namespace morvalen {

// The text the pattern detector scans for one request: the body, the URL, then one line per
// header field ("Name: value", in map order). Line feeds separate the three parts so that the
// end of one cannot run together with the start of the next into a false match.
std::string buildScanText(std::string_view body, std::string_view url,
                          const std::map<std::string, std::string>& headers);

}  // namespace morvalen
