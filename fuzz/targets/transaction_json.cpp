// History-file entries: arbitrary JSON decoded as transactions, with ISO 8601 dates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "proxy/TransactionJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto json = nlohmann::ordered_json::parse(input, nullptr, false);
    if (json.is_discarded()) return 0;
    const morvalen::DateDecoder decodeDate =
        [](const nlohmann::ordered_json& value) -> std::optional<morvalen::TimePoint> {
        if (!value.is_string()) return std::nullopt;
        return morvalen::parseIso8601(value.get<std::string>());
    };
    if (json.is_array()) {
        for (const auto& entry : json) (void)morvalen::decodeTransaction(entry, decodeDate);
    } else {
        (void)morvalen::decodeTransaction(json, decodeDate);
    }
    return 0;
}
