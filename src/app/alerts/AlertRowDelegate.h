#pragma once

#include <QStyledItemDelegate>

#include <functional>
#include <optional>

#include "app/alerts/AlertListModel.h"

namespace morvalen::app {

// Paints one alert row: the severity dot, the message and its time of day, the threat type, the
// blue dot of an unacknowledged alert and the background of the selected one.
class AlertRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    AlertRowDelegate(const AlertListModel& model, std::function<std::optional<Uuid>()> selectedId,
                     QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const AlertListModel& model_;
    std::function<std::optional<Uuid>()> selectedId_;
};

}  // namespace morvalen::app
