#pragma once

#include <filesystem>
#include <vector>

#include "proxy/Transaction.h"

namespace morvalen {

// Save a HAR document to a file the user chose. The file is replaced in one step (a reader
// never sees half a document) and, since it holds captured traffic, is private to the user
// (0600). On failure nothing is written, "HAR export failed: " and the reason are printed, and
// false is returned.
bool exportHARFile(const std::vector<Transaction>& transactions,
                   const std::filesystem::path& destination);
bool exportSingleTransactionHAR(const Transaction& transaction,
                                const std::filesystem::path& destination);

}  // namespace morvalen
