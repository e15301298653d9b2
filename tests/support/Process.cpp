/*
 * Runs a child program to its end with its three standard streams on pipes. runProcess merges the
 * environment, spawns the child, hands over the input, then reads both outputs until they end and
 * only then collects the exit status. runCurl is a thin layer over it with fixed options and
 * blanked proxy variables.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "support/BrokenPipes.h"

extern char** environ;

namespace morvalen::test {

namespace {

// Owns both ends of a pipe; -1 marks an end that is already closed. Close-on-exec keeps the
// original descriptors out of the child.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void closeEnd(int index) {
        ::close(fds[index]);
        // Without this mark the destructor would close the number again, by then perhaps another
        // file's.
        fds[index] = -1;
    }
};

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& extraEnvironment,
                         const std::string& input) {
    ignoreBrokenPipes();
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // Applied after the inherited entries, so a name present in both takes the caller's value.
    for (const auto& [name, value] : extraEnvironment) environment[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers lead into envStrings, which must not grow or change until the spawn is done.
    for (auto& text : envStrings) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& text : args) argp.push_back(text.data());
    argp.push_back(nullptr);

    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry close-on-exec, so the child keeps just 0, 1 and 2 of
    // these pipes.
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    // The parent has to drop its copies of the child's ends: while it held a write end, reading
    // that pipe would never reach its end.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    if (!input.empty()) {
        (void)!::write(in.fds[1], input.data(), input.size());
    }
    // Closing the write end is what tells the child that its input is over.
    in.closeEnd(1);

    ProcessResult result;
    // Both outputs are watched together, because a child blocked on a full error pipe would never
    // finish the output being read.
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[8192];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                // poll() skips entries with a negative descriptor, so a finished stream is left
                // out while the other goes on.
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by signal 9 gives 137, as a shell would report it.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ProcessResult runCurl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--max-time", "20"};
    // The caller's arguments come last, so a --max-time among them replaces the 20 seconds.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // runProcess can replace variables but not remove them, so these are set to empty.
    return runProcess(argv, {{"http_proxy", ""}, {"https_proxy", ""}, {"HTTP_PROXY", ""},
                             {"HTTPS_PROXY", ""}, {"ALL_PROXY", ""}, {"no_proxy", ""}});
}

}  // namespace morvalen::test
