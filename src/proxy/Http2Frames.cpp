#include "proxy/Http2Frames.h"

#include "platform/AsciiCase.h"
#include "platform/Log.h"

namespace morvalen::http2 {

namespace {
constexpr Logger kLog{"Http2"};
}  // namespace

void HeaderBlock::add(std::string_view name, std::string_view value) {
    // The strings stay where they are when the vector of their owners grows.
    std::string* ownedName = storage_.emplace_back(std::make_unique<std::string>(name)).get();
    std::string* ownedValue = storage_.emplace_back(std::make_unique<std::string>(value)).get();
    nghttp2_nv entry{};
    entry.name = reinterpret_cast<std::uint8_t*>(ownedName->data());
    entry.namelen = ownedName->size();
    entry.value = reinterpret_cast<std::uint8_t*>(ownedValue->data());
    entry.valuelen = ownedValue->size();
    entry.flags = NGHTTP2_NV_FLAG_NONE;
    entries_.push_back(entry);
}

bool isConnectionSpecific(std::string_view lowerName, std::string_view value) {
    if (lowerName == "te") return !equalsIgnoringAsciiCase(value, "trailers");
    return lowerName == "connection" || lowerName == "keep-alive" ||
           lowerName == "proxy-connection" || lowerName == "transfer-encoding" ||
           lowerName == "upgrade" || lowerName == "host";
}

void addRegularFields(HeaderBlock& block, const http::HttpHeaders& headers) {
    for (const auto& field : headers) {
        const std::string name = asciiLowercased(field.name);
        if (isConnectionSpecific(name, field.value)) continue;
        block.add(name, field.value);
    }
}

OptionPtr makeSessionOptions() {
    nghttp2_option* raw = nullptr;
    if (nghttp2_option_new(&raw) != 0) return nullptr;
    OptionPtr option(raw);
    nghttp2_option_set_no_auto_window_update(raw, 1);
    nghttp2_option_set_max_continuations(raw, kMaxContinuations);
    nghttp2_option_set_max_send_header_block_length(raw, 256 * 1024);
    // At most 1000 resets in a burst, then 33 a second (the library's own defaults, stated).
    nghttp2_option_set_stream_reset_rate_limit(raw, 1000, 33);
    return option;
}

int submitProxySettings(nghttp2_session* session) {
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindowBytes)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kMaxHeaderListBytes},
    };
    const int submitted = nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings,
                                                  sizeof(settings) / sizeof(settings[0]));
    if (submitted != 0) return submitted;
    return nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0,
                                                 kConnectionWindowBytes);
}

std::string takeOutput(nghttp2_session* session, std::size_t room, std::string_view peer) {
    std::string out;
    while (out.size() < room) {
        const std::uint8_t* data = nullptr;
        const ssize_t length = nghttp2_session_mem_send(session, &data);
        if (length < 0) {
            kLog.verbose("[PROXY] HTTP/2 session with the " + std::string(peer) + " failed: " +
                         nghttp2_strerror(static_cast<int>(length)));
        }
        if (length <= 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    }
    return out;
}

std::string errorCodeName(std::uint32_t code) {
    switch (code) {
        case NGHTTP2_NO_ERROR: return "NO_ERROR";
        case NGHTTP2_PROTOCOL_ERROR: return "PROTOCOL_ERROR";
        case NGHTTP2_INTERNAL_ERROR: return "INTERNAL_ERROR";
        case NGHTTP2_FLOW_CONTROL_ERROR: return "FLOW_CONTROL_ERROR";
        case NGHTTP2_SETTINGS_TIMEOUT: return "SETTINGS_TIMEOUT";
        case NGHTTP2_STREAM_CLOSED: return "STREAM_CLOSED";
        case NGHTTP2_FRAME_SIZE_ERROR: return "FRAME_SIZE_ERROR";
        case NGHTTP2_REFUSED_STREAM: return "REFUSED_STREAM";
        case NGHTTP2_CANCEL: return "CANCEL";
        case NGHTTP2_COMPRESSION_ERROR: return "COMPRESSION_ERROR";
        case NGHTTP2_CONNECT_ERROR: return "CONNECT_ERROR";
        case NGHTTP2_ENHANCE_YOUR_CALM: return "ENHANCE_YOUR_CALM";
        case NGHTTP2_INADEQUATE_SECURITY: return "INADEQUATE_SECURITY";
        case NGHTTP2_HTTP_1_1_REQUIRED: return "HTTP_1_1_REQUIRED";
        default: return "error " + std::to_string(code);
    }
}

}  // namespace morvalen::http2
