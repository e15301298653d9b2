#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

    // Messages are those of a WebSocket exchange, in order (ignored for any other).
    static HAREntry createEntry(const Transaction& transaction,
                                const std::vector<WebSocketMessage>& messages = {});
};

// Writes one HAR document entry by entry, so an export of many large exchanges holds one of
// them at a time. The text is the same as HARExporter's for the same transactions.
class HARDocumentWriter {
public:
    // Receives the text piece by piece; false stops the writer.
    using Sink = std::function<bool(std::string_view)>;

    explicit HARDocumentWriter(Sink sink) : sink_(std::move(sink)) {}

    // Each false when the sink refused or, for add, the entry cannot be encoded (a duration that
    // is not a finite number); the document is then incomplete and must be discarded.
    bool add(const Transaction& transaction, const std::vector<WebSocketMessage>& messages = {});
    bool finish();

private:
    bool begin();

    Sink sink_;
    bool begun_ = false;
    std::size_t entries_ = 0;
};

// File names offered when saving: the whole session, and one transaction (host-METHOD.har).
inline constexpr const char* kSessionHARFileName = "session.har";
// Characters that would make the name reach another folder, or that file systems and shells
// mishandle ("/", "\", control characters), are replaced by "_".
std::string proposedHARFileName(const Transaction& transaction);

}  // namespace morvalen
