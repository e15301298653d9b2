#include "session/ReplayRunner.h"

namespace morvalen {

ReplayRunner::ReplayRunner(std::function<void(Transaction)> record)
    : services_{client_, queue_, std::move(record), cancelled_} {}

ReplayRunner::~ReplayRunner() {
    cancelled_->store(true);
    queue_.waitUntilIdle();
}

}  // namespace morvalen
