/*
 * Draws alert rows by hand from the model's alert objects instead of asking data() for roles.
 * sizeHint and paint share the same vertical measures, so a change to one needs the other. The
 * selected alert is asked for through a callback at each paint, so whoever changes the selection
 * has to trigger a repaint.
 */
#include "app/alerts/AlertRowDelegate.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include "app/alerts/AlertPresentation.h"

namespace morvalen::app {

namespace {

QFont smaller(QFont font, double scale) {
    font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

}  // namespace

AlertRowDelegate::AlertRowDelegate(const AlertListModel& model, std::function<std::optional<Uuid>()> selectedId,
                                   QObject* parent)
    : QStyledItemDelegate(parent), model_(model), selectedId_(std::move(selectedId)) {}

QSize AlertRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics body(option.font);
    const QFontMetrics small(smaller(option.font, 0.85));
    // 14 is 1 outer margin, 5 padding, 2 between the lines, 5 padding and 1 margin; with a 16
    // pixel body line and a 13 pixel small one the row is 43 high.
    return {300, body.height() + small.height() + 14};
}

void AlertRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // alert() throws on a row past the end, so a stale index is dropped here.
    if (index.row() >= model_.rowCount()) return;
    const SecurityAlert& alert = model_.alert(index.row());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect.adjusted(4, 1, -4, -1);
    // An empty optional equals no id, so without a selection no row gets the background.
    if (selectedId_() == alert.id) {
        QColor accent = option.palette.color(QPalette::Highlight);
        accent.setAlphaF(0.15f);
        QPainterPath rounded;
        rounded.addRoundedRect(row, 6, 6);
        painter->fillPath(rounded, accent);
    }
    const QFontMetrics body(option.font);
    const QFont smallFont = smaller(option.font, 0.85);
    const QFontMetrics small(smallFont);
    const int top = row.top() + 5;
    painter->setPen(Qt::NoPen);
    painter->setBrush(severityColour(alert.severity));
    painter->drawEllipse(QRectF(row.left() + 6, top + (body.height() - 10) / 2.0, 10, 10));

    QFont timeFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    timeFont.setPointSizeF(smallFont.pointSizeF());
    const QString time = timeOfDayText(alert.timestamp);
    const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(time);
    const int unreadWidth = alert.acknowledged ? 0 : 12;
    const int textLeft = row.left() + 24;
    // Laid out from the right: 6 padding, the dot's 12 if unacknowledged, the time, a gap of 8.
    // With row.right() at 300 and a 50 pixel time, an unacknowledged alert's text stops at 224,
    // the time starts at 232 and the dot at 288.
    const int textRight = row.right() - 6 - timeWidth - 8 - unreadWidth;
    painter->setPen(option.palette.color(QPalette::Text));
    painter->setFont(option.font);
    painter->drawText(QRect(textLeft, top, textRight - textLeft, body.height()), Qt::AlignVCenter,
                      body.elidedText(QString::fromStdString(alert.message), Qt::ElideRight, textRight - textLeft));
    painter->setFont(timeFont);
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    painter->drawText(QRect(row.right() - 6 - unreadWidth - timeWidth, top, timeWidth, body.height()),
                      Qt::AlignVCenter, time);
    if (!alert.acknowledged) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0x1e, 0x6f, 0xd9));
        painter->drawEllipse(QRectF(row.right() - 6 - 6, top + (body.height() - 6) / 2.0, 6, 6));
    }
    QFont typeFont = smallFont;
    typeFont.setWeight(QFont::DemiBold);
    painter->setFont(typeFont);
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    painter->drawText(QRect(textLeft, top + body.height() + 2, textRight - textLeft, small.height()), Qt::AlignVCenter,
                      QString::fromUtf8(rawValue(alert.type).data(), static_cast<int>(rawValue(alert.type).size())));
    painter->restore();
}

}  // namespace morvalen::app
