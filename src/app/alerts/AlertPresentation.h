#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>

#include "platform/DateTime.h"
#include "proxy/SecurityModels.h"

namespace morvalen::app {

// How the alert views show a severity and a time.
QColor severityColour(AlertSeverity severity);
QDateTime toDateTime(TimePoint time);
// Date and time in the user's locale, with seconds (the detail's "Time:" and the CSV column).
QString localDateTimeText(TimePoint time);
// "HH:mm:ss", 24-hour (a row's time of day).
QString timeOfDayText(TimePoint time);

}  // namespace morvalen::app
