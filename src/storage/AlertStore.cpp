// The alert and whitelist operations of DatabaseManager.

#include <exception>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "platform/DomainMatch.h"
#include "platform/Log.h"
#include "proxy/RecordRedaction.h"
#include "storage/AlertRecords.h"
#include "storage/DatabaseManager.h"
#include "storage/StoredAlertExcerpt.h"
#include "storage/TransactionRow.h"
#include "storage/TransactionSearch.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"AlertStore"};

// The seventeen placeholders are filled by position in writeAlert, so a column added or moved here
// needs the same change in the bind numbers there.
constexpr std::string_view kInsertAlertSql =
    R"(INSERT INTO "security_alerts" ("id", "timestamp", "transaction_id", "alert_type", )"
    R"("severity", "message", "details", "url", "matched_value", "source", "method", )"
    R"("request_headers", "request_body", "response_body", "acknowledged", )"
    R"("marked_as_false_positive", "client_process") )"
    R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

void printError(std::string_view prefix, const std::exception& error) {
    kLog.status(std::string(prefix) + error.what());
}

// Writes NULL for a missing text, which keeps it apart from an empty one when optionalText reads
// the row. The text is bound as a view, so the caller has to pass a named string that lives until
// the statement has run; a temporary would be gone before that.
void bindOptional(SqliteStatement& statement, int index, const std::optional<std::string>& text) {
    if (text) {
        statement.bindView(index, *text);
    } else {
        statement.bindNull(index);
    }
}

// SQLite has no boolean type: flags are stored as 0 or 1, and rowToAlert takes any non-zero number
// as true.
std::int64_t flag(bool value) { return value ? 1 : 0; }

// The excerpt's text when it lies in that part (see StoredAlertExcerpt.h).
std::optional<std::string> excerptIn(const SecurityAlert& alert, AlertExcerpt::Part part) {
    // An alert has at most one excerpt and it lies in one part, so of the two calls in writeAlert
    // no more than one returns text and the other column becomes NULL.
    if (!alert.excerpt || alert.excerpt->part != part) return std::nullopt;
    return alert.excerpt->text;
}

// Inserts one row and lets errors through to the caller, which for insertAlert is the batch
// writer. The optional texts built here are kept in locals because they are bound as views.
void writeAlert(SqliteConnection& db, const SecurityAlert& alert) {
    const std::optional<std::string> transactionId =
        alert.transactionId ? std::optional(alert.transactionId->toString()) : std::nullopt;
    const auto headersExcerpt = excerptIn(alert, AlertExcerpt::Part::requestHeaders);
    const auto bodyExcerpt = excerptIn(alert, AlertExcerpt::Part::requestBody);

    auto insert = db.prepare(kInsertAlertSql);
    insert.bind(1, alert.id.toString());
    insert.bind(2, formatDatabaseDate(alert.timestamp));
    bindOptional(insert, 3, transactionId);
    insert.bind(4, rawValue(alert.type));
    insert.bind(5, rawValue(alert.severity));
    insert.bindView(6, alert.message);
    insert.bindView(7, alert.details);
    bindOptional(insert, 8, alert.url);
    bindOptional(insert, 9, alert.matchedValue);
    bindOptional(insert, 10, alert.source);
    bindOptional(insert, 11, alert.method);
    bindOptional(insert, 12, headersExcerpt);
    bindOptional(insert, 13, bodyExcerpt);
    // The response_body column gets no text from here; an excerpt is stored only for the request
    // headers or the request body.
    insert.bindNull(14);
    insert.bind(15, flag(alert.acknowledged));
    insert.bind(16, flag(alert.markedAsFalsePositive));
    // Bound as a view: the text must outlive run().
    const auto client =
        alert.client ? std::optional(encodeClientProcess(*alert.client)) : std::nullopt;
    bindOptional(insert, 17, client);
    insert.run();
}

// Runs after the alert's own insert, within the same queued write. An id without a stored
// transaction changes no row and is not an error.
void flagTransaction(SqliteConnection& db, const Uuid& transactionId) {
    try {
        auto update =
            db.prepare(R"(UPDATE "transactions" SET "has_security_alert" = 1 WHERE "id" = ?)");
        update.bind(1, transactionId.toString());
        update.run();
    } catch (const std::exception&) {
        // Nothing reads the flag; the alert itself is stored, which is what matters.
    }
}

// The alerts whose URL host is the domain or a sub-domain of it. LIKE narrows the rows to those
// whose URL holds the text anywhere; the host test then drops the ones that only mention it
// (in a path or query, or as part of another name).
int deleteMatchingAlerts(SqliteConnection& db, const std::string& domainText) {
    const std::string domain = normalizedDomain(domainText);
    // An empty search text would be contained in any URL, so a domain that normalizes to nothing
    // deletes nothing.
    if (domain.empty()) return 0;
    // The ids are collected first so that no delete runs while the select is still stepping.
    std::vector<std::string> ids;
    {
        auto select = db.prepare(
            R"(SELECT "id", "url" FROM "security_alerts" WHERE "url" LIKE ? ESCAPE '\')");
        select.bind(1, likeContainsPattern(domain));
        while (select.step()) {
            if (urlHostIsWithinDomain(select.columnText(1), domain)) {
                ids.push_back(select.columnText(0));
            }
        }
    }
    // One prepared statement serves all the ids. No transaction is opened here, so unless the
    // caller has one open, each delete commits on its own and an error part way leaves the earlier
    // ones done.
    auto remove = db.prepare(R"(DELETE FROM "security_alerts" WHERE "id" = ?)");
    int deleted = 0;
    for (const auto& id : ids) {
        remove.bindView(1, id);
        remove.run();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // has to come before the next id is bound.
        remove.reset();
        ++deleted;
    }
    return deleted;
}

// The two excerpt columns are only typed here: their text is read apart, and only its first
// bytes (rows of older versions hold whole requests there).
constexpr std::string_view kSelectAlertsSql =
    R"(SELECT "id", "timestamp", "transaction_id", "alert_type", "severity", "message", )"
    R"("details", "url", "matched_value", "source", "method", "rowid", )"
    R"(typeof("request_headers"), typeof("request_body"), "acknowledged", )"
    R"("marked_as_false_positive", "client_process" FROM "security_alerts" )"
    R"(ORDER BY "rowid" DESC LIMIT ?)";

// Tells NULL from empty text, the counterpart of bindOptional.
std::optional<std::string> optionalText(const SqliteStatement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    return row.columnText(column);
}

// Takes a column holding the typeof() result, not the value itself. A NULL excerpt column reports
// "null" here, so no separate read is started for it. Blobs count as text too.
bool holdsText(const SqliteStatement& row, int typeColumn) {
    const std::string type = row.columnText(typeColumn);
    return type == "text" || type == "blob";
}

// Reads the excerpt columns through the rowid of the row the select stands on, instead of loading
// them with the row. The two limits work differently: headers over their limit are dropped whole,
// while a body is cut to its first alertTextLimit bytes and still used. Both go to
// storedAlertExcerpt with the matched value, which settles what excerpt, if any, the alert gets.
std::optional<AlertExcerpt> readExcerpt(SqliteConnection& db, const SqliteStatement& row,
                                        std::string_view matchedValue) {
    const std::int64_t rowid = row.columnInt64(11);
    std::optional<std::string> headers;
    if (holdsText(row, 12)) {
        auto read = db.readValuePrefix("security_alerts", "request_headers", rowid,
                                       storedHeadersReadLimit);
        // Longer than any request head: not something this program wrote.
        if (read.totalBytes <= storedHeadersReadLimit) headers = std::move(read.bytes);
    }
    std::optional<SqliteConnection::ValuePrefix> body;
    if (holdsText(row, 13)) {
        body = db.readValuePrefix("security_alerts", "request_body", rowid, alertTextLimit);
    }
    return storedAlertExcerpt(body, headers, matchedValue);
}

// The alert of a row selected with kSelectAlertsSql; nothing when a required column does not
// read back.
std::optional<SecurityAlert> rowToAlert(SqliteConnection& db, const SqliteStatement& row) {
    // The column numbers follow the order of the select list in kSelectAlertsSql, counted from 0,
    // whereas the bind numbers in writeAlert count from 1. Changing that list means changing the
    // numbers here and in readExcerpt.
    const auto id = Uuid::parse(row.columnText(0));
    const auto timestamp = parseDatabaseDate(row.columnText(1));
    const auto type = threatTypeFromRaw(row.columnText(3));
    const auto severity = alertSeverityFromRaw(row.columnText(4));
    // These four are required, so an unknown type or severity name makes the whole row unreadable.
    // The callers skip and count such a row rather than stop at it.
    if (!id || !timestamp || !type || !severity) return std::nullopt;
    SecurityAlert alert;
    alert.id = *id;
    alert.timestamp = *timestamp;
    // A transaction id that does not parse leaves the alert without a link to its transaction; it
    // does not make the row unreadable.
    if (const auto transaction = optionalText(row, 2)) alert.transactionId = Uuid::parse(*transaction);
    alert.type = *type;
    alert.severity = *severity;
    alert.message = row.columnText(5);
    alert.details = row.columnText(6);
    // Older rows may hold a URL with user-info.
    if (const auto url = optionalText(row, 7)) alert.url = urlWithoutUserInfo(*url);
    alert.matchedValue = optionalText(row, 8);
    alert.source = optionalText(row, 9);
    alert.method = optionalText(row, 10);
    // Has to come after matchedValue is set, since the excerpt is worked out from it.
    alert.excerpt = readExcerpt(db, row, alert.matchedValue.value_or(""));
    alert.acknowledged = row.columnInt64(14) != 0;
    alert.markedAsFalsePositive = row.columnInt64(15) != 0;
    if (const auto client = optionalText(row, 16)) alert.client = decodeClientProcess(*client);
    return alert;
}

}  // namespace

// The alert is moved into the queued write because that runs later, on the database queue. The
// error printer is called only for failures that concern this write alone; a storage failure is
// reported once for the whole batch. The completion is called in either case, so it does not tell
// whether the alert was stored.
void DatabaseManager::insertAlert(SecurityAlert alert, Completion completion) {
    // Shares the commit of the exchanges inserted around it: a burst of findings must not cost
    // a commit each.
    queueBatchedWrite(
        [alert = std::move(alert)](SqliteConnection& db) {
            writeAlert(db, alert);
            if (alert.transactionId) flagTransaction(db, *alert.transactionId);
        },
        [](const std::exception& error) { printError("Insert alert error: ", error); },
        std::move(completion));
}

// Sets or clears the mark, depending on the argument. An id that is not stored changes no row and
// logs nothing. The completion is passed on even when there is no connection or the update failed,
// so a caller waiting for it is not left hanging; the same holds for the other operations here
// that take a Completion.
void DatabaseManager::markAlertAsFalsePositive(Uuid alertId, bool isFalsePositive,
                                               Completion completion) {
    runOnDatabaseQueue([this, alertId, isFalsePositive,
                        completion = std::move(completion)](SqliteConnection* db) mutable {
        if (db != nullptr) {
            try {
                auto update = db->prepare(R"(UPDATE "security_alerts" )"
                                          R"(SET "marked_as_false_positive" = ? WHERE "id" = ?)");
                update.bind(1, flag(isFalsePositive));
                update.bind(2, alertId.toString());
                update.run();
            } catch (const std::exception& error) {
                printError("Mark alert as false positive error: ", error);
            }
        }
        complete(std::move(completion));
    });
}

// Empties the alert table only; whitelisted domains and transactions keep their rows, including
// the has_security_alert flag set by flagTransaction.
void DatabaseManager::deleteAlerts(Completion completion) {
    runOnDatabaseQueue([this, completion = std::move(completion)](SqliteConnection* db) mutable {
        if (db != nullptr) {
            try {
                db->execute(R"(DELETE FROM "security_alerts")");
            } catch (const std::exception& error) {
                printError("Delete alerts error: ", error);
            }
        }
        complete(std::move(completion));
    });
}

// Runs the matching on the database queue and posts the count to the main queue. The count is 0
// both when nothing matched and when there was no connection or an error.
void DatabaseManager::deleteAlertsForDomain(std::string domain,
                                            std::function<void(int)> completion) {
    runOnDatabaseQueue([this, domain = std::move(domain),
                        completion = std::move(completion)](SqliteConnection* db) mutable {
        int deleted = 0;
        if (db != nullptr) {
            try {
                deleted = deleteMatchingAlerts(*db, domain);
            } catch (const std::exception& error) {
                printError("Delete alerts for domain error: ", error);
                deleted = 0;
            }
        }
        // The deletion has already run by now: an empty completion skips only the report. It is
        // tested because calling an empty std::function throws.
        if (!completion) return;
        mainQueue_.post([completion = std::move(completion), deleted] { completion(deleted); });
    });
}

// Can only set the flag, not clear it, so repeating it for the same alert does no harm.
void DatabaseManager::acknowledgeAlert(Uuid alertId, Completion completion) {
    runOnDatabaseQueue([this, alertId, completion = std::move(completion)](SqliteConnection* db) mutable {
        if (db != nullptr) {
            try {
                auto update =
                    db->prepare(R"(UPDATE "security_alerts" SET "acknowledged" = 1 WHERE "id" = ?)");
                update.bind(1, alertId.toString());
                update.run();
            } catch (const std::exception& error) {
                printError("Acknowledge alert error: ", error);
            }
        }
        complete(std::move(completion));
    });
}

// Delivers the newest alerts on the main queue. The limit applies to rows, not to readable alerts:
// with a limit of 100 and 3 unreadable rows among them, at most 97 arrive. The skipped rows are
// logged as one total rather than a line each.
void DatabaseManager::fetchAlerts(std::size_t limit,
                                  std::function<void(std::vector<SecurityAlert>)> completion) {
    runReadOnDatabaseQueue([this, limit, completion = std::move(completion)](SqliteConnection* db) mutable {
        std::vector<SecurityAlert> alerts;
        if (db != nullptr) {
            try {
                auto select = db->prepare(kSelectAlertsSql);
                select.bind(1, static_cast<std::int64_t>(limit));
                int unreadable = 0;
                while (select.step()) {
                    if (auto alert = rowToAlert(*db, select)) {
                        alerts.push_back(std::move(*alert));
                    } else {
                        ++unreadable;
                    }
                }
                if (unreadable > 0) {
                    kLog.status("Skipped " + std::to_string(unreadable) + " unreadable stored alerts");
                }
            } catch (const std::exception& error) {
                printError("Fetch alerts error: ", error);
                // An error in the middle of the select gives an empty list, not a partial one that
                // would look complete.
                alerts.clear();
            }
        }
        if (!completion) return;
        mainQueue_.post([completion = std::move(completion), alerts = std::move(alerts)]() mutable {
            completion(std::move(alerts));
        });
    });
}

// Returns only enabled entries, in no promised order because the query does not sort. An empty
// list can also mean that the read failed or there was no connection.
void DatabaseManager::getWhitelistedDomains(
    std::function<void(std::vector<std::string>)> completion) {
    runOnDatabaseQueue([this, completion = std::move(completion)](SqliteConnection* db) mutable {
        std::vector<std::string> domains;
        if (db != nullptr) {
            try {
                auto select = db->prepare(
                    R"(SELECT "domain" FROM "whitelisted_domains" WHERE "enabled" = 1)");
                while (select.step()) domains.push_back(select.columnText(0));
            } catch (const std::exception& error) {
                printError("Get whitelisted domains error: ", error);
                domains.clear();
            }
        }
        if (!completion) return;
        mainQueue_.post([completion = std::move(completion), domains = std::move(domains)]() mutable {
            completion(std::move(domains));
        });
    });
}

// Stores the text exactly as given, already enabled and under a fresh random id. It is not
// normalized here, which matters for deleteWhitelistDomain, as that looks for the same text.
void DatabaseManager::insertWhitelistDomain(std::string domain, Completion completion) {
    runOnDatabaseQueue([this, domain = std::move(domain),
                        completion = std::move(completion)](SqliteConnection* db) mutable {
        if (db != nullptr) {
            try {
                auto insert = db->prepare(R"(INSERT INTO "whitelisted_domains" )"
                                          R"(("id", "domain", "enabled") VALUES (?, ?, 1))");
                insert.bind(1, Uuid::random().toString());
                insert.bindView(2, domain);
                insert.run();
            } catch (const std::exception& error) {
                printError("Insert whitelist domain error: ", error);
            }
        }
        complete(std::move(completion));
    });
}

// Finds entries by their domain text rather than by id, so every row holding that text goes,
// enabled or not.
void DatabaseManager::deleteWhitelistDomain(std::string domain, Completion completion) {
    runOnDatabaseQueue([this, domain = std::move(domain),
                        completion = std::move(completion)](SqliteConnection* db) mutable {
        if (db != nullptr) {
            try {
                auto remove =
                    db->prepare(R"(DELETE FROM "whitelisted_domains" WHERE "domain" = ?)");
                remove.bindView(1, domain);
                remove.run();
            } catch (const std::exception& error) {
                printError("Delete whitelist domain error: ", error);
            }
        }
        complete(std::move(completion));
    });
}

// The same query and row reader as fetchAlerts, but run directly on the caller's thread and
// connection. Errors are thrown instead of logged, and the number of unreadable rows is returned
// for the caller to report.
StoredAlerts readStoredAlerts(SqliteConnection& db, std::size_t limit) {
    StoredAlerts stored;
    auto select = db.prepare(kSelectAlertsSql);
    select.bind(1, static_cast<std::int64_t>(limit));
    while (select.step()) {
        if (auto alert = rowToAlert(db, select)) {
            stored.alerts.push_back(std::move(*alert));
        } else {
            ++stored.unreadable;
        }
    }
    return stored;
}

std::size_t acknowledgeStoredAlerts(SqliteConnection& db, const std::vector<Uuid>& ids) {
    auto update = db.prepare(R"(UPDATE "security_alerts" SET "acknowledged" = 1 WHERE "id" = ?)");
    std::size_t found = 0;
    for (const Uuid& id : ids) {
        update.bind(1, id.toString());
        update.run();
        update.reset();
        // Counts rows matched, not rows whose value changed: an alert acknowledged earlier still
        // adds 1, an unknown id adds 0, and an id listed twice adds 2. The count belongs to the
        // last finished write on this connection, so no other write may come between.
        found += static_cast<std::size_t>(sqlite3_changes(db.get()));
    }
    return found;
}

std::size_t acknowledgeAllStoredAlerts(SqliteConnection& db) {
    // The condition is what makes the count right: of 10 alerts with 4 already acknowledged, 6
    // rows are updated and 6 is returned. Without it, the result would be 10.
    db.execute(R"(UPDATE "security_alerts" SET "acknowledged" = 1 WHERE "acknowledged" = 0)");
    return static_cast<std::size_t>(sqlite3_changes(db.get()));
}

std::size_t deleteAllStoredAlerts(SqliteConnection& db) {
    db.execute(R"(DELETE FROM "security_alerts")");
    // SQLite reports the number of removed rows here even though the delete has no condition.
    return static_cast<std::size_t>(sqlite3_changes(db.get()));
}

// Gives callers outside this file the same matching as deleteAlertsForDomain, but an error reaches
// them as an exception instead of a count of 0.
int deleteStoredAlertsForDomain(SqliteConnection& db, const std::string& domain) {
    return deleteMatchingAlerts(db, domain);
}

}  // namespace morvalen
