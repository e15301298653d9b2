#pragma once

#include <string>
#include <vector>

#include "storage/SqliteHandle.h"

namespace morvalen::test {

// Leaves a traffic database as a version from before the search index did: its triggers and
// index tables gone, its rows untouched.
inline void removeSearchIndex(SqliteConnection& db) {
    std::vector<std::string> triggers;
    auto names = db.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger'");
    while (names.step()) triggers.push_back(names.columnText(0));
    names.reset();
    for (const auto& name : triggers) db.execute("DROP TRIGGER " + name);
    db.execute("DROP TABLE traffic_text_index; DROP TABLE traffic_body_index; "
               "DROP TABLE traffic_message_index; DROP TABLE search_index_state");
}

}  // namespace morvalen::test
