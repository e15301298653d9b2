#include "setup/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/FileDescriptor.h"

extern char** environ;

namespace morvalen::setup {

namespace {

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

std::optional<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// A child that stops reading its input must not kill this process with SIGPIPE: the signal is
// held back on this thread while it writes, and any that arrived is taken off the queue.
class HeldBackSigpipe {
public:
    HeldBackSigpipe() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous_);
    }
    ~HeldBackSigpipe() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &noWait) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    HeldBackSigpipe(const HeldBackSigpipe&) = delete;
    HeldBackSigpipe& operator=(const HeldBackSigpipe&) = delete;

private:
    sigset_t previous_;
};

std::string lastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    const auto newline = text.find_last_of('\n');
    return std::string(newline == std::string_view::npos ? text : text.substr(newline + 1));
}

}  // namespace

std::string CommandResult::failureText() const {
    if (!started) return startError;
    if (std::string line = lastLine(err); !line.empty()) return line;
    return "exit status " + std::to_string(exitCode);
}

std::vector<std::string> wrapped(const std::vector<std::string>& prefix,
                                 const std::vector<std::string>& command) {
    std::vector<std::string> all = prefix;
    all.insert(all.end(), command.begin(), command.end());
    return all;
}

CommandResult runCommand(const std::vector<std::string>& argv, std::string_view input) {
    CommandResult result;
    if (argv.empty()) {
        result.startError = "No command";
        return result;
    }
    auto in = makePipe();
    auto out = makePipe();
    auto err = makePipe();
    if (!in || !out || !err) {
        result.startError = std::strerror(errno);
        return result;
    }
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    pid_t pid = 0;
    {
        SpawnActions actions;
        posix_spawn_file_actions_adddup2(actions.get(), in->read.get(), 0);
        posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), 1);
        posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), 2);
        const int spawned =
            posix_spawnp(&pid, pointers[0], actions.get(), nullptr, pointers.data(), environ);
        if (spawned != 0) {
            result.startError = "Cannot run " + argv[0] + ": " + std::strerror(spawned);
            return result;
        }
    }
    result.started = true;
    in->read.reset();
    out->write.reset();
    err->write.reset();
    if (input.empty()) in->write.reset();
    if (in->write.get() >= 0) ::fcntl(in->write.get(), F_SETFL, O_NONBLOCK);

    {
        const HeldBackSigpipe heldBack;
        std::array<char, 8192> buffer{};
        while (out->read.get() >= 0 || err->read.get() >= 0) {
            std::array<pollfd, 3> fds{{{out->read.get(), POLLIN, 0},
                                       {err->read.get(), POLLIN, 0},
                                       {in->write.get(), POLLOUT, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[2].revents != 0) {
                const ssize_t written = ::write(in->write.get(), input.data(), input.size());
                if (written > 0) input.remove_prefix(static_cast<std::size_t>(written));
                if (written < 0 && errno != EAGAIN && errno != EINTR) input = {};
                if (input.empty()) in->write.reset();  // end of input
            }
            FileDescriptor* readers[2] = {&out->read, &err->read};
            std::string* sinks[2] = {&result.out, &result.err};
            for (int i = 0; i < 2; ++i) {
                if (fds[static_cast<std::size_t>(i)].revents == 0) continue;
                const ssize_t got = ::read(readers[i]->get(), buffer.data(), buffer.size());
                if (got > 0) {
                    sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    readers[i]->reset();
                }
            }
        }
        in->write.reset();
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::optional<std::filesystem::path> findExecutable(std::string_view name, std::string_view searchPath) {
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        const auto colon = searchPath.find(':', start);
        const auto end = colon == std::string_view::npos ? searchPath.size() : colon;
        const std::string folder(searchPath.substr(start, end - start));
        const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

}  // namespace morvalen::setup
