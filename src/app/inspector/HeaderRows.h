#pragma once

#include <string>
#include <vector>

#include "platform/Uuid.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// One editable header row of an editor; rows are told apart by `id`, made with the row.
struct KeyValue {
    Uuid id = Uuid::random();
    std::string key;
    std::string value;
};

// One row per header, in the map's order.
std::vector<KeyValue> headerRows(const HeaderMap& headers);

// The rows as a header map: rows with an empty key are left out, and a later row with the same
// key (compared exactly) replaces an earlier one. Keys and values are taken as typed.
HeaderMap headersDictionary(const std::vector<KeyValue>& rows);

// The headers as the inspector lists them: by name compared in lower case, names that differ
// only in case kept in map order.
std::vector<std::pair<std::string, std::string>> headersForDisplay(const HeaderMap& headers);

}  // namespace morvalen::app
