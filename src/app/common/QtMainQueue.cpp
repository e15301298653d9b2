#include "app/common/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

namespace morvalen::app {

namespace {

// A repeating QTimer that belongs to the GUI thread; the handle may be cancelled from any
// thread, so the timer is stopped and deleted by a call queued to its own thread.
class QtRepeatingTimer final : public TimerHandle {
public:
    QtRepeatingTimer(QObject* context, std::chrono::milliseconds interval, Task task)
        : context_(context), state_(std::make_shared<State>()) {
        auto start = [state = state_, context, interval, task = std::move(task)]() mutable {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) return;
            state->timer = new QTimer(context);
            state->timer->setInterval(interval);
            QObject::connect(state->timer, &QTimer::timeout, context,
                             [task = std::move(task)] { task(); });
            state->timer->start();
        };
        if (QThread::currentThread() == context->thread()) {
            start();
        } else {
            QMetaObject::invokeMethod(context, std::move(start), Qt::QueuedConnection);
        }
    }
    ~QtRepeatingTimer() override { cancel(); }

    void cancel() override {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->cancelled) return;
            state_->cancelled = true;
        }
        auto stop = [state = state_] {
            std::lock_guard lock(state->mutex);
            delete state->timer;  // null when it never started
            state->timer = nullptr;
        };
        if (context_ && QThread::currentThread() == context_->thread()) {
            stop();
        } else if (context_) {
            QMetaObject::invokeMethod(context_, std::move(stop), Qt::QueuedConnection);
        }
    }

private:
    struct State {
        std::mutex mutex;
        bool cancelled = false;
        QTimer* timer = nullptr;  // owned by the context; touched on its thread only
    };
    QPointer<QObject> context_;
    std::shared_ptr<State> state_;
};

}  // namespace

QtMainQueue::QtMainQueue() : context_(new QObject) {}

QtMainQueue::~QtMainQueue() { delete context_; }

void QtMainQueue::post(Task task) {
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void QtMainQueue::postAfter(std::chrono::milliseconds delay, Task task) {
    // The single-shot timer must be started on the context's thread.
    QMetaObject::invokeMethod(
        context_,
        [context = context_, delay, task = std::move(task)]() mutable {
            QTimer::singleShot(delay, context, std::move(task));
        },
        Qt::QueuedConnection);
}

std::unique_ptr<TimerHandle> QtMainQueue::scheduleRepeating(std::chrono::milliseconds interval,
                                                            Task task) {
    return std::make_unique<QtRepeatingTimer>(context_, interval, std::move(task));
}

bool QtMainQueue::isCurrent() const { return QThread::currentThread() == context_->thread(); }

void QtMainQueue::drain() {
    // Queued calls first (they may post more, which sendPostedEvents delivers too), then one
    // pass of the event loop for timers already due.
    QCoreApplication::sendPostedEvents(context_, QEvent::MetaCall);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QCoreApplication::sendPostedEvents(context_, QEvent::MetaCall);
}

}  // namespace morvalen::app
