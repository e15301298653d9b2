/*
 * Builds every message as one complete string, line feed included, before handing it to stdio in a
 * single call.
 */
#include "platform/Logger.h"

#include <cstdio>

#include "platform/DateTime.h"

namespace morvalen {

namespace {

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::warning: return "warning";
        case LogLevel::error: return "error";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; with no default in
    // the switch, compilers can warn about an unhandled level.
    return "info";
}

void writeWhole(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    // stdout is fully buffered when it is a pipe or file, so without this lines would wait there.
    std::fflush(stream);
}

}  // namespace

void Logger::log(LogLevel level, std::string_view message) const {
    std::string line = formatIso8601(now());
    line += ' ';
    line += levelName(level);
    line += ' ';
    line += label_;
    line += ": ";
    line += message;
    line += '\n';
    writeWhole(stderr, line);
}

void printLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    writeWhole(stdout, text);
}

void printErrorLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    writeWhole(stderr, text);
}

}  // namespace morvalen
