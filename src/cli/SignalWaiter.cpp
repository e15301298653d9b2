#include "cli/SignalWaiter.h"

#include <pthread.h>
#include <signal.h>

namespace morvalen::cli {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);  // used only to wake the waiter when it is destroyed
    return set;
}

}  // namespace

SignalWaiter::SignalWaiter(std::function<void(int)> onSignal) {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([set, onSignal = std::move(onSignal)] {
        int received = 0;
        if (sigwait(&set, &received) == 0 && received != SIGUSR1) onSignal(received);
    });
}

SignalWaiter::~SignalWaiter() {
    // Wakes the waiter if no signal came; a second signal after the first is harmless.
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
}

}  // namespace morvalen::cli
