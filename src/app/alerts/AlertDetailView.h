#pragma once

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdint>
#include <functional>
#include <optional>

#include "proxy/SecurityModels.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// The detail of the selected alert: its labels, message and present fields (selectable text),
// the excerpt around the finding, the exchange it names (read from the traffic database when
// the alert is shown: alerts do not hold exchanges), and the actions Acknowledge, Mark or
// Unmark as False Positive, and Whitelist the URL's host. It shows the copy it was given; the
// panel gives it a new one when the alert changes.
class AlertDetailView : public QScrollArea {
    Q_OBJECT
public:
    // Reads one stored exchange; the answer comes later on the window's thread.
    using ExchangeFetch =
        std::function<void(const Uuid& id, std::function<void(std::optional<Transaction>)> done)>;

    explicit AlertDetailView(ExchangeFetch fetchExchange, QWidget* parent = nullptr);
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
    // The exchange section is filled (with the exchange, or with why there is none).
    void exchangeShown();

private:
    void showExchange(QLabel* label, const std::optional<Transaction>& exchange);

    ExchangeFetch fetchExchange_;
    std::uint64_t shownSerial_ = 0;  // a late answer for an alert no longer shown is dropped
    QWidget* content_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
    QPushButton* falsePositive_ = nullptr;
    QPushButton* whitelist_ = nullptr;
};

}  // namespace morvalen::app
