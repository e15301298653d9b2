#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proxy/ClientProcess.h"

namespace morvalen {

// The records of an HTTP Archive 1.2 document; member names are the standard's.

struct HARNameValue {
    std::string name;
    std::string value;
};
using HARHeader = HARNameValue;
using HARQueryParam = HARNameValue;
using HARCookie = HARNameValue;

// A body that is not UTF-8 is carried as base64, with encoding "base64"; comment notes a body
// the record holds only in part.
struct HARContent {
    std::int64_t size = 0;
    std::string mimeType;
    std::string text;
    std::string encoding;
    std::string comment;
};

struct HARPostData {
    std::string mimeType;
    std::string text;
    std::string encoding;
    std::string comment;
};

struct HARCache {};

struct HARTimings {
    double send = 0;  // milliseconds
    double wait = 0;
    double receive = 0;
};

struct HARRequest {
    std::string method;
    std::string url;
    std::string httpVersion;
    std::vector<HARHeader> headers;
    std::vector<HARQueryParam> queryString;
    std::vector<HARCookie> cookies;
    std::int64_t headersSize = -1;
    std::int64_t bodySize = 0;
    std::optional<HARPostData> postData;  // only when the request has a body
};

struct HARResponse {
    int status = 0;
    std::string statusText;
    std::string httpVersion;
    std::vector<HARHeader> headers;
    std::vector<HARCookie> cookies;
    HARContent content;
    std::string redirectURL;
    std::int64_t headersSize = -1;
    std::int64_t bodySize = 0;
    std::string error;  // "_error" (as browsers write it), for an exchange that ended early
    std::vector<HARHeader> trailers;  // "_trailers": fields that ended the response (gRPC status)
};

// One message of a WebSocket exchange as Chromium's export writes it in "_webSocketMessages".
struct HARWebSocketMessage {
    std::string type;  // "send" or "receive"
    double time = 0;   // seconds since the epoch
    int opcode = 1;
    std::string data;  // text, or base64 for a binary message
};

struct HAREntry {
    std::string startedDateTime;
    double time = 0;  // milliseconds
    HARRequest request;
    HARResponse response;
    HARCache cache;
    HARTimings timings;
    // Only for an exchange that switched to WebSocket.
    std::optional<std::vector<HARWebSocketMessage>> webSocketMessages;
    // "_process": the program that sent it, when known (the stored JSON of ClientProcess).
    std::optional<ClientProcess> process;
    // "_rules": the names of the rules that changed it; left out when none did.
    std::vector<std::string> rules;
};

struct HARCreator {
    std::string name;
    std::string version;
};

struct HARLog {
    std::string version;
    HARCreator creator;
    std::vector<HAREntry> entries;
};

struct HAR {
    HARLog log;
};

}  // namespace morvalen
