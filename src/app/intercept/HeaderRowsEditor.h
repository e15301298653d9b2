#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <vector>

#include "app/inspector/logic/HeaderRows.h"

namespace morvalen::app {

// The editor's header rows: name ":" value and a trash button per row, then "Add Header". The
// rows are the widgets' text; rows() reads them back with their ids.
class HeaderRowsEditor : public QWidget {
    Q_OBJECT
public:
    explicit HeaderRowsEditor(QWidget* parent = nullptr);

    void setRows(const std::vector<KeyValue>& rows);
    std::vector<KeyValue> rows() const;
    // Appends an empty row (what "Add Header" does) and returns its name field.
    QLineEdit& addRow();
    // Marks the name or value field of a row as holding a problem (and clears the rest).
    void markProblems(const std::vector<std::pair<Uuid, bool>>& rowsAndWhetherName);
    // The name and value fields of a row, in order (for tests).
    QLineEdit* nameField(std::size_t row) const;
    QLineEdit* valueField(std::size_t row) const;

private:
    struct Row {
        Uuid id;
        QWidget* line;
        QLineEdit* name;
        QLineEdit* value;
    };

    QLineEdit& appendRow(const KeyValue& row);
    void removeRow(const Uuid& id);

    QVBoxLayout* rowsLayout_;
    QPushButton* add_;
    std::vector<Row> rows_;
};

}  // namespace morvalen::app
