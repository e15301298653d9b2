#pragma once

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QMainWindow>
#include <QSplitter>
#include <QTimer>

#include <memory>

#include "app/replay/EditReplayDialog.h"
#include "app/inspector/InspectorPane.h"
#include "app/window/MainToolbar.h"
#include "app/common/SessionBridge.h"
#include "app/traffic/TrafficPane.h"
#include "app/traffic/TrafficSearch.h"
#include "app/traffic/TransactionCommands.h"
#include "app/window/WindowActions.h"
#include "app/alerts/SecurityAlertsPanel.h"
#include "app/intercept/InterceptDrawer.h"
#include "app/settings/SettingsDialog.h"
#include "core/Core.h"

namespace morvalen::app {

// The main window: toolbar, the traffic list over the inspector in a split whose ratio is kept,
// the Proxy and Help menus and the window's shortcuts.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(Core& core, SessionBridge& bridge, QWidget* parent = nullptr);
    // Writes a UI state change still waiting for its timer (quitting from the tray or Ctrl-C
    // closes no window).
    ~MainWindow() override;

    // Whether closing the window hides it (a tray item brings it back) or quits.
    void setHidesOnClose(bool hides) { hidesOnClose_ = hides; }
    // Shows, raises and centres the window on its screen.
    void showAndActivate();

    MainToolbar& toolbar() { return *toolbar_; }
    TrafficPane& trafficPane() { return *traffic_; }
    TrafficSearch& search() { return *search_; }
    InspectorPane& inspector() { return *inspector_; }
    EditReplayDialog& editReplayDialog() { return *editReplay_; }
    WindowActions& actions() { return *actions_; }
    TransactionCommands& commands() { return *commands_; }
    QMenu& proxyMenu() { return *proxyMenu_; }
    QMenu& helpMenu() { return *helpMenu_; }
    QAction& importHarAction() { return *importHar_; }
    // The status bar's bar for indexing stored traffic (hidden when there is none to do).
    QProgressBar& indexProgressBar() { return *indexProgress_; }
    InterceptDrawer& interceptDrawer() { return *drawer_; }
    SecurityAlertsPanel& alertsPanel() { return *alertsPanel_; }
    // The settings window, made when first asked for.
    SettingsDialog& settingsDialog();
    void showSettings();
    // The list's share of the split (0.1 to 0.9).
    double splitRatio() const;
    void setSplitRatio(double ratio);

    // The row commands, for the selected exchange.
    void replaySelected();
    void copySelectedAsCurl();
    void removeSelected();
    void removeTransaction(const Uuid& id);
    // Fetches the exchange and opens the edit-and-replay dialog with it.
    void openEditReplay(const Uuid& id);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape in the search field and the list, and the window's commands over the field's own
    // editing keys.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

public:
    // The row menu of one exchange, as a right click shows it.
    std::unique_ptr<QMenu> makeRowMenu(const Uuid& id);

private:
    void showContextMenu(const Uuid& id, const QPoint& globalPosition);
    bool isWindowShortcut(const QKeySequence& keys) const;
    void showSelection(const std::optional<Uuid>& id);
    // The database's latest notice: a lasting mark in the status bar while exchanges may be
    // missing from the record.
    void showDatabaseNotice();
    // How far the indexing of a file from an earlier version has come: a bar in the status bar
    // until it is done.
    void showIndexProgress(const SearchIndexProgress& progress);
    // Sets or clears the exchange's Keep mark, in the database and then in the list.
    void setKept(const Uuid& id, bool kept);
    void saveUiState();

    Core& core_;
    SessionBridge& bridge_;
    WindowActions* actions_;
    TrafficSearch* search_;
    TransactionCommands* commands_;
    MainToolbar* toolbar_;
    TrafficPane* traffic_;
    InspectorPane* inspector_;
    EditReplayDialog* editReplay_;
    QSplitter* split_;
    InterceptDrawer* drawer_;
    SecurityAlertsPanel* alertsPanel_;
    QLabel* databaseStatus_;
    QProgressBar* indexProgress_;
    SettingsDialog* settings_ = nullptr;
    QMenu* proxyMenu_;
    QMenu* helpMenu_;
    QAction* importHar_ = nullptr;
    QTimer uiStateSave_;
    double pendingRatio_;
    bool hidesOnClose_ = false;
    bool searchedOnce_ = false;
    std::vector<SignalConnection> observers_;
};

}  // namespace morvalen::app
