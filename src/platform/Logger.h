#pragma once

#include <string>
#include <string_view>

namespace morvalen {

enum class LogLevel { debug, info, warning, error };

// A labelled logger writing one line per message to standard error:
// "2026-12-15T02:03:04Z info ProxyServer: Proxy listening on 127.0.0.1:8888".
class Logger {
public:
    explicit Logger(std::string label) : label_(std::move(label)) {}
    void log(LogLevel level, std::string_view message) const;
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void warning(std::string_view message) const { log(LogLevel::warning, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    const std::string& label() const { return label_; }

private:
    std::string label_;
};

// Writes one whole line (a line feed is added) to standard output in a single write, so lines
// from several threads never interleave.
void printLine(std::string_view line);
// The same on standard error: for status and failure lines that must not mix with a command's
// output (search results, a HAR document).
void printErrorLine(std::string_view line);

}  // namespace morvalen
