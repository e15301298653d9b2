#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace morvalen::test {

// Runs the Qt event loop until the condition holds or the time runs out; false on time-out.
// Each pass blocks until an event arrives, so nothing polls: the conditions waited for change
// in response to events (a queued completion, a timer).
inline bool runEventsUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents,
                                        static_cast<int>(deadline.remainingTime()));
    }
    return true;
}

}  // namespace morvalen::test
