#pragma once

#include <QAbstractListModel>

#include <array>
#include <optional>
#include <vector>

#include "app/common/SessionBridge.h"

namespace morvalen::app {

// The session's alerts as rows, newest first, narrowed to one severity when a filter is set.
// The alerts stay the session's; the model keeps the positions of those it shows.
class AlertListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit AlertListModel(SessionBridge& bridge, QObject* parent = nullptr);

    void setSeverityFilter(std::optional<AlertSeverity> severity);
    std::optional<AlertSeverity> severityFilter() const { return filter_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const SecurityAlert& alert(int row) const;
    // The row showing the alert, or -1.
    int rowOf(const Uuid& id) const;
    // Alerts of each severity in the whole list (critical, high, medium, low).
    const std::array<int, 4>& severityCounts() const { return counts_; }

private:
    void rebuild();

    SessionBridge& bridge_;
    std::optional<AlertSeverity> filter_;
    std::vector<std::size_t> rows_;  // positions in the session's list
    std::array<int, 4> counts_{};
};

}  // namespace morvalen::app
