#pragma once

#include <cstddef>
#include <vector>

#include "platform/Uuid.h"

namespace morvalen {

// What one step changed in each of the session's lists, announced after the list has changed,
// so that a view updates rows instead of redrawing (and a view that lists search results from
// the database knows which of its rows went).

// `transactions`, oldest first: `removed` went (the oldest, from the front, when the list keeps
// a bounded number; or one the user removed, wherever it was), then `appended` were added at the
// end. `updated` were replaced in place: a stream listed while it arrived, now ended. `reset`
// replaces the whole list (loaded at start, or cleared).
struct TransactionListChange {
    std::vector<Uuid> removed;  // in list order
    std::size_t appended = 0;
    std::vector<Uuid> updated;
    bool reset = false;
};

// `pausedRequests`, in the order they were paused: an item is appended when it pauses and
// removed, wherever it is, when it is continued or dropped.
struct PausedRequestListChange {
    std::vector<Uuid> removed;
    std::size_t appended = 0;
};

// `securityAlerts`, newest first: `insertedAtFront` new alerts came in at the front, then
// `removed` went (the oldest beyond the bound, or those of a domain); `updated` changed in place
// (acknowledged, marked as a false positive). `reset` empties the list.
struct AlertListChange {
    std::size_t insertedAtFront = 0;
    std::vector<Uuid> removed;
    std::vector<Uuid> updated;
    bool reset = false;
};

}  // namespace morvalen
