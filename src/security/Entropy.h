#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvalen {

// Shannon entropy in bits per character: the sum over distinct characters of -p*log2(p), where p
// is the character's share of all characters. 0 for no characters.
double shannonEntropy(const std::vector<std::string_view>& characters);

// The shortest decimal text that reads back as the same double, always with a decimal point or
// an exponent ("3.0", "2.75", "1e-05").
std::string shortestDecimalText(double value);

}  // namespace morvalen
