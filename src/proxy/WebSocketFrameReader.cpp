#include "proxy/WebSocketFrameReader.h"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace morvalen {

// Raw DEFLATE (no zlib header) with a window kept across messages unless reset; output beyond
// what the caller keeps is inflated only to be counted.
class RawInflater {
public:
    RawInflater() {
        // 15 bits reads every window size a sender may have chosen.
        if (inflateInit2(&stream_, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    }
    ~RawInflater() { inflateEnd(&stream_); }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    void reset() { inflateReset(&stream_); }

    // Inflates `input`, handing each piece of output to `out`; false on corrupt data.
    template <typename Out>
    bool inflate(std::string_view input, Out&& out) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
            stream_.avail_out = static_cast<uInt>(buffer_.size());
            const int status = ::inflate(&stream_, Z_SYNC_FLUSH);
            const std::size_t produced = buffer_.size() - stream_.avail_out;
            if (produced > 0) out(std::string_view(buffer_.data(), produced));
            if (status == Z_STREAM_END) {
                // A sender may end the DEFLATE stream (BFINAL); the next message starts anew.
                inflateReset(&stream_);
                if (stream_.avail_in == 0) break;
                continue;
            }
            if (status == Z_BUF_ERROR) break;  // no progress possible: all input consumed
            if (status != Z_OK) return false;
        } while (stream_.avail_in > 0 || stream_.avail_out == 0);
        return true;
    }

private:
    z_stream stream_{};
    std::array<char, 16 * 1024> buffer_{};
};

namespace {

constexpr std::string_view kDeflateTail{"\x00\x00\xff\xff", 4};

bool isKnownOpcode(std::uint8_t opcode) {
    return opcode <= websocket_opcode::binary ||
           (opcode >= websocket_opcode::close && opcode <= websocket_opcode::pong);
}

}  // namespace

WebSocketFrameReader::WebSocketFrameReader(WebSocketDeflate deflate, std::size_t keepLimit)
    : deflate_(deflate), keepLimit_(keepLimit) {}

WebSocketFrameReader::~WebSocketFrameReader() = default;

bool WebSocketFrameReader::feed(std::string_view bytes, const Sink& sink) {
    read(bytes, sink, false);
    return state_ != State::failed;
}

std::size_t WebSocketFrameReader::feedUntilMessage(std::string_view bytes, const Sink& sink) {
    return read(bytes, sink, true);
}

std::size_t WebSocketFrameReader::read(std::string_view bytes, const Sink& sink,
                                       bool stopAfterMessage) {
    const std::size_t size = bytes.size();
    while (!bytes.empty() && state_ != State::failed) {
        if (state_ == State::header) {
            if (!readHeader(bytes)) continue;
            if (!startFrame()) break;
            state_ = State::payload;
        }
        if (readPayload(bytes, sink) && stopAfterMessage) return size - bytes.size();
    }
    return size;
}

bool WebSocketFrameReader::readHeader(std::string_view& bytes) {
    auto need = [&]() -> std::size_t {
        if (headerSize_ < 2) return 2;
        const std::uint8_t len7 = header_[1] & 0x7F;
        const std::size_t extended = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
        return 2 + extended + ((header_[1] & 0x80) ? 4 : 0);
    };
    while (!bytes.empty() && headerSize_ < need()) {
        header_[headerSize_++] = static_cast<std::uint8_t>(bytes.front());
        bytes.remove_prefix(1);
    }
    return headerSize_ == need();
}

bool WebSocketFrameReader::startFrame() {
    frame_ = Frame{};
    frame_.fin = (header_[0] & 0x80) != 0;
    frame_.rsv1 = (header_[0] & 0x40) != 0;
    frame_.opcode = header_[0] & 0x0F;
    frame_.masked = (header_[1] & 0x80) != 0;
    const std::uint8_t len7 = header_[1] & 0x7F;
    std::size_t at = 2;
    if (len7 == 126) {
        frame_.length = (std::uint64_t{header_[2]} << 8) | header_[3];
        at = 4;
    } else if (len7 == 127) {
        for (std::size_t i = 2; i < 10; ++i) frame_.length = (frame_.length << 8) | header_[i];
        at = 10;
        if (frame_.length >> 63) {
            fail("a frame length with its most significant bit set");
            return false;
        }
    } else {
        frame_.length = len7;
    }
    if (frame_.masked) std::copy_n(header_.begin() + at, 4, frame_.mask.begin());
    headerSize_ = 0;

    if ((header_[0] & 0x30) != 0) {
        fail("a frame with RSV2 or RSV3 set");
        return false;
    }
    if (!isKnownOpcode(frame_.opcode)) {
        fail("a frame with the reserved opcode " + std::to_string(frame_.opcode));
        return false;
    }
    if (frame_.opcode >= websocket_opcode::close) {
        if (!frame_.fin || frame_.length > 125) {
            fail("a fragmented or oversized control frame");
            return false;
        }
        if (frame_.rsv1) {
            fail("a control frame with RSV1 set");
            return false;
        }
        control_.clear();
        return true;
    }
    if (frame_.opcode == websocket_opcode::continuation) {
        if (!inMessage_) {
            fail("a continuation frame without a message to continue");
            return false;
        }
        if (frame_.rsv1) {
            fail("a continuation frame with RSV1 set");
            return false;
        }
        return true;
    }
    if (inMessage_) {
        fail("a new message before the previous one ended");
        return false;
    }
    if (frame_.rsv1 && !deflate_.agreed) {
        fail("a compressed message without permessage-deflate agreed");
        return false;
    }
    inMessage_ = true;
    message_ = WebSocketMessage{};
    message_.opcode = frame_.opcode;
    message_.compressed = frame_.rsv1;
    if (message_.compressed && !inflater_) inflater_ = std::make_unique<RawInflater>();
    return true;
}

bool WebSocketFrameReader::readPayload(std::string_view& bytes, const Sink& sink) {
    const std::uint64_t left = frame_.length - frame_.read;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
    if (count > 0) {
        std::string_view chunk = bytes.substr(0, count);
        if (frame_.masked) {
            unmasked_.assign(chunk);
            for (std::size_t i = 0; i < count; ++i) {
                unmasked_[i] = static_cast<char>(unmasked_[i] ^ frame_.mask[(frame_.read + i) % 4]);
            }
            chunk = unmasked_;
        }
        frame_.read += count;
        bytes.remove_prefix(count);
        takePayload(chunk);
        if (state_ == State::failed) return false;
    }
    return frame_.read == frame_.length && endFrame(sink);
}

void WebSocketFrameReader::keep(std::string& into, std::uint64_t& length, std::string_view bytes) {
    length += bytes.size();
    if (into.size() < keepLimit_) into.append(bytes.substr(0, keepLimit_ - into.size()));
}

void WebSocketFrameReader::takePayload(std::string_view chunk) {
    if (frame_.opcode >= websocket_opcode::close) {
        control_.append(chunk);
        return;
    }
    if (!message_.compressed) {
        keep(message_.payload, message_.length, chunk);
        return;
    }
    const bool ok = inflater_->inflate(
        chunk, [&](std::string_view out) { keep(message_.payload, message_.length, out); });
    if (!ok) fail("a compressed message that does not inflate");
}

bool WebSocketFrameReader::endFrame(const Sink& sink) {
    state_ = State::header;
    if (frame_.opcode >= websocket_opcode::close) {
        if (frame_.opcode == websocket_opcode::close && control_.size() == 1) {
            fail("a close frame with a one-byte payload");
            return false;
        }
        WebSocketMessage control;
        control.opcode = frame_.opcode;
        control.length = control_.size();
        control.payload = std::move(control_);
        control_.clear();
        sink(std::move(control));
        return false;
    }
    if (!frame_.fin) return false;
    if (message_.compressed) {
        const bool ok = inflater_->inflate(
            kDeflateTail, [&](std::string_view out) { keep(message_.payload, message_.length, out); });
        if (!ok) {
            fail("a compressed message that does not inflate");
            return false;
        }
        if (deflate_.noContextTakeover) inflater_->reset();
    }
    inMessage_ = false;
    sink(std::move(message_));
    message_ = WebSocketMessage{};
    return true;
}

void WebSocketFrameReader::fail(std::string reason) {
    state_ = State::failed;
    error_ = std::move(reason);
    message_ = WebSocketMessage{};
    control_ = std::string();
    unmasked_ = std::string();
    inflater_.reset();
}

}  // namespace morvalen
