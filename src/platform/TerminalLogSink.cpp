#include "platform/TerminalLogSink.h"

#include <cstdio>
#include <string>

#include "platform/DateTime.h"
#include "platform/WholeLine.h"

namespace morvalen {

void TerminalLogSink::write(LogKind kind, std::string_view label, std::string_view line) {
    switch (kind) {
        case LogKind::verbose:
        case LogKind::status:
            writeWholeLine(stdout, line);
            return;
        case LogKind::aside:
            writeWholeLine(stderr, line);
            return;
        case LogKind::service: {
            std::string stamped = formatIso8601(now());
            stamped += " info ";
            stamped += label;
            stamped += ": ";
            stamped += line;
            writeWholeLine(stderr, stamped);
            return;
        }
    }
}

}  // namespace morvalen
