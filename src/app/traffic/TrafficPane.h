#pragma once

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "app/common/SessionBridge.h"
#include "app/traffic/TrafficListModel.h"
#include "app/traffic/TrafficSearch.h"

namespace morvalen::app {

// The list of captured traffic: the rows of the latest search, the selection (kept by exchange
// id across searches), the banner of requests that arrived while a row was selected, and the
// empty states. While a row is selected, arriving traffic only counts towards the banner, so
// the row under the user's eyes does not move. The header says when the list shows only part of
// what its search selects; scrolling to the end lists the next page.
class TrafficPane : public QWidget {
    Q_OBJECT
public:
    TrafficPane(SessionBridge& bridge, TrafficSearch& search, QWidget* parent = nullptr);

    const std::optional<Uuid>& selectedId() const { return selectedId_; }
    // Selects the listed row of this exchange, or clears the selection.
    void select(const std::optional<Uuid>& id);
    // Takes the row away now; the caller removes it from the database.
    void removeRow(const Uuid& id);

    int pendingCount() const { return pendingCount_; }
    // What the banner does: lists the rows that arrived under the selection, newest selected.
    void showNewRequests();
    QString bannerText() const { return banner_->isVisible() ? banner_->text() : QString(); }
    TrafficListModel& model() { return model_; }
    QTableView& view() { return *view_; }
    // The empty state's title, or nothing while rows are listed.
    QString emptyStateTitle() const;
    // "Showing the newest 10,000 of 1,204,311", or empty while every row is listed.
    QString windowText() const { return windowLabel_->text(); }

    // Newest-first lists select the newest row this long after a search that lists it has come
    // back, unless the user selected something meanwhile.
    static constexpr int autoSelectDelayMilliseconds = 100;

Q_SIGNALS:
    void selectionChanged(const std::optional<morvalen::Uuid>& id);
    void contextMenuRequested(const morvalen::Uuid& id, const QPoint& globalPosition);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void onTransactionsChanged(int appended, bool reset);
    void onTransactionsUpdated(const std::vector<TrafficListRow>& rows);
    void onResults(const std::vector<TrafficListRow>& rows);
    void onMoreResults(const std::vector<TrafficListRow>& rows);
    void updateWindowText();
    void onViewSelectionChanged();
    void updateBanner();
    void updateEmptyState();
    void placeBanner();

    SessionBridge& bridge_;
    TrafficSearch& search_;
    TrafficListModel model_;
    QStackedWidget* stack_;
    QTableView* view_;
    QLabel* emptyTitle_;
    QLabel* emptyText_;
    QPushButton* banner_;
    QLabel* windowLabel_;
    std::optional<Uuid> selectedId_;
    int pendingCount_ = 0;
    bool applyingSelection_ = false;  // set while the pane itself moves the view's selection
    // Newest-first lists select the newest row once a search that sees it delivers: searches
    // numbered above this one. An earlier search still running would list the row before it.
    std::optional<int> selectNewestAfterSearch_;
    QTimer autoSelect_;
};

}  // namespace morvalen::app
