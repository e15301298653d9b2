/*
 * Picks ASCII digits out of text and tests digit strings for a card checksum or a run of
 * consecutive digits. The two tests reject anything but digits, so separators have to be removed
 * first, for instance with asciiDigits.
 */
#include "security/DigitChecks.h"

namespace morvalen {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool stepsBy(std::string_view digits, int step) {
    for (std::size_t i = 1; i < digits.size(); ++i) {
        if (digits[i] - digits[i - 1] != step) return false;
    }
    return true;
}

}  // namespace

std::string asciiDigits(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (isAsciiDigit(c)) digits += c;
    }
    return digits;
}

bool isValidCreditCard(std::string_view digits) {
    if (digits.size() < 13 || digits.size() > 19) return false;
    int sum = 0;
    bool doubled = false;
    // Luhn counts from the right: the last digit is taken as it is and every second one is
    // doubled.
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (!isAsciiDigit(*it)) return false;
        int value = *it - '0';
        if (doubled) {
            value *= 2;
            // Same as adding the two digits: 8 doubled is 16, and 16 - 9 = 7 = 1 + 6.
            if (value > 9) value -= 9;
        }
        sum += value;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

bool isSequentialPattern(std::string_view digits) {
    if (digits.size() != 9) return false;
    for (const char c : digits) {
        if (!isAsciiDigit(c)) return false;
    }
    return stepsBy(digits, 1) || stepsBy(digits, -1);
}

}  // namespace morvalen
