#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace morvalen::app {

// Writes the bytes to the file exactly, through a temporary file that then replaces it (a write
// that fails leaves an earlier file whole). Returns the error, or "" when written.
QString writeBodyFile(const QString& path, std::string_view bytes);

// A file read to be sent as a body.
struct BodyFileRead {
    std::string bytes;
    QString error;  // "" when read
};
// Files over `maxBytes` are refused: they would not fit in what a body can carry here.
BodyFileRead readBodyFile(const QString& path, std::size_t maxBytes);

}  // namespace morvalen::app
