#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/Pcre2Regex.h"

namespace morvalen {

// Splits text into user-perceived characters (extended grapheme clusters): a letter with its
// combining marks, an emoji sequence or a CR LF pair is one character. Entropy and the shortened
// match in alert details count in these units, not in bytes.
class CharacterSplitter {
public:
    CharacterSplitter();

    // Views into `text`, in order, covering all of it; a byte that is not valid UTF-8 is a
    // character of its own.
    std::vector<std::string_view> split(std::string_view text, Pcre2MatchScratch& scratch) const;

private:
    Pcre2Regex cluster_;
};

// The start of `text` holding its first `count` characters (all of it when it has fewer);
// `characters` is `text` split by CharacterSplitter.
std::string_view firstCharacters(std::string_view text,
                                 const std::vector<std::string_view>& characters,
                                 std::size_t count);

}  // namespace morvalen
