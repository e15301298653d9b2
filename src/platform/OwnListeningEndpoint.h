#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvalen {

// Where this program's own proxy listens: host "0.0.0.0" (or "::") means every interface.
struct ListeningEndpoint {
    std::string host;
    std::uint16_t port = 0;

    bool listensOnAllInterfaces() const { return host == "0.0.0.0" || host == "::"; }
};

// The HTTP client's one piece of process-wide knowledge about the program around it: the proxy
// listener that is running, so that the program's own requests (feeds, Safe Browsing, webhooks,
// replays) never go out through it when the proxy environment variables point at it. Whoever
// starts or stops the listener sets or clears it; any thread.
void setOwnListeningEndpoint(std::optional<ListeningEndpoint> endpoint);
std::optional<ListeningEndpoint> ownListeningEndpoint();

}  // namespace morvalen
