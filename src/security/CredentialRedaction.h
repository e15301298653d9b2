#pragma once

#include <string_view>

#include "proxy/RecordRedaction.h"
#include "proxy/SecurityModels.h"

namespace morvalen {

// Replaces every occurrence of one of the program's own credentials (the Safe Browsing key) in
// the alert's texts - message, details, URL, matched value, source and excerpt - with
// kRedactedCredential, so that alerts, which are listed, stored and posted, never carry it.
void redactCredential(SecurityAlert& alert, std::string_view credential);

}  // namespace morvalen
