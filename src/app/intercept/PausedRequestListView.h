#pragma once

#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

#include "app/intercept/PausedRequestListModel.h"
#include "app/intercept/logic/PausedSelection.h"

namespace morvalen::app {

// The buttons at the end of a paused row.
enum class PausedRowButton { edit, forward, drop };

// Paints one paused row: the REQ or RES badge, method and host over the path, the selection
// background and the row's three buttons.
class PausedRequestDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    PausedRequestDelegate(const PausedRequestListModel& model, const PausedSelection& selection,
                          QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The button under a point of a row whose rectangle is `row`, if any.
    std::optional<PausedRowButton> buttonAt(const QRect& row, const QPoint& point, const QFont& font) const;

private:
    const PausedRequestListModel& model_;
    const PausedSelection& selection_;
};

// The list mode of the drawer. A click with Control or Shift edits the multi-selection at once;
// a plain click opens the row in the editor once the double-click interval has passed without a
// second click, so that a double click can forward the row instead.
class PausedRequestListView : public QListView {
    Q_OBJECT
public:
    PausedRequestListView(PausedRequestListModel& model, const PausedSelection& selection,
                          QWidget* parent = nullptr);
    // Where a row's button is drawn, in viewport coordinates (for tests and accessibility).
    QRect buttonRect(int row, PausedRowButton button) const;

Q_SIGNALS:
    void rowClicked(int row, morvalen::app::ClickModifiers modifiers);
    void rowOpened(int row);
    void rowDoubleClicked(int row);
    void buttonClicked(int row, morvalen::app::PausedRowButton button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    PausedRequestDelegate* delegate_;
    QTimer pendingOpen_;
    int pendingRow_ = -1;
    bool endingDoubleClick_ = false;  // the release that ends a double click is no click of its own
};

}  // namespace morvalen::app
