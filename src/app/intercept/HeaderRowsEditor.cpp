#include "app/intercept/HeaderRowsEditor.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace morvalen::app {

namespace {

constexpr const char* problemStyle = "QLineEdit { border: 1px solid #d73a31; }";

QLineEdit* monospacedField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return field;
}

}  // namespace

HeaderRowsEditor::HeaderRowsEditor(QWidget* parent)
    : QWidget(parent), rowsLayout_(new QVBoxLayout), add_(new QPushButton(tr("+ Add Header"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(4);
    layout->addLayout(rowsLayout_);
    add_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(add_, &QPushButton::clicked, this, [this] { addRow().setFocus(); });
    layout->addWidget(add_);
}

void HeaderRowsEditor::setRows(const std::vector<KeyValue>& rows) {
    for (const Row& row : rows_) delete row.line;
    rows_.clear();
    for (const KeyValue& row : rows) appendRow(row);
}

std::vector<KeyValue> HeaderRowsEditor::rows() const {
    std::vector<KeyValue> result;
    result.reserve(rows_.size());
    for (const Row& row : rows_) {
        result.push_back({row.id, row.name->text().toStdString(), row.value->text().toStdString()});
    }
    return result;
}

QLineEdit& HeaderRowsEditor::addRow() { return appendRow(KeyValue{}); }

QLineEdit& HeaderRowsEditor::appendRow(const KeyValue& keyValue) {
    auto* line = new QWidget(this);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = monospacedField(tr("Header Name"), line);
    name->setText(QString::fromStdString(keyValue.key));
    auto* value = monospacedField(tr("Header Value"), line);
    value->setText(QString::fromStdString(keyValue.value));
    auto* trash = new QToolButton(line);
    trash->setText(QStringLiteral("🗑"));
    trash->setToolTip(tr("Remove this header"));
    trash->setAutoRaise(true);
    layout->addWidget(name, 2);
    layout->addWidget(new QLabel(QStringLiteral(":"), line));
    layout->addWidget(value, 3);
    layout->addWidget(trash);
    rowsLayout_->addWidget(line);
    // A widget made later would come last in the window's tab order: the row goes before Add,
    // after the last widget that takes focus there (setTabOrder ignores one that takes none).
    QWidget* before = add_->previousInFocusChain();
    while (before != add_ && before->focusPolicy() == Qt::NoFocus) before = before->previousInFocusChain();
    if (before != add_) QWidget::setTabOrder(before, name);
    QWidget::setTabOrder(name, value);
    QWidget::setTabOrder(value, trash);
    rows_.push_back({keyValue.id, line, name, value});
    connect(trash, &QToolButton::clicked, this, [this, id = keyValue.id] { removeRow(id); });
    return *name;
}

void HeaderRowsEditor::removeRow(const Uuid& id) {
    std::erase_if(rows_, [&](const Row& row) {
        if (row.id != id) return false;
        row.line->deleteLater();
        return true;
    });
}

void HeaderRowsEditor::markProblems(const std::vector<std::pair<Uuid, bool>>& rowsAndWhetherName) {
    for (const Row& row : rows_) {
        const auto marked = [&](bool name) {
            return std::find(rowsAndWhetherName.begin(), rowsAndWhetherName.end(), std::pair(row.id, name)) !=
                   rowsAndWhetherName.end();
        };
        row.name->setStyleSheet(marked(true) ? problemStyle : "");
        row.value->setStyleSheet(marked(false) ? problemStyle : "");
    }
}

QLineEdit* HeaderRowsEditor::nameField(std::size_t row) const { return row < rows_.size() ? rows_[row].name : nullptr; }
QLineEdit* HeaderRowsEditor::valueField(std::size_t row) const { return row < rows_.size() ? rows_[row].value : nullptr; }

}  // namespace morvalen::app
