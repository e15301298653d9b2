#pragma once

#include <QAbstractListModel>

#include <vector>

#include "app/common/SessionBridge.h"

namespace morvalen::app {

// The session's paused items as rows, in the order they paused. The items stay the session's;
// the model keeps only their ids, to turn each announced change into row inserts and removals.
class PausedRequestListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PausedRequestListModel(SessionBridge& bridge, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The paused item of a row; null for a row out of range or while its removal is announced.
    const PausedRequest* item(int row) const;

private:
    void follow(const PausedRequestListChange& change);

    SessionBridge& bridge_;
    std::vector<Uuid> ids_;
};

}  // namespace morvalen::app
