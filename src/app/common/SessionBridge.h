#pragma once

#include <QObject>

#include <vector>

#include "platform/Signal.h"
#include "session/SessionManager.h"
#include "storage/TrafficListRow.h"

namespace morvalen::app {

// The one adapter between the session's signals and Qt's: widgets connect to these signals and
// never to the core's observables, so their connections die with them the Qt way. Everything
// here runs on the GUI thread, where the session announces its changes.
class SessionBridge : public QObject {
    Q_OBJECT
public:
    explicit SessionBridge(SessionManager& session, QObject* parent = nullptr);
    SessionManager& session() { return session_; }

Q_SIGNALS:
    // "ProxyStateChanged": the proxy started or stopped, or interception was switched.
    void proxyStateChanged();
    // The intercept filter or the break-on switches changed.
    void interceptSettingsChanged();
    // The session's list changed: `appended` exchanges at the end, or a reset (loaded, cleared).
    void transactionsChanged(int appended, bool reset);
    // Listed exchanges replaced in place: streams that were listed while they arrived, ended.
    void transactionsUpdated(const std::vector<morvalen::TrafficListRow>& rows);
    void pausedRequestsChanged();
    // The same changes of the two lists, described (for views that keep rows).
    void pausedRequestListChanged(const morvalen::PausedRequestListChange& change);
    // A Forward or Drop found its item no longer paused: "METHOD URL" of that item.
    void pausedItemGone(const QString& item);
    void alertListChanged(const morvalen::AlertListChange& change);
    // Alerts listed, acknowledged or cleared, or the security switch changed.
    void securityStateChanged();
    // The filter action or the webhook settings changed.
    void securitySettingsChanged();
    // The traffic database sent a notice (SessionManager::databaseNotice).
    void databaseNoticeChanged();
    // WebSocket messages read since the last batch (of any exchange), in order.
    void webSocketMessagesArrived(const std::vector<morvalen::WebSocketMessage>& messages);

private:
    std::vector<TrafficListRow> updatedRows(const std::vector<Uuid>& ids) const;

    SessionManager& session_;
    std::vector<SignalConnection> connections_;
};

}  // namespace morvalen::app
