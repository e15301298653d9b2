#include "app/traffic/TrafficListModel.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFontDatabase>

#include <chrono>
#include <unordered_set>

#include "app/common/EmojiIcon.h"

namespace morvalen::app {

namespace {

QString clockTime(TimePoint timestamp) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(timestamp.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

const QIcon& TrafficListModel::keepMark() const {
    if (keepMark_.isNull()) keepMark_ = emojiIcon(QStringLiteral("📌"));
    return keepMark_;
}

QString formatDuration(double seconds) {
    return QString::asprintf("%.0f ms", seconds * 1000);
}

QString statusText(const TrafficListRow& row) {
    if (!row.error.empty()) return QStringLiteral("—");
    return row.statusCode ? QString::number(*row.statusCode) : QString();
}

QColor statusColor(int statusCode) {
    if (statusCode >= 500) return QColor(0xd7, 0x3a, 0x31);
    if (statusCode >= 400) return QColor(0xe8, 0x83, 0x0c);
    return QColor(0x2e, 0x9e, 0x4f);
}

void TrafficListModel::setRows(std::vector<TrafficListRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    text_.clear();
    text_.resize(rows_.size());
    endResetModel();
}

void TrafficListModel::appendRows(const std::vector<TrafficListRow>& rows) {
    std::unordered_set<Uuid> listed;
    listed.reserve(rows_.size());
    for (const TrafficListRow& row : rows_) listed.insert(row.id);
    std::vector<const TrafficListRow*> added;
    for (const TrafficListRow& row : rows) {
        if (listed.insert(row.id).second) added.push_back(&row);
    }
    if (added.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    for (const TrafficListRow* row : added) rows_.push_back(*row);
    text_.resize(rows_.size());
    endInsertRows();
}

void TrafficListModel::setPinned(const Uuid& id, bool pinned) {
    const auto index = rowOf(id);
    if (!index) return;
    rows_[static_cast<std::size_t>(*index)].pinned = pinned;
    Q_EMIT dataChanged(this->index(*index, 0), this->index(*index, columnCount_ - 1));
}

std::optional<int> TrafficListModel::rowOf(const Uuid& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id) return static_cast<int>(i);
    }
    return std::nullopt;
}

void TrafficListModel::removeRow(const Uuid& id) {
    const auto index = rowOf(id);
    if (!index) return;
    beginRemoveRows({}, *index, *index);
    rows_.erase(rows_.begin() + *index);
    text_.erase(text_.begin() + *index);
    endRemoveRows();
}

void TrafficListModel::updateRow(const TrafficListRow& updated) {
    const auto index = rowOf(updated.id);
    if (!index) return;
    const auto at = static_cast<std::size_t>(*index);
    const bool pinned = rows_[at].pinned;
    rows_[at] = updated;
    rows_[at].pinned = pinned;
    text_[at].reset();
    Q_EMIT dataChanged(this->index(*index, 0), this->index(*index, columnCount_ - 1));
}

int TrafficListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TrafficListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QString clientText(const TrafficListRow& row) {
    return row.client ? QString::fromStdString(row.client->label()) : QString();
}

const TrafficListModel::RowText& TrafficListModel::textOf(std::size_t index) const {
    auto& text = text_[index];
    if (!text) {
        const TrafficListRow& row = rows_[index];
        text = std::make_unique<RowText>();
        (*text)[timeColumn] = clockTime(row.timestamp);
        (*text)[methodColumn] = QString::fromStdString(row.method);
        // A rule changed it: marked, and named in the tooltip.
        (*text)[requestColumn] = (row.rules.empty() ? QString() : QStringLiteral("✎ ")) +
                                 QString::fromStdString(row.host + row.path);
        (*text)[statusColumn] = statusText(row);
        // A stream still arriving has no duration yet.
        (*text)[durationColumn] = row.inProgress ? QStringLiteral("…") : formatDuration(row.duration);
        (*text)[clientColumn] = clientText(row);
    }
    return *text;
}

QVariant TrafficListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (role == Qt::ToolTipRole && column == statusColumn && !rows_[row].error.empty()) {
            return QString::fromStdString(rows_[row].error);
        }
        if (role == Qt::ToolTipRole && column == durationColumn && rows_[row].inProgress) {
            return QStringLiteral("The response is still arriving");
        }
        if (role == Qt::ToolTipRole && column == timeColumn && rows_[row].pinned) {
            return tr("Kept: retention never removes this exchange");
        }
        if (role == Qt::ToolTipRole && column == clientColumn && rows_[row].client) {
            return QString::fromStdString(rows_[row].client->commandLine);
        }
        if (role == Qt::ToolTipRole && column != requestColumn) return {};
        if (role == Qt::ToolTipRole && !rows_[row].rules.empty()) {
            QString tip = QString::fromStdString(rows_[row].url) + QStringLiteral("\nChanged by rules:");
            for (const auto& rule : rows_[row].rules) tip += QStringLiteral("\n  ") + QString::fromStdString(rule);
            return tip;
        }
        if (role == Qt::ToolTipRole) return QString::fromStdString(rows_[row].url);
        return textOf(row)[static_cast<std::size_t>(column)];
    case Qt::ForegroundRole:
        if (column == statusColumn && !rows_[row].error.empty()) return statusColor(500);
        if (column == statusColumn && rows_[row].statusCode) return statusColor(*rows_[row].statusCode);
        if (column == timeColumn || column == durationColumn) return QColor(Qt::gray);
        return {};
    case Qt::FontRole:
        if (column != requestColumn) {
            QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            if (column == methodColumn) font.setBold(true);
            return font;
        }
        return {};
    case Qt::DecorationRole:
        if (column == timeColumn && rows_[row].pinned) return keepMark();
        return {};
    case Qt::TextAlignmentRole:
        if (column == statusColumn || column == durationColumn) {
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    case idRole:
        return QString::fromStdString(rows_[row].id.toString());
    default:
        return {};
    }
}

QVariant TrafficListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case timeColumn: return tr("Time");
    case methodColumn: return tr("Method");
    case requestColumn: return tr("Request");
    case statusColumn: return tr("Status");
    case durationColumn: return tr("Duration");
    case clientColumn: return tr("Client");
    default: return {};
    }
}

}  // namespace morvalen::app
