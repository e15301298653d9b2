/*
 * Finds out which patterns have a keyword in a text, reading the text once. The constructor files
 * each keyword under its first byte and marks its first two bytes in a bit table. patternsToRun
 * tests the byte pair at each position against that table and compares whole keywords only on a
 * hit. Nothing changes after construction.
 */
#include "security/KeywordFilter.h"

#include <algorithm>
#include <stdexcept>

#include "platform/AsciiCase.h"

namespace morvalen {

namespace {

unsigned char foldedByte(char c) { return static_cast<unsigned char>(asciiLower(c)); }

// Compares from the second byte on, as the caller picked the keyword by its first. The position
// must lie inside the text, or the subtraction would wrap around.
bool matchesAt(std::string_view text, std::size_t position, const std::string& keyword) {
    if (text.size() - position < keyword.size()) return false;
    for (std::size_t i = 1; i < keyword.size(); ++i) {
        if (foldedByte(text[position + i]) != static_cast<unsigned char>(keyword[i])) return false;
    }
    return true;
}

bool isLowerCaseKeyword(const std::string& keyword) {
    return !keyword.empty() && std::all_of(keyword.begin(), keyword.end(), [](char c) {
        return foldedByte(c) == static_cast<unsigned char>(c);
    });
}

}  // namespace

KeywordFilter::KeywordFilter(const std::vector<std::vector<std::string>>& keywordsByPattern,
                             std::vector<bool> beforeHeadersOnly)
    : patternCount_(keywordsByPattern.size()), beforeHeadersOnly_(std::move(beforeHeadersOnly)) {
    // Gives each pattern a flag, so the look-up during the scan needs no range check.
    beforeHeadersOnly_.resize(patternCount_, false);
    for (std::size_t pattern = 0; pattern < keywordsByPattern.size(); ++pattern) {
        for (const std::string& keyword : keywordsByPattern[pattern]) add(keyword, pattern);
    }
}

void KeywordFilter::add(const std::string& keyword, std::size_t pattern) {
    // Only the text is folded during the scan, so a keyword with a capital letter could never
    // match. It is refused here instead.
    if (!isLowerCaseKeyword(keyword)) {
        throw std::invalid_argument("KeywordFilter: keyword must be non-empty lower case: '" +
                                    keyword + "'");
    }
    const auto first = static_cast<unsigned char>(keyword[0]);
    byFirstByte_[first].push_back(static_cast<std::uint16_t>(keywords_.size()));
    keywords_.push_back({keyword, pattern});
    if (keyword.size() == 1) {
        // A one-byte keyword can be followed by anything, so all 256 pairs are marked.
        for (unsigned second = 0; second < 256; ++second) {
            keywordStarts_.set(pairIndex(first, static_cast<unsigned char>(second)));
        }
    } else {
        keywordStarts_.set(pairIndex(first, static_cast<unsigned char>(keyword[1])));
    }
}

std::vector<bool> KeywordFilter::patternsToRun(std::string_view text,
                                               std::size_t headersBegin) const {
    std::vector<bool> found(patternCount_, false);
    std::size_t remaining = patternCount_;
    for (std::size_t position = 0; position < text.size() && remaining > 0; ++position) {
        const unsigned char first = foldedByte(text[position]);
        const unsigned char second =
            position + 1 < text.size() ? foldedByte(text[position + 1]) : 0;
        if (!keywordStarts_.test(pairIndex(first, second))) continue;
        for (const std::uint16_t index : byFirstByte_[first]) {
            const Keyword& keyword = keywords_[index];
            // Skipping found patterns also keeps remaining exact, as each pattern is counted down
            // once.
            if (found[keyword.pattern]) continue;
            // Only the start of the keyword counts: one that begins before the headers may run
            // into them.
            if (position >= headersBegin && beforeHeadersOnly_[keyword.pattern]) continue;
            if (matchesAt(text, position, keyword.text)) {
                found[keyword.pattern] = true;
                --remaining;
            }
        }
    }
    return found;
}

}  // namespace morvalen
