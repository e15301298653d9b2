#pragma once

#include <functional>
#include <string>
#include <thread>

namespace morvalen::cli {

// Reads lines from a descriptor on a thread of its own and hands each to onLine; onEnd follows
// the last one when the input ends. Stops when destroyed, also while waiting for input.
class LineReader {
public:
    LineReader(int fd, std::function<void(std::string)> onLine, std::function<void()> onEnd);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

private:
    void run(int fd);

    std::function<void(std::string)> onLine_;
    std::function<void()> onEnd_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
};

}  // namespace morvalen::cli
