/*
 * Turns a header map into editable rows and back, and lists the same map in a case-blind order for
 * reading.
 */
#include "app/inspector/HeaderRows.h"

#include <algorithm>

#include "platform/AsciiCase.h"

namespace morvalen::app {

std::vector<KeyValue> headerRows(const HeaderMap& headers) {
    std::vector<KeyValue> rows;
    rows.reserve(headers.size());
    // Ids are made anew on each call, so rows built twice from one map do not match by `id`.
    for (const auto& [name, value] : headers) rows.push_back({Uuid::random(), name, value});
    return rows;
}

HeaderMap headersDictionary(const std::vector<KeyValue>& rows) {
    HeaderMap headers;
    for (const KeyValue& row : rows) {
        // Rows are applied in order: `a: 1` followed by `a: 2` leaves `a: 2`.
        if (!row.key.empty()) headers[row.key] = row.value;
    }
    return headers;
}

std::vector<std::pair<std::string, std::string>> headersForDisplay(const HeaderMap& headers) {
    std::vector<std::pair<std::string, std::string>> lines(headers.begin(), headers.end());
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        return asciiLowercased(a.first) < asciiLowercased(b.first);
    });
    return lines;
}

}  // namespace morvalen::app
