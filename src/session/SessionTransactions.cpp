// The session's transaction list: intake from the capture threads, publication on the main
// thread, the history file and the whole exchanges behind the summary rows.
#include <algorithm>
#include <cstddef>
#include <unordered_map>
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
        // Shares the history writer's copy: kept here, it costs no memory of its own.
        historyCopies_.emplace(transaction.id(), transaction);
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

void SessionManager::addWebSocketMessages(std::vector<WebSocketMessage> messages) {
    std::lock_guard lock(transactionsLock_);
    if (pendingWebSocketMessages_.empty()) {
        pendingWebSocketMessages_ = std::move(messages);
        return;
    }
    for (WebSocketMessage& message : messages) pendingWebSocketMessages_.push_back(std::move(message));
}

void SessionManager::loadWebSocketMessages(
    const Uuid& id, std::function<void(std::vector<WebSocketMessage>)> completion) {
    // Those still pending are published (and queued for the database) first, so none is missed.
    flushPendingTransactions();
    database_.fetchWebSocketMessages(id, std::move(completion));
}

void SessionManager::flushPendingTransactions() {
    std::vector<Transaction> batch;
    std::vector<WebSocketMessage> messages;
    {
        std::lock_guard lock(transactionsLock_);
        batch.swap(pendingTransactions_);
        messages.swap(pendingWebSocketMessages_);
    }
    if (!messages.empty()) {
        database_.insertWebSocketMessages(messages);
        webSocketMessagesPublished.emit(messages);
    }
    if (batch.empty()) return;
    for (const Transaction& transaction : batch) database_.insertTransaction(transaction);

    TransactionListChange change;
    transactions.modify([&](std::vector<TransactionRow>& list) {
        const std::size_t before = list.size();
        std::size_t appended = 0;
        for (const Transaction& transaction : batch) {
            if (streamsListed_.erase(transaction.id()) > 0) {
                // Streams end soon after they are listed: look from the newest row.
                const auto listed = std::find_if(list.rbegin(), list.rend(), [&](const TransactionRow& row) {
                    return row->id == transaction.id();
                });
                if (listed != list.rend()) {
                    *listed = makeTransactionRow(transaction);
                    change.updated.push_back(transaction.id());
                    if (transaction.inProgress()) streamsListed_.insert(transaction.id());
                    continue;
                }
            }
            list.push_back(makeTransactionRow(transaction));
            ++appended;
            if (transaction.inProgress()) streamsListed_.insert(transaction.id());
        }
        const std::size_t cap = options_.maxTransactionsInMemory;
        const std::size_t excess = cap > 0 && list.size() > cap ? list.size() - cap : 0;
        // A batch larger than the bound also drops some of its own: they count as neither
        // removed nor appended.
        const std::size_t removedListed = std::min(excess, before);
        for (std::size_t i = 0; i < excess; ++i) {
            if (i < removedListed) change.removed.push_back(list[i]->id);
            historyCopies_.erase(list[i]->id);
            streamsListed_.erase(list[i]->id);
        }
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(excess));
        change.appended = appended - (excess - removedListed);
    });
    // A stream still arriving is listed, not yet finished: the terminal and the history file get
    // its record once it ends.
    std::erase_if(batch, [](const Transaction& transaction) { return transaction.inProgress(); });
    historyChanged_ = historyChanged_ || !batch.empty();
    transactionsChanged.emit(change);
    if (batch.empty()) return;
    transactionsPublished.emit(batch);
    history_.append(std::move(batch));
}

void SessionManager::clearSession() {
    // Queued first, so a list that searches the database on the change below finds it empty.
    database_.deleteAll();
    transactions.set({});
    historyCopies_.clear();
    streamsListed_.clear();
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
    historyCopies_.erase(id);
    streamsListed_.erase(id);
    history_.remove(id);
    historyChanged_ = true;
    TransactionListChange change;
    change.removed.push_back(id);
    transactionsChanged.emit(change);
}

void SessionManager::loadTransaction(const Uuid& id,
                                     std::function<void(std::optional<Transaction>)> completion) {
    // The database keeps every exchange whole; the history file's copy (bodies cut) stands in only
    // for one the database lacks: recorded before the database was set aside, or by an earlier
    // version that did not keep ids in the file. The queue is serial: a published transaction's
    // insert is queued before this.
    std::optional<Transaction> fallback;
    if (const auto copy = historyCopies_.find(id); copy != historyCopies_.end()) fallback = copy->second;
    database_.fetchTransaction(id, [completion = std::move(completion), fallback = std::move(fallback)](
                                       std::optional<Transaction> stored) mutable {
        completion(stored ? std::move(stored) : std::move(fallback));
    });
}

void SessionManager::loadListedTransactions(std::function<void(std::vector<Transaction>)> completion) {
    // The list as it is now, read in one go, with the history's copies standing in for what the
    // database lacks.
    std::vector<Uuid> ids;
    std::unordered_map<Uuid, Transaction> fallbacks;
    ids.reserve(transactions.get().size());
    for (const TransactionRow& row : transactions.get()) {
        ids.push_back(row->id);
        if (const auto copy = historyCopies_.find(row->id); copy != historyCopies_.end()) {
            fallbacks.emplace(row->id, copy->second);
        }
    }
    database_.fetchTransactions(
        ids, [ids, fallbacks = std::move(fallbacks), completion = std::move(completion)](
                 std::vector<std::optional<Transaction>> fetched) mutable {
            std::vector<Transaction> whole;
            whole.reserve(ids.size());
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (i < fetched.size() && fetched[i]) {
                    whole.push_back(std::move(*fetched[i]));
                } else if (const auto copy = fallbacks.find(ids[i]); copy != fallbacks.end()) {
                    whole.push_back(std::move(copy->second));
                }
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
