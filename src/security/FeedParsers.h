#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvalen {

// The text rules of the three threat feeds. Pure functions: no I/O, no shared state.

// Splits at every newline character: LF, VT, FF, CR, NEL (U+0085), LINE SEPARATOR (U+2028) and
// PARAGRAPH SEPARATOR (U+2029). Each one ends a line on its own, so "a\r\nb" gives "a", "", "b".
std::vector<std::string_view> splitFeedLines(std::string_view text);

// The feeds' CSV reading: a double quote toggles quoting and is dropped, a comma outside quotes
// ends a field. The last field is kept when it is not empty or when a field was already ended,
// so "a,b," has three fields and "" has none. A doubled quote inside a quoted field vanishes.
std::vector<std::string> parseCSVLine(std::string_view line);

// True for a non-empty text starting with "http://" or "https://".
bool isAcceptedFeedURL(std::string_view url);

// The accepted URLs of each feed, in file order (duplicates kept).
// URLhaus: CSV, URL in the third field; "#" comments, empty lines and "id," headers skipped.
std::vector<std::string> parseURLhaus(std::string_view text);
// PhishTank: CSV with a header line, URL in the second field.
std::vector<std::string> parsePhishTank(std::string_view text);
// OpenPhish: one URL per line, spaces and tabs around it ignored.
std::vector<std::string> parseOpenPhish(std::string_view text);

}  // namespace morvalen
