/*
 * Checks the exact bytes that the request and response encoders write. encodeHead() comes first in
 * a message: it writes the start line and headers and fixes the framing that encodeBody() and
 * encodeEnd() then follow until the next head. Most tests compare each returned piece with a
 * literal string, and others expect std::invalid_argument for heads that would break the message
 * apart. Two round trips feed the joined pieces to the matching decoder and compare what the
 * collecting sinks received with what went in.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http/HttpDecoder.h"
#include "platform/http/HttpEncoder.h"

using namespace std::string_literals;
using namespace morvalen::http;

namespace {

// Leaves the version at its default, which the expected strings show to be HTTP/1.1. Tests that
// need 1.0 set it on the returned head.
HttpRequestHead requestHead(HttpHeaders headers, std::string method = "POST", std::string uri = "/upload?x=1") {
    HttpRequestHead head;
    head.method = std::move(method);
    head.uri = std::move(uri);
    head.headers = std::move(headers);
    return head;
}

// The reason is independent of the status: a test with status 404 gets "OK" unless it passes its
// own phrase.
HttpResponseHead responseHead(int status, HttpHeaders headers = {}, std::string reason = "OK") {
    HttpResponseHead head;
    head.status = status;
    head.reason = std::move(reason);
    head.headers = std::move(headers);
    return head;
}

// Gathers one decoded message. Body pieces are appended, so the result does not depend on how the
// decoder cut them, but a second message would add to the body of the first while replacing its
// head.
class CollectingRequestSink : public RequestPartSink {
public:
    // The override hides nothing but storage: the head arrives by value and is moved into the
    // member for later comparison.
    void onRequestHead(HttpRequestHead h) override { head = std::move(h); }
    void onRequestBody(std::string_view bytes) override { body += bytes; }
    void onRequestEnd(HttpHeaders t) override {
        trailers = std::move(t);
        ended = true;
    }
    HttpRequestHead head;
    std::string body;
    HttpHeaders trailers;
    bool ended = false;
};

// Response counterpart of the sink above, with the same limit of one message per object because
// the body is not reset.
class CollectingResponseSink : public ResponsePartSink {
public:
    void onResponseHead(HttpResponseHead h) override { head = std::move(h); }
    void onResponseBody(std::string_view bytes) override { body += bytes; }
    void onResponseEnd(HttpHeaders t) override {
        trailers = std::move(t);
        ended = true;
    }
    HttpResponseHead head;
    std::string body;
    HttpHeaders trailers;
    bool ended = false;
};

}  // namespace

TEST(HttpRequestEncoder, HeadAsGivenWithContentLength) {
    HttpRequestEncoder encoder;
    // Mixed spelling and the repeated X-A header check that names keep their case, order and
    // duplicates on the wire.
    HttpRequestHead head = requestHead({{"Host", "example.com"}, {"content-length", "5"}, {"X-A", "1"}, {"x-a", "2"}},
                                       "POST", "http://example.com/upload?x=1&y=%2F");
    head.version = {1, 0};
    EXPECT_EQ(encoder.encodeHead(head),
              "POST http://example.com/upload?x=1&y=%2F HTTP/1.0\r\n"
              "Host: example.com\r\ncontent-length: 5\r\nX-A: 1\r\nx-a: 2\r\n\r\n");
    EXPECT_EQ(encoder.framing(), BodyFraming::contentLength);
    // With Content-Length the body goes out unchanged. The pieces "hel", "" and "lo" add up to the
    // 5 bytes announced.
    EXPECT_EQ(encoder.encodeBody("hel"), "hel");
    EXPECT_EQ(encoder.encodeBody(""), "");
    EXPECT_EQ(encoder.encodeBody("lo"), "lo");
    EXPECT_EQ(encoder.encodeEnd(), "");
    EXPECT_EQ(encoder.encodeEnd({{"X-Dropped", "1"}}), "");  // no way to send trailers
}

TEST(HttpRequestEncoder, ChunkedWhenTransferEncodingEndsInChunked) {
    HttpRequestEncoder encoder;
    // The last coding in the list decides, and it is matched without regard to case. The field
    // itself is still written as the caller spelled it.
    EXPECT_EQ(encoder.encodeHead(requestHead({{"Transfer-Encoding", "gzip, Chunked"}})),
              "POST /upload?x=1 HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n");
    EXPECT_EQ(encoder.framing(), BodyFraming::chunked);
    EXPECT_EQ(encoder.encodeBody("hello"), "5\r\nhello\r\n");
    EXPECT_EQ(encoder.encodeBody(""), "");  // never a zero-size chunk mid-body
    // Chunk sizes are hexadecimal: 26 bytes give 1a, and the 4096 bytes of the next check give
    // 1000.
    EXPECT_EQ(encoder.encodeBody(std::string(26, 'z')), "1a\r\n" + std::string(26, 'z') + "\r\n");
    EXPECT_EQ(encoder.encodeBody(std::string(4096, 'q')).substr(0, 6), "1000\r\n");
    EXPECT_EQ(encoder.encodeEnd(), "0\r\n\r\n");
    // The chunked framing outlasts the first encodeEnd(), so the same encoder can show the form
    // with trailers too. Trailers go between the zero chunk and the closing empty line.
    EXPECT_EQ(encoder.encodeEnd({{"X-Sum", "abc"}, {"x-two", "2"}}), "0\r\nX-Sum: abc\r\nx-two: 2\r\n\r\n");
}

TEST(HttpRequestEncoder, ChunkedOverSeveralTransferEncodingFields) {
    HttpRequestEncoder encoder;
    // Several Transfer-Encoding fields count as one list in field order, and blanks around a
    // coding are ignored. Here the last coding is chunked; in the second head it is gzip.
    encoder.encodeHead(requestHead({{"Transfer-Encoding", "gzip"}, {"transfer-encoding", " chunked "}}));
    EXPECT_EQ(encoder.framing(), BodyFraming::chunked);
    encoder.encodeHead(requestHead({{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}}));
    EXPECT_NE(encoder.framing(), BodyFraming::chunked);
}

TEST(HttpRequestEncoder, NoFramingWritesBodyBytesRaw) {
    HttpRequestEncoder encoder;
    EXPECT_EQ(encoder.encodeHead(requestHead({{"Host", "h"}}, "GET", "/")), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    // A request with neither header has no body by definition, so the encoder adds no framing of
    // its own. The response encoder differs and adds chunked.
    EXPECT_EQ(encoder.framing(), BodyFraming::none);
    EXPECT_EQ(encoder.encodeBody("raw"), "raw");  // documented: written as is
    EXPECT_EQ(encoder.encodeEnd(), "");
}

TEST(HttpRequestEncoder, FramingFollowsEachNewHead) {
    HttpRequestEncoder encoder;
    // The three heads go through one encoder to show that framing left from an earlier message
    // does not leak into the next.
    encoder.encodeHead(requestHead({{"Transfer-Encoding", "chunked"}}));
    EXPECT_EQ(encoder.framing(), BodyFraming::chunked);
    encoder.encodeHead(requestHead({{"Content-Length", "0"}}));
    EXPECT_EQ(encoder.framing(), BodyFraming::contentLength);
    encoder.encodeHead(requestHead({}));
    EXPECT_EQ(encoder.framing(), BodyFraming::none);
}

TEST(HttpRequestEncoder, RefusesHeadsThatWouldSplitTheMessage) {
    HttpRequestEncoder encoder;
    // The refused values share one trait: written as is, they would end a line early or shift a
    // field, and the receiver would read another message than the caller meant.
    EXPECT_THROW(encoder.encodeHead(requestHead({{"X", "a\r\nInjected: 1"}})), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(requestHead({{"X", "a\nb"}})), std::invalid_argument);
    // The s suffix keeps the bytes after the NUL. A plain literal would be cut there and the test
    // would see just "a".
    EXPECT_THROW(encoder.encodeHead(requestHead({{"X", "a\0b"s}})), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(requestHead({{"X\r\nY", "a"}})), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(requestHead({{"X:Y", "a"}})), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(requestHead({{"", "a"}})), std::invalid_argument);
    // A space in the target would make the rest of it look like the version.
    EXPECT_THROW(encoder.encodeHead(requestHead({}, "GET", "/a b")), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(requestHead({}, "GET", "/a\r\n")), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(requestHead({}, "GET", "")), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(requestHead({}, "GE T", "/")), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(requestHead({{"X\x01", "a"}})), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(requestHead({{"X", "a\x7f"}})), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(requestHead({}, "GET", "/a\tb")), std::invalid_argument);
    // The upper bound of what must pass: the punctuation allowed in header names, and a tab and
    // bytes above 0x7f in a value.
    EXPECT_NO_THROW(encoder.encodeHead(requestHead({{"X-!#$%&'*+.^_`|~0", "tab\tand obs-text \xc3\xa9"}})));
}

TEST(HttpRequestEncoder, RoundTripsThroughTheDecoder) {
    HttpRequestEncoder encoder;
    const HttpRequestHead head =
        requestHead({{"Host", "h.example"}, {"Transfer-Encoding", "chunked"}, {"X-Case", "MiXeD"}}, "PUT", "/r?q");
    std::string wire = encoder.encodeHead(head);
    // The empty piece in the middle matters here. Were it written as a chunk of size 0, the
    // decoder would end the message after "first ".
    wire += encoder.encodeBody("first ");
    wire += encoder.encodeBody("");
    wire += encoder.encodeBody("second");
    wire += encoder.encodeEnd({{"X-Trailer", "t"}});

    CollectingRequestSink sink;
    HttpRequestDecoder decoder(sink);
    EXPECT_EQ(decoder.feed(wire), DecodeStatus::messageComplete);
    // Compares the whole head, so a changed spelling such as "mixed" for "MiXeD" would fail.
    EXPECT_EQ(sink.head, head);
    EXPECT_EQ(sink.body, "first second");
    EXPECT_EQ(sink.trailers, (HttpHeaders{{"X-Trailer", "t"}}));
    EXPECT_FALSE(decoder.hasBufferedBytes());
}

TEST(HttpResponseEncoder, StatusLineAndContentLength) {
    HttpResponseEncoder encoder;
    EXPECT_EQ(encoder.encodeHead(responseHead(404, {{"Content-Length", "9"}}, "Not Found")),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n");
    EXPECT_EQ(encoder.framing(), BodyFraming::contentLength);
    EXPECT_EQ(encoder.encodeBody("not found"), "not found");
    EXPECT_EQ(encoder.encodeEnd(), "");
}

TEST(HttpResponseEncoder, EmptyReasonKeepsTheSpace) {
    HttpResponseEncoder encoder;
    // The status line keeps the space after the code even when no phrase follows; the format
    // requires it.
    EXPECT_EQ(encoder.encodeHead(responseHead(299, {{"Content-Length", "0"}}, "")),
              "HTTP/1.1 299 \r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpResponseEncoder, AddsChunkedWhenTheLengthIsUnknown) {
    HttpResponseEncoder encoder;
    // Without a length the receiver could not tell where the body ends on a connection that stays
    // open, so chunked is added after the caller's headers.
    EXPECT_EQ(encoder.encodeHead(responseHead(200, {{"Content-Type", "text/html"}})),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(encoder.framing(), BodyFraming::chunked);
    EXPECT_EQ(encoder.encodeBody("<p>"), "3\r\n<p>\r\n");
    EXPECT_EQ(encoder.encodeBody(""), "");
    EXPECT_EQ(encoder.encodeEnd({{"Server-Timing", "db;dur=53"}}), "0\r\nServer-Timing: db;dur=53\r\n\r\n");
}

TEST(HttpResponseEncoder, KeepsExistingChunkedFraming) {
    HttpResponseEncoder encoder;
    // The lower-case field is recognised, so no second Transfer-Encoding is added.
    EXPECT_EQ(encoder.encodeHead(responseHead(200, {{"transfer-encoding", "chunked"}})),
              "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n");
    EXPECT_EQ(encoder.framing(), BodyFraming::chunked);
    EXPECT_EQ(encoder.encodeBody("ab"), "2\r\nab\r\n");
    EXPECT_EQ(encoder.encodeEnd(), "0\r\n\r\n");
}

TEST(HttpResponseEncoder, OtherTransferEncodingIsCloseDelimited) {
    HttpResponseEncoder encoder;
    EXPECT_EQ(encoder.encodeHead(responseHead(200, {{"Transfer-Encoding", "gzip"}})),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n");
    // The last coding is not chunked, so nothing in the message marks its end and the body runs
    // until the connection closes. Its bytes therefore go out raw and encodeEnd() has nothing to
    // write.
    EXPECT_EQ(encoder.framing(), BodyFraming::none);
    EXPECT_EQ(encoder.encodeBody("\x1f\x8b"), "\x1f\x8b");
    EXPECT_EQ(encoder.encodeEnd(), "");
}

TEST(HttpResponseEncoder, Http10ResponseIsNotChunked) {
    HttpResponseEncoder encoder;
    HttpResponseHead head = responseHead(200);
    // HTTP/1.0 has no chunked coding, so the head goes out without framing and the body is again
    // ended by closing the connection.
    head.version = {1, 0};
    EXPECT_EQ(encoder.encodeHead(head), "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(encoder.framing(), BodyFraming::none);
    EXPECT_EQ(encoder.encodeBody("abc"), "abc");
}

TEST(HttpResponseEncoder, NoBodyForHeadRequests) {
    HttpResponseEncoder encoder;
    // The second argument is the method of the request being answered. For HEAD no chunked header
    // is added and the body is dropped.
    EXPECT_EQ(encoder.encodeHead(responseHead(200, {{"Content-Type", "text/html"}}), "HEAD"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
    // framing() is none here as it is for a close-delimited body, yet there the bytes pass through
    // and here they vanish. Whether a body is allowed is thus separate from the framing value.
    EXPECT_EQ(encoder.framing(), BodyFraming::none);
    EXPECT_EQ(encoder.encodeBody("ignored"), "");
    EXPECT_EQ(encoder.encodeEnd({{"X", "y"}}), "");

    // The framing headers a HEAD response carries are written as given.
    EXPECT_EQ(encoder.encodeHead(responseHead(200, {{"Content-Length", "1234"}}), "HEAD"),
              "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n");
    EXPECT_EQ(encoder.encodeBody("ignored"), "");
}

TEST(HttpResponseEncoder, NoBodyForInterimNoContentAndNotModified) {
    // These statuses end at the empty line after the head. A fresh encoder per status keeps one
    // case from hiding a fault in the next.
    for (int status : {100, 101, 103, 204, 304}) {
        SCOPED_TRACE(status);
        HttpResponseEncoder encoder;
        const std::string reason(standardReasonPhrase(status));
        EXPECT_EQ(encoder.encodeHead(responseHead(status, {}, reason)),
                  "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n\r\n");
        EXPECT_EQ(encoder.framing(), BodyFraming::none);
        EXPECT_EQ(encoder.encodeBody("x"), "");
        EXPECT_EQ(encoder.encodeEnd({{"T", "1"}}), "");
    }
}

TEST(HttpResponseEncoder, NoFramingAddedToASuccessfulConnect) {
    HttpResponseEncoder encoder;
    // After a successful CONNECT the connection carries tunnel bytes, so a framing header would be
    // wrong. The refusal with 502 is an ordinary response and gets chunked.
    EXPECT_EQ(encoder.encodeHead(responseHead(200, {}, "Connection established"), "CONNECT"),
              "HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(encoder.encodeBody("x"), "");
    EXPECT_EQ(encoder.encodeHead(responseHead(502, {}, "Bad Gateway"), "CONNECT"),
              "HTTP/1.1 502 Bad Gateway\r\nTransfer-Encoding: chunked\r\n\r\n");
}

TEST(HttpResponseEncoder, BodyAllowedAgainAfterANewHead) {
    HttpResponseEncoder encoder;
    encoder.encodeHead(responseHead(204, {}, "No Content"));
    // The 204 blocks the body, and the next head has to lift that block again.
    EXPECT_EQ(encoder.encodeBody("x"), "");
    encoder.encodeHead(responseHead(200, {{"Content-Length", "1"}}));
    EXPECT_EQ(encoder.encodeBody("x"), "x");
}

TEST(HttpResponseEncoder, RefusesHeadsThatWouldSplitTheMessage) {
    HttpResponseEncoder encoder;
    // The reason phrase is checked as well as the headers, since a line break in it would start a
    // new header.
    EXPECT_THROW(encoder.encodeHead(responseHead(200, {}, "OK\r\nSet-Cookie: x=1")), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(responseHead(200, {{"Location", "/a\r\n\r\n<html>"}})), std::invalid_argument);
    EXPECT_THROW(encoder.encodeHead(responseHead(200, {{"Bad Name", "v"}})), std::invalid_argument);
    // A status code has three digits on the wire, so 42 is refused.
    EXPECT_THROW(encoder.encodeHead(responseHead(42)), std::invalid_argument);
}

TEST(HttpResponseEncoder, RoundTripsThroughTheDecoder) {
    HttpResponseEncoder encoder;
    const HttpResponseHead head = responseHead(201, {{"Location", "/new"}, {"X-Id", "7"}}, "Created");
    std::string wire = encoder.encodeHead(head);
    wire += encoder.encodeBody("created");
    wire += encoder.encodeEnd({{"X-T", "1"}});

    CollectingResponseSink sink;
    HttpResponseDecoder decoder(sink);
    // The decoder cannot tell from the response alone whether a body follows; that depends on the
    // request method, so it must be told before feed().
    decoder.expectResponseTo("POST");
    EXPECT_EQ(decoder.feed(wire), DecodeStatus::messageComplete);
    HttpResponseHead expected = head;
    // The encoder adds this header to the output and not to the caller's head, so the expected
    // head needs it added by hand, in last place.
    expected.headers.add("Transfer-Encoding", "chunked");
    EXPECT_EQ(sink.head, expected);
    EXPECT_EQ(sink.body, "created");
    EXPECT_EQ(sink.trailers, (HttpHeaders{{"X-T", "1"}}));
    EXPECT_FALSE(decoder.hasBufferedBytes());
}
