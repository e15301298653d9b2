/*
 * Keeps the domain whitelist in a table, one row per domain, matching domains exactly as given.
 * Both changes take their result from SQLite's count of changed rows, so no separate lookup comes
 * first.
 */
#include "storage/WhitelistRecords.h"

#include <sqlite3.h>

#include "platform/Uuid.h"

namespace morvalen {

std::vector<std::string> readWhitelist(SqliteConnection& db) {
    std::vector<std::string> domains;
    auto select =
        db.prepare(R"(SELECT "domain" FROM "whitelisted_domains" WHERE "enabled" = 1 ORDER BY "rowid")");
    while (select.step()) domains.push_back(select.columnText(0));
    return domains;
}

bool addToWhitelist(SqliteConnection& db, const std::string& domain) {
    // The unique constraint would refuse a second entry with an error; a listed domain is no
    // failure here.
    auto insert = db.prepare(R"(INSERT OR IGNORE INTO "whitelisted_domains" )"
                             R"(("id", "domain", "enabled") VALUES (?, ?, 1))");
    insert.bind(1, Uuid::random().toString());
    insert.bindView(2, domain);
    insert.run();
    // An ignored insert changes no row and gives 0. The count belongs to the connection's latest
    // write, so it must be read before another one runs.
    return sqlite3_changes(db.get()) > 0;
}

bool removeFromWhitelist(SqliteConnection& db, const std::string& domain) {
    auto remove = db.prepare(R"(DELETE FROM "whitelisted_domains" WHERE "domain" = ?)");
    remove.bindView(1, domain);
    remove.run();
    return sqlite3_changes(db.get()) > 0;
}

}  // namespace morvalen
