// The session's transaction list: intake from the capture threads, publication on the main
// thread, the history file and the whole exchanges behind the summary rows.
#include <algorithm>
#include <cstddef>
#include <utility>

#include "session/SessionManager.h"
#include "storage/DatabaseManager.h"
#include "storage/PersistenceManager.h"

namespace morvalen {

void SessionManager::listHistory() {
    std::vector<Transaction> loaded = persistence_.loadTransactions();
    std::vector<TransactionRow> rows;
    rows.reserve(loaded.size());
    for (const Transaction& transaction : loaded) {
        rows.push_back(makeTransactionRow(transaction));
        unstoredTransactions_.emplace(transaction.id(), transaction);
    }
    transactions.set(std::move(rows));
    history_.replace(std::move(loaded));
    historyChanged_ = false;  // the file holds what was just read
    TransactionListChange change;
    change.appended = transactions.get().size();
    change.reset = true;
    transactionsChanged.emit(change);
}

void SessionManager::addTransaction(Transaction transaction) {
    std::lock_guard lock(transactionsLock_);
    pendingTransactions_.push_back(std::move(transaction));
}

void SessionManager::flushPendingTransactions() {
    std::vector<Transaction> batch;
    {
        std::lock_guard lock(transactionsLock_);
        if (pendingTransactions_.empty()) return;
        batch.swap(pendingTransactions_);
    }
    for (const Transaction& transaction : batch) database_.insertTransaction(transaction);

    TransactionListChange change;
    transactions.modify([&](std::vector<TransactionRow>& list) {
        const std::size_t before = list.size();
        for (const Transaction& transaction : batch) list.push_back(makeTransactionRow(transaction));
        const std::size_t cap = options_.maxTransactionsInMemory;
        const std::size_t excess = cap > 0 && list.size() > cap ? list.size() - cap : 0;
        // A batch larger than the bound also drops some of its own: they count as neither
        // removed nor appended.
        const std::size_t removedListed = std::min(excess, before);
        for (std::size_t i = 0; i < removedListed; ++i) {
            change.removed.push_back(list[i]->id);
            unstoredTransactions_.erase(list[i]->id);
        }
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(excess));
        change.appended = batch.size() - (excess - removedListed);
    });
    historyChanged_ = true;
    transactionsChanged.emit(change);
    transactionsPublished.emit(batch);
    history_.append(std::move(batch));
}

void SessionManager::clearSession() {
    // Queued first, so a list that searches the database on the change below finds it empty.
    database_.deleteAll();
    transactions.set({});
    unstoredTransactions_.clear();
    TransactionListChange change;
    change.reset = true;
    transactionsChanged.emit(change);
    selectedTransaction.set(std::nullopt);
    history_.replace({});
    historyChanged_ = false;
    writeHistory();
}

void SessionManager::removeTransaction(const Uuid& id) {
    database_.deleteTransaction(id);
    const auto& list = transactions.get();
    const auto row = std::find_if(list.begin(), list.end(),
                                  [&](const TransactionRow& listed) { return listed->id == id; });
    if (row == list.end()) return;
    const auto index = row - list.begin();
    transactions.modify([&](std::vector<TransactionRow>& rows) { rows.erase(rows.begin() + index); });
    unstoredTransactions_.erase(id);
    history_.remove(id);
    historyChanged_ = true;
    TransactionListChange change;
    change.removed.push_back(id);
    transactionsChanged.emit(change);
}

void SessionManager::loadTransaction(const Uuid& id,
                                     std::function<void(std::optional<Transaction>)> completion) {
    if (const auto unstored = unstoredTransactions_.find(id); unstored != unstoredTransactions_.end()) {
        mainQueue_.post([completion = std::move(completion), transaction = unstored->second] {
            completion(transaction);
        });
        return;
    }
    // The database queue is serial: a published transaction's insert is queued before this.
    database_.fetchTransaction(id, std::move(completion));
}

void SessionManager::loadListedTransactions(std::function<void(std::vector<Transaction>)> completion) {
    // The list as it is now: those in memory filled in, the others read in one go.
    std::vector<std::optional<Transaction>> listed;
    std::vector<Uuid> stored;
    listed.reserve(transactions.get().size());
    for (const TransactionRow& row : transactions.get()) {
        const auto unstored = unstoredTransactions_.find(row->id);
        if (unstored != unstoredTransactions_.end()) {
            listed.emplace_back(unstored->second);
        } else {
            listed.emplace_back();
            stored.push_back(row->id);
        }
    }
    database_.fetchTransactions(
        std::move(stored), [listed = std::move(listed), completion = std::move(completion)](
                               std::vector<std::optional<Transaction>> fetched) mutable {
            std::vector<Transaction> whole;
            whole.reserve(listed.size());
            auto next = fetched.begin();
            for (auto& slot : listed) {
                if (!slot && next != fetched.end()) slot = std::move(*next++);
                if (slot) whole.push_back(std::move(*slot));
            }
            completion(std::move(whole));
        });
}

void SessionManager::saveNow() {
    flushPendingTransactions();
    saveHistoryIfChanged();
    history_.waitUntilIdle();
}

void SessionManager::saveHistoryIfChanged() {
    if (!historyChanged_) return;
    historyChanged_ = false;
    writeHistory();
}

void SessionManager::writeHistory() {
    history_.write([&mainQueue = mainQueue_, weak = std::weak_ptr<SessionManager*>(alive_)] {
        // Tried again at the next tick.
        mainQueue.post([weak] {
            if (auto session = weak.lock()) (*session)->historyChanged_ = true;
        });
    });
}

}  // namespace morvalen
