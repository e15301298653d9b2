/*
 * Shows one alert as a scrollable column of labels and buttons. showAlert() builds a whole new
 * content widget each time and hands it to the scroll area; the buttons do not change the alert
 * but emit signals that carry it, or the host, to the owner. If the alert names an exchange, its
 * record is asked for through fetchExchange_ and showExchange() fills a placeholder label when the
 * answer arrives. shownSerial_ ties that answer to the alert on screen.
 */
#include "app/alerts/AlertDetailView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include <algorithm>

#include "app/alerts/AlertPresentation.h"
#include "platform/Url.h"

namespace morvalen::app {

namespace {

// The size is passed along because a string_view need not end in a zero byte.
QString qtext(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<int>(value.size())); }

QLabel* selectable(const QString& value, QWidget* parent, bool monospaced = false) {
    auto* label = new QLabel(value, parent);
    // Values here come from recorded traffic, so they are shown literally; automatic detection
    // could render a body or URL as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (monospaced) label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return label;
}

QLabel* sectionTitle(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

AlertDetailView::AlertDetailView(ExchangeFetch fetchExchange, QWidget* parent)
    : QScrollArea(parent), fetchExchange_(std::move(fetchExchange)) {
    // The content takes the view's width, which lets the wrapped labels break their lines instead
    // of running out of sight.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

void AlertDetailView::showAlert(const SecurityAlert& alert) {
    content_ = new QWidget;
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* titleLine = new QHBoxLayout;
    auto* title = sectionTitle(tr("Alert Details"), content_);
    titleLine->addWidget(title);
    titleLine->addStretch();
    // Reset first, since the previous button goes with the previous content; it stays null for an
    // acknowledged alert.
    acknowledge_ = nullptr;
    if (!alert.acknowledged) {
        acknowledge_ = new QPushButton(tr("Acknowledge"), content_);
        // The lambda keeps its own copy of the alert, as the caller's reference may not outlive
        // this call.
        connect(acknowledge_, &QPushButton::clicked, this, [this, alert] { Q_EMIT acknowledgeClicked(alert); });
        titleLine->addWidget(acknowledge_);
    }
    layout->addLayout(titleLine);

    if (alert.markedAsFalsePositive) {
        auto* banner = new QLabel(tr("⚠ Marked as False Positive"), content_);
        banner->setStyleSheet(QStringLiteral("background: rgba(232,131,12,0.2); color: #b45f00; padding: 6px; border-radius: 6px;"));
        layout->addWidget(banner);
    }

    // Adds a line with a fixed name column of 70 pixels, so the values line up; an empty style
    // leaves the field in its normal look.
    const auto labelRow = [&](const QString& name, const QString& value, const QString& style = {}) {
        auto* line = new QHBoxLayout;
        auto* label = new QLabel(name, content_);
        label->setForegroundRole(QPalette::PlaceholderText);
        label->setFixedWidth(70);
        auto* field = selectable(value, content_);
        if (!style.isEmpty()) field->setStyleSheet(style);
        line->addWidget(label);
        line->addWidget(field, 1);
        layout->addLayout(line);
    };
    labelRow(tr("Type:"), qtext(rawValue(alert.type)));
    labelRow(tr("Severity:"), qtext(rawValue(alert.severity)),
             QStringLiteral("color: %1; font-weight: 600;").arg(severityColour(alert.severity).name()));
    if (alert.source) labelRow(tr("Source:"), QString::fromStdString(*alert.source));
    if (alert.client) {
        QString client = QString::fromStdString(alert.client->label());
        if (!alert.client->commandLine.empty()) {
            client += QStringLiteral(" — ") + QString::fromStdString(alert.client->commandLine);
        }
        labelRow(tr("Client:"), client);
    }
    labelRow(tr("Time:"), localDateTimeText(alert.timestamp));

    layout->addWidget(selectable(QString::fromStdString(alert.message), content_));
    // For longer values: a bold title with the text below it in a fixed-width font.
    const auto section = [&](const QString& name, const std::string& value) {
        layout->addWidget(sectionTitle(name, content_));
        layout->addWidget(selectable(QString::fromStdString(value), content_, true));
    };
    if (alert.url) section(tr("Offending URL"), *alert.url);
    if (alert.matchedValue) section(tr("Detected Pattern"), *alert.matchedValue);
    if (alert.method) section(tr("HTTP Method"), *alert.method);
    if (alert.excerpt) {
        section(tr("Found in %1").arg(qtext(rawValue(alert.excerpt->part))), alert.excerpt->text);
    }
    section(tr("Full Details"), alert.details);
    // Counted up for each alert shown, with or without an exchange. If alert A gets 1 and B gets 2
    // before A's answer arrives, that answer carries 1 and is dropped.
    const std::uint64_t serial = ++shownSerial_;
    // Without an id or a fetch function the whole section is left out.
    if (alert.transactionId && fetchExchange_) {
        layout->addWidget(sectionTitle(tr("Exchange"), content_));
        auto* exchange = selectable(tr("Loading the exchange…"), content_, true);
        layout->addWidget(exchange);
        QPointer<AlertDetailView> self(this);
        QPointer<QLabel> target(exchange);
        fetchExchange_(*alert.transactionId, [self, target, serial](std::optional<Transaction> found) {
            // The view, the label and the alert can each have gone or changed by the time the
            // answer comes, so all three are checked before the label is written.
            if (self == nullptr || target == nullptr || self->shownSerial_ != serial) return;
            self->showExchange(target, found);
        });
    }

    auto* actions = new QHBoxLayout;
    // Taken when the alert is shown, so the button's text and its signal agree: for an unmarked
    // alert it offers to mark and sends true, for a marked one false.
    const bool marked = alert.markedAsFalsePositive;
    falsePositive_ = new QPushButton(marked ? tr("✓ Unmark False Positive") : tr("⚠ Mark as False Positive"), content_);
    connect(falsePositive_, &QPushButton::clicked, this,
            [this, alert, marked] { Q_EMIT falsePositiveClicked(alert, !marked); });
    actions->addWidget(falsePositive_);
    whitelist_ = nullptr;
    if (alert.url) {
        // The button needs a host to name, so a URL that does not parse or has none gets no button
        // and whitelist_ stays null.
        if (const auto url = Url::parse(*alert.url); url && url->hasHost()) {
            const QString host = QString::fromStdString(url->host);
            whitelist_ = new QPushButton(tr("🛡 Whitelist %1").arg(host), content_);
            connect(whitelist_, &QPushButton::clicked, this, [this, host] { Q_EMIT whitelistClicked(host); });
            actions->addWidget(whitelist_);
        }
    }
    actions->addStretch();
    layout->addLayout(actions);
    layout->addStretch();
    setWidget(content_);  // deletes the previous content
}

// What the alert does not keep: the request as stored, its headers and the size of its body
// (the inspector shows the body itself).
void AlertDetailView::showExchange(QLabel* label, const std::optional<Transaction>& exchange) {
    // An absent record is a normal outcome and is explained in the label; exchangeShown is emitted
    // on this path too, so a waiting receiver is not left without an answer.
    if (!exchange) {
        label->setText(tr("Not in the traffic database: the exchange was removed, or is still in "
                          "progress (a blocked request is never recorded)."));
        Q_EMIT exchangeShown();
        return;
    }
    QString text = QStringLiteral("%1 %2").arg(qtext(exchange->method()), qtext(exchange->url()));
    // An exchange without a response has no status code, and the arrow is then left out.
    if (const auto status = exchange->statusCode()) text += QStringLiteral(" → %1").arg(*status);
    text += QLatin1Char('\n') + tr("Request body: %1 bytes").arg(exchange->requestBody().size());
    for (const auto& [name, value] : exchange->requestHeaders()) {
        text += QLatin1Char('\n') + qtext(name) + QStringLiteral(": ") + qtext(value);
    }
    label->setText(text);
    Q_EMIT exchangeShown();
}

QString AlertDetailView::text() const {
    QStringList parts;
    // Null until the first alert is shown. Afterwards the search covers nested labels too, but not
    // the buttons, so their captions are missing from the text.
    if (content_ == nullptr) return {};
    for (const QLabel* label : content_->findChildren<QLabel*>()) parts << label->text();
    return parts.join(QLatin1Char('\n'));
}

}  // namespace morvalen::app
