#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "support/ProxyProcess.h"

namespace morvalen::test {

// A home folder shared by several runs of the program (a recording run and the commands that
// read what it stored), removed at the end.
class SharedHome {
public:
    SharedHome() : path_(ProxyProcess::makeHome()) {}
    ~SharedHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    SharedHome(const SharedHome&) = delete;
    SharedHome& operator=(const SharedHome&) = delete;

    std::map<std::string, std::string> environment() const { return {{"HOME", path_}}; }
    std::filesystem::path dataFolder() const { return std::filesystem::path(path_) / ".morvalen-proxy"; }
    std::filesystem::path database() const { return dataFolder() / "transactions.db"; }

private:
    std::string path_;
};

}  // namespace morvalen::test
