#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::setup {

struct CommandResult {
    bool started = false;    // false: the program could not be run at all (see startError)
    std::string startError;  // why it could not be started
    int exitCode = -1;       // the exit status, or 128 + signal when a signal ended it
    std::string out;
    std::string err;

    bool succeeded() const { return started && exitCode == 0; }
    // What went wrong, in a line: the start error, the last line of standard error, or the status.
    std::string failureText() const;
};

// Runs a program with exactly these arguments (never through a shell), feeds it `input` on
// standard input and collects both outputs until it ends. argv[0] without a slash is looked up
// on PATH. Blocking: call it off the GUI thread.
CommandResult runCommand(const std::vector<std::string>& argv, std::string_view input = {});

// `prefix` followed by `command`: how a command runs through a privilege wrapper (pkexec), or as
// it is when the wrapper is empty.
std::vector<std::string> wrapped(const std::vector<std::string>& prefix,
                                 const std::vector<std::string>& command);

// The first executable regular file called `name` in the folders of `searchPath` (PATH's
// syntax; an empty entry is the current folder, as the shell reads it).
std::optional<std::filesystem::path> findExecutable(std::string_view name, std::string_view searchPath);

}  // namespace morvalen::setup
