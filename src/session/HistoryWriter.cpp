#include "session/HistoryWriter.h"

#include <cstddef>
#include <utility>

#include "storage/PersistenceManager.h"

namespace morvalen {

HistoryWriter::HistoryWriter(PersistenceManager& persistence, std::size_t capacity)
    : persistence_(persistence), capacity_(capacity) {}

void HistoryWriter::append(std::vector<Transaction> batch) {
    queue_.async([this, batch = std::move(batch)] {
        // Cut as the file keeps them: a day of large downloads must not stay in memory here
        // (the database has them whole).
        for (const Transaction& transaction : batch) {
            kept_.push_back(PersistenceManager::historyCopy(transaction));
        }
        trim();
    });
}

void HistoryWriter::replace(std::vector<Transaction> list) {
    queue_.async([this, list = std::move(list)] {
        kept_.assign(list.begin(), list.end());
        trim();
    });
}

void HistoryWriter::remove(Uuid id) {
    queue_.async([this, id] {
        std::erase_if(kept_, [&](const Transaction& transaction) { return transaction.id() == id; });
    });
}

void HistoryWriter::write(std::function<void()> failed) {
    queue_.async([this, failed = std::move(failed)] {
        if (!persistence_.saveTransactions(kept_) && failed) failed();
    });
}

void HistoryWriter::waitUntilIdle() { queue_.waitUntilIdle(); }

void HistoryWriter::trim() {
    if (kept_.size() > capacity_) {
        kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(capacity_));
    }
}

}  // namespace morvalen
