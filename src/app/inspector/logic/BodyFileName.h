#pragma once

#include <string>
#include <string_view>

namespace morvalen::app {

// What a suggested file name is made of: ASCII letters, digits, '.', '-' and '_'.
bool isFileNameCharacter(char c);

// The name a save dialog offers for a body. A response's is the last segment of the URL's path
// when that names a file ("logo.png": letters, digits, '.', '-' and '_', with an extension);
// otherwise "request-body" or "response-body" with an extension for the media type (".json",
// ".png", ".txt"; ".bin" when the type says nothing better).
std::string suggestedBodyFileName(std::string_view url, std::string_view contentType, bool request);

}  // namespace morvalen::app
