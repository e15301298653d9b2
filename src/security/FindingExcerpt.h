#pragma once

#include <optional>
#include <string_view>

#include "proxy/SecurityModels.h"
#include "security/ScanText.h"

namespace morvalen {

// The excerpt of an alert whose finding lies at bytes [begin, end) of the part: the text around
// it, labelled with where it lies. Nothing for a URL part: the alert's URL shows it.
std::optional<AlertExcerpt> findingExcerpt(const RequestScanText::Part& part, std::size_t begin,
                                           std::size_t end);

// The excerpt around the first occurrence of the value in the scan text's parts, in scan order;
// nothing when it is empty, not there, or first found in the URL.
std::optional<AlertExcerpt> excerptAroundValue(const RequestScanText& scan, std::string_view value);

}  // namespace morvalen
