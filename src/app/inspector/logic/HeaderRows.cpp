#include "app/inspector/logic/HeaderRows.h"


namespace morvalen::app {

std::vector<KeyValue> headerRows(const http::HttpHeaders& headers) {
    std::vector<KeyValue> rows;
    rows.reserve(headers.size());
    for (const auto& [name, value] : headers) rows.push_back({Uuid::random(), name, value});
    return rows;
}

http::HttpHeaders headerFields(const std::vector<KeyValue>& rows) {
    http::HttpHeaders headers;
    for (const KeyValue& row : rows) {
        if (!row.key.empty()) headers.add(row.key, row.value);
    }
    return headers;
}

}  // namespace morvalen::app
