/*
 * Lays out a small fixed-size dialog in its constructor and turns each export button into a stored
 * format plus an accepted result. The caller passes the alert count, which is only displayed, runs
 * the dialog and reads the format after acceptance. Cancelling leaves the format at its JSON
 * default, so the value means something only when the dialog was accepted.
 */
#include "app/alerts/AlertExportSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvalen::app {

AlertExportSheet::AlertExportSheet(int alertCount, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Export Security Alerts"));
    setFixedSize(400, 250);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto* title = new QLabel(tr("Export Security Alerts"), this);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    auto* line = new QLabel(tr("Export %1 alerts to file").arg(alertCount), this);
    line->setAlignment(Qt::AlignCenter);
    layout->addWidget(line);
    auto* buttons = new QHBoxLayout;
    auto* json = new QPushButton(tr("Export as JSON"), this);
    json->setDefault(true);
    auto* csv = new QPushButton(tr("Export as CSV"), this);
    buttons->addStretch();
    buttons->addWidget(json);
    buttons->addWidget(csv);
    buttons->addStretch();
    layout->addLayout(buttons);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* cancelLine = new QHBoxLayout;
    cancelLine->addStretch();
    cancelLine->addWidget(cancel);
    cancelLine->addStretch();
    layout->addLayout(cancelLine);
    layout->addStretch();
    // The format is stored before accept(), which emits the dialog's signals at once, so a slot on
    // them already reads the choice.
    connect(json, &QPushButton::clicked, this, [this] {
        format_ = ExportFormat::json;
        accept();
    });
    connect(csv, &QPushButton::clicked, this, [this] {
        format_ = ExportFormat::csv;
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace morvalen::app
