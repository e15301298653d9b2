#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen {

// The keyword pre-filter of the pattern table in one pass: which patterns have at least one of
// their lower-case keywords in the text, compared with ASCII letters folded to lower case. Gives
// the same answer as lower-casing the text and searching each keyword, without the copy and
// without one scan per keyword.
class KeywordFilter {
public:
    // keywordsByPattern[i] holds pattern i's keywords, each non-empty and lower case. A pattern
    // flagged in beforeHeadersOnly (missing entries count as false) only takes keywords found
    // before the headers (see patternsToRun).
    explicit KeywordFilter(const std::vector<std::vector<std::string>>& keywordsByPattern,
                           std::vector<bool> beforeHeadersOnly = {});

    // One flag per pattern, in table order. headersBegin: where the text's header lines start.
    std::vector<bool> patternsToRun(std::string_view text,
                                    std::size_t headersBegin = std::string_view::npos) const;

private:
    struct Keyword {
        std::string text;
        std::size_t pattern;
    };

    void add(const std::string& keyword, std::size_t pattern);

    static std::size_t pairIndex(unsigned char first, unsigned char second) {
        return (static_cast<std::size_t>(first) << 8U) | second;
    }

    std::size_t patternCount_;
    std::vector<bool> beforeHeadersOnly_;
    std::vector<Keyword> keywords_;
    // Folded byte pairs that can begin a keyword (a one-byte keyword with any byte after it):
    // most positions of a text are ruled out by this one look-up.
    std::bitset<65536> keywordStarts_;
    // Indices into keywords_, by the keyword's first byte.
    std::array<std::vector<std::uint16_t>, 256> byFirstByte_;
};

}  // namespace morvalen
