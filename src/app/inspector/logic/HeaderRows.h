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

// One row per header field, in wire order.
std::vector<KeyValue> headerRows(const http::HttpHeaders& headers);

// The rows as header fields, in row order: rows with an empty key are left out; a name on two
// rows is sent twice, as a repeated field. Keys and values are taken as typed.
http::HttpHeaders headerFields(const std::vector<KeyValue>& rows);

}  // namespace morvalen::app
