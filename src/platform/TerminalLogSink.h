#pragma once

#include "platform/LogSink.h"

namespace morvalen {

// The log on a terminal: status and verbose lines on standard output, the others on standard
// error (see LogKind). Each line is one write, so lines from several threads never interleave.
class TerminalLogSink final : public LogSink {
public:
    void write(LogKind kind, std::string_view label, std::string_view line) override;
};

}  // namespace morvalen
