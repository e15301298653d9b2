#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "proxy/Transaction.h"
#include "storage/HARRecords.h"

namespace morvalen {

// The parts of an exchange that HAR lists apart from the headers.

// The URL's query parameters in order, names and values percent-decoded ("+" is a space, as in
// forms). A parameter without "=" has an empty value; empty pieces ("a=1&&b=2") are skipped.
std::vector<HARQueryParam> harQueryString(std::string_view url);

// The cookies a request sends: every Cookie header (any letter case), split at ";".
std::vector<HARCookie> harRequestCookies(const http::HttpHeaders& headers);

// The cookies a response sets: every Set-Cookie header (any letter case), name and value of each
// cookie. Repeated Set-Cookie fields reach the record joined with ", "; a comma starts a new
// cookie only where "name=" follows it, so the comma inside "Expires=Wed, 21 Oct 2026" does not.
std::vector<HARCookie> harResponseCookies(const http::HttpHeaders& headers);

}  // namespace morvalen
