#pragma once

#include <memory>
#include <optional>
#include <string>

#include "proxy/ForwardPlan.h"
#include "proxy/ModifiedRequest.h"

namespace morvalen {

class ClientChannel;

// The stages every forwarded request passes, plain or inside a tunnel:
// security check → request breakpoint → upstream connection. Each stage either continues,
// answers the client itself (block page, 502 for a drop), or waits for a callback that may come
// from another thread; the pipeline then moves back to the connection's event loop and carries on
// only if the connection is still there and still on the same exchange.
void runRequestStages(const std::shared_ptr<ClientChannel>& connection, ForwardPlan plan);

// The request breakpoint and then the upstream connection: the stages after the rules.
void runBreakpointStage(const std::shared_ptr<ClientChannel>& connection, ForwardPlan plan);

// Records an exchange the proxy answered itself (a rule's answer, a 502 for a held request)
// with the request as the plan holds it and the answer as it was sent.
void recordOwnAnswer(ClientChannel& connection, const ForwardPlan& plan, int status,
                     http::HttpHeaders headers, std::string body, std::string error);

// Applies a breakpoint answer. An edited URL to another scheme, host or port is where the request
// then goes (Host rewritten, verified TLS for https), in a tunnel as outside one. Fields equal to
// what was paused count as unchanged, so an untouched body goes out as received. Returns why the
// answer cannot be sent (an edited URL that is not an absolute http or https URL).
std::optional<std::string> applyModifiedRequest(ForwardPlan& plan, const ModifiedRequest& modified);

// The head the origin receives: origin-form target, Host from the absolute target (or as the
// client sent it inside a tunnel), no hop-by-hop fields, and the length of an edited body.
// Nothing when the (edited) target is not a URL.
std::optional<http::HttpRequestHead> upstreamRequestHead(const ForwardPlan& plan);

// Sends the request on the connection kept from the client's last exchange when it leads to the
// same origin, on a new one otherwise.
void performForward(const std::shared_ptr<ClientChannel>& connection, ForwardPlan plan);

// Ends an exchange the proxy answered itself; the connection closes when the client asked for it
// or when the rest of a request body would still have to be read.
void finishAnsweredExchange(ClientChannel& connection, const ForwardPlan& plan);

}  // namespace morvalen
