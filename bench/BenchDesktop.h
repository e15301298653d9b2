#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/Core.h"

namespace morvalen::bench {

// A fresh home folder for a desktop benchmark (the core keeps its root and settings there);
// call before the QApplication exists.
inline std::string makeBenchHome() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char folderTemplate[] = "/tmp/morvalen-bench-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    ::setenv("HOME", folder.c_str(), 1);
    return folder;
}

// A recording core in that folder, past the first-run tour; nothing (and the reason printed) when it cannot open.
inline std::unique_ptr<Core> openBenchCore(MainQueue& queue, const std::string& home) {
    CoreOptions options;
    options.dataFolder = home + "/.morvalen-proxy";
    options.settingsFile = home + "/settings.json";
    std::string failure;
    auto core = Core::open(queue, std::move(options), failure);
    if (!core) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return core;
    }
    // No welcome tour over the window being measured.
    core->persistence().saveHasSeenWelcome(true);
    return core;
}

}  // namespace morvalen::bench
