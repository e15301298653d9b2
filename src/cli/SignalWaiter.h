#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace morvalen::cli {

// Blocks SIGINT and SIGTERM in the whole process (call before any other thread starts) and
// waits for them on a thread of its own. The first one calls onStop; from then on the run has
// `grace` to wind down. A second signal, or the grace running out, ends the process at once:
// rows already committed to the database and history files already replaced are on disk, and
// waiting longer for a stuck client or a slow queue is worse than leaving them behind.
class SignalWaiter {
public:
    SignalWaiter(std::function<void(int)> onStop, std::chrono::milliseconds grace);
    // Called when the run has wound down: the process is no longer ended by the waiter.
    ~SignalWaiter();
    SignalWaiter(const SignalWaiter&) = delete;
    SignalWaiter& operator=(const SignalWaiter&) = delete;

private:
    std::thread thread_;
};

}  // namespace morvalen::cli
