/*
 * Starts the proxy binary in a temporary folder of its own and follows it through the files its
 * output goes to. The wait functions read those files again after each change reported by
 * FileChangeWaiter, until the text appears or time runs out. waitForExit reaps the child and
 * records that in exited_, which decides whether the destructor still has to kill it. The folder,
 * with the captured output, goes with the object.
 */
#include "support/ProxyProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/BrokenPipes.h"

extern char** environ;

namespace morvalen::test {

namespace {

// A file that cannot be opened reads as empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProxyProcess::ProxyProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, bool withInput) {
    ignoreBrokenPipes();
    char pattern[] = "/tmp/morvalen-process-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // These defaults replace the inherited values and are in turn replaced by the caller's below.
    // That is how several runs can share one HOME.
    env["HOME"] = dir_ + "/home";
    env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";  // never touch the user's keyring
    env["XDG_CONFIG_HOME"] = dir_ + "/config";
    std::filesystem::create_directories(dir_ + "/home");
    for (const auto& [name, value] : environment) env[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envStrings) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {MORVALEN_PROXY_BINARY};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argp;
    for (auto& text : args) argp.push_back(text.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int inputPipe[2] = {-1, -1};
    if (withInput && ::pipe2(inputPipe, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, inputPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // addopen copies the path, so the temporary string need not outlive the call. Output goes to
    // files rather than pipes, so the child never blocks on a test that is not reading.
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy of the read end; only the write end stays here.
    if (inputPipe[0] >= 0) ::close(inputPipe[0]);
    // Stays -1 without an input pipe, which turns writeInput and closeInput into no-ops.
    input_ = inputPipe[1];
    if (spawned != 0) throw std::runtime_error("cannot start morvalen-proxy");
}

void ProxyProcess::writeInput(const std::string& text) {
    if (input_ >= 0) (void)!::write(input_, text.data(), text.size());
}

void ProxyProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    // Makes a second call harmless, such as the destructor's after a test has closed the input
    // itself.
    input_ = -1;
}

ProxyProcess::~ProxyProcess() {
    closeInput();
    // A child that was already reaped must not be signalled, since its process id may belong to
    // another process by now.
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

namespace {

// Wakes when a file changes (inotify), until a deadline, so waiting for output needs no polling
// interval of its own.
class FileChangeWaiter {
public:
    // Create it before the first read of the file: a change between that read and the first wait()
    // is then already queued and wakes it at once.
    FileChangeWaiter(const std::string& path, int timeoutMs)
        : notify_(::inotify_init1(IN_CLOEXEC)),
          deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {
        ::inotify_add_watch(notify_, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    }
    ~FileChangeWaiter() { ::close(notify_); }
    FileChangeWaiter(const FileChangeWaiter&) = delete;
    FileChangeWaiter& operator=(const FileChangeWaiter&) = delete;

    // Returns false once the deadline has passed; otherwise after a change (or 200 ms at most).
    bool wait() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline_ - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{notify_, POLLIN, 0};
        // The 200 ms cap makes the caller look again even if no event comes. Without a usable
        // inotify descriptor poll() ignores the entry and simply sleeps, so waiting still works,
        // only more slowly.
        if (::poll(&pfd, 1, static_cast<int>(std::min<long>(left, 200))) > 0) {
            // Events left unread would make the next poll() return immediately.
            char events[4096];
            (void)!::read(notify_, events, sizeof events);
        }
        return true;
    }

private:
    int notify_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

std::string ProxyProcess::waitForText(const std::string& path, const std::string& text,
                                      int timeoutMs) const {
    FileChangeWaiter changes(path, timeoutMs);
    std::string content;
    // The file is read at least once, even with a time-out of zero, and once more after the last
    // wait. With 50 ms left, wait() sleeps up to 50 ms and returns true, the file is read, and the
    // next wait() returns false.
    do {
        content = readFile(path);
        if (content.find(text) != std::string::npos) break;
    } while (changes.wait());
    // On a time-out this is whatever was written so far, so callers have to check for the text
    // themselves.
    return content;
}

std::uint16_t ProxyProcess::waitUntilListening(int timeoutMs) {
    const std::string text = waitForText(dir_ + "/err", "Proxy listening on ", timeoutMs);
    static const std::regex listening("Proxy listening on [^:\\s]+:(\\d+)");
    std::smatch match;
    if (!std::regex_search(text, match, listening)) return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

std::string ProxyProcess::waitForOutput(const std::string& text, int timeoutMs) {
    return waitForText(dir_ + "/out", text, timeoutMs);
}

std::string ProxyProcess::waitForError(const std::string& text, int timeoutMs) {
    return waitForText(dir_ + "/err", text, timeoutMs);
}

// Keeps one stream open and searches only new bytes, so a long output is not read again on every
// change. text must not be empty, or the search would never advance. Matches do not overlap: " 200
// 200 " holds " 200 " once, because the shared space is used up by the first match.
std::size_t ProxyProcess::waitForOutputCount(const std::string& text, std::size_t count,
                                             int timeoutMs) {
    const std::string path = dir_ + "/out";
    FileChangeWaiter changes(path, timeoutMs);
    std::ifstream in(path, std::ios::binary);
    std::string pending;  // the unmatched end of what was read, which a match may start in
    std::size_t found = 0;
    for (;;) {
        char chunk[65536];
        // The last, partial chunk makes read() fail while gcount() is still positive, so both are
        // tested.
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            pending.append(chunk, static_cast<std::size_t>(in.gcount()));
        }
        // Without this the end-of-file state would make every later read fail.
        in.clear();  // past the end for now; the file grows
        std::size_t from = 0;
        for (std::size_t at; (at = pending.find(text, from)) != std::string::npos;) {
            ++found;
            from = at + text.size();
        }
        // Keeps one byte less than the text, enough for a match split between reads but too little
        // for a whole one. With " 200 " and pending "ab 20", one byte is dropped and "b 20" stays,
        // so a following "0 " completes the match. from keeps bytes of a counted match from being
        // used again.
        const std::size_t keepFrom =
            std::max(from, pending.size() >= text.size() ? pending.size() - text.size() + 1 : 0);
        pending.erase(0, keepFrom);
        if (found >= count || !changes.wait()) break;
    }
    // May exceed count, as everything available is counted before the check.
    return found;
}

void ProxyProcess::signal(int signalNumber) { ::kill(pid_, signalNumber); }

int ProxyProcess::waitForExit(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // pidfd lets poll() wait for the exit itself.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    int status = 0;
    for (;;) {
        // Asked before the deadline is looked at, so a child that has already exited is reported
        // even with a time-out of zero.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            if (pidfd >= 0) ::close(pidfd);
            // exited_ stays false here, so the destructor still kills and reaps the child.
            return -1;
        }
        // The descriptor becomes readable when the child exits, and the next pass reaps it. If
        // pidfd_open failed, poll() ignores the -1 and sleeps out the remaining time before
        // waitpid() is tried once more.
        pollfd pfd{pidfd, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
    }
    if (pidfd >= 0) ::close(pidfd);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ProxyProcess::makeHome() {
    char pattern[] = "/tmp/morvalen-home-XXXXXX";
    // Lies outside any object's dir_, so no destructor here removes it.
    return ::mkdtemp(pattern);
}

// Reads the file as it is now, so a child that is still running may add more later.
std::string ProxyProcess::out() const { return readFile(dir_ + "/out"); }
std::string ProxyProcess::err() const { return readFile(dir_ + "/err"); }

}  // namespace morvalen::test
