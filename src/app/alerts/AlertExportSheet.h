#pragma once

#include <QDialog>

namespace morvalen::app {

enum class ExportFormat { json, csv };

// "Export Security Alerts": the number of alerts and a choice of JSON or CSV. Accepted with the
// chosen format; Cancel rejects.
class AlertExportSheet : public QDialog {
    Q_OBJECT
public:
    AlertExportSheet(int alertCount, QWidget* parent = nullptr);
    ExportFormat format() const { return format_; }

private:
    ExportFormat format_ = ExportFormat::json;
};

}  // namespace morvalen::app
