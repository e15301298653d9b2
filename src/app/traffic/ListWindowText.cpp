#include "app/traffic/ListWindowText.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace morvalen::app {

QString formatCount(std::int64_t count) {
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(static_cast<qlonglong>(count));
}

QString listWindowText(std::int64_t listed, bool hasMore, const std::optional<std::int64_t>& total,
                       bool newestFirst) {
    // A full page may be all there is: the count, when there is one, decides.
    const bool more = total ? *total > listed : hasMore;
    if (!more) return {};
    const QString part = newestFirst ? QCoreApplication::translate("TrafficPane", "newest")
                                     : QCoreApplication::translate("TrafficPane", "oldest");
    if (!total) {
        return QCoreApplication::translate("TrafficPane", "Showing the %1 %2; more at the end of the list")
            .arg(part, formatCount(listed));
    }
    return QCoreApplication::translate("TrafficPane", "Showing the %1 %2 of %3")
        .arg(part, formatCount(listed), formatCount(std::max(*total, listed)));
}

}  // namespace morvalen::app
