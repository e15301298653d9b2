#pragma once

#include <optional>
#include <string>
#include <vector>

#include "proxy/Transaction.h"
#include "storage/HARRecords.h"

namespace morvalen {

// Turns captured transactions into the JSON text of one HAR 1.2 document: pretty-printed, the
// members of every object sorted by name, "/" inside strings written as "\/".
class HARExporter {
public:
    // One entry per transaction, in list order; nothing when the document cannot be encoded
    // (a duration that is not a finite number).
    static std::optional<std::string> exportTransactions(const std::vector<Transaction>& transactions);
    static std::optional<std::string> exportTransaction(const Transaction& transaction);

private:
    static HAREntry createEntry(const Transaction& transaction);
};

// File names offered when saving: the whole session, and one transaction (host-METHOD.har).
inline constexpr const char* kSessionHARFileName = "session.har";
// Characters that would make the name reach another folder, or that file systems and shells
// mishandle ("/", "\", control characters), are replaced by "_".
std::string proposedHARFileName(const Transaction& transaction);

}  // namespace morvalen
