#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// The first label of a host's registrable name: the label just before its public suffix
// ("google" for google.co.uk, google.ca and maps.google.com; "github" for github.io). The suffix
// is the last label, or the last two when a country-code domain registers names under a generic
// second level (co.uk, com.au, ne.jp, ...): a small rule, not the whole public-suffix list, which
// is enough to tell a brand's own country sites from look-alikes of it. Empty for a host with
// no label before its suffix. Lower-case input.
std::string registrableLabel(std::string_view host);

}  // namespace morvalen
