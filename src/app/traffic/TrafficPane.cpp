/*
 * Keeps the table's rows, the selected exchange and the running searches in step. Notices from the
 * bridge either start a search or, while something is selected, only raise the banner's count; the
 * rows arrive later through onResults() and onMoreResults(). User clicks, the automatic choice and
 * outside callers set the selection through select(), and onResults() drops it when its row is
 * gone. The flag applyingSelection_ separates the pane's own changes to the view from the user's,
 * since the view reports both with the same signal.
 */
#include "app/traffic/TrafficPane.h"

#include <QGraphicsDropShadowEffect>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/traffic/ListWindowText.h"

namespace morvalen::app {

TrafficPane::TrafficPane(SessionBridge& bridge, TrafficSearch& search, QWidget* parent)
    : QWidget(parent),
      bridge_(bridge),
      search_(search),
      stack_(new QStackedWidget(this)),
      view_(new QTableView(this)),
      emptyTitle_(new QLabel(this)),
      emptyText_(new QLabel(this)),
      banner_(new QPushButton(this)),
      windowLabel_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* headerRow = new QHBoxLayout;
    auto* header = new QLabel(tr("Traffic"), this);
    header->setContentsMargins(8, 8, 8, 4);
    header->setForegroundRole(QPalette::PlaceholderText);
    windowLabel_->setContentsMargins(8, 8, 8, 4);
    windowLabel_->setForegroundRole(QPalette::PlaceholderText);
    headerRow->addWidget(header);
    headerRow->addStretch(1);
    headerRow->addWidget(windowLabel_);
    layout->addLayout(headerRow);
    layout->addWidget(stack_);

    // The model has to be set first: it brings the columns that the widths below apply to, and the
    // selection model whose signal is connected further down.
    view_->setModel(&model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setShowGrid(false);
    view_->setAlternatingRowColors(true);
    view_->setWordWrap(false);
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 8);
    view_->horizontalHeader()->setHighlightSections(false);
    // This call sets the mode of all columns, so it must come before the one that makes the
    // request column stretch, or it would undo it.
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view_->horizontalHeader()->setSectionResizeMode(TrafficListModel::requestColumn, QHeaderView::Stretch);
    view_->setColumnWidth(TrafficListModel::timeColumn, 80);
    view_->setColumnWidth(TrafficListModel::methodColumn, 80);
    view_->setColumnWidth(TrafficListModel::statusColumn, 60);
    view_->setColumnWidth(TrafficListModel::durationColumn, 80);
    view_->setColumnWidth(TrafficListModel::clientColumn, 130);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows are chosen with the arrows; Tab moves on to the inspector instead of from cell to cell.
    view_->setTabKeyNavigation(false);
    // The table becomes page 0 and the empty state page 1; updateEmptyState() and
    // emptyStateTitle() rely on this order.
    stack_->addWidget(view_);

    auto* empty = new QWidget(this);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    QFont titleFont = emptyTitle_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    emptyTitle_->setFont(titleFont);
    for (QLabel* label : {emptyTitle_, emptyText_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setForegroundRole(QPalette::PlaceholderText);
        label->setWordWrap(true);
        emptyLayout->addWidget(label);
    }
    emptyLayout->addStretch();
    stack_->addWidget(empty);

    banner_->setCursor(Qt::PointingHandCursor);
    banner_->setStyleSheet(QStringLiteral(
        "QPushButton { padding: 8px 16px; border-radius: 14px; font-weight: 500;"
        " background: palette(window); border: 1px solid palette(mid); }"));
    auto* shadow = new QGraphicsDropShadowEffect(banner_);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 51));
    // The banner is in no layout. It floats over the stack as a child of the pane, so
    // placeBanner() has to position it.
    banner_->setGraphicsEffect(shadow);
    banner_->hide();
    connect(banner_, &QPushButton::clicked, this, &TrafficPane::showNewRequests);

    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TrafficPane::onViewSelectionChanged);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = view_->indexAt(position);
        if (!index.isValid()) return;
        // The id is copied before select() emits its signal, because a slot could change the rows
        // and a row number would then point elsewhere.
        const Uuid id = model_.row(index.row()).id;
        select(id);
        Q_EMIT contextMenuRequested(id, view_->viewport()->mapToGlobal(position));
    });
    connect(&bridge, &SessionBridge::transactionsChanged, this, &TrafficPane::onTransactionsChanged);
    connect(&bridge, &SessionBridge::transactionsUpdated, this, &TrafficPane::onTransactionsUpdated);
    connect(&search, &TrafficSearch::resultsReady, this, &TrafficPane::onResults);
    connect(&search, &TrafficSearch::moreResultsReady, this, &TrafficPane::onMoreResults);
    connect(&search, &TrafficSearch::totalChanged, this, &TrafficPane::updateWindowText);
    // The end of the list asks for the next page.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // A list too short to scroll has a maximum of 0, and the test for a value above 0 keeps it
        // from asking for pages.
        if (value > 0 && value == view_->verticalScrollBar()->maximum()) search_.loadMore();
    });
    autoSelect_.setSingleShot(true);
    autoSelect_.setInterval(autoSelectDelayMilliseconds);
    connect(&autoSelect_, &QTimer::timeout, this, [this] {
        // Both conditions are checked when the timer fires, as the selection and the rows may have
        // changed during the delay; row(0) needs a listed row.
        if (!selectedId_ && model_.rowCount() > 0) select(model_.row(0).id);
    });
    // Needs both pages in the stack, so it comes last.
    updateEmptyState();
}

void TrafficPane::select(const std::optional<Uuid>& id) {
    autoSelect_.stop();  // the user's choice, clearing included, comes before an automatic one
    const std::optional<int> row = id ? model_.rowOf(*id) : std::nullopt;
    // The view emits selectionChanged during these calls, and the flag makes
    // onViewSelectionChanged() ignore it; otherwise select() would be entered again halfway
    // through.
    applyingSelection_ = true;
    if (row) {
        view_->selectRow(*row);
        view_->scrollTo(model_.index(*row, 0));
    } else {
        view_->clearSelection();
    }
    applyingSelection_ = false;
    // Selecting the same exchange again still scrolls to its row, but listeners hear nothing.
    if (selectedId_ == id) return;
    selectedId_ = id;
    Q_EMIT selectionChanged(selectedId_);
    // Clearing the selection frees the list to move, so the requests held back are listed now. The
    // member is read again, not the argument, because a slot may have selected something else.
    if (!selectedId_ && pendingCount_ > 0) showNewRequests();
}

void TrafficPane::removeRow(const Uuid& id) {
    // The selection is cleared while the row is still in the model, so listeners let go of the
    // exchange before it disappears.
    if (selectedId_ == id) select(std::nullopt);
    model_.removeRow(id);
    updateEmptyState();
}

QString TrafficPane::emptyStateTitle() const {
    return stack_->currentIndex() == 0 ? QString() : emptyTitle_->text();
}

void TrafficPane::onTransactionsChanged(int appended, bool reset) {
    // No search is started here, so the rows stay still. Batches add up: 3 arrivals and then 2
    // make the banner say 5.
    if (selectedId_ && !reset) {
        pendingCount_ += appended;
        updateBanner();
        return;
    }
    pendingCount_ = 0;
    updateBanner();
    // Remembers the last search started before this arrival was handled. If search 5 is running, 5
    // is stored and its delivery does not count; search 6, queued behind it, is the first that
    // does.
    if (appended > 0 && search_.sortNewest()) selectNewestAfterSearch_ = search_.searchesStarted();
    // A reset (cleared, reloaded) makes any running search's rows wrong: search again at once.
    if (reset) {
        search_.refresh();
    } else {
        search_.refreshForNewTraffic();
    }
}

void TrafficPane::onTransactionsUpdated(const std::vector<TrafficListRow>& rows) {
    for (const TrafficListRow& row : rows) {
        model_.updateRow(row);
        // The inspector shows the selected exchange as it was when it was listed: it reloads.
        if (selectedId_ == row.id) Q_EMIT selectionChanged(selectedId_);
    }
}

void TrafficPane::onResults(const std::vector<TrafficListRow>& rows) {
    model_.setRows(rows);
    // The selection survives a search when its row is still listed. One that is no longer listed
    // (cleared, removed, filtered out) is no longer selected: the inspector must not go on showing
    // what the list does not, and this search already lists whatever arrived under it.
    if (selectedId_) {
        if (const auto row = model_.rowOf(*selectedId_)) {
            applyingSelection_ = true;
            view_->selectRow(*row);
            applyingSelection_ = false;
        } else {
            // Set to zero before the signal, so that a slot clearing the selection does not find
            // requests pending and start another search.
            pendingCount_ = 0;
            updateBanner();
            selectedId_.reset();
            Q_EMIT selectionChanged(selectedId_);
        }
    }
    updateEmptyState();
    updateWindowText();
    // With 5 stored, delivery 5 fails this test and delivery 6 passes. The mark is then used up,
    // so later searches select nothing by themselves until new traffic sets it again.
    if (selectNewestAfterSearch_ && search_.deliveredSearch() > *selectNewestAfterSearch_) {
        selectNewestAfterSearch_.reset();
        // Shortly after, so that arrivals of the same moment are listed first; every row listed
        // from now on came from a search that saw the arrival.
        if (!selectedId_) autoSelect_.start();
    }
}

void TrafficPane::onMoreResults(const std::vector<TrafficListRow>& rows) {
    // The new rows go below the listed ones, so the selection needs no restoring here.
    model_.appendRows(rows);
    updateWindowText();
}

void TrafficPane::updateWindowText() {
    // Uses the model's row count, not the size of the pages received, because appendRows() leaves
    // out exchanges already listed.
    windowLabel_->setText(listWindowText(model_.rowCount(), search_.hasMore(), search_.total(),
                                         search_.sortNewest()));
}

void TrafficPane::onViewSelectionChanged() {
    // Past this point the change came from the user, by mouse or keyboard. An empty selection is
    // passed on as a clear, which also lists any pending requests.
    if (applyingSelection_) return;
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    select(rows.isEmpty() ? std::nullopt : std::optional<Uuid>(model_.row(rows.first().row()).id));
}

void TrafficPane::showNewRequests() {
    // The count must be zero before select() runs: with requests pending, select() would call this
    // method again and the search would start twice.
    pendingCount_ = 0;
    updateBanner();
    if (selectedId_) select(std::nullopt);  // comes back here with nothing pending
    search_.refresh();
}

void TrafficPane::updateBanner() {
    if (pendingCount_ < 1) {
        banner_->hide();
        return;
    }
    // A count of 1 gives "1 new request", 3 gives "3 new requests".
    banner_->setText(QStringLiteral("⟳  %1 new request%2")
                         .arg(pendingCount_)
                         .arg(pendingCount_ == 1 ? QString() : QStringLiteral("s")));
    // The size follows the new text and has to be settled before placeBanner(), which centres by
    // the banner's width.
    banner_->adjustSize();
    placeBanner();
    banner_->show();
    banner_->raise();
}

void TrafficPane::placeBanner() {
    const QPoint top = stack_->geometry().topLeft();
    // Centred over the stack, 10 pixels below its top: a stack 800 wide at x 0 and a banner 200
    // wide give x = 300. The stack's geometry is in the pane's coordinates, which are also the
    // banner's.
    banner_->move(top.x() + (stack_->width() - banner_->width()) / 2, top.y() + 10);
}

void TrafficPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Runs for a hidden banner too, which does no harm, since updateBanner() places it again
    // before showing it.
    placeBanner();
}

void TrafficPane::updateEmptyState() {
    if (model_.rowCount() > 0) {
        stack_->setCurrentIndex(0);
        return;
    }
    // No rows are listed. If the session holds transactions, the search matched none of them;
    // otherwise nothing has been captured yet.
    if (!bridge_.session().transactions.get().empty()) {
        emptyTitle_->setText(tr("No Results"));
        emptyText_->setText(tr("No transactions match '%1'").arg(search_.searchedText()));
    } else {
        emptyTitle_->setText(tr("No Traffic Yet"));
        emptyText_->setText(tr("Generate requests through the proxy to see them here."));
    }
    stack_->setCurrentIndex(1);
}

}  // namespace morvalen::app
