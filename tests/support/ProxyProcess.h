#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace morvalen::test {

// The morvalen-proxy program started as a child with its output captured to files, for tests of
// the command line. The destructor kills it if it is still running.
class ProxyProcess {
public:
    // withInput: standard input is a pipe fed by writeInput(); otherwise /dev/null.
    ProxyProcess(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {}, bool withInput = false);
    ~ProxyProcess();
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    // Waits for the "Proxy listening on HOST:PORT" line and returns the port (0 if it never came).
    std::uint16_t waitUntilListening(int timeoutMs = 10000);
    // Waits until standard output holds `text` (or the time-out passed); returns the output.
    std::string waitForOutput(const std::string& text, int timeoutMs = 10000);
    // The same for standard error.
    std::string waitForError(const std::string& text, int timeoutMs = 10000);
    // Waits until standard output holds `text` at least `count` times (for long outputs: read
    // once, as it grows). Returns how many times it was found.
    std::size_t waitForOutputCount(const std::string& text, std::size_t count, int timeoutMs);
    void signal(int signalNumber);
    void writeInput(const std::string& text);
    void closeInput();
    // Waits for the exit; returns the exit status (128 + signal when killed, -1 on time-out).
    int waitForExit(int timeoutMs = 15000);
    std::string out() const;
    // A fresh home folder for runs that must share their data; the caller removes it.
    static std::string makeHome();
    std::string err() const;
    pid_t pid() const { return pid_; }

private:
    std::string waitForText(const std::string& path, const std::string& text, int timeoutMs) const;

    pid_t pid_ = -1;
    std::string dir_;
    bool exited_ = false;
    int input_ = -1;
};

}  // namespace morvalen::test
