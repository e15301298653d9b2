#pragma once

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>

#include "proxy/SecurityModels.h"

namespace morvalen::app {

// The detail of the selected alert: its labels, message and present fields (selectable text),
// and the actions Acknowledge, Mark or Unmark as False Positive, and Whitelist the URL's host.
// It shows the copy it was given; the panel gives it a new one when the alert changes.
class AlertDetailView : public QScrollArea {
    Q_OBJECT
public:
    explicit AlertDetailView(QWidget* parent = nullptr);
    void showAlert(const SecurityAlert& alert);
    // The detail's text, section titles and values in order (for tests and copying).
    QString text() const;
    QPushButton* acknowledgeButton() const { return acknowledge_; }
    QPushButton* falsePositiveButton() const { return falsePositive_; }
    QPushButton* whitelistButton() const { return whitelist_; }

Q_SIGNALS:
    void acknowledgeClicked(const morvalen::SecurityAlert& alert);
    void falsePositiveClicked(const morvalen::SecurityAlert& alert, bool isFalsePositive);
    void whitelistClicked(const QString& host);

private:
    QWidget* content_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
    QPushButton* falsePositive_ = nullptr;
    QPushButton* whitelist_ = nullptr;
};

}  // namespace morvalen::app
