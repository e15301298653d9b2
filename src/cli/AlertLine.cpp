#include "cli/AlertLine.h"

#include "proxy/RecordRedaction.h"

namespace morvalen::cli {

std::string alertLine(const SecurityAlert& alert) {
    std::string line = "ALERT [";
    line += rawValue(alert.severity);
    line += "] ";
    line += rawValue(alert.type);
    line += ": ";
    line += alert.message;
    if (alert.url) {
        line += " - ";
        line += urlWithoutUserInfo(*alert.url);
    }
    if (alert.client) {
        line += " - sent by ";
        line += alert.client->label();
    }
    return line;
}

}  // namespace morvalen::cli
