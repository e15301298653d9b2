#include "app/intercept/PausedRequestListView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <utility>

#include "platform/Url.h"

namespace morvalen::app {

namespace {

constexpr int rowPaddingH = 8;
constexpr int rowPaddingV = 4;
constexpr int buttonGap = 12;
const std::array<PausedRowButton, 3> buttons{PausedRowButton::edit, PausedRowButton::forward,
                                             PausedRowButton::drop};

QString buttonTitle(PausedRowButton button) {
    switch (button) {
    case PausedRowButton::edit: return QObject::tr("Edit");
    case PausedRowButton::forward: return QObject::tr("Forward");
    case PausedRowButton::drop: return QObject::tr("Drop");
    }
    return {};
}

QFont monospaced(const QFont& base, double scale) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * scale);
    return font;
}

// Host and path as the row shows them: the whole URL text stands in for what does not parse.
std::pair<QString, QString> hostAndPath(const std::string& text) {
    const auto url = Url::parse(text);
    const QString whole = QString::fromStdString(text);
    if (!url) return {whole, whole};
    return {url->hasHost() ? QString::fromStdString(url->host) : whole, QString::fromStdString(url->path)};
}

// Right to left from the row's end: Drop, Forward, Edit.
std::array<QRect, 3> buttonRects(const QRect& row, const QFont& font) {
    const QFontMetrics metrics(font);
    std::array<QRect, 3> rects;
    int right = row.right() - rowPaddingH;
    for (int i = 2; i >= 0; --i) {
        const int width = metrics.horizontalAdvance(buttonTitle(buttons[static_cast<std::size_t>(i)])) + 8;
        rects[static_cast<std::size_t>(i)] = QRect(right - width, row.top(), width, row.height());
        right -= width + buttonGap;
    }
    return rects;
}

}  // namespace

PausedRequestDelegate::PausedRequestDelegate(const PausedRequestListModel& model,
                                             const PausedSelection& selection, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), selection_(selection) {}

QSize PausedRequestDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics caption(monospaced(option.font, 0.9));
    const QFontMetrics caption2(monospaced(option.font, 0.8));
    return {200, caption.height() + 2 + caption2.height() + 2 * rowPaddingV + 4};
}

void PausedRequestDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const PausedRequest* item = model_.item(index.row());
    if (item == nullptr) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect.adjusted(2, 1, -2, -1);
    if (selection_.ids.contains(item->id)) {
        QColor accent = option.palette.color(QPalette::Highlight);
        accent.setAlphaF(0.3f);
        QPainterPath rounded;
        rounded.addRoundedRect(row, 6, 6);
        painter->fillPath(rounded, accent);
    }
    const QFont caption = monospaced(option.font, 0.9);
    const QFont caption2 = monospaced(option.font, 0.8);
    const QFontMetrics captionMetrics(caption);
    const QColor secondary = option.palette.color(QPalette::PlaceholderText);
    const auto [host, path] = hostAndPath(item->url);
    const auto rects = buttonRects(row, option.font);
    const int textRight = rects[0].left() - buttonGap;

    // First line: badge, method, host.
    int x = row.left() + rowPaddingH;
    const int top = row.top() + rowPaddingV;
    const bool isRequest = item->type == PausedRequestType::request;
    const QString badge = isRequest ? QStringLiteral("REQ") : QStringLiteral("RES");
    QColor badgeColour = isRequest ? QColor(0x1e, 0x6f, 0xd9) : QColor(0x2e, 0x9e, 0x4f);
    const QRect badgeRect(x, top, captionMetrics.horizontalAdvance(badge) + 8, captionMetrics.height() + 2);
    QColor badgeBackground = badgeColour;
    badgeBackground.setAlphaF(0.2f);
    QPainterPath badgePath;
    badgePath.addRoundedRect(badgeRect, 3, 3);
    painter->fillPath(badgePath, badgeBackground);
    painter->setFont(caption);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(badgeRect, Qt::AlignCenter, badge);
    x = badgeRect.right() + 8;
    painter->setPen(secondary);
    const QString method = QString::fromStdString(item->method);
    painter->drawText(QRect(x, top, captionMetrics.horizontalAdvance(method), badgeRect.height()),
                      Qt::AlignVCenter, method);
    x += captionMetrics.horizontalAdvance(method) + 8;
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(QRect(x, top, std::max(0, textRight - x), badgeRect.height()), Qt::AlignVCenter,
                      captionMetrics.elidedText(host, Qt::ElideRight, std::max(0, textRight - x)));
    // Second line: the path.
    painter->setFont(caption2);
    painter->setPen(secondary);
    const QFontMetrics pathMetrics(caption2);
    const int pathTop = badgeRect.bottom() + 2;
    const int pathWidth = std::max(0, textRight - row.left() - rowPaddingH);
    painter->drawText(QRect(row.left() + rowPaddingH, pathTop, pathWidth, pathMetrics.height()), Qt::AlignVCenter,
                      pathMetrics.elidedText(path, Qt::ElideRight, pathWidth));

    painter->setFont(option.font);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        painter->setPen(buttons[i] == PausedRowButton::drop ? QColor(0xd7, 0x3a, 0x31)
                                                           : option.palette.color(QPalette::Link));
        painter->drawText(rects[i], Qt::AlignCenter, buttonTitle(buttons[i]));
    }
    painter->restore();
}

std::optional<PausedRowButton> PausedRequestDelegate::buttonAt(const QRect& row, const QPoint& point,
                                                               const QFont& font) const {
    const auto rects = buttonRects(row.adjusted(2, 1, -2, -1), font);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (rects[i].contains(point)) return buttons[i];
    }
    return std::nullopt;
}

PausedRequestListView::PausedRequestListView(PausedRequestListModel& model, const PausedSelection& selection,
                                             QWidget* parent)
    : QListView(parent), delegate_(new PausedRequestDelegate(model, selection, this)) {
    setModel(&model);
    setItemDelegate(delegate_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    pendingOpen_.setSingleShot(true);
    connect(&pendingOpen_, &QTimer::timeout, this, [this] {
        if (pendingRow_ >= 0 && pendingRow_ < this->model()->rowCount()) Q_EMIT rowOpened(pendingRow_);
        pendingRow_ = -1;
    });
}

QRect PausedRequestListView::buttonRect(int row, PausedRowButton button) const {
    const QRect rect = visualRect(model()->index(row, 0)).adjusted(2, 1, -2, -1);
    return buttonRects(rect, font())[static_cast<std::size_t>(button)];
}

void PausedRequestListView::mousePressEvent(QMouseEvent* event) {
    // The drawer keeps its own multi-selection; the view's would only disagree with it. A press
    // starts a new click: whatever double click came before has ended.
    endingDoubleClick_ = false;
    event->accept();
}

void PausedRequestListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (std::exchange(endingDoubleClick_, false)) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    if (const auto button = delegate_->buttonAt(visualRect(index), event->position().toPoint(), font())) {
        pendingOpen_.stop();
        Q_EMIT buttonClicked(index.row(), *button);
        return;
    }
    const ClickModifiers modifiers{event->modifiers().testFlag(Qt::ControlModifier),
                                   event->modifiers().testFlag(Qt::ShiftModifier)};
    if (modifiers.command || modifiers.shift) {
        Q_EMIT rowClicked(index.row(), modifiers);
        return;
    }
    pendingRow_ = index.row();
    pendingOpen_.start(QApplication::doubleClickInterval());
}

void PausedRequestListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first click of the pair has acted already (a button, or the pending open cancelled
    // here); the pair's closing release must not act again on whatever row is there by then.
    endingDoubleClick_ = true;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || delegate_->buttonAt(visualRect(index), event->position().toPoint(), font())) return;
    pendingOpen_.stop();
    pendingRow_ = -1;
    Q_EMIT rowDoubleClicked(index.row());
}

}  // namespace morvalen::app
