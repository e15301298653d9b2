#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nghttp2/nghttp2.h>

#include "platform/http/HttpTypes.h"

namespace morvalen::http2 {

struct SessionDeleter {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
using SessionPtr = std::unique_ptr<nghttp2_session, SessionDeleter>;

struct CallbacksDeleter {
    void operator()(nghttp2_session_callbacks* callbacks) const {
        nghttp2_session_callbacks_del(callbacks);
    }
};
using CallbacksPtr = std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter>;

struct OptionDeleter {
    void operator()(nghttp2_option* option) const { nghttp2_option_del(option); }
};
using OptionPtr = std::unique_ptr<nghttp2_option, OptionDeleter>;

// Limits every HTTP/2 session of the proxy applies to its peer.
inline constexpr std::uint32_t kMaxConcurrentStreams = 128;
inline constexpr std::uint32_t kMaxHeaderListBytes = 64 * 1024;
inline constexpr std::int32_t kStreamWindowBytes = 1024 * 1024;  // the relay's ~1 MiB bound
inline constexpr std::int32_t kConnectionWindowBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxContinuations = 64;

// Counts the depth of nghttp2 calls, so that a session never starts sending inside one of its
// own callbacks (it sends once they have returned).
class CallbackScope {
public:
    explicit CallbackScope(int& depth) : depth_(depth) { ++depth_; }
    ~CallbackScope() { --depth_; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    int& depth_;
};

// A header block as nghttp2 takes it; the names and values stay owned here while it is used.
class HeaderBlock {
public:
    void add(std::string_view name, std::string_view value);
    const nghttp2_nv* data() const { return entries_.data(); }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<std::unique_ptr<std::string>> storage_;
    std::vector<nghttp2_nv> entries_;
};

// Connection-specific fields HTTP/2 forbids (RFC 9113 8.2.2), and Host, which becomes
// :authority. "te" may stay only as "trailers".
bool isConnectionSpecific(std::string_view lowerName, std::string_view value);

// Fields of an HTTP/1 message as an HTTP/2 block: names lower-cased, connection-specific ones
// left out.
void addRegularFields(HeaderBlock& block, const http::HttpHeaders& headers);

// Options and limits shared by both sides: no automatic window updates (the relay consumes what
// it has passed on), a cap on CONTINUATION frames and on stream resets.
OptionPtr makeSessionOptions();
// The SETTINGS the proxy announces: no push, bounded streams and header lists, 1 MiB per stream.
int submitProxySettings(nghttp2_session* session);

// The frames a session has to send, while fewer than `room` bytes are taken (a frame may pass
// it). A session that failed is logged (verbose) with `peer` ("client", "origin").
std::string takeOutput(nghttp2_session* session, std::size_t room, std::string_view peer);

// "PROTOCOL_ERROR", "CANCEL", ... for the record.
std::string errorCodeName(std::uint32_t code);

}  // namespace morvalen::http2
