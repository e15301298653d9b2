/*
 * Builds one finished JSON POST exchange per call for the desktop benchmark to record, the same
 * each time but for index, bodies and timestamp.
 */
#pragma once

#include <string>

#include "platform/DateTime.h"
#include "proxy/Transaction.h"

namespace morvalen::bench {

// A captured JSON API exchange, numbered, with the bodies given.
inline Transaction apiTransaction(int index, const std::string& requestBody,
                                  const std::string& responseBody) {
    Transaction::Fields fields;
    fields.timestamp = now();
    // The desktop benchmark searches for host:api, items/99 and method:POST status:200, so
    // changing these values changes how many rows its queries find.
    fields.method = "POST";
    fields.url = "http://api.example.com/items/" + std::to_string(index) + "?page=1";
    fields.host = "api.example.com";
    fields.path = "/items/" + std::to_string(index);
    fields.statusCode = 200;
    fields.duration = 0.012;
    fields.requestHeaders = {{"Content-Type", "application/json"}, {"User-Agent", "bench/1.0"}};
    fields.responseHeaders = {{"Content-Type", "application/json"}, {"Server", "origin"}};
    fields.requestBody = requestBody;
    fields.responseBody = responseBody;
    fields.protocolType = ProtocolType::rest;
    return Transaction(std::move(fields));
}

}  // namespace morvalen::bench
