#pragma once

#include <string_view>

namespace morvalen {

class ResponseHandler;

// What carries one response from an origin to its ResponseHandler: an HTTP/1 upstream connection
// (one exchange after another) or one stream of an HTTP/2 origin connection. Late callbacks hold
// it weakly and ask it for its current handler, so an answer never reaches an exchange that ended.
class ResponseOwner {
public:
    virtual ~ResponseOwner() = default;
    virtual ResponseHandler* currentResponseHandler() = 0;
    // Bytes a WebSocket's screening let pass toward the origin (HTTP/1 only).
    virtual void relayToOrigin(std::string_view /*bytes*/) {}
    // The screening let the client's bytes go on: a client waiting for the drain reads again.
    virtual void resumeClientIfDrained() {}
};

}  // namespace morvalen
