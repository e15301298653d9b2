/*
 * Subscribes to the session's observables once, in the constructor, and re-emits every change as a
 * Qt signal. Several related observables may feed one signal, so a receiver reads the current
 * state from the session rather than from the signal. The subscriptions capture this and are held
 * in connections_ as long as the bridge exists. Changes to listed exchanges are the exception to
 * plain forwarding: their ids are first resolved to rows by updatedRows.
 */
#include "app/common/SessionBridge.h"

#include <algorithm>
#include <string>

#include "platform/NotificationCenter.h"

namespace morvalen::app {

SessionBridge::SessionBridge(SessionManager& session, QObject* parent)
    : QObject(parent), session_(session) {
    connections_.push_back(NotificationCenter::defaultCenter().addObserver(
        std::string(proxyStateChangedNotification), [this] { Q_EMIT proxyStateChanged(); }));
    for (Signal<>* changed : {&session.interceptFilter.changed(), &session.breakOnRequests.changed(),
                              &session.breakOnResponses.changed()}) {
        connections_.push_back(changed->connect([this] { Q_EMIT interceptSettingsChanged(); }));
    }
    // One change can cause two emissions, with the replaced rows first. Two updated ids plus three
    // appended exchanges give transactionsUpdated and then transactionsChanged(3, false); updated
    // ids alone give only the first.
    connections_.push_back(session.transactionsChanged.connect([this](const TransactionListChange& change) {
        if (!change.updated.empty()) Q_EMIT transactionsUpdated(updatedRows(change.updated));
        // The last test lets a change with nothing set through as transactionsChanged(0, false),
        // so no announcement is swallowed.
        if (change.appended > 0 || change.reset || !change.removed.empty() || change.updated.empty()) {
            Q_EMIT transactionsChanged(static_cast<int>(change.appended), change.reset);
        }
    }));
    connections_.push_back(
        session.pausedRequests.changed().connect([this] { Q_EMIT pausedRequestsChanged(); }));
    connections_.push_back(session.pausedRequestsChanged.connect(
        [this](const PausedRequestListChange& change) { Q_EMIT pausedRequestListChanged(change); }));
    // The item is passed on as text because it is no longer in the paused list for a receiver to
    // look up.
    connections_.push_back(session.pausedItemGone.connect([this](const PausedRequest& item) {
        Q_EMIT pausedItemGone(QString::fromStdString(item.method + " " + item.url));
    }));
    connections_.push_back(session.securityAlertsChanged.connect(
        [this](const AlertListChange& change) { Q_EMIT alertListChanged(change); }));
    for (Signal<>* changed : {&session.securityFilterAction.changed(), &session.webhookConfig.changed()}) {
        connections_.push_back(changed->connect([this] { Q_EMIT securitySettingsChanged(); }));
    }
    for (Signal<>* changed : {&session.securityAlerts.changed(), &session.securityFiltersEnabled.changed()}) {
        connections_.push_back(changed->connect([this] { Q_EMIT securityStateChanged(); }));
    }
    connections_.push_back(
        session.databaseNotice.changed().connect([this] { Q_EMIT databaseNoticeChanged(); }));
    connections_.push_back(session.webSocketMessagesPublished.connect(
        [this](const std::vector<WebSocketMessage>& messages) { Q_EMIT webSocketMessagesArrived(messages); }));
}

std::vector<TrafficListRow> SessionBridge::updatedRows(const std::vector<Uuid>& ids) const {
    // Updated rows are recent streams: looked for from the newest.
    std::vector<TrafficListRow> rows;
    const auto& listed = session_.transactions.get();
    // Each id costs one backward scan, and the rows come out in the order of the ids, not of the
    // list.
    for (const Uuid& id : ids) {
        const auto row = std::find_if(listed.rbegin(), listed.rend(),
                                      [&](const TransactionRow& candidate) { return candidate->id == id; });
        // An id that is no longer listed is skipped, so the result can be shorter than ids, or
        // empty.
        if (row != listed.rend()) rows.push_back(static_cast<const TransactionListing&>(**row));
    }
    return rows;
}

}  // namespace morvalen::app
