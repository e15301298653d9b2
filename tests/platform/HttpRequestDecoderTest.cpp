/*
 * Feeds raw request bytes to HttpRequestDecoder and checks the parts it hands to a sink along with
 * the status it returns. The decoder stops after each complete message and keeps later bytes until
 * resume(); CONNECT ends parsing for good and leaves the rest for the tunnel, and finish() reports
 * the end of input. RecordingSink stores the parts in order and joins neighbouring body pieces, so
 * the same input can be compared whole, byte by byte and cut at any position. Two large tables
 * list requests that must fail and close relatives that must pass, and other tests fix the limits
 * and the behaviour after errors.
 */
#include <gtest/gtest.h>

#include "support/PrintableBytes.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http/HttpDecoder.h"

using namespace std::string_literals;
using namespace morvalen::http;

namespace {

// A type of its own so that a body differs from the other parts inside the variant; the defaulted
// comparison lets whole lists of parts be compared with one ==.
struct BodyPart {
    std::string bytes;
    bool operator==(const BodyPart&) const = default;
};
// Marks the end of a message even when there are no trailers, so a missing end shows up as a
// missing part.
struct EndPart {
    HttpHeaders trailers;
    bool operator==(const EndPart&) const = default;
};
using Part = std::variant<HttpRequestHead, BodyPart, EndPart>;

// Records the parts; consecutive body parts are merged (how the body is cut depends on how the
// bytes arrived, not on the message).
class RecordingSink : public RequestPartSink {
public:
    void onRequestHead(HttpRequestHead head) override { parts.emplace_back(std::move(head)); }
    void onRequestBody(std::string_view bytes) override {
        ++bodyCalls;
        // Joins only with the part directly before. A head or end in between starts a new body
        // part, so the bodies of two messages do not run together.
        if (!parts.empty() && std::holds_alternative<BodyPart>(parts.back())) {
            std::get<BodyPart>(parts.back()).bytes += bytes;
        } else {
            // The view is copied into a string, because the bytes belong to the caller of the
            // sink.
            parts.emplace_back(BodyPart{std::string(bytes)});
        }
    }
    void onRequestEnd(HttpHeaders trailers) override { parts.emplace_back(EndPart{std::move(trailers)}); }

    // The index counts parts, not messages: a request without a body takes two places and one with
    // a body takes three. A wrong index or kind throws, which fails the test instead of comparing
    // the wrong part.
    const HttpRequestHead& head(std::size_t index) const { return std::get<HttpRequestHead>(parts.at(index)); }
    const std::string& body(std::size_t index) const { return std::get<BodyPart>(parts.at(index)).bytes; }
    const HttpHeaders& trailers(std::size_t index) const { return std::get<EndPart>(parts.at(index)).trailers; }

    std::vector<Part> parts;
    int bodyCalls = 0;
};

// Fails on the first callback, the head, to show what the decoder does when its owner's code
// throws.
class ThrowingSink : public RequestPartSink {
public:
    void onRequestHead(HttpRequestHead) override { throw std::runtime_error("sink failed"); }
    void onRequestBody(std::string_view) override {}
    void onRequestEnd(HttpHeaders) override {}
};

// Feeds the bytes one at a time, stopping at the first status other than needMore.
DecodeStatus feedByteByByte(HttpRequestDecoder& decoder, std::string_view bytes) {
    DecodeStatus status = DecodeStatus::needMore;
    for (char c : bytes) {
        // The view points at the loop variable, which is overwritten by the next byte. The decoder
        // must have copied what it still needs when feed() returns.
        status = decoder.feed(std::string_view(&c, 1));
        // Bytes after this point are not fed, so a test that passes input beyond the first message
        // has to use feedAll instead.
        if (status != DecodeStatus::needMore) {
            break;
        }
    }
    return status;
}

// Feeds every byte (whole or one at a time), resuming after each complete message; returns the
// last status (needMore, error or upgraded).
DecodeStatus feedAll(HttpRequestDecoder& decoder, std::string_view bytes, bool byteByByte) {
    DecodeStatus status = DecodeStatus::needMore;
    // For empty input the step would be 0, but the loop is then not entered and the result is
    // needMore.
    const std::size_t step = byteByByte ? 1 : bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        status = decoder.feed(bytes.substr(at, step));
        // One feed may contain several messages, so resume() is repeated until the buffered bytes
        // give no further complete message.
        while (status == DecodeStatus::messageComplete) {
            status = decoder.resume();
        }
        // Error and upgraded are final, so further bytes are pointless. messageComplete cannot
        // reach this point.
        if (status != DecodeStatus::needMore) {
            break;
        }
    }
    return status;
}

using morvalen::test::printable;

}  // namespace

TEST(HttpRequestDecoder, DeliversHeadExactlyAsSent) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    // Covers a full URL as target, odd header case, a repeated name, an empty value, padding to be
    // trimmed, and a tab and non-ASCII bytes to be kept.
    const std::string request =
        "GET http://Example.com:8080/a/b%20c?q=1&r=%2F#frag HTTP/1.1\r\n"
        "hOsT: Example.com:8080\r\n"
        "X-Empty:\r\n"
        "x-multi: one\r\n"
        "Accept: */*\r\n"
        "x-multi: two\r\n"
        "X-Spaces:   padded value \t \r\n"
        "X-Obs-Text: caf\xc3\xa9\tbar\r\n"
        "\r\n";
    EXPECT_EQ(decoder.feed(request), DecodeStatus::messageComplete);
    // Without Content-Length or Transfer-Encoding the request ends at the empty line, so there is
    // a head and an end but no body part.
    ASSERT_EQ(sink.parts.size(), 2u);
    const HttpRequestHead& head = sink.head(0);
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.uri, "http://Example.com:8080/a/b%20c?q=1&r=%2F#frag");
    EXPECT_EQ(head.version, (HttpVersion{1, 1}));
    const HttpHeaders expected{{"hOsT", "Example.com:8080"},
                               {"X-Empty", ""},
                               {"x-multi", "one"},
                               {"Accept", "*/*"},
                               {"x-multi", "two"},
                               {"X-Spaces", "padded value"},
                               {"X-Obs-Text", "caf\xc3\xa9\tbar"}};
    EXPECT_EQ(head.headers, expected);
    EXPECT_TRUE(sink.trailers(1).empty());
    EXPECT_FALSE(decoder.hasBufferedBytes());
    // With nothing buffered, resume() just makes the decoder ready for the next request.
    EXPECT_EQ(decoder.resume(), DecodeStatus::needMore);
}

TEST(HttpRequestDecoder, OtherRequestTargetFormsAndVersions) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    EXPECT_EQ(decoder.feed("OPTIONS * HTTP/1.0\r\n\r\n"), DecodeStatus::messageComplete);
    EXPECT_EQ(sink.head(0).method, "OPTIONS");
    EXPECT_EQ(sink.head(0).uri, "*");
    EXPECT_EQ(sink.head(0).version, (HttpVersion{1, 0}));
    EXPECT_EQ(decoder.resume(), DecodeStatus::needMore);
    // HTTP/1.0 without keep-alive ends the connection: llhttp strict refuses a next request.
    EXPECT_EQ(decoder.feed("DELETE /x/y HTTP/1.1\r\nHost: h\r\n\r\n"), DecodeStatus::error);

    // Same pair of requests, but keep-alive holds the HTTP/1.0 connection open, so the second one
    // is accepted. Its head is part 2, after the head and end of the first.
    RecordingSink keepAliveSink;
    HttpRequestDecoder keepAlive(keepAliveSink);
    EXPECT_EQ(keepAlive.feed("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"), DecodeStatus::messageComplete);
    EXPECT_EQ(keepAlive.resume(), DecodeStatus::needMore);
    EXPECT_EQ(keepAlive.feed("DELETE /x/y HTTP/1.1\r\nHost: h\r\n\r\n"), DecodeStatus::messageComplete);
    EXPECT_EQ(keepAliveSink.head(2).method, "DELETE");
    EXPECT_EQ(keepAliveSink.head(2).uri, "/x/y");
}

TEST(HttpRequestDecoder, ContentLengthBody) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    // Delivers 5 of the 11 announced bytes; the 6 bytes of " world" complete the body in the next
    // feed.
    EXPECT_EQ(decoder.feed("POST /upload HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello"),
              DecodeStatus::needMore);
    EXPECT_EQ(decoder.feed(" world"), DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 3u);
    EXPECT_EQ(sink.body(1), "hello world");
    EXPECT_TRUE(sink.trailers(2).empty());
}

TEST(HttpRequestDecoder, ZeroContentLengthHasNoBodyPart) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    EXPECT_EQ(decoder.feed("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"), DecodeStatus::messageComplete);
    // A length of zero must not produce an empty body part, so the end follows the head directly.
    ASSERT_EQ(sink.parts.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<EndPart>(sink.parts[1]));
}

TEST(HttpRequestDecoder, ChunkedBodyWithTrailers) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    // Sizes are hexadecimal: 5, 6 and A give 5 + 6 + 10 = 21 body bytes. The chunk extension after
    // the 6 is dropped, and trailer values are trimmed in the same way as header values.
    const std::string request =
        "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
        "5\r\nhello\r\n"
        "6;name=value\r\n world\r\n"
        "A\r\n0123456789\r\n"
        "0\r\nX-Checksum: abc\r\nx-other:  two words \r\n\r\n";
    EXPECT_EQ(decoder.feed(request), DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 3u);
    EXPECT_EQ(sink.head(0).headers.first("transfer-encoding"), "gzip, chunked");
    EXPECT_EQ(sink.body(1), "hello world0123456789");
    EXPECT_EQ(sink.trailers(2), (HttpHeaders{{"X-Checksum", "abc"}, {"x-other", "two words"}}));
}

TEST(HttpRequestDecoder, PausesAfterEachMessageAndKeepsTheRestBuffered) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    const std::string first = "GET /1 HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string second = "POST /2 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
    const std::string third = "GET /3 HTTP/1.1\r\n";
    // All three requests arrive together, but only the first is delivered. The second and the
    // start of the third wait in the buffer.
    EXPECT_EQ(decoder.feed(first + second + third), DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 2u);
    EXPECT_EQ(sink.head(0).uri, "/1");
    EXPECT_TRUE(decoder.hasBufferedBytes());

    // Bytes fed while paused are only buffered.
    EXPECT_EQ(decoder.feed("Host: h\r\n"), DecodeStatus::messageComplete);
    EXPECT_EQ(sink.parts.size(), 2u);

    // Decodes the second request from the buffer without new input, adding head, body and end to
    // the two parts already there.
    EXPECT_EQ(decoder.resume(), DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 5u);
    EXPECT_EQ(sink.head(2).uri, "/2");
    EXPECT_EQ(sink.body(3), "abc");

    EXPECT_EQ(decoder.resume(), DecodeStatus::needMore);
    // The third request is still incomplete, yet nothing counts as buffered: the parser has
    // consumed those bytes. The closing line break fed next is all it lacks.
    EXPECT_FALSE(decoder.hasBufferedBytes());
    EXPECT_EQ(decoder.feed("\r\n"), DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 7u);
    EXPECT_EQ(sink.head(5).uri, "/3");
    EXPECT_EQ(sink.head(5).headers, (HttpHeaders{{"Host", "h"}}));
}

TEST(HttpRequestDecoder, ConnectEndsAndHandsOverTheTunnelBytes) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    // The s suffix is needed because the data contains NUL bytes and a plain literal would end at
    // the first one.
    const std::string tls = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s;
    EXPECT_EQ(decoder.feed("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
                           "Proxy-Authorization: Basic eDp5\r\n\r\n" +
                           tls),
              DecodeStatus::upgraded);
    // CONNECT delivers a head and an end like other requests; the tunnel bytes do not appear as a
    // body.
    ASSERT_EQ(sink.parts.size(), 2u);
    EXPECT_EQ(sink.head(0).method, "CONNECT");
    EXPECT_EQ(sink.head(0).uri, "example.com:443");
    EXPECT_TRUE(std::holds_alternative<EndPart>(sink.parts[1]));
    EXPECT_TRUE(decoder.hasBufferedBytes());
    // Later bytes are the tunnel's too, whatever they look like.
    EXPECT_EQ(decoder.feed("GET / HTTP/1.1\r\n\r\n"), DecodeStatus::upgraded);
    // Returns the bytes of both feeds in the order they arrived and empties the buffer, so a
    // second call gives just what came later.
    EXPECT_EQ(decoder.takeBufferedBytes(), tls + "GET / HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(decoder.hasBufferedBytes());
    EXPECT_EQ(sink.parts.size(), 2u);
    EXPECT_EQ(decoder.feed("more"), DecodeStatus::upgraded);
    EXPECT_EQ(decoder.takeBufferedBytes(), "more");
    // The end of input is no error here, because the HTTP part was already over.
    EXPECT_EQ(decoder.finish(), DecodeStatus::upgraded);
}

TEST(HttpRequestDecoder, ConnectWithNothingAfterTheHead) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    // Byte by byte, the status changes on the last line feed, so nothing can have been read beyond
    // the head.
    EXPECT_EQ(feedByteByByte(decoder, "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n"),
              DecodeStatus::upgraded);
    ASSERT_EQ(sink.parts.size(), 2u);
    EXPECT_EQ(sink.head(0).uri, "[::1]:8443");
    EXPECT_FALSE(decoder.hasBufferedBytes());
    EXPECT_EQ(decoder.takeBufferedBytes(), "");
}

TEST(HttpRequestDecoder, ConnectAfterAnEarlierRequest) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    // The first message still pauses the decoder as usual. The CONNECT behind it, and the change
    // to upgraded, appear on resume().
    EXPECT_EQ(decoder.feed("GET / HTTP/1.1\r\n\r\nCONNECT h:443 HTTP/1.1\r\n\r\nTLS"),
              DecodeStatus::messageComplete);
    EXPECT_EQ(decoder.resume(), DecodeStatus::upgraded);
    EXPECT_EQ(sink.parts.size(), 4u);
    EXPECT_EQ(decoder.takeBufferedBytes(), "TLS");
}

TEST(HttpRequestDecoder, UpgradeRequestOtherThanConnectIsAnOrdinaryMessage) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    // The decoder does not act on the Upgrade header. It pauses as after any message, which gives
    // the owner the chance to decide.
    EXPECT_EQ(decoder.feed("GET /chat HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n"
                           "GET /next HTTP/1.1\r\n\r\n"),
              DecodeStatus::messageComplete);
    EXPECT_EQ(sink.parts.size(), 2u);
    EXPECT_TRUE(decoder.hasBufferedBytes());
    // The owner may take the bytes (upgrade accepted) or go on parsing HTTP (refused).
    EXPECT_EQ(decoder.resume(), DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 4u);
    EXPECT_EQ(sink.head(2).uri, "/next");
}

TEST(HttpRequestDecoder, LeadingEmptyLineIsIgnored) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    // The extra line break follows the first request, so it is skipped when the second is read
    // after resume().
    EXPECT_EQ(decoder.feed("GET /a HTTP/1.1\r\n\r\n\r\nGET /b HTTP/1.1\r\n\r\n"), DecodeStatus::messageComplete);
    EXPECT_EQ(decoder.resume(), DecodeStatus::messageComplete);
    EXPECT_EQ(sink.head(2).uri, "/b");
}

TEST(HttpRequestDecoder, ByteByByteGivesTheSameParts) {
    // The four samples cover a long header, a fixed length, chunks with trailers, and HTTP/1.0. In
    // the third, the chunk size 10 means 16 bytes, matching 0123456789abcdef.
    const std::vector<std::string> requests = {
        "GET /p?q=1 HTTP/1.1\r\nHost: example.com\r\nUser-Agent: test/1.0 (x; y)\r\nX-Empty:\r\n"
        "X-Long: " + std::string(300, 'v') + "\r\n\r\n",
        "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\nContent-Type: text/plain\r\n\r\n0123456789",
        "PUT /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n10\r\n0123456789abcdef\r\n1;e=1\r\nz\r\n0\r\nTrailer-One: 1\r\nTrailer-Two: two\r\n\r\n",
        "PATCH /e HTTP/1.0\r\nContent-Length: 2\r\n\r\nok",
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(printable(request));
        RecordingSink whole;
        HttpRequestDecoder wholeDecoder(whole);
        EXPECT_EQ(wholeDecoder.feed(request), DecodeStatus::messageComplete);

        RecordingSink pieces;
        HttpRequestDecoder piecesDecoder(pieces);
        EXPECT_EQ(feedByteByByte(piecesDecoder, request), DecodeStatus::messageComplete);
        // Holds because the sink merges body pieces; fed one byte at a time the body arrives in
        // other pieces than when fed whole.
        EXPECT_EQ(pieces.parts, whole.parts);
        EXPECT_FALSE(piecesDecoder.hasBufferedBytes());
    }
}

TEST(HttpRequestDecoder, PipelinedMessagesByteByByte) {
    const std::string stream =
        "POST /1 HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"
        "POST /2 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\ncd\r\n0\r\n\r\n"
        "GET /3 HTTP/1.1\r\n\r\n";
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    int complete = 0;
    for (char c : stream) {
        DecodeStatus status = decoder.feed(std::string_view(&c, 1));
        // A single byte can complete at most one message here, so resume() returns needMore and
        // the loop ends after one round.
        while (status == DecodeStatus::messageComplete) {
            ++complete;
            status = decoder.resume();
        }
        ASSERT_EQ(status, DecodeStatus::needMore);
    }
    EXPECT_EQ(complete, 3);
    // Two requests with a body give 3 parts each and the GET gives 2, so 8 in total.
    ASSERT_EQ(sink.parts.size(), 8u);
    EXPECT_EQ(sink.head(0).uri, "/1");
    EXPECT_EQ(sink.body(1), "ab");
    EXPECT_EQ(sink.head(3).uri, "/2");
    EXPECT_EQ(sink.body(4), "cd");
    EXPECT_EQ(sink.head(6).uri, "/3");
}

// The stream cut in two at every position gives the same parts and statuses.
TEST(HttpRequestDecoder, EveryTwoPieceSplitGivesTheSameParts) {
    // Four requests back to back: an Upgrade request, a chunked one with a trailer, a stray empty
    // line before one with a fixed length, and a CONNECT followed by tunnel data.
    const std::string stream =
        "GET /ws HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n"
        "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nT: 1\r\n\r\n"
        "\r\nPUT /l HTTP/1.1\r\nContent-Length: 4\r\n\r\nwxyz"
        "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\ntunnel bytes";
    // Decodes the stream in two pieces and returns a log: M for each complete message, U for a
    // feed that ends in upgraded, X with the reason for an error, then a bar and the bytes left
    // for the tunnel.
    auto run = [&](std::size_t cut, RecordingSink& sink) {
        HttpRequestDecoder decoder(sink);
        std::string log;
        for (std::string_view piece : {std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)}) {
            DecodeStatus status = decoder.feed(piece);
            while (status == DecodeStatus::messageComplete) {
                log += 'M';
                status = decoder.resume();
            }
            if (status != DecodeStatus::needMore) {
                log += status == DecodeStatus::upgraded ? "U" : "X" + decoder.errorReason();
            }
        }
        return log + "|" + decoder.takeBufferedBytes();
    };
    RecordingSink reference;
    const std::string expectedLog = run(stream.size(), reference);
    // With the cut at the very end the second piece is empty. The first gives MMM for three
    // messages and U for CONNECT, and feeding nothing to an upgraded decoder gives the second U.
    EXPECT_EQ(expectedLog, "MMMUU|tunnel bytes");
    // The GET has 2 parts, the POST and PUT 3 each and the CONNECT 2.
    EXPECT_EQ(reference.parts.size(), 10u);
    // Includes both ends, so an empty first piece and an empty second piece are tried too.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        RecordingSink sink;
        const std::string log = run(cut, sink);
        // Compares from the bar on, because the number of U marks depends on the cut: a cut before
        // the end of the CONNECT head gives one U and a later cut gives two.
        EXPECT_EQ(log.substr(log.find('|')), expectedLog.substr(expectedLog.find('|')));
        EXPECT_EQ(log.find('X'), std::string::npos) << log;
        EXPECT_EQ(sink.parts, reference.parts);
    }
}

TEST(HttpRequestDecoder, HeadSizeLimitIsExact) {
    const std::string start = "GET / HTTP/1.1\r\nX-Fill: ";
    const std::string end = "\r\n\r\n";
    DecoderLimits limits;
    limits.maxHeadBytes = 200;
    // The fixed text takes 24 + 4 bytes, so the filler is 172 bytes long. The limit thus counts
    // the request line and the closing empty line along with the headers.
    const std::string exact = start + std::string(200 - start.size() - end.size(), 'a') + end;
    ASSERT_EQ(exact.size(), 200u);
    {
        RecordingSink sink;
        HttpRequestDecoder decoder(sink, limits);
        EXPECT_EQ(decoder.feed(exact), DecodeStatus::messageComplete);
    }
    {
        RecordingSink sink;
        HttpRequestDecoder decoder(sink, limits);
        EXPECT_EQ(feedByteByByte(decoder, exact), DecodeStatus::messageComplete);
    }
    // One filler byte more, 173, makes a head of 201 bytes.
    const std::string over = start + std::string(201 - start.size() - end.size(), 'a') + end;
    {
        RecordingSink sink;
        HttpRequestDecoder decoder(sink, limits);
        EXPECT_EQ(decoder.feed(over), DecodeStatus::error);
        EXPECT_FALSE(decoder.errorReason().empty());
        // The head must not be delivered before the limit check has passed.
        EXPECT_TRUE(sink.parts.empty());
    }
    {
        RecordingSink sink;
        HttpRequestDecoder decoder(sink, limits);
        // The count has to carry over from feed to feed; a limit applied to each feed alone would
        // let this through.
        EXPECT_EQ(feedByteByByte(decoder, over), DecodeStatus::error);
    }
    {
        // A head that never ends fails once the limit is passed, without waiting for its end.
        RecordingSink sink;
        HttpRequestDecoder decoder(sink, limits);
        // 24 + 150 = 174 bytes are still within 200. The next feed brings the total to 324.
        EXPECT_EQ(decoder.feed(start + std::string(150, 'a')), DecodeStatus::needMore);
        EXPECT_EQ(decoder.feed(std::string(150, 'a')), DecodeStatus::error);
    }
}

TEST(HttpRequestDecoder, HeadLimitAppliesToEachMessage) {
    DecoderLimits limits;
    limits.maxHeadBytes = 40;
    RecordingSink sink;
    HttpRequestDecoder decoder(sink, limits);
    // The head is 17 + 20 + 2 = 39 bytes, just under the limit of 40, and the body adds 30. It
    // passes only if body bytes are not counted and the count starts again for the second request.
    const std::string request = "POST / HTTP/1.1\r\nContent-Length: 30\r\n\r\n" + std::string(30, 'b');
    EXPECT_EQ(decoder.feed(request + request), DecodeStatus::messageComplete);
    EXPECT_EQ(decoder.resume(), DecodeStatus::messageComplete);
    EXPECT_EQ(sink.parts.size(), 6u);
}

TEST(HttpRequestDecoder, HeaderCountLimit) {
    DecoderLimits limits;
    limits.maxHeaderCount = 3;
    {
        RecordingSink sink;
        HttpRequestDecoder decoder(sink, limits);
        // Exactly the limit is allowed; the fourth header in the next block is the first one too
        // many.
        EXPECT_EQ(decoder.feed("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n"), DecodeStatus::messageComplete);
    }
    {
        RecordingSink sink;
        HttpRequestDecoder decoder(sink, limits);
        EXPECT_EQ(decoder.feed("GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n"), DecodeStatus::error);
        EXPECT_TRUE(sink.parts.empty());
    }
    {
        RecordingSink sink;
        HttpRequestDecoder decoder(sink, limits);
        // The head has a single header, well within the limit, so it is the four trailers that
        // cause the error.
        EXPECT_EQ(decoder.feed("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n"
                               "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n"),
                  DecodeStatus::error);
    }
}

TEST(HttpRequestDecoder, TrailerSectionSizeLimit) {
    DecoderLimits limits;
    limits.maxHeadBytes = 100;
    RecordingSink sink;
    HttpRequestDecoder decoder(sink, limits);
    // The head is 47 bytes and fits. The trailer line passes 100 bytes without an end, so it must
    // fail on size and not wait for more input.
    EXPECT_EQ(decoder.feed("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(200, 't')),
              DecodeStatus::error);
}

// The name is used in failure messages. The bytes are a std::string because some cases contain
// NUL; AcceptsValidEdgeCases uses the same type for input that must pass.
struct RejectCase {
    const char* name;
    std::string bytes;
};

// Everything here must fail, fed whole and fed byte by byte. Some are rejected by llhttp strict,
// others by the decoder's own checks (llhttp 8.1 strict accepts them).
TEST(HttpRequestDecoder, RejectsMalformedAndAmbiguousRequests) {
    // This head is left open, so cases can add headers and must write the empty line themselves.
    // chunkedPost below closes the head, so what follows it is chunk data.
    const std::string post = "POST / HTTP/1.1\r\nHost: h\r\n";
    const std::string chunkedPost = post + "Transfer-Encoding: chunked\r\n\r\n";
    // The framing cases matter most behind a proxy: two programs that read the length differently
    // disagree on where the next request starts. Cases with a NUL use the s suffix, or they would
    // be cut short. In the case of a body ending in CR, the single body byte is the CR, so the LF
    // after it stands alone before the next request.
    const std::vector<RejectCase> cases = {
        // Framing conflicts.
        {"content-length with transfer-encoding", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding with content-length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n"},
        {"two different content-lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"},
        {"duplicate identical content-length", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello"},
        {"content-length list", post + "Content-Length: 5, 5\r\n\r\nhello"},
        {"content-length sign", post + "Content-Length: +5\r\n\r\nhello"},
        {"content-length negative", post + "Content-Length: -5\r\n\r\nhello"},
        {"content-length hex", post + "Content-Length: 0x5\r\n\r\nhello"},
        {"content-length empty", post + "Content-Length: \r\n\r\n"},
        {"content-length overflow", post + "Content-Length: 99999999999999999999999\r\n\r\n"},
        {"transfer-encoding not ending in chunked", post + "Transfer-Encoding: gzip\r\n\r\nabc"},
        {"transfer-encoding chunked then gzip", post + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding chunked then gzip field", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding identity", post + "Transfer-Encoding: identity\r\n\r\n"},
        {"transfer-encoding unknown", post + "Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding leading comma", post + "Transfer-Encoding: ,chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding empty element", post + "Transfer-Encoding: gzip,,chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding blank element", post + "Transfer-Encoding: gzip, ,chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding trailing comma", post + "Transfer-Encoding: chunked,\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding empty value", post + "Transfer-Encoding: \r\n\r\n"},
        {"transfer-encoding empty second field", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: \r\n\r\n0\r\n\r\n"},
        {"transfer-encoding chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding chunked in two fields", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding chunked twice mixed case", post + "Transfer-Encoding: Chunked, gzip, CHUNKED\r\n\r\n0\r\n\r\n"},
        // Chunk sizes and chunk framing.
        {"chunk size with plus", chunkedPost + "+5\r\nhello\r\n0\r\n\r\n"},
        {"chunk size with minus", chunkedPost + "-5\r\nhello\r\n0\r\n\r\n"},
        {"chunk size with 0x", chunkedPost + "0x5\r\nhello\r\n0\r\n\r\n"},
        {"chunk size with leading blank", chunkedPost + " 5\r\nhello\r\n0\r\n\r\n"},
        {"chunk size with leading tab", chunkedPost + "\t5\r\nhello\r\n0\r\n\r\n"},
        {"chunk size with trailing blank", chunkedPost + "5 \r\nhello\r\n0\r\n\r\n"},
        {"chunk size with junk", chunkedPost + "5z\r\nhello\r\n0\r\n\r\n"},
        {"chunk size empty", chunkedPost + "\r\nhello\r\n0\r\n\r\n"},
        {"chunk size overflow", chunkedPost + "fffffffffffffffff5\r\nhello\r\n0\r\n\r\n"},
        {"chunk size bare LF", chunkedPost + "5\nhello\r\n0\r\n\r\n"},
        {"chunk size CR CR LF", chunkedPost + "5\r\r\nhello\r\n0\r\n\r\n"},
        {"chunk data longer than size", chunkedPost + "5\r\nhelloX\r\n0\r\n\r\n"},
        {"chunk data bare LF", chunkedPost + "5\r\nhello\n0\r\n\r\n"},
        {"last chunk bare LF", chunkedPost + "5\r\nhello\r\n0\n\r\n"},
        {"end of trailers bare LF", chunkedPost + "5\r\nhello\r\n0\r\n\n"},
        {"trailer bare LF", chunkedPost + "0\r\nX: 1\n\r\n"},
        {"end after trailer bare LF", chunkedPost + "0\r\nX: 1\r\n\n"},
        {"trailer obs-fold", chunkedPost + "0\r\nX: 1\r\n y\r\n\r\n"},
        {"trailer without colon", chunkedPost + "0\r\nX\r\n\r\n"},
        {"trailer control", chunkedPost + "0\r\nX: a\x01b\r\n\r\n"},
        // Line endings.
        {"bare LF after request line", "GET / HTTP/1.1\nHost: h\r\n\r\n"},
        {"bare LF after header", "GET / HTTP/1.1\r\nHost: h\n\r\n"},
        {"bare LF ending the head", "GET / HTTP/1.1\r\nHost: h\r\n\n"},
        {"bare LF only", "GET / HTTP/1.1\n\n"},
        {"bare LF before the request line", "\nGET / HTTP/1.1\r\n\r\n"},
        {"bare LF between requests", "GET / HTTP/1.1\r\n\r\n\nGET / HTTP/1.1\r\n\r\n"},
        {"bare LF after a body ending in CR", "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\n\r\nGET / HTTP/1.1\r\n\r\n"},
        {"CR CR LF after request line", "GET / HTTP/1.1\r\r\n\r\n"},
        // obs-fold.
        {"obs-fold with space", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n"},
        {"obs-fold with tab", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n\tb\r\n\r\n"},
        {"space before first header", "GET / HTTP/1.1\r\n Host: h\r\n\r\n"},
        // Request line.
        {"two spaces after method", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"two spaces before version", "GET /  HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"space after version", "GET / HTTP/1.1 \r\nHost: h\r\n\r\n"},
        {"space before method", " GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"space inside target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"tab after method", "GET\t/ HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"tab in target", "GET /\t HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"control in target", "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"NUL in target", "GET /a\0b HTTP/1.1\r\nHost: h\r\n\r\n"s},
        {"DEL in target", "GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"form feed in target", "GET /a\x0c HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"non-ASCII in target", "GET /caf\xc3\xa9 HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"missing target", "GET HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"lower-case method", "get / HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"unknown method", "FROB / HTTP/1.1\r\nHost: h\r\n\r\n"},
        {"lower-case protocol", "GET / http/1.1\r\nHost: h\r\n\r\n"},
        {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: h\r\n\r\n"},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n"},
        {"HTTP/0.9", "GET / HTTP/0.9\r\nHost: h\r\n\r\n"},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"},
        {"missing version", "GET /\r\nHost: h\r\n\r\n"},
        // Field lines.
        {"NUL in name", "GET / HTTP/1.1\r\nX\0Y: a\r\n\r\n"s},
        {"control in name", "GET / HTTP/1.1\r\nX\x01Y: a\r\n\r\n"},
        {"NUL in value", "GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"s},
        {"control in value", "GET / HTTP/1.1\r\nX: a\x01b\r\n\r\n"},
        {"escape in value", "GET / HTTP/1.1\r\nX: a\x1b[0m\r\n\r\n"},
        {"DEL in value", "GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n"},
        {"CR alone in value", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n"},
        {"CR CR LF after value", "GET / HTTP/1.1\r\nX: a\r\r\n\r\n"},
        {"CR alone at end of value", "GET / HTTP/1.1\r\nX: a\r"},
        {"field line without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n"},
        {"field line without colon before valid", "GET / HTTP/1.1\r\nJunk line\r\nHost: h\r\n\r\n"},
        {"space before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n"},
        {"tab before colon", "GET / HTTP/1.1\r\nHost\t: h\r\n\r\n"},
        {"empty name", "GET / HTTP/1.1\r\n: h\r\n\r\n"},
        {"space in name", "GET / HTTP/1.1\r\nX Y: h\r\n\r\n"},
        {"separator in name", "GET / HTTP/1.1\r\nX(Y): h\r\n\r\n"},
        // Garbage.
        {"not HTTP at all", "\x16\x03\x01\x00\xa5\x01\x00\x00"},
        {"data after Connection: close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name + " : "s + printable(testCase.bytes));
        // A fresh decoder for each way of feeding, since a failed one stays failed. Byte by byte
        // also catches checks that would work only when a whole line is in one feed.
        for (bool byteByByte : {false, true}) {
            RecordingSink sink;
            HttpRequestDecoder decoder(sink);
            // feedAll continues past complete messages, which is needed for the cases where a
            // valid first request is followed by a faulty second one.
            DecodeStatus status = feedAll(decoder, testCase.bytes, byteByByte);
            if (status == DecodeStatus::needMore) {
                status = decoder.finish();  // a case that ends early must not pass either
            }
            EXPECT_EQ(status, DecodeStatus::error) << (byteByByte ? "byte by byte" : "whole");
            EXPECT_FALSE(decoder.errorReason().empty());
            // The failure is sticky.
            EXPECT_EQ(decoder.feed("GET / HTTP/1.1\r\n\r\n"), DecodeStatus::error);
        }
    }
}

// Shapes close to the rejected ones that are valid and must pass.
TEST(HttpRequestDecoder, AcceptsValidEdgeCases) {
    // The bare line feed rule must stop at the head and chunk framing: "a\nb\n " is a 5-byte body
    // and "\n \n" a 3-byte chunk, and both are plain data. The size 00A is 10, leading zeros
    // included.
    const std::vector<RejectCase> cases = {
        {"content-length with OWS", "POST / HTTP/1.1\r\nContent-Length:  5 \r\n\r\nhello"},
        {"transfer-encoding list ending in chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip , chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding over two fields", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding upper case", "POST / HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n\r\n0\r\n\r\n"},
        {"chunk size upper-case hex with leading zeros", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n00A\r\n0123456789\r\n0\r\n\r\n"},
        {"chunk extension", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n"},
        {"body with bare LF", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\na\nb\n "},
        {"chunk data with bare LF", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n\n \n\r\n0\r\n\r\n"},
        {"body starting with space", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n x"},
        {"tab and obs-text in value", "GET / HTTP/1.1\r\nX: a\tb\xff\r\n\r\n"},
        {"empty value", "GET / HTTP/1.1\r\nX:\r\n\r\n"},
        {"token characters in name", "GET / HTTP/1.1\r\nX-!#$%&'*+.^_`|~0: v\r\n\r\n"},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n"},
        {"empty line before request", "\r\nGET / HTTP/1.1\r\n\r\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name + " : "s + printable(testCase.bytes));
        for (bool byteByByte : {false, true}) {
            RecordingSink sink;
            HttpRequestDecoder decoder(sink);
            // Uses feedByteByByte because feedAll would resume past the complete message and
            // return needMore, hiding the status this test is after.
            const DecodeStatus status = byteByByte ? feedByteByByte(decoder, testCase.bytes) : decoder.feed(testCase.bytes);
            EXPECT_EQ(status, DecodeStatus::messageComplete) << decoder.errorReason();
            // When fed whole, a leftover byte would mean that the decoder ended the message
            // earlier than the input does.
            EXPECT_FALSE(decoder.hasBufferedBytes());
        }
    }
}

TEST(HttpRequestDecoder, FinishBetweenMessagesIsFine) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    // Before the first byte of a request the end of input is a normal close, so the status stays
    // needMore and no reason is set.
    EXPECT_EQ(decoder.finish(), DecodeStatus::needMore);
    EXPECT_TRUE(sink.parts.empty());
}

TEST(HttpRequestDecoder, FinishAfterCompleteMessage) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    EXPECT_EQ(decoder.feed("GET / HTTP/1.1\r\n\r\n"), DecodeStatus::messageComplete);
    // Finishing does not release the pause: the owner has yet to accept the message, and resume()
    // then reports that nothing more is pending.
    EXPECT_EQ(decoder.finish(), DecodeStatus::messageComplete);  // still waiting for resume()
    EXPECT_EQ(decoder.resume(), DecodeStatus::needMore);
    EXPECT_EQ(decoder.finish(), DecodeStatus::needMore);
}

TEST(HttpRequestDecoder, FinishInTheMiddleOfAMessageIsAnError) {
    // The samples stop in the method, between headers, 3 bytes into a body of 5, after a full
    // chunk, and after the zero chunk, where the empty line that closes the trailers is still due.
    const std::vector<std::string> partials = {
        "G",
        "GET / HTTP/1.1\r\nHost: h\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
        "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n",
    };
    for (const auto& partial : partials) {
        SCOPED_TRACE(printable(partial));
        RecordingSink sink;
        HttpRequestDecoder decoder(sink);
        // The partial input is valid so far, which shows that the error comes from finish() and
        // not from the bytes.
        EXPECT_EQ(decoder.feed(partial), DecodeStatus::needMore);
        EXPECT_EQ(decoder.finish(), DecodeStatus::error);
        EXPECT_FALSE(decoder.errorReason().empty());
    }
}

TEST(HttpRequestDecoder, FinishWithAPartialPipelinedRequestBuffered) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    EXPECT_EQ(decoder.feed("GET /1 HTTP/1.1\r\n\r\nGET /2 HT"), DecodeStatus::messageComplete);
    // The complete first request is still reported as such. The decoder remembers that input has
    // ended and judges the buffered rest on resume(), where the cut-off "GET /2 HT" becomes an
    // error.
    EXPECT_EQ(decoder.finish(), DecodeStatus::messageComplete);
    EXPECT_EQ(decoder.resume(), DecodeStatus::error);
}

TEST(HttpRequestDecoder, FinishWithACompletePipelinedRequestBuffered) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    EXPECT_EQ(decoder.feed("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n"), DecodeStatus::messageComplete);
    EXPECT_EQ(decoder.finish(), DecodeStatus::messageComplete);
    // Requests already buffered are still delivered after finish(). Only when they are used up
    // does the last resume() return needMore, with no error because nothing was cut off.
    EXPECT_EQ(decoder.resume(), DecodeStatus::messageComplete);
    EXPECT_EQ(decoder.resume(), DecodeStatus::needMore);
    EXPECT_EQ(sink.parts.size(), 4u);
}

TEST(HttpRequestDecoder, SinkExceptionPropagatesAndFailsTheDecoder) {
    ThrowingSink sink;
    HttpRequestDecoder decoder(sink);
    // The exception leaves feed() unchanged, so the owner sees its own error type.
    EXPECT_THROW(decoder.feed("GET / HTTP/1.1\r\n\r\n"), std::runtime_error);
    // The parser was stopped in the middle of a message and cannot go on, so it treats the throw
    // as a lasting failure, even for a valid request.
    EXPECT_EQ(decoder.feed("GET / HTTP/1.1\r\n\r\n"), DecodeStatus::error);
}

TEST(HttpRequestDecoder, LargeBodyInManyFeeds) {
    RecordingSink sink;
    HttpRequestDecoder decoder(sink);
    // 1 << 20 is 1048576 bytes, which is exactly 256 blocks of 4096. The last block therefore ends
    // on the last body byte and leaves nothing over.
    const std::size_t size = 1 << 20;
    EXPECT_EQ(decoder.feed("PUT /big HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"),
              DecodeStatus::needMore);
    std::string block(4096, 'x');
    std::size_t sent = 0;
    DecodeStatus status = DecodeStatus::needMore;
    while (sent < size) {
        status = decoder.feed(block);
        sent += block.size();
    }
    // Holds the status of the last feed; the loop does not check the earlier ones. The size check
    // below confirms that no block was lost or repeated.
    EXPECT_EQ(status, DecodeStatus::messageComplete);
    EXPECT_EQ(sink.body(1).size(), size);
}
