#pragma once

#include <cstdio>
#include <string_view>

namespace morvalen {

// Writes the line and a line feed in a single write and flushes, so that lines written by
// several threads to one stream never interleave (stdio locks the stream per call).
void writeWholeLine(std::FILE* stream, std::string_view line);

}  // namespace morvalen
