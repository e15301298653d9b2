#include "storage/HARFiles.h"

#include <string>
#include <system_error>

#include "platform/Log.h"
#include "platform/PrivateFiles.h"
#include "storage/HARExporter.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"HARFiles"};

}  // namespace

bool exportHARFile(const std::vector<Transaction>& transactions,
                   const std::filesystem::path& destination, const WebSocketMessagesById& messages) {
    static const std::vector<WebSocketMessage> kNone;
    bool encodable = true;
    // Entry by entry into the file: the document is never held whole beside the exchanges.
    const auto error = streamFileAtomically(destination, [&](const FileChunkWriter& write) {
        std::error_code failed;
        HARDocumentWriter writer([&](std::string_view text) {
            failed = write(text);
            return !failed;
        });
        for (const auto& transaction : transactions) {
            const auto found = messages.find(transaction.id());
            if (!writer.add(transaction, found == messages.end() ? kNone : found->second)) {
                encodable = !failed;
                return failed ? failed : std::make_error_code(std::errc::invalid_argument);
            }
        }
        writer.finish();
        return failed;
    });
    if (!encodable) {
        kLog.status("HAR export failed: the document could not be encoded");
        return false;
    }
    if (error) {
        kLog.status("HAR export failed: " + destination.string() + ": " + error.message());
        return false;
    }
    return true;
}

bool exportSingleTransactionHAR(const Transaction& transaction,
                                const std::filesystem::path& destination,
                                const WebSocketMessagesById& messages) {
    return exportHARFile({transaction}, destination, messages);
}

}  // namespace morvalen
