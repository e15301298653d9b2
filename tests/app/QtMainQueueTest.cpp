#include <QCoreApplication>
#include <QDeadlineTimer>

#include "app/common/QtMainQueue.h"
#include "support/MainQueueContract.h"

namespace morvalen::test {
namespace {

class QtMainQueueHarness final : public MainQueueHarness {
public:
    MainQueue& queue() override { return queue_; }
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) override {
        QDeadlineTimer deadline(timeout.count());
        while (!predicate()) {
            if (deadline.hasExpired()) return false;
            // Blocks until an event arrives (or the remaining time passes): no polling.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents,
                                            static_cast<int>(deadline.remainingTime()));
        }
        return true;
    }

private:
    app::QtMainQueue queue_;
};

std::unique_ptr<MainQueueHarness> makeQtMainQueueHarness() {
    return std::make_unique<QtMainQueueHarness>();
}

INSTANTIATE_TEST_SUITE_P(QtMainQueue, MainQueueContract, ::testing::Values(&makeQtMainQueueHarness));

}  // namespace
}  // namespace morvalen::test
