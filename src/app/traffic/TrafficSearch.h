#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

#include "storage/DatabaseManager.h"

namespace morvalen::app {

// The list's query: the search text (debounced, so a burst of keystrokes costs one search),
// the "Bodies" switch and the sort order. Each search replaces the one before it; only the
// latest may deliver its rows.
class TrafficSearch : public QObject {
    Q_OBJECT
public:
    static constexpr int debounceMilliseconds = 150;
    static constexpr int resultLimit = 10000;

    explicit TrafficSearch(DatabaseManager& database, QObject* parent = nullptr);

    // The text as typed; searched once typing pauses for debounceMilliseconds.
    void setText(const QString& text);
    // Searches for the text now, without waiting for typing to pause (Return in the field).
    void searchNow(const QString& text);
    // Both search at once when they change the query.
    void setIncludeBodies(bool includeBodies);
    void setSortNewest(bool sortNewest);
    // Searches now with the current query.
    void refresh();
    // For new traffic: searches now, or, while a search is still running, once more when it
    // has delivered. A steady stream of batches thus keeps at most one search queued behind the
    // running one instead of one per batch.
    void refreshForNewTraffic();

    const QString& searchedText() const { return searchedText_; }
    bool includeBodies() const { return includeBodies_; }
    bool sortNewest() const { return sortNewest_; }
    // How many searches were started; searches are numbered 1, 2, ... in that order.
    int searchesStarted() const { return searchesStarted_; }
    // The number of the search whose rows were delivered last (0 before any).
    int deliveredSearch() const { return deliveredSearch_; }

Q_SIGNALS:
    void resultsReady(const std::vector<morvalen::TrafficListRow>& rows);

private:
    DatabaseManager& database_;
    QTimer debounce_;
    QString typedText_;
    QString searchedText_;
    bool includeBodies_ = false;
    bool sortNewest_ = true;
    int searchesStarted_ = 0;
    int deliveredSearch_ = 0;
    bool searching_ = false;       // the latest search has not delivered yet
    bool searchAgainWhenDone_ = false;
    // The latest search; completions of earlier ones see a newer number and are dropped.
    std::shared_ptr<std::uint64_t> latest_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace morvalen::app
