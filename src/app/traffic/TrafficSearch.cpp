#include "app/traffic/TrafficSearch.h"

#include <QPointer>

namespace morvalen::app {

TrafficSearch::TrafficSearch(DatabaseManager& database, QObject* parent)
    : QObject(parent), database_(database) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(debounceMilliseconds);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        if (typedText_ == searchedText_) return;
        searchedText_ = typedText_;
        refresh();
    });
}

void TrafficSearch::setText(const QString& text) {
    typedText_ = text;
    debounce_.start();  // restarts a pending one
}

void TrafficSearch::searchNow(const QString& text) {
    debounce_.stop();
    typedText_ = text;
    searchedText_ = text;
    refresh();
}

void TrafficSearch::setIncludeBodies(bool includeBodies) {
    if (includeBodies == includeBodies_) return;
    includeBodies_ = includeBodies;
    refresh();
}

void TrafficSearch::setSortNewest(bool sortNewest) {
    if (sortNewest == sortNewest_) return;
    sortNewest_ = sortNewest;
    refresh();
}

void TrafficSearch::refreshForNewTraffic() {
    if (searching_) {
        searchAgainWhenDone_ = true;
        return;
    }
    refresh();
}

void TrafficSearch::refresh() {
    const int number = ++searchesStarted_;
    searching_ = true;
    searchAgainWhenDone_ = false;  // this search sees the traffic that asked for it
    const std::uint64_t generation = ++*latest_;
    std::weak_ptr<std::uint64_t> latest = latest_;
    QPointer<TrafficSearch> self(this);
    database_.searchListRows(
        searchedText_.toStdString(), includeBodies_, sortNewest_, resultLimit,
        [self, latest, generation, number](std::vector<TrafficListRow> rows) {
            const auto current = latest.lock();
            TrafficSearch* search = self.data();
            if (search == nullptr || !current || *current != generation) return;
            search->searching_ = false;
            search->deliveredSearch_ = number;
            Q_EMIT search->resultsReady(rows);
            // A slot may have destroyed the search.
            search = self.data();
            if (search != nullptr && search->searchAgainWhenDone_) search->refresh();
        });
}

}  // namespace morvalen::app
