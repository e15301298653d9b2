#include "cli/SignalWaiter.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/Log.h"

namespace morvalen::cli {

namespace {

constexpr Logger kLog{"SignalWaiter"};

// Wakes the waiter when it is destroyed; never sent from outside.
constexpr int kWakeSignal = SIGUSR1;

sigset_t waitedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, kWakeSignal);
    return set;
}

timespec toTimespec(std::chrono::steady_clock::duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// The next waited signal before the deadline, or 0 when the deadline passed first.
int waitUntil(const sigset_t& set, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        const timespec timeout = toTimespec(left);
        const int received = sigtimedwait(&set, nullptr, &timeout);
        if (received > 0) return received;
        if (errno == EAGAIN) return 0;
        // EINTR: a signal outside the set was handled meanwhile; wait for the rest of the time.
    }
}

// Ends the process without running destructors, which may be what is stuck.
[[noreturn]] void endNow(const std::string& reason, int status) {
    kLog.aside(reason);
#if defined(__linux__)
    // The system call itself: a sanitizer's _exit first runs its own finalisation, which can wait
    // for the very threads that are stuck.
    ::syscall(SYS_exit_group, status);
#endif
    ::_exit(status);
}

}  // namespace

SignalWaiter::SignalWaiter(std::function<void(int)> onStop, std::chrono::milliseconds grace) {
    const sigset_t set = waitedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([set, grace, onStop = std::move(onStop)] {
        int first = 0;
        if (sigwait(&set, &first) != 0 || first == kWakeSignal) return;
        const auto deadline = std::chrono::steady_clock::now() + grace;
        onStop(first);
        const int second = waitUntil(set, deadline);
        if (second == kWakeSignal) return;
        if (second != 0) endNow("Second signal: stopping at once", 128 + second);
        endNow("Stopping took longer than " + std::to_string(grace.count()) +
                   " ms: stopping at once",
               1);
    });
}

SignalWaiter::~SignalWaiter() {
    pthread_kill(thread_.native_handle(), kWakeSignal);
    thread_.join();
}

}  // namespace morvalen::cli
