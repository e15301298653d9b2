/*
 * Splits a host at its dots and picks the label just before the public suffix, counting back from
 * the end. The suffix is one label long, or two when a two-letter top level follows one of the
 * listed generic names.
 */
#include "security/RegistrableName.h"

#include <array>
#include <vector>

namespace morvalen {

namespace {

// Generic second levels that country-code registries sell names under.
constexpr std::array<std::string_view, 16> kSecondLevels{
    "ac", "co", "com", "edu", "go", "gob", "gov", "gv", "ltd", "mil", "ne", "net", "nic", "or",
    "org", "plc"};

std::vector<std::string_view> labelsOf(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);  // a fully qualified name
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    // An empty host gives one empty label, and so an empty result from registrableLabel.
    while (start <= host.size()) {
        const auto dot = host.find('.', start);
        const auto end = dot == std::string_view::npos ? host.size() : dot;
        labels.push_back(host.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels;
}

bool isGenericSecondLevel(std::string_view label) {
    for (const std::string_view level : kSecondLevels) {
        if (label == level) return true;
    }
    return false;
}

}  // namespace

std::string registrableLabel(std::string_view host) {
    const std::vector<std::string_view> labels = labelsOf(host);
    if (labels.size() < 2) return {};
    std::size_t suffixLabels = 1;
    const std::string_view topLevel = labels.back();
    // For "maps.google.co.uk" the suffix takes two of four labels, so index 4 - 2 - 1 = 1 gives
    // "google". Requiring three labels keeps that index from going below zero for "co.uk", which
    // gives "co".
    if (topLevel.size() == 2 && labels.size() >= 3 &&
        isGenericSecondLevel(labels[labels.size() - 2])) {
        suffixLabels = 2;
    }
    return std::string(labels[labels.size() - suffixLabels - 1]);
}

}  // namespace morvalen
