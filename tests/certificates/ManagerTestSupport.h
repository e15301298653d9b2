#pragma once

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certificates/CertificateManager.h"

namespace morvalen::test {

// Constructs a manager over `folder` and returns the lines it printed.
inline std::vector<std::string> constructManager(const std::filesystem::path& folder,
                                                 std::unique_ptr<CertificateManager>& manager) {
    testing::internal::CaptureStdout();
    manager = std::make_unique<CertificateManager>(folder);
    std::istringstream printed(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);) lines.push_back(line);
    return lines;
}

}  // namespace morvalen::test
