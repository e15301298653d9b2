#include <gtest/gtest.h>

#include "support/PrintableBytes.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http/HttpDecoder.h"

using namespace std::string_literals;
using namespace morvalen::http;

namespace {

struct BodyPart {
    std::string bytes;
    bool operator==(const BodyPart&) const = default;
};
struct EndPart {
    HttpHeaders trailers;
    bool operator==(const EndPart&) const = default;
};
using Part = std::variant<HttpResponseHead, BodyPart, EndPart>;

class RecordingSink : public ResponsePartSink {
public:
    void onResponseHead(HttpResponseHead head) override { parts.emplace_back(std::move(head)); }
    void onResponseBody(std::string_view bytes) override {
        if (!parts.empty() && std::holds_alternative<BodyPart>(parts.back())) {
            std::get<BodyPart>(parts.back()).bytes += bytes;
        } else {
            parts.emplace_back(BodyPart{std::string(bytes)});
        }
    }
    void onResponseEnd(HttpHeaders trailers) override { parts.emplace_back(EndPart{std::move(trailers)}); }

    const HttpResponseHead& head(std::size_t index) const { return std::get<HttpResponseHead>(parts.at(index)); }
    const std::string& body(std::size_t index) const { return std::get<BodyPart>(parts.at(index)).bytes; }
    const HttpHeaders& trailers(std::size_t index) const { return std::get<EndPart>(parts.at(index)).trailers; }
    bool isEnd(std::size_t index) const { return std::holds_alternative<EndPart>(parts.at(index)); }

    std::vector<Part> parts;
};

DecodeStatus feedAll(HttpResponseDecoder& decoder, std::string_view bytes, bool byteByByte) {
    DecodeStatus status = DecodeStatus::needMore;
    const std::size_t step = byteByByte ? 1 : std::max<std::size_t>(bytes.size(), 1);
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        status = decoder.feed(bytes.substr(at, step));
        if (status != DecodeStatus::needMore) {
            break;
        }
    }
    return status;
}

using morvalen::test::printable;

}  // namespace

TEST(HttpResponseDecoder, ContentLengthResponse) {
    RecordingSink sink;
    HttpResponseDecoder decoder(sink);
    decoder.expectResponseTo("GET");
    EXPECT_FALSE(decoder.inMessage());
    EXPECT_EQ(decoder.feed("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\ncontent-length: 5\r\nSet-Cookie: a=1\r\n"
                           "Set-Cookie: b=2\r\n\r\nhel"),
              DecodeStatus::needMore);
    EXPECT_TRUE(decoder.inMessage());
    ASSERT_EQ(sink.parts.size(), 2u);
    const HttpResponseHead& head = sink.head(0);
    EXPECT_EQ(head.version, (HttpVersion{1, 1}));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.reason, "OK");
    EXPECT_EQ(head.headers, (HttpHeaders{{"Content-Type", "text/plain"},
                                         {"content-length", "5"},
                                         {"Set-Cookie", "a=1"},
                                         {"Set-Cookie", "b=2"}}));
    EXPECT_EQ(decoder.feed("lo"), DecodeStatus::messageComplete);
    EXPECT_FALSE(decoder.inMessage());
    ASSERT_EQ(sink.parts.size(), 3u);
    EXPECT_EQ(sink.body(1), "hello");
    EXPECT_TRUE(sink.trailers(2).empty());
    EXPECT_EQ(decoder.finish(), DecodeStatus::messageComplete);
}

TEST(HttpResponseDecoder, ReasonPhraseVariants) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTP/1.1 404 Not Found\r\n", "Not Found"},
        {"HTTP/1.1 200 \r\n", ""},
        {"HTTP/1.1 200\r\n", ""},  // missing SP before an empty reason: tolerated
        {"HTTP/1.1 200 Okay\tthen \xc3\xa9\r\n", "Okay\tthen \xc3\xa9"},
        {"HTTP/1.0 599 x\r\n", "x"},
    };
    for (const auto& [line, reason] : cases) {
        SCOPED_TRACE(printable(line));
        RecordingSink sink;
        HttpResponseDecoder decoder(sink);
        decoder.expectResponseTo("GET");
        EXPECT_EQ(decoder.feed(line + "Content-Length: 0\r\n\r\n"), DecodeStatus::messageComplete) << decoder.errorReason();
        ASSERT_EQ(sink.parts.size(), 2u);
        EXPECT_EQ(sink.head(0).reason, reason);
    }
}

TEST(HttpResponseDecoder, ChunkedWithTrailers) {
    RecordingSink sink;
    HttpResponseDecoder decoder(sink);
    decoder.expectResponseTo("POST");
    EXPECT_EQ(decoder.feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Digest\r\n\r\n"
                           "4\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nX-Digest: sha-256=abc\r\n\r\n"),
              DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 3u);
    EXPECT_EQ(sink.body(1), "Wikipedia in\r\n\r\nchunks.");
    EXPECT_EQ(sink.trailers(2), (HttpHeaders{{"X-Digest", "sha-256=abc"}}));
}

TEST(HttpResponseDecoder, ResponseToHeadHasNoBody) {
    for (const std::string& framing : {"Content-Length: 1234\r\n"s, "Transfer-Encoding: chunked\r\n"s, ""s}) {
        SCOPED_TRACE(framing);
        RecordingSink sink;
        HttpResponseDecoder decoder(sink);
        decoder.expectResponseTo("HEAD");
        EXPECT_EQ(decoder.feed("HTTP/1.1 200 OK\r\n" + framing + "\r\n"), DecodeStatus::messageComplete);
        ASSERT_EQ(sink.parts.size(), 2u);
        EXPECT_TRUE(sink.isEnd(1));
        EXPECT_FALSE(decoder.inMessage());
        EXPECT_EQ(decoder.finish(), DecodeStatus::messageComplete);
    }
}

TEST(HttpResponseDecoder, NoContentAndNotModifiedHaveNoBody) {
    for (int status : {204, 304}) {
        for (const std::string& framing : {"Content-Length: 2\r\n"s, "Transfer-Encoding: chunked\r\n"s, ""s}) {
            SCOPED_TRACE(std::to_string(status) + " " + framing);
            RecordingSink sink;
            HttpResponseDecoder decoder(sink);
            decoder.expectResponseTo("GET");
            EXPECT_EQ(decoder.feed("HTTP/1.1 " + std::to_string(status) + " X\r\n" + framing + "\r\nhi"),
                      DecodeStatus::messageComplete);
            ASSERT_EQ(sink.parts.size(), 2u);
            EXPECT_EQ(sink.head(0).status, status);
            EXPECT_TRUE(sink.isEnd(1));
            // The bytes after the head are not a body: they stay unparsed.
            EXPECT_EQ(decoder.takeBufferedBytes(), "hi");
        }
    }
}

TEST(HttpResponseDecoder, InterimResponsesAreSkipped) {
    const std::string stream =
        "HTTP/1.1 100 Continue\r\n\r\n"
        "HTTP/1.1 102 Processing\r\n\r\n"
        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
        "HTTP/1.1 201 Created\r\nLocation: /x\r\nContent-Length: 3\r\n\r\nabc";
    for (bool byteByByte : {false, true}) {
        RecordingSink sink;
        HttpResponseDecoder decoder(sink);
        decoder.expectResponseTo("PUT");
        EXPECT_EQ(feedAll(decoder, stream, byteByByte), DecodeStatus::messageComplete);
        ASSERT_EQ(sink.parts.size(), 3u);
        EXPECT_EQ(sink.head(0).status, 201);
        EXPECT_EQ(sink.head(0).headers, (HttpHeaders{{"Location", "/x"}, {"Content-Length", "3"}}));
        EXPECT_EQ(sink.body(1), "abc");
    }
}

TEST(HttpResponseDecoder, InterimResponseAloneIsNotAResponse) {
    RecordingSink sink;
    HttpResponseDecoder decoder(sink);
    decoder.expectResponseTo("POST");
    EXPECT_EQ(decoder.feed("HTTP/1.1 100 Continue\r\n\r\n"), DecodeStatus::needMore);
    EXPECT_TRUE(sink.parts.empty());
    EXPECT_FALSE(decoder.inMessage());
    EXPECT_EQ(decoder.finish(), DecodeStatus::error);
}

TEST(HttpResponseDecoder, SwitchingProtocolsIsDeliveredAndKeepsTheRest) {
    RecordingSink sink;
    HttpResponseDecoder decoder(sink);
    decoder.expectResponseTo("GET");
    EXPECT_EQ(decoder.feed("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n"
                           "\x81\x05hello"),
              DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 2u);
    EXPECT_EQ(sink.head(0).status, 101);
    EXPECT_TRUE(sink.isEnd(1));
    EXPECT_EQ(decoder.feed("more"), DecodeStatus::messageComplete);
    EXPECT_EQ(decoder.takeBufferedBytes(), "\x81\x05hellomore");
}

TEST(HttpResponseDecoder, ConnectSuccessHasNoBody) {
    RecordingSink sink;
    HttpResponseDecoder decoder(sink);
    decoder.expectResponseTo("CONNECT");
    EXPECT_EQ(decoder.feed("HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x03"), DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 2u);
    EXPECT_EQ(decoder.takeBufferedBytes(), "\x16\x03\x03");

    RecordingSink refusedSink;
    HttpResponseDecoder refused(refusedSink);
    refused.expectResponseTo("CONNECT");
    EXPECT_EQ(refused.feed("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 4\r\n\r\ndeny"),
              DecodeStatus::messageComplete);
    EXPECT_EQ(refusedSink.body(1), "deny");
}

TEST(HttpResponseDecoder, CloseDelimitedBodyEndsAtFinish) {
    for (const std::string& framing : {""s, "Transfer-Encoding: gzip\r\n"s, "Transfer-Encoding: chunked, gzip\r\n"s}) {
        SCOPED_TRACE(framing);
        RecordingSink sink;
        HttpResponseDecoder decoder(sink);
        decoder.expectResponseTo("GET");
        EXPECT_EQ(decoder.feed("HTTP/1.1 200 OK\r\n" + framing + "\r\nsome "), DecodeStatus::needMore);
        EXPECT_EQ(decoder.feed("bytes\r\n\r\n0\r\n\r\n"), DecodeStatus::needMore);
        EXPECT_TRUE(decoder.inMessage());
        ASSERT_EQ(sink.parts.size(), 2u);
        EXPECT_EQ(decoder.finish(), DecodeStatus::messageComplete);
        ASSERT_EQ(sink.parts.size(), 3u);
        EXPECT_EQ(sink.body(1), "some bytes\r\n\r\n0\r\n\r\n");
        EXPECT_TRUE(sink.isEnd(2));
        EXPECT_FALSE(decoder.inMessage());
        EXPECT_EQ(decoder.finish(), DecodeStatus::messageComplete);
    }
}

TEST(HttpResponseDecoder, CloseDelimitedEmptyBody) {
    RecordingSink sink;
    HttpResponseDecoder decoder(sink);
    decoder.expectResponseTo("GET");
    EXPECT_EQ(decoder.feed("HTTP/1.0 200 OK\r\n\r\n"), DecodeStatus::needMore);
    EXPECT_EQ(decoder.finish(), DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 2u);
    EXPECT_TRUE(sink.isEnd(1));
}

TEST(HttpResponseDecoder, CutShortIsAnErrorAtFinish) {
    const std::vector<std::string> partials = {
        "",
        "HTTP/1.1 2",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n",
    };
    for (const auto& partial : partials) {
        SCOPED_TRACE(printable(partial));
        RecordingSink sink;
        HttpResponseDecoder decoder(sink);
        decoder.expectResponseTo("GET");
        EXPECT_EQ(decoder.feed(partial), DecodeStatus::needMore);
        EXPECT_EQ(decoder.finish(), DecodeStatus::error);
        EXPECT_FALSE(decoder.errorReason().empty());
        EXPECT_EQ(decoder.finish(), DecodeStatus::error);
    }
}

TEST(HttpResponseDecoder, BytesAfterTheResponseAreNotParsed) {
    RecordingSink sink;
    HttpResponseDecoder decoder(sink);
    decoder.expectResponseTo("GET");
    EXPECT_EQ(decoder.feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 500 Oops\r\n\r\n"),
              DecodeStatus::messageComplete);
    EXPECT_EQ(decoder.feed("garbage \x01\x02"), DecodeStatus::messageComplete);
    EXPECT_EQ(sink.parts.size(), 3u);
    EXPECT_TRUE(decoder.hasBufferedBytes());
    EXPECT_EQ(decoder.finish(), DecodeStatus::messageComplete);
}

TEST(HttpResponseDecoder, NextResponseAfterExpectResponseTo) {
    RecordingSink sink;
    HttpResponseDecoder decoder(sink);
    decoder.expectResponseTo("HEAD");
    EXPECT_EQ(decoder.feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nHTTP/1.1 404 Not Found\r\n"),
              DecodeStatus::messageComplete);
    decoder.expectResponseTo("GET");
    EXPECT_EQ(decoder.feed("Content-Length: 3\r\n\r\nnope"), DecodeStatus::messageComplete);
    ASSERT_EQ(sink.parts.size(), 5u);
    EXPECT_EQ(sink.head(2).status, 404);
    EXPECT_EQ(sink.body(3), "nop");
    EXPECT_EQ(decoder.takeBufferedBytes(), "e");
}

TEST(HttpResponseDecoder, ByteByByteGivesTheSameParts) {
    const std::vector<std::pair<std::string, std::string>> exchanges = {
        {"GET", "HTTP/1.1 200 OK\r\nServer: x\r\nContent-Length: 12\r\nX-Empty:\r\n\r\nhello world!"},
        {"GET", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n"
                "0\r\nT1: one\r\nT2: two two\r\n\r\n"},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"},
        {"POST", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\nDate: today\r\n\r\n"},
    };
    for (const auto& [method, response] : exchanges) {
        SCOPED_TRACE(printable(response));
        RecordingSink whole;
        HttpResponseDecoder wholeDecoder(whole);
        wholeDecoder.expectResponseTo(method);
        EXPECT_EQ(wholeDecoder.feed(response), DecodeStatus::messageComplete);

        RecordingSink pieces;
        HttpResponseDecoder piecesDecoder(pieces);
        piecesDecoder.expectResponseTo(method);
        EXPECT_EQ(feedAll(piecesDecoder, response, true), DecodeStatus::messageComplete);
        EXPECT_EQ(pieces.parts, whole.parts);
    }
}

TEST(HttpResponseDecoder, EveryTwoPieceSplitGivesTheSameParts) {
    const std::string stream =
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\nT: t\r\n\r\nrest";
    RecordingSink reference;
    HttpResponseDecoder referenceDecoder(reference);
    referenceDecoder.expectResponseTo("POST");
    EXPECT_EQ(referenceDecoder.feed(stream), DecodeStatus::messageComplete);
    ASSERT_EQ(reference.parts.size(), 3u);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        RecordingSink sink;
        HttpResponseDecoder decoder(sink);
        decoder.expectResponseTo("POST");
        const DecodeStatus first = decoder.feed(std::string_view(stream).substr(0, cut));
        EXPECT_NE(first, DecodeStatus::error);
        EXPECT_EQ(decoder.feed(std::string_view(stream).substr(cut)), DecodeStatus::messageComplete);
        EXPECT_EQ(sink.parts, reference.parts);
        EXPECT_EQ(decoder.takeBufferedBytes(), "rest");
    }
}

TEST(HttpResponseDecoder, CloseDelimitedByteByByte) {
    RecordingSink sink;
    HttpResponseDecoder decoder(sink);
    decoder.expectResponseTo("GET");
    EXPECT_EQ(feedAll(decoder, "HTTP/1.1 200 OK\r\nX: y\r\n\r\nabc\ndef", true), DecodeStatus::needMore);
    EXPECT_EQ(decoder.finish(), DecodeStatus::messageComplete);
    EXPECT_EQ(sink.body(1), "abc\ndef");
}

TEST(HttpResponseDecoder, HeadLimits) {
    DecoderLimits limits;
    limits.maxHeadBytes = 64;
    limits.maxHeaderCount = 2;
    {
        RecordingSink sink;
        HttpResponseDecoder decoder(sink, limits);
        decoder.expectResponseTo("GET");
        EXPECT_EQ(decoder.feed("HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 0\r\n\r\n"), DecodeStatus::messageComplete);
    }
    {
        RecordingSink sink;
        HttpResponseDecoder decoder(sink, limits);
        decoder.expectResponseTo("GET");
        EXPECT_EQ(decoder.feed("HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nContent-Length: 0\r\n\r\n"), DecodeStatus::error);
    }
    {
        RecordingSink sink;
        HttpResponseDecoder decoder(sink, limits);
        decoder.expectResponseTo("GET");
        EXPECT_EQ(decoder.feed("HTTP/1.1 200 OK\r\nA: " + std::string(60, 'a') + "\r\n\r\n"), DecodeStatus::error);
        EXPECT_TRUE(sink.parts.empty());
    }
    {
        // Each interim response has its own budget.
        RecordingSink sink;
        HttpResponseDecoder decoder(sink, limits);
        decoder.expectResponseTo("GET");
        const std::string interim = "HTTP/1.1 103 Early Hints\r\nLink: <" + std::string(20, 'l') + ">\r\n\r\n";
        EXPECT_EQ(decoder.feed(interim + interim + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
                  DecodeStatus::messageComplete);
    }
}

struct RejectCase {
    const char* name;
    std::string bytes;
};

TEST(HttpResponseDecoder, RejectsMalformedResponses) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::vector<RejectCase> cases = {
        {"content-length with transfer-encoding", ok + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"two content-lengths", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
        {"duplicate identical content-length", ok + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nab"},
        {"content-length junk", ok + "Content-Length: 2x\r\n\r\nab"},
        {"transfer-encoding empty element", ok + "Transfer-Encoding: ,chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding chunked twice", ok + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding chunked in two fields", ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\n0x2\r\nab\r\n0\r\n\r\n"},
        {"chunk size overflow", ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n"},
        {"bare LF after status line", "HTTP/1.1 200 OK\nContent-Length: 0\r\n\r\n"},
        {"bare LF ending the head", ok + "Content-Length: 0\r\n\n"},
        {"bare LF ending trailers", ok + "Transfer-Encoding: chunked\r\n\r\n0\r\n\n"},
        {"obs-fold", ok + "X: a\r\n b\r\nContent-Length: 0\r\n\r\n"},
        {"two spaces before status", "HTTP/1.1  200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"two-digit status", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n"},
        {"four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"},
        {"status below 100", "HTTP/1.1 099 OK\r\nContent-Length: 0\r\n\r\n"},
        {"status above 599", "HTTP/1.1 600 OK\r\nContent-Length: 0\r\n\r\n"},
        {"control in reason", "HTTP/1.1 200 O\x01K\r\nContent-Length: 0\r\n\r\n"},
        {"HTTP/2.0", "HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"lower-case protocol", "http/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"not HTTP", "<html>hello</html>"},
        {"NUL in value", ok + "X: a\0b\r\nContent-Length: 0\r\n\r\n"s},
        {"CR alone in value", ok + "X: a\rb\r\nContent-Length: 0\r\n\r\n"},
        {"field without colon", ok + "Content-Length 0\r\n\r\n"},
        {"empty field name", ok + ": x\r\nContent-Length: 0\r\n\r\n"},
        {"bad interim then final", "HTTP/1.1 100 Continue\r\nX: a\r\n b\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name + " : "s + printable(testCase.bytes));
        for (bool byteByByte : {false, true}) {
            RecordingSink sink;
            HttpResponseDecoder decoder(sink);
            decoder.expectResponseTo("GET");
            DecodeStatus status = feedAll(decoder, testCase.bytes, byteByByte);
            if (status == DecodeStatus::needMore) {
                status = decoder.finish();
            }
            EXPECT_EQ(status, DecodeStatus::error) << (byteByByte ? "byte by byte" : "whole");
            EXPECT_FALSE(decoder.errorReason().empty());
            EXPECT_EQ(decoder.feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), DecodeStatus::error);
        }
    }
}
