#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "storage/TrafficListRow.h"

namespace morvalen::app {

// The rows of the traffic list, as the last search returned them. Display strings are built the
// first time a row is painted, not for every row of a ten-thousand-row result.
class TrafficListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { timeColumn, methodColumn, requestColumn, statusColumn, durationColumn, clientColumn, columnCount_ };
    // The row's exchange id as text, for any column.
    static constexpr int idRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<TrafficListRow> rows);
    // Adds a further page after the rows listed, leaving out exchanges already listed (rows
    // that arrived since the first page moved the later ones down).
    void appendRows(const std::vector<TrafficListRow>& rows);
    const TrafficListRow& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    // The row showing this exchange, if it is listed.
    std::optional<int> rowOf(const Uuid& id) const;
    // Drops the exchange's row at once (it is being removed from the database too).
    void removeRow(const Uuid& id);
    // Replaces the row of the same exchange, if it is listed (a stream that ended).
    // The "Keep" mark stays as listed: the session's rows do not carry it.
    void updateRow(const TrafficListRow& row);
    // Shows or clears the "Keep" mark of a listed exchange.
    void setPinned(const Uuid& id, bool pinned);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    using RowText = std::array<QString, columnCount_>;
    const RowText& textOf(std::size_t row) const;
    // The mark of a kept row, drawn when first shown.
    const QIcon& keepMark() const;

    std::vector<TrafficListRow> rows_;
    mutable std::vector<std::unique_ptr<RowText>> text_;  // parallel to rows_, filled lazily
    mutable QIcon keepMark_;
};

// How the list writes a duration in seconds: "12 ms".
QString formatDuration(double seconds);
// The colour of a status code: red from 500, orange from 400, green below.
QColor statusColor(int statusCode);
// What the client column shows: the sending program ("curl (4711)"), a remote client's address,
// or nothing when that was not looked up.
QString clientText(const TrafficListRow& row);
// What the status column shows: the code, or "—" for an exchange that ended early.
QString statusText(const TrafficListRow& row);

}  // namespace morvalen::app
