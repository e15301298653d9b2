#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proxy/Transaction.h"
#include "proxy/SecurityModels.h"
#include "proxy/ModifiedRequest.h"
#include "proxy/WebSocketMessage.h"

namespace morvalen {

// What the capture engine asks of the rest of the program before forwarding a request and before
// relaying a response. The engine reads the switches anew for every request and every response
// part; the defaults behave as "switched off". Callbacks may arrive on any thread: the engine
// moves back to the connection's own event loop before touching it.
class CaptureHooks {
public:
    virtual ~CaptureHooks() = default;

    using SecurityCompletion = std::function<void(SecurityCheckResult)>;
    using InterceptCallback = std::function<void(ModifiedRequest)>;

    virtual bool securityFiltersEnabled() const { return false; }
    // The completion may come at once, on the calling thread, or later from another thread.
    // transactionId is the id the exchange will be recorded under, and client the program that
    // sent it (null when unknown), so alerts can name both.
    virtual void checkRequest(const std::string& /*url*/, const std::string& /*method*/,
                              const http::HttpHeaders& /*headers*/, const std::string& /*body*/,
                              const Uuid& /*transactionId*/,
                              const std::shared_ptr<const ClientProcess>& /*client*/,
                              SecurityCompletion completion) {
        completion(SecurityCheckResult{});
    }

    virtual bool breakpointsEnabled() const { return false; }
    virtual bool breakOnRequests() const { return false; }
    virtual bool breakOnResponses() const { return false; }
    virtual std::string interceptFilter() const { return {}; }
    virtual void interceptRequest(const std::string& /*method*/, const std::string& /*url*/,
                                  const http::HttpHeaders& /*headers*/, const std::string& /*body*/,
                                  InterceptCallback callback) {
        callback(ModifiedRequest::passThrough());
    }
    virtual void interceptResponse(const std::string& /*method*/, const std::string& /*url*/,
                                   int /*statusCode*/, const http::HttpHeaders& /*headers*/,
                                   const std::string& /*body*/, InterceptCallback callback) {
        callback(ModifiedRequest::passThrough());
    }

    // The messages read from a WebSocket exchange since the last batch, in order. Called on the
    // connection's event loop; must return at once.
    virtual void recordWebSocketMessages(std::vector<WebSocketMessage> /*messages*/) {}

    // Requests and responses pause when breakpoints and the matching switch are on.
    bool interceptingRequests() const { return breakpointsEnabled() && breakOnRequests(); }
    bool interceptingResponses() const { return breakpointsEnabled() && breakOnResponses(); }
};

using TransactionCallback = std::function<void(Transaction)>;

}  // namespace morvalen
