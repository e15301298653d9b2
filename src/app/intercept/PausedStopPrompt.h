#pragma once

#include <QString>
#include <QWidget>

#include "session/SessionManager.h"

namespace morvalen::app {

// "N requests are paused: forward them, drop them, or cancel" (one: "1 request is paused:
// forward it, drop it, or cancel").
QString pausedStopQuestion(int count);

// Before the proxy stops or the program quits: with nothing paused, true at once. Otherwise asks
// (Forward, Drop, Cancel; Escape cancels) and forwards or drops every paused item as chosen, so
// each client gets its answer or a 502; false when the user cancelled and nothing may stop.
bool settlePausedBeforeStopping(SessionManager& session, QWidget* parent);

}  // namespace morvalen::app
