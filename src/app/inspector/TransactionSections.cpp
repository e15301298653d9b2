/*
 * Builds the column of boxes that describes one exchange. The constructor makes the two body views
 * first; the helper functions then build each box with makeBox(), and body() moves a view into its
 * box. The overview and header boxes are filled once from the transaction and keep no link to it,
 * so a changed exchange needs a new TransactionSections. Qt's parent tree owns all the widgets.
 */
#include "app/inspector/TransactionSections.h"

#include <QFontDatabase>
#include <QStringList>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/inspector/InspectorBoxes.h"
#include "app/traffic/TrafficListModel.h"
#include "app/inspector/logic/HeaderRows.h"

namespace morvalen::app {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// One line, cut in the middle when it does not fit, the whole text as its tool tip.
class MiddleElidedLabel : public QLabel {
public:
    // The text is kept in `full_` and not given to QLabel, which would draw it uncut and size
    // itself by it; paintEvent() and the size hints below take over both jobs.
    MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
        setTextFormat(Qt::PlainText);
        setToolTip(text);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    // The cut is worked out at each paint from the current width, so a resize needs no handling of
    // its own.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
    }
    // Asks for the width of the whole text, so nothing is cut where there is room.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()}; }
    // Kept small so that a long URL cannot widen the column: the pane's scroll area has its
    // horizontal scroll bar switched off, and whatever stuck out could not be reached.
    QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }

private:
    QString full_;
};

// Stacks the request line, a row of facts and then up to three optional lines: the client, the
// rules and the state. An optional line is added only when there is something to say, so no empty
// labels take up room.
QWidget* overview(const Transaction& transaction, QWidget* parent) {
    QGroupBox* box = makeBox(QObject::tr("Overview"), parent);
    // The cast holds because makeBox() gives each box a QVBoxLayout.
    auto* lines = static_cast<QVBoxLayout*>(box->layout());

    auto* requestLine = new QHBoxLayout();
    requestLine->setSpacing(12);
    auto* method = new QLabel(fromUtf8(transaction.method()), box);
    method->setTextFormat(Qt::PlainText);
    method->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    requestLine->addWidget(method);
    // The stretch of 1 gives the URL the width that the method leaves over.
    requestLine->addWidget(new MiddleElidedLabel(fromUtf8(transaction.url()), box), 1);
    lines->addLayout(requestLine);

    auto* facts = new QHBoxLayout();
    facts->setSpacing(12);
    // An exchange without a status code gets no status label, and the duration moves to the front
    // of the row.
    if (const auto status = transaction.statusCode()) {
        auto* label = new QLabel(QObject::tr("✓ Status: %1").arg(*status), box);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(statusColor(*status).name()));
        facts->addWidget(label);
    }
    auto* duration = new QLabel(QObject::tr("⏱ Duration: %1").arg(formatDuration(transaction.duration())), box);
    duration->setForegroundRole(QPalette::PlaceholderText);
    facts->addWidget(duration);
    // An empty version is shown as HTTP/1.1, so that text can be this fallback and not a recorded
    // value.
    auto* version = new QLabel(transaction.httpVersion().empty() ? QStringLiteral("HTTP/1.1")
                                                                 : fromUtf8(transaction.httpVersion()),
                               box);
    version->setForegroundRole(QPalette::PlaceholderText);
    facts->addWidget(version);
    // protocolBadgeColour() also decides whether there is a badge: without a colour for the type,
    // none is made.
    if (const auto colour = protocolBadgeColour(transaction.protocolType())) {
        facts->addWidget(makeBadge(fromUtf8(std::string(rawValue(transaction.protocolType()))), *colour, box));
    }
    facts->addStretch(1);
    lines->addLayout(facts);
    // The program that sent it, with the start of its command line.
    if (const auto& client = transaction.clientProcess()) {
        QString text = QObject::tr("Client: %1").arg(fromUtf8(client->label()));
        // With the label "tool" and the command line "tool -v" the line reads "Client: tool — tool
        // -v".
        if (!client->commandLine.empty()) text += QStringLiteral(" — ") + fromUtf8(client->commandLine);
        auto* clientLine = makeTrafficLabel(text, box);
        clientLine->setForegroundRole(QPalette::PlaceholderText);
        lines->addWidget(clientLine);
    }
    // The rules that changed it: what is shown is what was sent and received after them.
    if (!transaction.rules().empty()) {
        QStringList names;
        for (const auto& rule : transaction.rules()) names << fromUtf8(rule);
        auto* rulesLine = makeTrafficLabel(QObject::tr("✎ Changed by rules: %1").arg(names.join(QStringLiteral("; "))), box);
        lines->addWidget(rulesLine);
    }
    // An exchange that ended early says what ended it; one still arriving says so.
    if (transaction.failed() || transaction.inProgress()) {
        // Failure is tested first, so an exchange that is both failed and in progress shows its
        // error.
        auto* state = makeTrafficLabel(transaction.failed()
                                           ? QObject::tr("✗ Ended early: %1").arg(fromUtf8(transaction.error()))
                                           : QObject::tr("… The response is still arriving"),
                                       box);
        if (transaction.failed()) {
            // Takes the colour of status 500, so an exchange that broke off looks like a server
            // error in the status label.
            state->setStyleSheet(QStringLiteral("color: %1;").arg(statusColor(500).name()));
        }
        lines->addWidget(state);
    }
    return box;
}

// Puts the headers into one grid, which lines up the values behind the longest name. Rows follow
// the map's order, and an empty map leaves a box with just its title.
QWidget* headers(const QString& title, const http::HttpHeaders& map, QWidget* parent) {
    QGroupBox* box = makeBox(title, parent);
    auto* grid = new QGridLayout();
    grid->setVerticalSpacing(4);
    grid->setHorizontalSpacing(8);
    QFont nameFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 0.9);
    int row = 0;
    for (const auto& [name, value] : map) {
        QLabel* nameLabel = makeTrafficLabel(fromUtf8(name), box);
        // Names stay on one line, so their column is as wide as the longest name; the values wrap
        // in what is left.
        nameLabel->setWordWrap(false);
        nameLabel->setFont(nameFont);
        nameLabel->setForegroundRole(QPalette::PlaceholderText);
        grid->addWidget(nameLabel, row, 0, Qt::AlignTop);
        grid->addWidget(makeTrafficLabel(fromUtf8(value), box), row, 1, Qt::AlignTop);
        ++row;
    }
    // Spare width goes to the values alone; otherwise the name column would grow as well.
    grid->setColumnStretch(1, 1);
    static_cast<QVBoxLayout*>(box->layout())->addLayout(grid);
    return box;
}

QWidget* body(const QString& title, BodyView* view, QWidget* parent) {
    QGroupBox* box = makeBox(title, parent);
    // The view was made without a parent; from here on the box owns it and deletes it.
    view->setParent(box);
    box->layout()->addWidget(view);
    return box;
}

}  // namespace

std::optional<QColor> protocolBadgeColour(ProtocolType type) {
    // There is no default label, so a compiler that checks enum switches can point out a protocol
    // that has no case here.
    switch (type) {
    case ProtocolType::graphql:
        return QColor(0xe0, 0x3e, 0x8c);  // pink
    case ProtocolType::jsonrpc:
        return QColor(0x8e, 0x44, 0xad);  // purple
    case ProtocolType::xmlrpc:
        return QColor(0x8d, 0x5b, 0x3a);  // brown
    case ProtocolType::grpc:
        return QColor(0x4b, 0x3f, 0xb5);  // indigo
    case ProtocolType::rest:
    case ProtocolType::unknown:
        break;
    }
    return std::nullopt;
}

// The body views are made without a parent because their boxes do not exist yet; body() supplies
// it further down. Both members stay valid as long as this widget does, since the boxes are its
// children.
TransactionSections::TransactionSections(const Transaction& transaction, bool prettyBodies, QWidget* parent)
    : QWidget(parent),
      requestBody_(new BodyView(transaction, BodyView::Side::request, prettyBodies)),
      responseBody_(new BodyView(transaction, BodyView::Side::response, prettyBodies)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 12);
    column->setSpacing(12);
    column->addWidget(overview(transaction, this));
    column->addWidget(headers(tr("Request Headers"), transaction.requestHeaders(), this));
    column->addWidget(body(tr("Request Body"), requestBody_, this));
    column->addWidget(headers(tr("Response Headers"), transaction.responseHeaders(), this));
    column->addWidget(body(tr("Response Body"), responseBody_, this));
    // Takes up the spare height when the pane is taller than the boxes, which keeps them together
    // at the top.
    column->addStretch(1);
}

}  // namespace morvalen::app
