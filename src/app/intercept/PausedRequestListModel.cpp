#include "app/intercept/PausedRequestListModel.h"

#include <algorithm>

namespace morvalen::app {

PausedRequestListModel::PausedRequestListModel(SessionBridge& bridge, QObject* parent)
    : QAbstractListModel(parent), bridge_(bridge) {
    for (const PausedRequest& item : bridge.session().pausedRequests.get()) ids_.push_back(item.id);
    connect(&bridge, &SessionBridge::pausedRequestListChanged, this, &PausedRequestListModel::follow);
}

int PausedRequestListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

QVariant PausedRequestListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const PausedRequest* paused = item(index.row());
    if (paused != nullptr && role == Qt::DisplayRole) return QString::fromStdString(paused->url);
    return {};
}

const PausedRequest* PausedRequestListModel::item(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    const auto& list = bridge_.session().pausedRequests.get();
    const Uuid& id = ids_[static_cast<std::size_t>(row)];
    // Rows and items line up except between a change of the list and its announcement.
    if (static_cast<std::size_t>(row) < list.size() && list[static_cast<std::size_t>(row)].id == id) {
        return &list[static_cast<std::size_t>(row)];
    }
    const auto found = std::find_if(list.begin(), list.end(), [&](const PausedRequest& p) { return p.id == id; });
    return found == list.end() ? nullptr : &*found;
}

void PausedRequestListModel::follow(const PausedRequestListChange& change) {
    for (const Uuid& id : change.removed) {
        const auto found = std::find(ids_.begin(), ids_.end(), id);
        if (found == ids_.end()) continue;
        const int row = static_cast<int>(found - ids_.begin());
        beginRemoveRows({}, row, row);
        ids_.erase(found);
        endRemoveRows();
    }
    if (change.appended == 0) return;
    const auto& list = bridge_.session().pausedRequests.get();
    const int first = static_cast<int>(ids_.size());
    beginInsertRows({}, first, static_cast<int>(list.size()) - 1);
    for (std::size_t at = ids_.size(); at < list.size(); ++at) ids_.push_back(list[at].id);
    endInsertRows();
}

}  // namespace morvalen::app
