/*
 * Builds the alerts panel and keeps its widgets in step with the session. Clicks on badges and
 * rows change the filter or the selection and call refresh(); the detail's actions go to the
 * session or the security filter, and the panel redraws when the bridge signals a change.
 * refresh() derives the visible state from the model, the selection and the session, so it has to
 * run after a change to one of them. Export leaves that path: it asks for a format and a path,
 * then writes the session's list straight to a file.
 */
#include "app/alerts/SecurityAlertsPanel.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "storage/AlertExport.h"
#include "app/alerts/AlertPresentation.h"
#include "app/alerts/AlertRowDelegate.h"
#include "platform/Log.h"

namespace morvalen::app {

namespace {

constexpr Logger kLog{"SecurityAlertsView"};

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QString severityName(AlertSeverity severity) {
    const auto raw = rawValue(severity);
    return QString::fromUtf8(raw.data(), static_cast<int>(raw.size()));
}

// Rows select on release: a click toggles, so the view's own selection is not used.
class AlertListView : public QListView {
public:
    using QListView::QListView;
    // A plain callback, since the class has no Q_OBJECT; it hides the signal of the same name in
    // QAbstractItemView.
    std::function<void(int)> clicked;

protected:
    // The base handler is not called, so a press neither sets a current item nor starts a
    // selection or drag.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The row is looked up where the button is released; a release below the last row gives an
        // invalid index and does nothing.
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && event->button() == Qt::LeftButton && clicked) clicked(index.row());
    }
};

}  // namespace

// The model is created in the initializer list, before the body connects to the bridge. Qt runs
// slots in connection order, so on alertListChanged the model has rebuilt its rows before the
// panel reads them; moving the panel's connection ahead of the model's would make refresh() work
// on old positions.
SecurityAlertsPanel::SecurityAlertsPanel(SessionBridge& bridge, SecurityFilterManager& securityFilter,
                                         DatabaseManager& database, QWidget* parent)
    : QWidget(parent),
      bridge_(bridge),
      securityFilter_(securityFilter),
      model_(new AlertListModel(bridge, this)),
      body_(new QStackedWidget(this)),
      emptyState_(new QWidget(this)),
      emptyTitle_(new QLabel(tr("No Security Alerts"), this)),
      emptyLine_(new QLabel(this)),
      list_(new AlertListView(this)),
      detailArea_(new QWidget(this)),
      detail_(new AlertDetailView(
          [&database](const Uuid& id, std::function<void(std::optional<Transaction>)> done) {
              database.fetchTransaction(id, std::move(done));
          },
          this)) {
    setMinimumWidth(350);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: title, the severity badges, the menu.
    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(12, 10, 12, 10);
    auto* title = new QLabel(tr("Security Alerts"), header);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    title->setFont(headline);
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    for (const AlertSeverity severity : allAlertSeverities) {
        auto* badge = new QToolButton(header);
        badge->setAutoRaise(true);
        badge->setCheckable(true);
        badge->setToolTip(tr("Show only %1 alerts").arg(severityName(severity)));
        const QColor colour = severityColour(severity);
        // Each arg() fills the lowest marker left, so critical gives rgba(215,58,49,0.2).
        badge->setStyleSheet(QStringLiteral("QToolButton { border-radius: 6px; padding: 2px 6px; }"
                                            "QToolButton:checked { background: rgba(%1,%2,%3,0.2); }")
                                 .arg(colour.red())
                                 .arg(colour.green())
                                 .arg(colour.blue()));
        // clicked is not emitted by setChecked(), so refresh() can set the badges without toggling
        // the filter again.
        connect(badge, &QToolButton::clicked, this, [this, severity] { toggleSeverityFilter(severity); });
        badges_[static_cast<std::size_t>(severity)] = badge;
        headerLayout->addWidget(badge);
    }
    auto* more = new QToolButton(header);
    more->setText(QStringLiteral("⋯"));
    more->setAutoRaise(true);
    more->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(more);
    connect(menu->addAction(tr("Export Alerts...")), &QAction::triggered, this, &SecurityAlertsPanel::openExportSheet);
    menu->addSeparator();
    // Nothing is cleared here on the panel's side; the selection goes in the alertListChanged
    // handler, once its alert is no longer in the list.
    connect(menu->addAction(tr("Clear All")), &QAction::triggered, this,
            [this] { bridge_.session().clearSecurityAlerts(); });
    more->setMenu(menu);
    headerLayout->addWidget(more);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    // Empty state.
    auto* emptyLayout = new QVBoxLayout(emptyState_);
    auto* shield = new QLabel(QStringLiteral("🛡✓"), emptyState_);
    QFont big = shield->font();
    big.setPointSize(36);
    shield->setFont(big);
    shield->setStyleSheet(QStringLiteral("color: #2e9e4f;"));
    QFont emptyFont = emptyTitle_->font();
    emptyFont.setBold(true);
    emptyTitle_->setFont(emptyFont);
    emptyLine_->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addStretch();
    for (QLabel* label : {shield, emptyTitle_, emptyLine_}) {
        label->setAlignment(Qt::AlignCenter);
        emptyLayout->addWidget(label);
    }
    emptyLayout->addStretch();

    // The list, and the detail below it while an alert is selected.
    auto* listArea = new QWidget(this);
    auto* listLayout = new QVBoxLayout(listArea);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    list_->setModel(model_);
    // The delegate reads selected_ at paint time through the lambda, so it needs no update when
    // the selection changes, only a repaint.
    list_->setItemDelegate(new AlertRowDelegate(
        *model_, [this]() -> std::optional<Uuid> { return selected_ ? std::optional(selected_->id) : std::nullopt; },
        list_));
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMinimumHeight(200);
    // list_ has the base type because AlertListView is local to this file; the cast holds since
    // the initializer list creates one.
    static_cast<AlertListView*>(list_)->clicked = [this](int row) { toggleSelection(row); };
    listLayout->addWidget(list_, 1);
    auto* detailLayout = new QVBoxLayout(detailArea_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detailLayout->addWidget(divider(detailArea_));
    detail_->setFixedHeight(350);
    detailLayout->addWidget(detail_);
    listLayout->addWidget(detailArea_);
    body_->addWidget(emptyState_);
    body_->addWidget(listArea);
    layout->addWidget(body_, 1);

    connect(detail_, &AlertDetailView::acknowledgeClicked, this,
            [this](const SecurityAlert& alert) { bridge_.session().acknowledgeAlert(alert); });
    connect(detail_, &AlertDetailView::falsePositiveClicked, this, [this](const SecurityAlert& alert, bool marked) {
        bridge_.session().markAlertAsFalsePositive(alert, marked);
    });
    connect(detail_, &AlertDetailView::whitelistClicked, this, [this](const QString& host) {
        securityFilter_.addWhitelistDomain(host.toStdString());
        Q_EMIT message(tr("Whitelisted %1").arg(host));
    });
    connect(&bridge, &SessionBridge::alertListChanged, this, [this](const AlertListChange& change) {
        // The detail follows the user's own actions on the selected alert (acknowledge, mark);
        // an alert that went with a clear or a whitelist leaves nothing to show.
        if (selected_) {
            const auto& alerts = bridge_.session().securityAlerts.get();
            // The whole session list is searched, not the model's rows, so an alert hidden by the
            // filter stays selected.
            const auto found = std::find_if(alerts.begin(), alerts.end(),
                                            [&](const SecurityAlert& alert) { return alert.id == selected_->id; });
            if (found == alerts.end()) {
                selected_.reset();
            } else if (std::find(change.updated.begin(), change.updated.end(), selected_->id) != change.updated.end()) {
                // Only an alert named in the change is shown again; for other changes the detail
                // is left as it is, so new alerts arriving do not make it read the exchange again.
                selected_ = *found;
                detail_->showAlert(*selected_);
            }
        }
        refresh();
    });
    connect(&bridge, &SessionBridge::securityStateChanged, this, &SecurityAlertsPanel::refresh);
    refresh();
}

void SecurityAlertsPanel::toggleSeverityFilter(AlertSeverity severity) {
    // With high active, a click on high gives an empty filter and a click on low switches straight
    // to low; the selection is left alone.
    model_->setSeverityFilter(model_->severityFilter() == severity ? std::nullopt : std::optional(severity));
    refresh();
}

void SecurityAlertsPanel::toggleSelection(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const SecurityAlert& alert = model_->alert(row);
    if (selected_ && selected_->id == alert.id) {
        selected_.reset();
    } else {
        // A copy is kept, because the reference points into the session's list and may not survive
        // its next change.
        selected_ = alert;
        detail_->showAlert(alert);
    }
    refresh();
}

bool SecurityAlertsPanel::showsEmptyState() const { return body_->currentWidget() == emptyState_; }

void SecurityAlertsPanel::refresh() {
    const auto& counts = model_->severityCounts();
    for (const AlertSeverity severity : allAlertSeverities) {
        QToolButton* badge = badges_[static_cast<std::size_t>(severity)];
        const int count = counts[static_cast<std::size_t>(severity)];
        badge->setVisible(count > 0);
        badge->setText(QStringLiteral("● %1").arg(count));
        // Needed after a click too, because a checkable button flips its own state first; the
        // filter decides which badge stays checked.
        badge->setChecked(model_->severityFilter() == severity);
    }
    // The dot takes the severity's colour; the count stays in the text colour.
    for (const AlertSeverity severity : allAlertSeverities) {
        QToolButton* badge = badges_[static_cast<std::size_t>(severity)];
        QPalette palette = badge->palette();
        palette.setColor(QPalette::ButtonText, severityColour(severity));
        badge->setPalette(palette);
    }
    emptyLine_->setText(bridge_.session().securityFiltersEnabled.get() ? tr("All traffic is clean")
                                                                        : tr("Enable security filters in Settings"));
    // The list's parent is the page made in the constructor, which has no member of its own.
    body_->setCurrentWidget(model_->rowCount() == 0 ? emptyState_ : list_->parentWidget());
    detailArea_->setVisible(selected_.has_value());
    list_->setMaximumHeight(selected_ ? 400 : QWIDGETSIZE_MAX);
    // A selection change touches no model data, so the view would not repaint the rows by itself.
    list_->viewport()->update();
}

void SecurityAlertsPanel::openExportSheet() {
    const auto count = static_cast<int>(bridge_.session().securityAlerts.get().size());
    // exec() keeps processing events, so the list can change while the sheet is open; the count is
    // only for display and exportAlerts reads the list again.
    AlertExportSheet sheet(count, this);
    if (sheet.exec() != QDialog::Accepted) return;
    const bool json = sheet.format() == ExportFormat::json;
    const QString proposed = QString::fromStdString(proposedExportName(now())) +
                             (json ? QStringLiteral(".json") : QStringLiteral(".csv"));
    const QString path = chooseSaveFile_(this, tr("Export Security Alerts"), proposed);
    if (path.isEmpty()) return;
    exportAlerts(sheet.format(), path);
}

bool SecurityAlertsPanel::exportAlerts(ExportFormat format, const QString& path) {
    const auto& alerts = bridge_.session().securityAlerts.get();
    const std::string contents = format == ExportFormat::json
                                 ? alertsJson(alerts)
                                 : alertsCsv(alerts, [](TimePoint time) { return localDateTimeText(time).toStdString(); });
    QFile file(path);
    // The checks stop at the first failure. flush() is among them because QFile buffers writes:
    // write() can report every byte taken while the disk error appears only when the buffer is
    // written out.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(contents.data(), static_cast<qint64>(contents.size())) != static_cast<qint64>(contents.size()) ||
        !file.flush()) {
        const QString error = file.errorString();
        kLog.status("[SecurityAlertsView] Export failed: " + error.toStdString());
        Q_EMIT message(tr("Export failed: %1").arg(error));
        return false;
    }
    file.close();
    kLog.status("[SecurityAlertsView] Exported " + std::to_string(alerts.size()) + " alerts to " + path.toStdString());
    // The path goes in last, so a %1 in a file name is not replaced by the count.
    Q_EMIT message(tr("Exported %1 alerts to %2").arg(alerts.size()).arg(path));
    return true;
}

}  // namespace morvalen::app
