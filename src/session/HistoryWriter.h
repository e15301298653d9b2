#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/DispatchQueue.h"
#include "proxy/Transaction.h"

namespace morvalen {

class PersistenceManager;

// Keeps what the history file holds - the newest `capacity` transactions - and writes the file,
// both on its own serial queue. The main thread hands over each published batch (shared
// transactions: a reference each) and asks for writes; it never copies or serialises a body,
// and never waits for a write.
class HistoryWriter {
public:
    HistoryWriter(PersistenceManager& persistence, std::size_t capacity);
    // Finishes the writes already asked for.
    ~HistoryWriter() = default;
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Any thread; in call order.
    void append(std::vector<Transaction> batch);
    void replace(std::vector<Transaction> list);
    // Forgets the kept transaction with this id, if there is one.
    void remove(Uuid id);
    // Writes the file with what is kept now; `failed` runs on the writer's queue when it could
    // not be written.
    void write(std::function<void()> failed);
    // Blocks until everything asked for so far is done.
    void waitUntilIdle();

private:
    void trim();

    PersistenceManager& persistence_;
    const std::size_t capacity_;
    std::vector<Transaction> kept_;  // oldest first; touched on queue_ only
    // Declared last so that it is destroyed first: queued work still finds what it uses.
    DispatchQueue queue_{"com.morvalen.history"};
};

}  // namespace morvalen
