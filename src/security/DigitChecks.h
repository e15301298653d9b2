#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// The ASCII digits 0-9 of `text`, in order; digits of other scripts are not kept.
std::string asciiDigits(std::string_view text);

// 13 to 19 digits passing the Luhn check.
bool isValidCreditCard(std::string_view digits);

// Exactly nine digits, each one more than the one before, or each one less.
bool isSequentialPattern(std::string_view digits);

}  // namespace morvalen
