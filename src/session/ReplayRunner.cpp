#include "session/ReplayRunner.h"

namespace morvalen {

ReplayRunner::ReplayRunner(SessionManager& session)
    : services_{client_, queue_,
                [&session](Transaction transaction) { session.addTransaction(std::move(transaction)); }} {}

}  // namespace morvalen
