#pragma once

#include <QObject>
#include <QPointer>

#include "platform/MainQueue.h"

namespace morvalen::app {

// The core's MainQueue on Qt's event loop: tasks are queued calls on a context object that lives
// on the thread that created the queue (the GUI thread), so they run in posting order between
// the window's own events. Create it after the QApplication, on the GUI thread.
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    std::unique_ptr<TimerHandle> scheduleRepeating(std::chrono::milliseconds interval,
                                                   Task task) override;
    bool isCurrent() const override;
    void drain() override;

private:
    // Owned here; queued calls addressed to it die with it, so nothing runs after the queue is
    // gone.
    QObject* context_;
};

}  // namespace morvalen::app
