#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Uuid.h"
#include "proxy/SecurityModels.h"
#include "storage/SqliteHandle.h"

namespace morvalen {

// The stored alerts, read and changed in place on a connection, for work that must see its
// failures (the terminal commands): each throws SqliteError. DatabaseManager's alert operations
// use the same rows.

struct StoredAlerts {
    std::vector<SecurityAlert> alerts;  // newest first
    std::size_t unreadable = 0;         // rows left out because a required column did not read
};
// The newest `limit` alerts, newest first (in the order they were stored).
StoredAlerts readStoredAlerts(SqliteConnection& db, std::size_t limit);

// Marks these alerts acknowledged; returns how many of the ids named a stored alert.
std::size_t acknowledgeStoredAlerts(SqliteConnection& db, const std::vector<Uuid>& ids);
// Marks every alert acknowledged; returns how many were not yet.
std::size_t acknowledgeAllStoredAlerts(SqliteConnection& db);
// Removes every alert; returns how many there were.
std::size_t deleteAllStoredAlerts(SqliteConnection& db);
// Removes the alerts whose URL host is the domain or within it; returns how many.
int deleteStoredAlertsForDomain(SqliteConnection& db, const std::string& domain);

}  // namespace morvalen
