#pragma once

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include <optional>

#include "app/common/SessionBridge.h"
#include "app/intercept/BreakpointEditor.h"
#include "app/intercept/PausedRequestListModel.h"
#include "app/intercept/PausedRequestListView.h"
#include "app/intercept/logic/PausedSelection.h"

namespace morvalen::app {

// The drawer below the list and inspector where paused requests and responses wait for the user:
// list mode (every paused item, a multi-selection) or edit mode (one item in the editor). It
// shows while it is not hidden and something is paused. It owns its own state (visibility, mode,
// the edited position, the selection) and resumes items only through the session's
// continueRequest and dropRequest.
class InterceptDrawer : public QWidget {
    Q_OBJECT
public:
    explicit InterceptDrawer(SessionBridge& bridge, QWidget* parent = nullptr);

    // "Hide" (Escape) and the way back: items paused while the drawer is hidden still wait for
    // an answer, so the window offers to show it again (hiddenItemsChanged).
    void hideDrawer();
    void showDrawer();
    bool isDrawerShown() const { return showDrawer_; }
    bool isListMode() const { return showList_; }
    int interceptedIndex() const { return interceptedIndex_; }
    const PausedSelection& selection() const { return selection_; }

    // List mode.
    void clickRow(int row, ClickModifiers modifiers);
    void openRow(int row);
    void forwardRow(int row);
    void dropRow(int row);
    void forwardSelected();
    void dropSelected();
    // Edit mode.
    void forwardEdited();
    void dropEdited();
    void next();
    void showListMode();
    // Both modes.
    void forwardAll();
    void dropAll();

    BreakpointEditor& editor() { return *editor_; }
    PausedRequestListView& listView() { return *list_; }
    QLabel& countLabel() { return *count_; }
    QPushButton& forwardSelectedButton() { return *forwardSelected_; }
    QPushButton& dropSelectedButton() { return *dropSelected_; }
    QPushButton& listModeButton() { return *listMode_; }
    QPushButton& forwardAllButton() { return *forwardAll_; }
    QPushButton& dropAllButton() { return *dropAll_; }
    QPushButton& hideButton() { return *hide_; }

Q_SIGNALS:
    // How many items wait unseen because the drawer is hidden (0 when it is shown or nothing is
    // paused).
    void hiddenItemsChanged(int count);

private:
    const std::vector<PausedRequest>& paused() const;
    SessionManager& session();
    // The item the editor shows: the one at interceptedIndex_, clamped.
    std::optional<PausedRequest> currentItem() const;
    void loadAt(int index);
    void afterListChanged(const PausedRequestListChange& change);
    void watchEditedList();
    bool editorHasEdits() const;
    void refresh();

    SessionBridge& bridge_;
    bool showDrawer_ = true;
    bool showList_ = false;
    int interceptedIndex_ = 0;
    PausedSelection selection_;
    // A row resumed from its own button: once the session has removed it, the selection moves to
    // its neighbour.
    std::optional<std::pair<Uuid, int>> pendingNeighbour_;
    int lastHiddenCount_ = 0;

    QLabel* count_;
    QPushButton* forwardSelected_;
    QPushButton* dropSelected_;
    QPushButton* listMode_;
    QPushButton* forwardAll_;
    QPushButton* dropAll_;
    QPushButton* hide_;
    QStackedWidget* modes_;
    PausedRequestListModel* model_;
    PausedRequestListView* list_;
    BreakpointEditor* editor_;
};

}  // namespace morvalen::app
