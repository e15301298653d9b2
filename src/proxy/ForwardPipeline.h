#pragma once

#include <memory>

#include "proxy/ForwardPlan.h"
#include "session/ModifiedRequest.h"

namespace morvalen {

class ClientConnection;

// The stages every forwarded request passes, plain or inside a tunnel:
// security check → request breakpoint → upstream connection. Each stage either continues,
// answers the client itself (block page, 502 for a drop), or waits for a callback that may come
// from another thread; the pipeline then moves back to the connection's event loop and carries on
// only if the connection is still there and still on the same exchange.
void runRequestStages(const std::shared_ptr<ClientConnection>& connection, ForwardPlan plan);

// Applies a breakpoint answer. The target changes (path and query); host and port never do.
void applyModifiedRequest(ForwardPlan& plan, const ModifiedRequest& modified);

// Opens a fresh upstream connection on the client's event loop and sends the request.
void performForward(const std::shared_ptr<ClientConnection>& connection, ForwardPlan plan);

}  // namespace morvalen
