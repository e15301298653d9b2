#pragma once

#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Uuid.h"

namespace morvalen {

// What the traffic list shows of one stored exchange: no headers or bodies, so a list of ten
// thousand rows stays small whatever the bodies weigh. The full record is fetched by id.
struct TrafficListRow {
    Uuid id;
    TimePoint timestamp;
    std::string method;
    std::string url;
    std::string host;
    std::string path;
    std::optional<int> statusCode;
    double duration = 0;  // seconds
};

}  // namespace morvalen
