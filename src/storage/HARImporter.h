#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/Transaction.h"

namespace morvalen {

// What a HAR document (1.2, as browsers, peers and our own export write it) holds as
// exchanges. Each entry becomes a new transaction with a fresh id: the request and response
// heads in their order, the bodies (text, or base64 with "encoding": "base64"), the start time,
// the duration, the status (0: the exchange failed; "_error" says how, else "no response in the
// imported file").
struct HARImport {
    std::vector<Transaction> transactions;  // in document order
    std::size_t skipped = 0;                // entries that could not be read
    // Why the text is not a HAR document at all (then nothing else is set).
    std::optional<std::string> refusal;
};

HARImport importHAR(std::string_view text);

}  // namespace morvalen
