#pragma once

#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>

#include "app/common/SessionBridge.h"
#include "app/window/StatusPill.h"
#include "app/window/WindowActions.h"

namespace morvalen::app {

// The bar above the list: the proxy, intercept and security pills, the search field with its
// "Bodies" switch and sort order, and the proxy controls. In a narrow window the controls that
// do not fit move into the bar's overflow menu.
class MainToolbar : public QToolBar {
    Q_OBJECT
public:
    MainToolbar(SessionBridge& bridge, WindowActions& actions, QWidget* parent = nullptr);

    QLineEdit& searchField() { return *search_; }
    QToolButton& bodiesSwitch() { return *bodies_; }
    QToolButton& sortButton() { return *sort_; }
    StatusPill& proxyPill() { return *proxyPill_; }
    StatusPill& interceptPill() { return *interceptPill_; }
    StatusPill& securityPill() { return *securityPill_; }
    bool sortNewestFirst() const { return sortNewest_; }

Q_SIGNALS:
    void searchTextChanged(const QString& text);
    void includeBodiesChanged(bool includeBodies);
    void sortNewestChanged(bool sortNewest);
    void securityPillClicked();

private:
    void refreshPills();
    void showSortOrder();

    SessionBridge& bridge_;
    StatusPill* proxyPill_;
    StatusPill* interceptPill_;
    StatusPill* securityPill_;
    QLineEdit* search_;
    QToolButton* bodies_;
    QToolButton* sort_;
    bool sortNewest_ = true;
};

}  // namespace morvalen::app
