#pragma once

#include <functional>
#include <string_view>

namespace morvalen {

// The far side of a byte pipe as the client connection feeds it: the upstream connection after a
// 101, or the target of a tunnel the proxy relays without reading it.
class PipePeer {
public:
    virtual ~PipePeer() = default;
    // Bytes that go out as they are.
    virtual void sendRaw(std::string_view bytes) = 0;
    // Back-pressure: more than the high-water mark waits to be written; the call comes once it
    // has drained below the low-water mark (at once when it already has).
    virtual bool outputCongested() const = 0;
    virtual void whenOutputDrains(std::function<void()> resume) = 0;
};

}  // namespace morvalen
