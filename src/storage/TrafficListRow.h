#pragma once

#include "proxy/TransactionSummary.h"

namespace morvalen {

// One row of the stored traffic list's search. The full record is fetched by id.
using TrafficListRow = TransactionListing;

}  // namespace morvalen
