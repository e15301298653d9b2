#pragma once

#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <optional>

#include "app/common/FileChooser.h"
#include "app/common/SessionBridge.h"
#include "app/alerts/AlertDetailView.h"
#include "app/alerts/AlertExportSheet.h"
#include "app/alerts/AlertListModel.h"
#include "security/SecurityFilterManager.h"
#include "storage/DatabaseManager.h"

namespace morvalen::app {

// The alerts panel at the right edge of the window: per-severity counts that filter the list,
// the list (newest first), the detail of the selected alert with its actions, and the export of
// every alert as CSV or JSON. Owns the selection and the filter; everything else is the
// session's.
class SecurityAlertsPanel : public QWidget {
    Q_OBJECT
public:
    // The detail reads the exchange an alert names from the database.
    SecurityAlertsPanel(SessionBridge& bridge, SecurityFilterManager& securityFilter,
                        DatabaseManager& database, QWidget* parent = nullptr);

    // A badge's click: filter by the severity, or clear the filter when it is the active one.
    void toggleSeverityFilter(AlertSeverity severity);
    std::optional<AlertSeverity> severityFilter() const { return model_->severityFilter(); }
    // A row's click: select the alert, or deselect it when it is the selected one.
    void toggleSelection(int row);
    const std::optional<SecurityAlert>& selectedAlert() const { return selected_; }

    // The sheet, then the save dialog, then the file.
    void openExportSheet();
    // Writes every alert (whatever the filter) to the file; reports the outcome. Returns whether
    // it was written.
    bool exportAlerts(ExportFormat format, const QString& path);

    AlertListModel& model() { return *model_; }
    QListView& listView() { return *list_; }
    AlertDetailView& detail() { return *detail_; }
    QToolButton& badge(AlertSeverity severity) { return *badges_[static_cast<std::size_t>(severity)]; }
    QLabel& emptyTitle() { return *emptyTitle_; }
    QLabel& emptyLine() { return *emptyLine_; }
    bool showsEmptyState() const;

Q_SIGNALS:
    // One line for the window's status bar.
    void message(const QString& text);

private:
    void refresh();

    SessionBridge& bridge_;
    SecurityFilterManager& securityFilter_;
    AlertListModel* model_;
    std::optional<SecurityAlert> selected_;
    std::array<QToolButton*, 4> badges_{};
    QStackedWidget* body_;
    QWidget* emptyState_;
    QLabel* emptyTitle_;
    QLabel* emptyLine_;
    QListView* list_;
    QWidget* detailArea_;
    AlertDetailView* detail_;
    SaveFileChooser chooseSaveFile_ = saveFileDialog();
};

}  // namespace morvalen::app
