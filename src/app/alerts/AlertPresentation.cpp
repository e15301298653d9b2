/*
 * Turns alert severities into fixed colours and time points into local-time text; both text
 * functions go through toDateTime and then convert to the user's time zone.
 */
#include "app/alerts/AlertPresentation.h"

#include <QLocale>

#include <chrono>

namespace morvalen::app {

QColor severityColour(AlertSeverity severity) {
    switch (severity) {
    case AlertSeverity::critical: return {0xd7, 0x3a, 0x31};
    case AlertSeverity::high: return {0xe8, 0x83, 0x0c};
    case AlertSeverity::medium: return {0xd4, 0xa8, 0x00};
    case AlertSeverity::low: return {0x1e, 0x6f, 0xd9};
    }
    // Reached only by a value outside the severities listed above; the switch has no default case.
    return Qt::gray;
}

QDateTime toDateTime(TimePoint time) {
    // Anything finer than a millisecond is cut off by the cast.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count());
}

QString localDateTimeText(TimePoint time) {
    const QDateTime local = toDateTime(time).toLocalTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(local.time(), QStringLiteral("HH:mm:ss"));
}

QString timeOfDayText(TimePoint time) { return toDateTime(time).toLocalTime().toString(QStringLiteral("HH:mm:ss")); }

}  // namespace morvalen::app
