// The WebSocket frame reader and the capture around it: bytes in, messages out, no sockets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "proxy/WebSocketCapture.h"
#include "proxy/WebSocketFrameReader.h"

namespace morvalen {
namespace {

struct FrameSpec {
    std::uint8_t opcode;
    std::string payload;
    bool fin = true;
    bool masked = false;
    bool rsv1 = false;
};

std::string frame(const FrameSpec& spec) {
    std::string out;
    out += static_cast<char>((spec.fin ? 0x80 : 0) | (spec.rsv1 ? 0x40 : 0) | spec.opcode);
    const std::uint64_t n = spec.payload.size();
    const char maskBit = spec.masked ? static_cast<char>(0x80) : 0;
    if (n < 126) {
        out += static_cast<char>(maskBit | static_cast<char>(n));
    } else if (n < 65536) {
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    }
    std::string payload = spec.payload;
    if (spec.masked) {
        const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
        out.append(mask, 4);
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return out + payload;
}

// A permessage-deflate sender: raw DEFLATE, each message flushed and its 00 00 FF FF tail cut.
class Deflater {
public:
    explicit Deflater(bool contextTakeover) : takeover_(contextTakeover) {
        deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    }
    ~Deflater() { deflateEnd(&stream_); }
    std::string message(const std::string& text) {
        std::string out(text.size() + 64, '\0');
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream_.avail_in = static_cast<uInt>(text.size());
        stream_.next_out = reinterpret_cast<Bytef*>(out.data());
        stream_.avail_out = static_cast<uInt>(out.size());
        deflate(&stream_, Z_SYNC_FLUSH);
        out.resize(out.size() - stream_.avail_out - 4);
        if (!takeover_) deflateReset(&stream_);
        return out;
    }

private:
    z_stream stream_{};
    bool takeover_;
};

std::vector<WebSocketMessage> readAll(WebSocketFrameReader& reader, const std::string& bytes,
                                      std::size_t chunk = std::string::npos) {
    std::vector<WebSocketMessage> messages;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        reader.feed(std::string_view(bytes).substr(at, chunk),
                    [&](WebSocketMessage message) { messages.push_back(std::move(message)); });
    }
    return messages;
}

TEST(WebSocketFrameReader, JoinsFragmentsAndNotesControlFramesWhateverTheReadBoundaries) {
    std::string close = frame({websocket_opcode::close, std::string("\x03\xe8", 2) + "bye", true, true});
    const std::string stream = frame({websocket_opcode::text, "hel", false, true}) +
                               frame({websocket_opcode::ping, "p", true, true}) +
                               frame({websocket_opcode::continuation, "lo", true, true}) +
                               frame({websocket_opcode::binary, std::string(70000, '\x01'), true, true}) +
                               frame({websocket_opcode::binary, std::string(300, '\x02')}) + close;
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::string::npos}) {
        WebSocketFrameReader reader;
        const auto messages = readAll(reader, stream, chunk);
        ASSERT_FALSE(reader.failed()) << reader.error();
        ASSERT_EQ(messages.size(), 5u) << chunk;
        EXPECT_EQ(messages[0].opcode, websocket_opcode::ping);
        EXPECT_EQ(messages[1].opcode, websocket_opcode::text);
        EXPECT_EQ(messages[1].payload, "hello");
        EXPECT_EQ(messages[2].payload, std::string(70000, '\x01'));
        EXPECT_EQ(messages[3].payload, std::string(300, '\x02'));
        EXPECT_EQ(messages[4].closeCode(), 1000);
        EXPECT_EQ(messages[4].closeReason(), "bye");
    }
}

TEST(WebSocketFrameReader, KeepsAtMostTheLimitAndCountsTheRest) {
    WebSocketFrameReader reader({}, 1000);
    const auto messages = readAll(reader, frame({websocket_opcode::text, std::string(2500, 'a'), false}) +
                                              frame({websocket_opcode::continuation, "bc"}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload, std::string(1000, 'a'));
    EXPECT_EQ(messages[0].length, 2502u);
    EXPECT_TRUE(messages[0].payloadCut());
}

TEST(WebSocketFrameReader, InflatesWithAndWithoutContextTakeover) {
    // The second message repeats the first: with context takeover its DEFLATE refers back to it.
    const std::string text = "{\"event\": \"tick\", \"values\": [1, 2, 3, 4, 5, 6, 7, 8]}";
    for (const bool takeover : {true, false}) {
        Deflater sender(takeover);
        const std::string first = sender.message(text);
        const std::string second = sender.message(text);  // with takeover: a reference back
        const std::string stream = frame({websocket_opcode::text, first, true, true, true}) +
                                   frame({websocket_opcode::text, "plain", true, true}) +
                                   frame({websocket_opcode::text, second, true, true, true});
        WebSocketFrameReader reader({true, !takeover});
        const auto messages = readAll(reader, stream, 5);
        ASSERT_FALSE(reader.failed()) << reader.error();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0].payload, text);
        EXPECT_TRUE(messages[0].compressed);
        EXPECT_EQ(messages[1].payload, "plain");
        EXPECT_EQ(messages[2].payload, text);
        EXPECT_EQ(messages[2].length, text.size());
    }
}

TEST(WebSocketFrameReader, AProtocolErrorStopsTheReaderForGood) {
    struct Broken {
        const char* what;
        std::string bytes;
        WebSocketDeflate deflate;
    };
    const std::vector<Broken> cases = {
        {"reserved opcode", frame({0x3, "x"}), {}},
        {"RSV2", std::string("\xa1\x00", 2), {}},
        {"compressed without the extension", frame({websocket_opcode::text, "x", true, false, true}), {}},
        {"continuation first", frame({websocket_opcode::continuation, "x"}), {}},
        {"new message inside one", frame({websocket_opcode::text, "a", false}) + frame({websocket_opcode::text, "b"}), {}},
        {"fragmented control", frame({websocket_opcode::ping, "x", false}), {}},
        {"oversized control", frame({websocket_opcode::pong, std::string(126, 'x')}), {}},
        {"one-byte close", frame({websocket_opcode::close, "x"}), {}},
        {"length with its top bit", std::string("\x82\x7f\x80\x00\x00\x00\x00\x00\x00\x00", 10), {}},
        {"corrupt deflate", frame({websocket_opcode::text, "\xff\xff\xff\xff", true, false, true}), {true, false}},
    };
    for (const Broken& broken : cases) {
        WebSocketFrameReader reader(broken.deflate);
        readAll(reader, broken.bytes);
        EXPECT_TRUE(reader.failed()) << broken.what;
        // Later bytes, even good ones, give nothing.
        EXPECT_TRUE(readAll(reader, frame({websocket_opcode::text, "ok"})).empty()) << broken.what;
    }
}

TEST(WebSocketCapture, TermsComeFromTheSwitchToWebSocket) {
    http::HttpResponseHead head;
    head.status = 101;
    head.headers = {{"Upgrade", "websocket"},
                    {"Sec-WebSocket-Extensions", "permessage-deflate; client_no_context_takeover; server_max_window_bits=10"}};
    const auto terms = webSocketTermsOf(head);
    ASSERT_TRUE(terms);
    EXPECT_TRUE(terms->fromClient.agreed && terms->fromClient.noContextTakeover);
    EXPECT_TRUE(terms->fromOrigin.agreed && !terms->fromOrigin.noContextTakeover);
    head.headers = {{"Upgrade", "h2c"}};
    EXPECT_FALSE(webSocketTermsOf(head));
    head.headers = {{"Upgrade", "WebSocket"}};
    EXPECT_FALSE(webSocketTermsOf(head)->fromClient.agreed);
}

TEST(WebSocketCapture, CountsEachWayAndOnlyCountsPastThePerConnectionLimit) {
    std::vector<WebSocketMessage> kept;
    const Uuid id;
    WebSocketCapture capture(id, {}, [&](std::vector<WebSocketMessage> batch) {
        for (auto& message : batch) kept.push_back(std::move(message));
    });
    std::string many;
    for (std::uint64_t i = 0; i < WebSocketCapture::kMaxMessagesPerConnection + 5; ++i) {
        many += frame({websocket_opcode::text, "m", true, true});
    }
    capture.read(WebSocketDirection::sent, many);
    capture.read(WebSocketDirection::received, frame({websocket_opcode::binary, "abc"}) +
                                                   frame({websocket_opcode::close, std::string("\x03\xf0", 2)}));
    const WebSocketSummary& summary = capture.summary();
    EXPECT_EQ(summary.sentMessages, WebSocketCapture::kMaxMessagesPerConnection + 5);
    EXPECT_EQ(summary.receivedMessages, 1u);
    EXPECT_EQ(summary.receivedBytes, 3u);
    EXPECT_EQ(summary.messagesLeftOut, 7u);  // 5 sent, the binary and the close
    EXPECT_EQ(summary.closeCode, 1008);
    ASSERT_EQ(kept.size(), WebSocketCapture::kMaxMessagesPerConnection);
    EXPECT_EQ(kept.back().sequence, WebSocketCapture::kMaxMessagesPerConnection - 1);
    EXPECT_EQ(kept.front().transactionId, id);

    // A protocol error is noted on the exchange; the other direction reads on.
    capture.read(WebSocketDirection::sent, frame({0x3, "x"}));
    EXPECT_NE(summary.captureError.find("the client sent a frame with the reserved opcode"),
              std::string::npos) << summary.captureError;
    EXPECT_EQ(decodeWebSocketSummary(encodeWebSocketSummary(summary)), summary);
}

}  // namespace
}  // namespace morvalen
