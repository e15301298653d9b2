#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace morvalen::test {

// A "Vm...:" figure of a live process from /proc/<pid>/status, in KiB (0 when unreadable).
inline std::size_t processStatusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string wanted = field + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(wanted, 0) == 0) return std::stoul(line.substr(wanted.size()));
    }
    return 0;
}

inline std::size_t residentKiB(pid_t pid) { return processStatusKiB(pid, "VmRSS"); }
inline std::size_t peakResidentKiB(pid_t pid) { return processStatusKiB(pid, "VmHWM"); }

// How many descriptors a live process has open.
inline std::size_t openDescriptorCount(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace morvalen::test
