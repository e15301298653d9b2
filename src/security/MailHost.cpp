/*
 * Decides whether a text looks like a mail domain by its form alone, with no look-up. The part
 * after the last dot is checked first under a stricter rule, then each label before it.
 */
#include "security/MailHost.h"

#include <algorithm>

namespace morvalen {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isPlausibleLabel(std::string_view label) {
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(),
                     [](char c) { return isLetter(c) || isDigit(c) || c == '-'; })) {
        return false;
    }
    // A label of digits and hyphens alone is refused, so "10.0.0.com" fails.
    return std::any_of(label.begin(), label.end(), isLetter);
}

}  // namespace

bool isPlausibleMailHost(std::string_view host) {
    const auto lastDot = host.rfind('.');
    if (lastDot == std::string_view::npos) return false;
    const std::string_view topLevel = host.substr(lastDot + 1);
    // A trailing dot leaves this part empty, which fails the length check.
    if (topLevel.size() < 2 || !std::all_of(topLevel.begin(), topLevel.end(), isLetter)) return false;
    for (std::size_t from = 0; from <= lastDot;) {
        // A dot is found each time, because from never passes lastDot inside the loop. In
        // "mail.example.com" it visits "mail" and "example" and stops at 13, past the last dot at
        // 12.
        const auto dot = host.find('.', from);
        if (!isPlausibleLabel(host.substr(from, dot - from))) return false;
        from = dot + 1;
    }
    return true;
}

}  // namespace morvalen
