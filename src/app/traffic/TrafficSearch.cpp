/*
 * Turns changes of the query and new traffic into asynchronous database searches and lets only
 * current answers through. Changes of the query go through startQuery() to refresh(), whose answer
 * reaches deliver(); that emits the rows and then starts what is still due: a queued search, the
 * rest of the first page, a count. Answers are matched by number: row answers against *latest_,
 * which each refresh() raises, and counts against queryNumber_, which only a new query raises.
 */
#include "app/traffic/TrafficSearch.h"

#include <QPointer>

#include <algorithm>

namespace morvalen::app {

TrafficSearch::TrafficSearch(DatabaseManager& database, QObject* parent)
    : QObject(parent), database_(database) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(debounceMilliseconds);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        // Text that was changed and changed back before the pause ended costs no search.
        if (typedText_ == searchedText_) return;
        searchedText_ = typedText_;
        startQuery();
    });
}

void TrafficSearch::setText(const QString& text) {
    typedText_ = text;
    debounce_.start();  // restarts a pending one
}

void TrafficSearch::searchNow(const QString& text) {
    // The text is searched right here, even when it is unchanged, so a pending timer has nothing
    // left to do.
    debounce_.stop();
    typedText_ = text;
    searchedText_ = text;
    startQuery();
}

void TrafficSearch::setIncludeBodies(bool includeBodies) {
    if (includeBodies == includeBodies_) return;
    includeBodies_ = includeBodies;
    // Uses the text last searched; text still being typed waits for its timer.
    startQuery();
}

void TrafficSearch::setSortNewest(bool sortNewest) {
    if (sortNewest == sortNewest_) return;
    sortNewest_ = sortNewest;
    startQuery();
}

void TrafficSearch::refreshForNewTraffic() {
    if (searching_) {
        searchAgainWhenDone_ = true;
        return;
    }
    refresh();
}

void TrafficSearch::startQuery() {
    rowsWanted_ = resultLimit;
    // Must be set before refresh(), which reads it to choose the short first page.
    queryChanged_ = true;
    ++queryNumber_;
    refresh();
}

void TrafficSearch::refresh() {
    const int number = ++searchesStarted_;
    searching_ = true;
    loadingMore_ = false;          // a page under way belongs to the rows this search replaces
    searchAgainWhenDone_ = false;  // this search sees the traffic that asked for it
    const std::uint64_t generation = ++*latest_;
    std::weak_ptr<std::uint64_t> latest = latest_;
    QPointer<TrafficSearch> self(this);
    // A new query asks for min(10000, 500) = 500 rows. Once delivered, a refresh asks for all
    // rowsWanted_ rows, for example 20000 after one loadMore(), so the list does not shrink under
    // the user. A refresh before the first delivery still asks for 500.
    const int limit = queryChanged_ ? std::min(rowsWanted_, firstPageRows) : rowsWanted_;
    database_.searchListRows(
        searchedText_.toStdString(), includeBodies_, sortNewest_, limit,
        [self, latest, generation, number, limit](std::vector<TrafficListRow> rows) {
            const auto current = latest.lock();
            TrafficSearch* search = self.data();
            // The search may be gone, or a later refresh() may have raised the number; either way
            // these rows are dropped.
            if (search == nullptr || !current || *current != generation) return;
            search->deliver(number, std::move(rows), limit);
        });
}

void TrafficSearch::deliver(int number, std::vector<TrafficListRow> rows, int limit) {
    searching_ = false;
    deliveredSearch_ = number;
    rowsListed_ = static_cast<int>(rows.size());
    // A full page is taken to mean that more may follow. If the query has exactly that many rows,
    // the next page comes back empty and ends it.
    hasMore_ = rowsListed_ >= limit;
    // Worked out before queryChanged_ is cleared below.
    const bool recount = hasMore_ && (queryChanged_ || !sinceCount_.isValid() ||
                                      sinceCount_.elapsed() >= recountMilliseconds);
    if (!hasMore_) {
        // Every row is listed, so their number is the total and no count is needed.
        total_ = rowsListed_;
    } else if (queryChanged_) {
        total_.reset();  // another query's count would say the wrong thing meanwhile
    }
    queryChanged_ = false;
    QPointer<TrafficSearch> self(this);
    Q_EMIT resultsReady(rows);
    if (!self) return;  // a slot may have destroyed the search
    Q_EMIT totalChanged();
    if (!self) return;
    // The rows of a search asked for meanwhile come before the count on the database's queue.
    if (searchAgainWhenDone_) {
        // Also covers the rest of the first page: queryChanged_ is false by now, so this search
        // asks for all rowsWanted_ rows at once.
        refresh();
    } else if (hasMore_ && limit < rowsWanted_) {
        // For a new query this is 10000 - 500 = 9500 rows.
        fetchAfterListed(rowsWanted_ - limit);  // the rest of the first page
    }
    if (recount) count();
}

void TrafficSearch::count() {
    // Time runs from the request, not the answer, so a slow count is not asked for again with each
    // refresh in between.
    sinceCount_.start();
    QPointer<TrafficSearch> self(this);
    const int query = queryNumber_;
    database_.countListRows(searchedText_.toStdString(), includeBodies_,
                            [self, query](std::optional<std::int64_t> counted) {
                                TrafficSearch* search = self.data();
                                // Without a count total_ stays as it was. A refresh of the same
                                // query does not make a count stale; a new query does.
                                if (search == nullptr || !counted || search->queryNumber_ != query) return;
                                search->total_ = counted;
                                Q_EMIT search->totalChanged();
                            });
}

void TrafficSearch::loadMore() {
    // The scroll bar can report the end repeatedly; loadingMore_ keeps the same page from being
    // requested twice.
    if (!hasMore_ || loadingMore_ || searching_) return;
    fetchAfterListed(resultLimit);
}

void TrafficSearch::fetchAfterListed(int count) {
    loadingMore_ = true;
    // A refresh started before the page arrives replaces the rows it would follow.
    const std::uint64_t generation = *latest_;
    std::weak_ptr<std::uint64_t> latest = latest_;
    QPointer<TrafficSearch> self(this);
    const int offset = rowsListed_;
    database_.searchListRows(
        searchedText_.toStdString(), includeBodies_, sortNewest_, count, offset,
        [self, latest, generation, offset, count](std::vector<TrafficListRow> rows) {
            const auto current = latest.lock();
            TrafficSearch* search = self.data();
            if (search == nullptr || !current || *current != generation) return;
            search->loadingMore_ = false;
            search->rowsListed_ = offset + static_cast<int>(rows.size());
            // Grows by the page asked for, even if fewer rows came: offset 10000 plus 10000 makes
            // 20000. After the first page, 500 + 9500 leaves it at 10000.
            search->rowsWanted_ = std::max(search->rowsWanted_, offset + count);
            search->hasMore_ = static_cast<int>(rows.size()) >= count;
            Q_EMIT search->moreResultsReady(rows);
        });
}

}  // namespace morvalen::app
