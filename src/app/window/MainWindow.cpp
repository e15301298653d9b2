#include "app/window/MainWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/intercept/PausedStopPrompt.h"
#include "app/traffic/ListWindowText.h"
#include "platform/NotificationCenter.h"

namespace morvalen::app {

namespace {

constexpr double minimumRatio = 0.1;
constexpr double maximumRatio = 0.9;

}  // namespace

MainWindow::MainWindow(Core& core, SessionBridge& bridge, QWidget* parent)
    : QMainWindow(parent),
      core_(core),
      bridge_(bridge),
      actions_(new WindowActions(bridge, core.persistence(), this)),
      search_(new TrafficSearch(core.database(), this)),
      commands_(new TransactionCommands(core, this)),
      toolbar_(new MainToolbar(bridge, *actions_, this)),
      traffic_(new TrafficPane(bridge, *search_, this)),
      inspector_(new InspectorPane(this)),
      editReplay_(new EditReplayDialog(core.replays(), this)),
      split_(new QSplitter(Qt::Vertical, this)),
      drawer_(new InterceptDrawer(bridge, this)),
      alertsPanel_(new SecurityAlertsPanel(bridge, core.securityFilter(), core.database(), this)),
      databaseStatus_(new QLabel(this)),
      indexProgress_(new QProgressBar(this)),
      proxyMenu_(actions_->makeProxyMenu(this)),
      helpMenu_(actions_->makeHelpMenu(this)),
      pendingRatio_(std::clamp(core.persistence().loadUIState().splitRatio, minimumRatio, maximumRatio)) {
    setWindowTitle(QStringLiteral("Morvalen Proxy"));
    setMinimumSize(800, 500);
    resize(1000, 700);

    // The split column with the intercept drawer below it, and the alerts panel at the right.
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* column = new QWidget(central);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    addToolBar(Qt::TopToolBarArea, toolbar_);
    traffic_->setMinimumHeight(200);
    inspector_->setMinimumHeight(160);
    split_->addWidget(traffic_);
    split_->addWidget(inspector_);
    inspector_->setMessageLoader([&session = bridge_.session()](const Uuid& id, auto done) {
        session.loadWebSocketMessages(id, std::move(done));
    });
    connect(&bridge_, &SessionBridge::webSocketMessagesArrived, inspector_,
            &InspectorPane::addWebSocketMessages);
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(8);
    layout->addWidget(split_, 1);
    layout->addWidget(drawer_);
    row->addWidget(column, 1);
    auto* panelDivider = new QFrame(central);
    panelDivider->setFrameShape(QFrame::VLine);
    panelDivider->setFrameShadow(QFrame::Sunken);
    row->addWidget(panelDivider);
    alertsPanel_->setFixedWidth(450);
    row->addWidget(alertsPanel_);
    alertsPanel_->setVisible(false);
    panelDivider->setVisible(false);
    connect(toolbar_, &MainToolbar::securityPillClicked, this, [this, panelDivider] {
        const bool show = !alertsPanel_->isVisible();
        alertsPanel_->setVisible(show);
        panelDivider->setVisible(show);
    });
    connect(alertsPanel_, &SecurityAlertsPanel::message, this,
            [this](const QString& text) { statusBar()->showMessage(text, 4000); });
    setCentralWidget(central);
    // File → Import HAR: a browser's or another tool's export becomes stored, searchable exchanges.
    QMenu* fileMenu = menuBar()->addMenu(tr("File"));
    importHar_ = fileMenu->addAction(tr("Import HAR…"));
    connect(importHar_, &QAction::triggered, this, [this] { commands_->importHar(this); });
    menuBar()->addMenu(proxyMenu_);
    menuBar()->addMenu(helpMenu_);
    statusBar()->setSizeGripEnabled(true);
    databaseStatus_->setVisible(false);
    statusBar()->addPermanentWidget(databaseStatus_);
    connect(&bridge_, &SessionBridge::databaseNoticeChanged, this, &MainWindow::showDatabaseNotice);
    showDatabaseNotice();
    indexProgress_->setRange(0, 100);
    indexProgress_->setMaximumWidth(200);
    indexProgress_->setFormat(tr("Indexing for search: %p%"));
    indexProgress_->setVisible(false);
    statusBar()->addPermanentWidget(indexProgress_);
    // The same announcements the headless run prints a line per 10 % of.
    core.database().setIndexProgressHandler(
        [self = QPointer<MainWindow>(this)](const SearchIndexProgress& progress) {
            if (self) self->showIndexProgress(progress);
        });

    connect(toolbar_, &MainToolbar::searchTextChanged, search_, &TrafficSearch::setText);
    connect(&toolbar_->searchField(), &QLineEdit::returnPressed, this,
            [this] { search_->searchNow(toolbar_->searchField().text()); });
    connect(toolbar_, &MainToolbar::includeBodiesChanged, search_, &TrafficSearch::setIncludeBodies);
    connect(toolbar_, &MainToolbar::sortNewestChanged, search_, &TrafficSearch::setSortNewest);
    connect(traffic_, &TrafficPane::selectionChanged, this, &MainWindow::showSelection);
    connect(traffic_, &TrafficPane::contextMenuRequested, this, &MainWindow::showContextMenu);
    connect(actions_, &WindowActions::exportAllRequested, this, [this] { commands_->exportAllAsHar(this); });
    connect(actions_, &WindowActions::message, this, [this](const QString& text) { statusBar()->showMessage(text); });
    connect(commands_, &TransactionCommands::message, this,
            [this](const QString& text) { statusBar()->showMessage(text, 4000); });
    // Imported exchanges are in the database, not the session: the list searches again.
    connect(commands_, &TransactionCommands::imported, this,
            [this] { search_->searchNow(toolbar_->searchField().text()); });
    connect(&bridge, &SessionBridge::pausedItemGone, this, [this](const QString& item) {
        statusBar()->showMessage(
            tr("%1 is no longer paused (the proxy stopped or its client left): nothing was sent").arg(item));
    });
    // Items paused while the drawer is hidden would wait unseen: the window offers to show it.
    connect(drawer_, &InterceptDrawer::hiddenItemsChanged, actions_, &WindowActions::showHiddenPausedItems);
    connect(actions_->showIntercepted, &QAction::triggered, drawer_, &InterceptDrawer::showDrawer);

    // The window owns its commands' shortcuts, so they work whatever has the focus and whether or
    // not the toolbar shows their buttons.
    addActions({actions_->toggleProxy, actions_->toggleIntercept, actions_->clearSession, actions_->exportAll,
                actions_->settings, actions_->quit});
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        toolbar_->searchField().setFocus(Qt::ShortcutFocusReason);
        toolbar_->searchField().selectAll();
    });
    toolbar_->searchField().installEventFilter(this);
    traffic_->view().installEventFilter(this);

    auto* replay = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    connect(replay, &QShortcut::activated, this, &MainWindow::replaySelected);
    auto* copyCurl = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this);
    connect(copyCurl, &QShortcut::activated, this, &MainWindow::copySelectedAsCurl);
    // On the list only: Delete in the search field edits the text.
    auto* remove = new QShortcut(QKeySequence::Delete, &traffic_->view(), nullptr, nullptr,
                                 Qt::WidgetWithChildrenShortcut);
    connect(remove, &QShortcut::activated, this, &MainWindow::removeSelected);

    NotificationCenter& notifications = NotificationCenter::defaultCenter();
    observers_.push_back(notifications.addObserver("ReplayRequest", [this] { replaySelected(); }));
    observers_.push_back(notifications.addObserver("CopyAsCurl", [this] { copySelectedAsCurl(); }));
    observers_.push_back(notifications.addObserver("ShowSettings", [this] { showSettings(); }));

    uiStateSave_.setSingleShot(true);
    uiStateSave_.setInterval(300);  // one write when a drag of the split ends
    connect(&uiStateSave_, &QTimer::timeout, this, &MainWindow::saveUiState);
    connect(split_, &QSplitter::splitterMoved, this, [this] {
        pendingRatio_ = splitRatio();
        uiStateSave_.start();
    });
    connect(&bridge, &SessionBridge::proxyStateChanged, this, [this] { uiStateSave_.start(); });
    connect(&bridge, &SessionBridge::interceptSettingsChanged, this, [this] { uiStateSave_.start(); });
}

double MainWindow::splitRatio() const {
    const QList<int> sizes = split_->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total <= 0) return pendingRatio_;
    return std::clamp(static_cast<double>(sizes.value(0)) / total, minimumRatio, maximumRatio);
}

void MainWindow::setSplitRatio(double ratio) {
    pendingRatio_ = std::clamp(ratio, minimumRatio, maximumRatio);
    const int total = std::max(1, split_->height() - split_->handleWidth());
    const int list = static_cast<int>(pendingRatio_ * total);
    split_->setSizes({list, total - list});
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    setSplitRatio(pendingRatio_);
    if (!searchedOnce_) {
        searchedOnce_ = true;
        search_->refresh();
    }
}

void MainWindow::showAndActivate() {
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

MainWindow::~MainWindow() {
    if (uiStateSave_.isActive()) saveUiState();
    core_.database().setIndexProgressHandler({});
}

void MainWindow::showIndexProgress(const SearchIndexProgress& progress) {
    if (progress.complete()) {
        if (indexProgress_->isVisible()) statusBar()->showMessage(tr("Stored traffic indexed for search"), 4000);
        indexProgress_->setVisible(false);
        return;
    }
    indexProgress_->setValue(progress.percent());
    indexProgress_->setToolTip(tr("Indexing stored traffic for search: %1 of %2 exchanges")
                                   .arg(formatCount(progress.totalRows - progress.pendingRows),
                                        formatCount(progress.totalRows)));
    indexProgress_->setVisible(true);
}

void MainWindow::setKept(const Uuid& id, bool kept) {
    QPointer<MainWindow> self(this);
    core_.database().setPinned(id, kept, [self, id, kept](bool stored) {
        if (!self) return;
        if (stored) {
            self->traffic_->model().setPinned(id, kept);
        } else {
            self->statusBar()->showMessage(tr("The Keep mark could not be stored"), 4000);
        }
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (uiStateSave_.isActive()) saveUiState();
    if (hidesOnClose_) {
        hide();
        event->ignore();
        return;
    }
    // Closing quits: paused requests are settled first, or the window stays.
    if (!settlePausedBeforeStopping(bridge_.session(), this)) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::saveUiState() {
    uiStateSave_.stop();
    const SessionManager& session = bridge_.session();
    UIState state;
    state.splitRatio = pendingRatio_;
    state.interceptFilter = session.interceptFilter.get();
    state.breakpointsEnabled = session.breakpointsEnabled.get();
    state.breakOnRequests = session.breakOnRequests.get();
    state.breakOnResponses = session.breakOnResponses.get();
    core_.persistence().saveUIState(state);
}

void MainWindow::showSelection(const std::optional<Uuid>& id) {
    if (!id) {
        inspector_->showTransaction(std::nullopt);
        return;
    }
    QPointer<MainWindow> self(this);
    core_.database().fetchTransaction(*id, [self, id = *id](std::optional<Transaction> transaction) {
        // A slower fetch for an earlier selection must not replace the current one.
        MainWindow* window = self.data();
        if (window == nullptr || window->traffic_->selectedId() != id) return;
        window->inspector_->showTransaction(transaction);
    });
}

std::unique_ptr<QMenu> MainWindow::makeRowMenu(const Uuid& id) {
    auto menu = std::make_unique<QMenu>(this);
    // "&&": a single "&" in a menu title marks a mnemonic and is not shown.
    connect(menu->addAction(tr("Replay Request")), &QAction::triggered, this, [this, id] { commands_->replay(id); });
    connect(menu->addAction(tr("Edit && Replay...")), &QAction::triggered, this, [this, id] { openEditReplay(id); });
    menu->addSeparator();
    connect(menu->addAction(tr("Export as HAR")), &QAction::triggered, this,
            [this, id] { commands_->exportAsHar(id, this); });
    connect(menu->addAction(tr("Copy as cURL")), &QAction::triggered, this, [this, id] { commands_->copyAsCurl(id); });
    connect(menu->addAction(tr("Copy Summary")), &QAction::triggered, this, [this, id] { commands_->copySummary(id); });
    menu->addSeparator();
    // Retention never removes a kept exchange.
    QAction* keep = menu->addAction(tr("Keep"));
    keep->setCheckable(true);
    const auto row = traffic_->model().rowOf(id);
    keep->setChecked(row && traffic_->model().row(*row).pinned);
    connect(keep, &QAction::toggled, this, [this, id](bool kept) { setKept(id, kept); });
    connect(menu->addAction(tr("Remove")), &QAction::triggered, this, [this, id] { removeTransaction(id); });
    return menu;
}

void MainWindow::showContextMenu(const Uuid& id, const QPoint& globalPosition) {
    makeRowMenu(id)->exec(globalPosition);
}

bool MainWindow::isWindowShortcut(const QKeySequence& keys) const {
    const QList<QAction*> commands = QWidget::actions();
    return std::any_of(commands.begin(), commands.end(),
                       [&](const QAction* action) { return action->shortcut() == keys; });
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) {
        return QMainWindow::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool escape = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
    // Escape empties the search field, or else clears the list's selection; with nothing to
    // undo there it goes on to the window (the intercept drawer's Hide).
    QLineEdit& field = toolbar_->searchField();
    const bool clearsField = watched == &field && escape && !field.text().isEmpty();
    const bool clearsSelection = watched == &traffic_->view() && escape && traffic_->selectedId().has_value();
    if (clearsField || clearsSelection) {
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // a key press for the widget, not a shortcut
        } else if (clearsField) {
            field.clear();
        } else {
            traffic_->select(std::nullopt);
        }
        return true;
    }
    // A line edit claims Ctrl+E, Ctrl+K and others for its own editing; the window's commands
    // come first. Left unaccepted, the override lets the shortcut run.
    if (watched == &field && event->type() == QEvent::ShortcutOverride &&
        isWindowShortcut(QKeySequence(key->keyCombination()))) {
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::openEditReplay(const Uuid& id) {
    QPointer<MainWindow> self(this);
    core_.database().fetchTransaction(id, [self](std::optional<Transaction> transaction) {
        if (self && transaction) self->editReplay_->openFor(*transaction);
    });
}

SettingsDialog& MainWindow::settingsDialog() {
    if (settings_ == nullptr) {
        settings_ = new SettingsDialog(core_, bridge_, this);
        connect(&settings_->proxyPage().retentionBox(), &RetentionSettingsBox::message, this,
                [this](const QString& text) { statusBar()->showMessage(text, 4000); });
    }
    return *settings_;
}

void MainWindow::showSettings() { settingsDialog().present(); }

void MainWindow::replaySelected() {
    if (const auto& id = traffic_->selectedId()) commands_->replay(*id);
}

void MainWindow::copySelectedAsCurl() {
    if (const auto& id = traffic_->selectedId()) commands_->copyAsCurl(*id);
}

void MainWindow::removeSelected() {
    if (const auto id = traffic_->selectedId()) removeTransaction(*id);
}

void MainWindow::removeTransaction(const Uuid& id) {
    // The database first: taking the row away may search again at once (the banner's arrivals),
    // and that search must not find the exchange still stored.
    commands_->remove(id);
    traffic_->removeRow(id);
}

void MainWindow::showDatabaseNotice() {
    const auto& notice = bridge_.session().databaseNotice.get();
    if (!notice) return;
    const QString text = QString::fromStdString(notice->text);
    if (notice->kind == DatabaseNotice::Kind::writesResumed) {
        databaseStatus_->setVisible(false);
        statusBar()->showMessage(text, 4000);
        return;
    }
    QString mark;
    switch (notice->kind) {
        case DatabaseNotice::Kind::keptAside: mark = tr("Damaged database kept aside"); break;
        case DatabaseNotice::Kind::fileReplaced: mark = tr("Database file lost: recording into a new one"); break;
        default: mark = tr("Exchanges are not being stored"); break;
    }
    databaseStatus_->setText(QStringLiteral("\u26A0 ") + mark);
    databaseStatus_->setToolTip(text);
    databaseStatus_->setVisible(true);
}

}  // namespace morvalen::app
