#include "proxy/TunnelRecord.h"

#include "platform/Url.h"
#include "proxy/RecordRedaction.h"

namespace morvalen {

std::string relayedTunnelURL(const std::string& host, std::uint16_t port) {
    return "tunnel://" + authorityText(host, port);
}

Transaction relayedTunnelTransaction(const RelayedTunnel& tunnel, std::uint64_t bytesToTarget,
                                     std::uint64_t bytesFromTarget, TimePoint end) {
    Transaction::Fields fields;
    fields.timestamp = tunnel.startTime;
    fields.method = tunnel.connectHead.method;
    fields.url = relayedTunnelURL(tunnel.host, tunnel.port);
    fields.host = tunnel.host;
    fields.statusCode = 200;
    fields.duration = secondsBetween(tunnel.startTime, end);
    fields.requestHeaders = redactedRecordHeaders(tunnel.connectHead.headers);
    fields.responseHeaders = tunnel.answerFields;
    fields.requestBodyWireSize = bytesToTarget;
    fields.responseBodyWireSize = bytesFromTarget;
    fields.rules = tunnel.rules;
    return Transaction(tunnel.transactionId, std::move(fields));
}

}  // namespace morvalen
