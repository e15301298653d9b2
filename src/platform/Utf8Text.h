#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvalen {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);
// Appends the bytes to `out` as decodeUtf8Lossy would, a character (or a replacement) at a time,
// stopping before `out` would grow past `limit` bytes. Returns how many bytes were taken.
std::size_t appendUtf8Lossy(std::string& out, std::string_view bytes, std::size_t limit);
bool isValidUtf8(std::string_view bytes);
// Removes a multi-byte UTF-8 sequence left incomplete at the end (text cut at a byte limit).
void dropIncompleteUtf8Tail(std::string& text);
// The length of the first `limit` bytes of text (all of it when shorter) without a multi-byte
// sequence left incomplete at their end.
std::size_t utf8PrefixLength(std::string_view text, std::size_t limit);
// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8CharacterCount(std::string_view text);

}  // namespace morvalen
