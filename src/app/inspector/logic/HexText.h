#pragma once

#include <string>
#include <string_view>

namespace morvalen::app {

// Bytes as hex to edit: two lower-case digits a byte, sixteen bytes a line in two groups of
// eight, "89 50 4e 47 0d 0a 1a 0a  00 00 00 0d 49 48 44 52".
std::string hexText(std::string_view bytes);

// Hex text read back into bytes. Any white space may stand between bytes, and digits may run
// together ("8950 4E47"); anything else, or a digit without its pair, is refused with the line
// and column where it stands, so nothing is sent that the user did not write.
struct HexParse {
    std::string bytes;
    std::string error;  // empty when the whole text was read
    bool ok() const { return error.empty(); }
};
HexParse parseHexText(std::string_view text);

}  // namespace morvalen::app
