/*
 * Keeps a list of positions into the session's alerts and rebuilds it in a full model reset
 * whenever the bridge reports a change or the filter changes. Since positions go stale as soon as
 * the list moves, a row is meaningful only until the next rebuild.
 */
#include "app/alerts/AlertListModel.h"

namespace morvalen::app {

AlertListModel::AlertListModel(SessionBridge& bridge, QObject* parent) : QAbstractListModel(parent), bridge_(bridge) {
    // Every change moves positions (new alerts come in at the front), so the rows are rebuilt:
    // one pass over the list, well under a millisecond for ten thousand alerts.
    connect(&bridge, &SessionBridge::alertListChanged, this, &AlertListModel::rebuild);
    rebuild();
}

void AlertListModel::setSeverityFilter(std::optional<AlertSeverity> severity) {
    if (severity == filter_) return;
    filter_ = severity;
    rebuild();
}

void AlertListModel::rebuild() {
    beginResetModel();
    rows_.clear();
    counts_ = {};
    const auto& alerts = bridge_.session().securityAlerts.get();
    rows_.reserve(alerts.size());
    for (std::size_t at = 0; at < alerts.size(); ++at) {
        // Counting comes before the filter test, so with a filter on high the counts still cover
        // the other severities.
        ++counts_[static_cast<std::size_t>(alerts[at].severity)];
        if (!filter_ || alerts[at].severity == *filter_) rows_.push_back(at);
    }
    endResetModel();
}

int AlertListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AlertListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
    return QString::fromStdString(alert(index.row()).message);
}

// at() throws on a row outside the model, including a negative one, which the cast turns into a
// huge index.
const SecurityAlert& AlertListModel::alert(int row) const {
    return bridge_.session().securityAlerts.get()[rows_.at(static_cast<std::size_t>(row))];
}

// An alert hidden by the filter also gives -1.
int AlertListModel::rowOf(const Uuid& id) const {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (alert(static_cast<int>(row)).id == id) return static_cast<int>(row);
    }
    return -1;
}

}  // namespace morvalen::app
