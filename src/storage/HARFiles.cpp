#include "storage/HARFiles.h"

#include <optional>
#include <string>

#include "platform/Log.h"
#include "platform/PrivateFiles.h"
#include "storage/HARExporter.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"HARFiles"};

bool writeDocument(const std::optional<std::string>& document,
                   const std::filesystem::path& destination) {
    if (!document) {
        kLog.status("HAR export failed: the document could not be encoded");
        return false;
    }
    if (const auto error = writeFileAtomically(destination, *document)) {
        kLog.status("HAR export failed: " + destination.string() + ": " + error.message());
        return false;
    }
    return true;
}

}  // namespace

bool exportHARFile(const std::vector<Transaction>& transactions,
                   const std::filesystem::path& destination) {
    return writeDocument(HARExporter::exportTransactions(transactions), destination);
}

bool exportSingleTransactionHAR(const Transaction& transaction,
                                const std::filesystem::path& destination) {
    return writeDocument(HARExporter::exportTransaction(transaction), destination);
}

}  // namespace morvalen
