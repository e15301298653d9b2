#pragma once

#include <functional>
#include <thread>

namespace morvalen::cli {

// Blocks SIGINT and SIGTERM in the whole process (call before any other thread starts) and
// waits for them on a thread of its own, calling onSignal once for the first one.
class SignalWaiter {
public:
    explicit SignalWaiter(std::function<void(int)> onSignal);
    ~SignalWaiter();
    SignalWaiter(const SignalWaiter&) = delete;
    SignalWaiter& operator=(const SignalWaiter&) = delete;

private:
    std::thread thread_;
};

}  // namespace morvalen::cli
