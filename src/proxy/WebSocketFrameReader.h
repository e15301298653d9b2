#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/WebSocketMessage.h"

namespace morvalen {

class RawInflater;

// The permessage-deflate terms a 101 agreed to (RFC 7692), as they concern one direction.
struct WebSocketDeflate {
    bool agreed = false;
    // The sender starts each message with an empty window: the reader resets its inflater too.
    bool noContextTakeover = false;
};

// Reads the RFC 6455 frames of one direction of an upgraded connection from a copy of its bytes,
// with no I/O: masks are removed, fragments joined and compressed messages inflated. Each whole
// message, and each control frame, goes to the sink as it completes. Memory stays bounded whatever
// the stream: a frame header is at most 14 bytes and a message keeps at most `keepLimit` bytes of
// its payload. A protocol error stops the reader for good; the bytes it saw are not affected.
class WebSocketFrameReader {
public:
    using Sink = std::function<void(WebSocketMessage)>;

    explicit WebSocketFrameReader(WebSocketDeflate deflate = {},
                                  std::size_t keepLimit = kMaxKeptWebSocketPayload);
    ~WebSocketFrameReader();
    WebSocketFrameReader(const WebSocketFrameReader&) = delete;
    WebSocketFrameReader& operator=(const WebSocketFrameReader&) = delete;

    // Reads on; returns false once the stream broke the protocol (see error()).
    bool feed(std::string_view bytes, const Sink& sink);
    // Reads up to the end of the next data message (text or binary) and returns how many bytes
    // that took; all of them when none ended, or once the reader failed.
    std::size_t feedUntilMessage(std::string_view bytes, const Sink& sink);
    // The opcode of the data message whose fragments are being joined, if one is.
    std::optional<std::uint8_t> messageInProgress() const {
        if (!inMessage_ || failed()) return std::nullopt;
        return message_.opcode;
    }
    // Payloads are only counted from now on (the per-connection limit was reached).
    void stopKeepingPayloads() { keepLimit_ = 0; }
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    enum class State { header, payload, failed };
    struct Frame {
        bool fin = false;
        bool rsv1 = false;
        std::uint8_t opcode = 0;
        bool masked = false;
        std::array<std::uint8_t, 4> mask{};
        std::uint64_t length = 0;
        std::uint64_t read = 0;
    };

    // Consumes header bytes; true once the header is whole and checked.
    bool readHeader(std::string_view& bytes);
    bool startFrame();
    bool readPayload(std::string_view& bytes, const Sink& sink);
    void takePayload(std::string_view chunk);
    void keep(std::string& into, std::uint64_t& length, std::string_view bytes);
    // True when it ended a data message.
    bool endFrame(const Sink& sink);
    std::size_t read(std::string_view bytes, const Sink& sink, bool stopAfterMessage);
    void fail(std::string reason);

    WebSocketDeflate deflate_;
    std::size_t keepLimit_;
    State state_ = State::header;
    std::array<std::uint8_t, 14> header_{};
    std::size_t headerSize_ = 0;
    Frame frame_;
    // The data message being joined from its fragments.
    bool inMessage_ = false;
    WebSocketMessage message_;
    // A control frame interleaved with the fragments (at most 125 bytes).
    std::string control_;
    std::unique_ptr<RawInflater> inflater_;
    std::string unmasked_;  // scratch for one read's chunk
    std::string error_;
};

}  // namespace morvalen
