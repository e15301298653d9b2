#pragma once

#include <QString>

#include <cstdint>
#include <optional>


namespace morvalen::app {

// A count as the window writes it: with the user's digit grouping ("1,204,311" in English;
// English grouping where the locale is C, which has none).
QString formatCount(std::int64_t count);

// What the list says when it shows only part of what its search selects: "Showing the newest
// 10,000 of 1,204,311", or without the count when there is none (a search no index counts,
// or the count still coming): "Showing the newest 10,000; more at the end of the list". Empty
// when every row is listed.
QString listWindowText(std::int64_t listed, bool hasMore, const std::optional<std::int64_t>& total,
                       bool newestFirst);

}  // namespace morvalen::app
