/*
 * Turns alerts into text for export, as CSV or JSON, and reads the JSON form back. The CSV path
 * passes its free-text columns through one escaping function, while the JSON path and its reader
 * share the alert encoder and decoder and the same ISO 8601 date form, so one can read what the
 * other wrote.
 */
#include "storage/AlertExport.h"

#include <chrono>

#include "storage/SecurityModelsJson.h"

namespace morvalen {

std::string csvField(std::string_view value) {
    std::string field;
    // The apostrophe goes in before the quoting below, so it ends up inside the quotes: -a,"b"
    // becomes "'-a,""b""". The empty test comes first because front() needs at least one
    // character.
    if (!value.empty() && std::string_view("=+-@").find(value.front()) != std::string_view::npos) {
        field += '\'';
    }
    field += value;
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string alertsCsv(const std::vector<SecurityAlert>& alerts,
                      const std::function<std::string(TimePoint)>& formatTimestamp) {
    std::string csv = "Timestamp,Type,Severity,Message,Details,Acknowledged,Transaction,URL,Found In,Excerpt\n";
    for (const SecurityAlert& alert : alerts) {
        csv += csvField(formatTimestamp(alert.timestamp));
        csv += ',';
        csv += csvField(rawValue(alert.type));
        csv += ',';
        csv += csvField(rawValue(alert.severity));
        csv += ',';
        csv += csvField(alert.message);
        csv += ',';
        csv += csvField(alert.details);
        csv += ',';
        csv += alert.acknowledged ? "Yes" : "No";
        csv += ',';
        // A missing optional value still writes its comma, so each row keeps the ten columns of
        // the header.
        csv += alert.transactionId ? alert.transactionId->toString() : "";
        csv += ',';
        csv += csvField(alert.url.value_or(""));
        csv += ',';
        csv += alert.excerpt ? rawValue(alert.excerpt->part) : "";
        csv += ',';
        csv += csvField(alert.excerpt ? alert.excerpt->text : "");
        csv += '\n';
    }
    return csv;
}

// Invalid bytes are written as the replacement character, so such a text reads back changed while
// the rest of the alert survives.
std::string alertsJson(const std::vector<SecurityAlert>& alerts) {
    const DateEncoder isoDate = [](TimePoint time) { return nlohmann::ordered_json(formatIso8601(time)); };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const SecurityAlert& alert : alerts) list.push_back(encodeSecurityAlert(alert, isoDate));
    // Bytes that are not UTF-8 (a matched secret cut mid-character) must not fail the export.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<SecurityAlert>> alertsFromJson(std::string_view text) {
    // With exceptions turned off, a syntax error gives a discarded value, which is not an array
    // and so fails the next test too.
    const auto list = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!list.is_array()) return std::nullopt;
    const DateDecoder isoDate = [](const nlohmann::ordered_json& value) -> std::optional<TimePoint> {
        if (!value.is_string()) return std::nullopt;
        return parseIso8601(value.get<std::string>());
    };
    std::vector<SecurityAlert> alerts;
    for (const auto& item : list) {
        auto alert = decodeSecurityAlert(item, isoDate);
        if (!alert) return std::nullopt;
        alerts.push_back(std::move(*alert));
    }
    return alerts;
}

std::string proposedExportName(TimePoint time) {
    // The cast cuts off the fraction, so two exports within the same second are proposed the same
    // name.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
    return "security-alerts-" + std::to_string(seconds.count());
}

}  // namespace morvalen
