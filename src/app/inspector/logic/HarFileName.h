#pragma once

#include <string>
#include <string_view>

namespace morvalen::app {

// The name a save dialog offers for one exchange's HAR file: "<host>-<METHOD>.har"
// ("api.example.com-POST.har"). Anything but letters, digits, '.', '-' and '_' in the host or
// method (an IPv6 literal's colons, a hostile method) becomes '_', so the name is one plain
// file name; a missing host or method reads "request".
std::string suggestedHarFileName(std::string_view host, std::string_view method);

}  // namespace morvalen::app
