#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "storage/DatabaseManager.h"

namespace morvalen::app {

// The list's query: the search text (debounced, so a burst of keystrokes costs one search),
// the "Bodies" switch and the sort order. Each search replaces the one before it; only the
// latest may deliver its rows.
//
// A new query lists its first firstPageRows rows at once (a screenful is painted without
// waiting for 10,000 rows to be read), then the rest of its first resultLimit behind them;
// loadMore() adds the next resultLimit after those
// (the user scrolled to the end), and later refreshes of the same query list as many rows as
// were loaded. A new query starts again at one page. When a search fills its rows, the rows it
// selects are counted where an index can say (the whole list, host: filters), so the list can
// say what part it shows.
class TrafficSearch : public QObject {
    Q_OBJECT
public:
    static constexpr int debounceMilliseconds = 150;
    static constexpr int resultLimit = 10000;
    static constexpr int firstPageRows = 500;
    // A refresh for new traffic counts again only when the last count is older than this.
    static constexpr int recountMilliseconds = 2000;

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
    // Lists the next page of the query's rows (moreResultsReady), unless every row is listed or
    // a search is still running.
    void loadMore();

    const QString& searchedText() const { return searchedText_; }
    bool includeBodies() const { return includeBodies_; }
    bool sortNewest() const { return sortNewest_; }
    // How many searches were started; searches are numbered 1, 2, ... in that order.
    int searchesStarted() const { return searchesStarted_; }
    // The number of the search whose rows were delivered last (0 before any).
    int deliveredSearch() const { return deliveredSearch_; }
    // Whether the query selects rows beyond those listed.
    bool hasMore() const { return hasMore_; }
    // A further page is on its way (the rest of a new query's rows, or loadMore()).
    bool loadingMore() const { return loadingMore_; }
    // How many rows the query selects, when counted.
    const std::optional<std::int64_t>& total() const { return total_; }

Q_SIGNALS:
    void resultsReady(const std::vector<morvalen::TrafficListRow>& rows);
    // The next page of the same search, to add after the rows listed.
    void moreResultsReady(const std::vector<morvalen::TrafficListRow>& rows);
    // total() changed.
    void totalChanged();

private:
    // A new query: one page again, counted afresh.
    void startQuery();
    void deliver(int number, std::vector<TrafficListRow> rows, int limit);
    void count();
    // The next `rows` after those listed, to moreResultsReady.
    void fetchAfterListed(int rows);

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
    int rowsWanted_ = resultLimit;  // pages loaded of the current query
    int rowsListed_ = 0;
    bool hasMore_ = false;
    bool loadingMore_ = false;
    bool counting_ = false;
    bool queryChanged_ = true;  // counted again at the next delivery
    int queryNumber_ = 0;       // counts of an earlier query are dropped
    std::optional<std::int64_t> total_;
    QElapsedTimer sinceCount_;
    // The latest search; completions of earlier ones see a newer number and are dropped.
    std::shared_ptr<std::uint64_t> latest_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace morvalen::app
