#include "cli/AlertLine.h"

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
        line += *alert.url;
    }
    return line;
}

}  // namespace morvalen::cli
