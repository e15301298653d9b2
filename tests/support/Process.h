#pragma once

#include <map>
#include <string>
#include <vector>

namespace morvalen::test {

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end and collects its output. extraEnvironment entries override the
// test process's own environment.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& extraEnvironment = {},
                         const std::string& input = {});

// curl with a time limit, silent, and no proxy settings taken from the environment.
ProcessResult runCurl(const std::vector<std::string>& arguments);

}  // namespace morvalen::test
