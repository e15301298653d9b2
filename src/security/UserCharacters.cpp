/*
 * Cuts text into views, one for each user-perceived character, and measures prefixes in those
 * units. Pure ASCII takes a plain byte loop; other text goes through the regex \X, with bytes
 * between matches added one at a time, so the pieces laid end to end give back the input. The
 * views point into the caller's text, which must outlive them.
 */
#include "security/UserCharacters.h"

#include <algorithm>

namespace morvalen {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80U; });
}

// ASCII needs no cluster rules beyond CR LF, and matched secrets are nearly always ASCII.
std::vector<std::string_view> splitAscii(std::string_view text) {
    std::vector<std::string_view> characters;
    characters.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A lone CR or LF stays a character of its own: "a\r\n\n" splits into "a", "\r\n" and
        // "\n".
        const std::size_t length =
            (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        characters.push_back(text.substr(i, length));
        i += length;
    }
    return characters;
}

void appendSingleBytes(std::string_view text, std::size_t from, std::size_t to,
                       std::vector<std::string_view>& characters) {
    for (std::size_t i = from; i < to; ++i) characters.push_back(text.substr(i, 1));
}

}  // namespace

CharacterSplitter::CharacterSplitter() : cluster_("\\X") {}

std::vector<std::string_view> CharacterSplitter::split(std::string_view text,
                                                       Pcre2MatchScratch& scratch) const {
    if (isAscii(text)) return splitAscii(text);
    const MatchResults clusters = cluster_.findAll(text, scratch);
    std::vector<std::string_view> characters;
    std::size_t covered = 0;
    for (const MatchRange& range : clusters.ranges) {
        // Gaps are bytes the engine skipped as invalid UTF-8.
        appendSingleBytes(text, covered, range.begin, characters);
        characters.push_back(text.substr(range.begin, range.end - range.begin));
        covered = range.end;
    }
    // Bytes after the last match, or the whole text when nothing matched.
    appendSingleBytes(text, covered, text.size(), characters);
    return characters;
}

std::string_view firstCharacters(std::string_view text,
                                 const std::vector<std::string_view>& characters,
                                 std::size_t count) {
    if (characters.size() <= count) return text;
    // The first character left out marks the cut: for "a\r\nb" and a count of 2 it is "b" at byte
    // 3, which leaves "a\r\n".
    return text.substr(0, static_cast<std::size_t>(characters[count].data() - text.data()));
}

}  // namespace morvalen
