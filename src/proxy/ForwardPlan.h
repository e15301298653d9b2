#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Uuid.h"
#include "platform/http/HttpTypes.h"
#include "proxy/ExchangeRules.h"
#include "proxy/Transaction.h"

namespace morvalen {

class StreamedRequestBody;

// One request on its way to the origin: what goes out, where to, and what the record needs.
struct ForwardPlan {
    http::HttpRequestHead head;           // as the client sent it, or as edited at a breakpoint
    http::HttpHeaders trailers;
    std::string bodyBytes;                // as received or edited (the first 64 MiB of a streamed body)
    bool bodyEdited = false;              // bodyBytes were replaced at a breakpoint
    std::shared_ptr<StreamedRequestBody> streamedBody;  // the rest of a body too large to collect

    std::string host;                     // connected to
    std::uint16_t port = 80;
    bool useTls = false;
    std::string serverName;               // TLS name, when it differs from host
    bool inTunnel = false;                // inside CONNECT: the client's Host is kept
    std::string authority;                // Host sent for an absolute-form target

    std::string recordURL;                // the URL the stages and the record see
    // The rules that changed this exchange so far, for the record; what they still do to the
    // response; and the upload's bandwidth limit (kilobits per second, 0: none).
    std::vector<std::string> rulesActed;
    std::shared_ptr<const ResponseRules> responseRules;
    std::uint32_t uploadKbps = 0;
    Uuid transactionId;
    TimePoint startTime;
    std::uint64_t exchangeSerial = 0;

    const std::string& url() const { return recordURL; }
};

}  // namespace morvalen
