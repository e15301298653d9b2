#pragma once

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QSpinBox>

#include "storage/PersistenceManager.h"
#include "storage/TrafficRetention.h"

namespace morvalen::app {

// "Stored Traffic": how long recorded exchanges are kept and how large the database may grow
// (0 = forever). A value takes effect when it is entered (Return, leaving the field, an arrow),
// not at each typed digit, since a shorter limit removes traffic at once: it is saved and the
// retention pass runs with it.
class RetentionSettingsBox : public QGroupBox {
    Q_OBJECT
public:
    RetentionSettingsBox(PersistenceManager& persistence, TrafficRetention& retention,
                         QWidget* parent = nullptr);

    QSpinBox& keepDaysField() { return *keepDays_; }
    QDoubleSpinBox& keepGigabytesField() { return *keepGigabytes_; }

Q_SIGNALS:
    // After a pass that removed exchanges: "Removed 120 stored exchanges past the new limit".
    void message(const QString& text);

private:
    void apply();

    PersistenceManager& persistence_;
    TrafficRetention& retention_;
    QSpinBox* keepDays_;
    QDoubleSpinBox* keepGigabytes_;
};

}  // namespace morvalen::app
