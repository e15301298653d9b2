// Requests a strict proxy must refuse: framing that two parsers could read differently, and
// heads no HTTP/1.1 parser should accept. Each one is answered with 400, the connection closes,
// and the origin never sees a byte.
#include <gtest/gtest.h>

#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::string_literals;

// In the malformed cases this answer must never be seen; the lenient cases at the end rely on its
// 200.
OriginReply ok(const OriginRequest&) { return TestOrigin::text(200, "ok"); }

std::string withOrigin(std::string bytes, std::uint16_t port) {
    const std::string authority = "127.0.0.1:" + std::to_string(port);
    // Searching from the start again after each replacement ends because the authority put in does
    // not itself contain the marker.
    for (std::size_t at; (at = bytes.find("ORIGIN")) != std::string::npos;) {
        bytes.replace(at, 6, authority);
    }
    return bytes;
}

// The bytes are a std::string and not a C string because some cases contain NUL. The name becomes
// part of the gtest test name, so it must be letters and digits only and unique within its group;
// the group's prefix lets LeadingSpace appear in two of them.
struct MalformedRequest {
    const char* name;
    std::string bytes;  // "ORIGIN" is replaced by the origin's host:port
};

class MalformedRequests : public ::testing::TestWithParam<MalformedRequest> {};

// Runs once for each entry of the four groups below, with its own origin and proxy, so the counts
// checked at the end belong to that one request.
TEST_P(MalformedRequests, Get400AndAClosedConnectionAndReachNobody) {
    TestOrigin origin(ok);
    RunningProxy proxy;
    RawClient client(proxy.port());
    client.send(withOrigin(GetParam().bytes, origin.port()));
    bool closed = false;
    const std::string answer = client.readUntilClosed(&closed);
    // The whole output is compared, not just the status. Bytes left over after the refused part,
    // such as "ab" or "0\r\n\r\n", must therefore not be taken for a second request and answered
    // too.
    EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(closed);
    // Counts connections, not requests: the proxy must not even connect before it has found the
    // message acceptable. For the chunk-size cases, whose heads are valid, this means that the
    // body is checked before the origin is contacted.
    EXPECT_EQ(origin.connectionCount(), 0u);
    // A refused request leaves no transaction in the record either.
    EXPECT_TRUE(proxy.transactions().all().empty());
}

// Ends after the Host line without the blank line, so a case can add its own fields and must close
// the head itself.
const std::string post = "POST http://ORIGIN/ HTTP/1.1\r\nHost: x\r\n";
// Includes the blank line, so what a case appends begins at the first chunk-size line. It is built
// from post and has to stay below it, since these globals are initialized in the order they
// appear.
const std::string chunkedPost = post + "Transfer-Encoding: chunked\r\n\r\n";
const std::string get = "GET http://ORIGIN/ HTTP/1.1\r\nHost: x\r\n";

// Ways of stating the body length that are ambiguous or invalid. Two lengths are refused even when
// they agree, and so is a list in one field. Without chunked as the final coding, the end of a
// request body cannot be found, and HTTP/1.0 has no chunked coding at all. LengthOverflow does not
// fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Framing, MalformedRequests,
    ::testing::Values(
        MalformedRequest{"LengthAndChunked",
                         post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        MalformedRequest{"ChunkedAndLength",
                         post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n"},
        MalformedRequest{"TwoLengths", post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
        MalformedRequest{"TwoEqualLengths",
                         post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nab"},
        MalformedRequest{"LengthList", post + "Content-Length: 2, 2\r\n\r\nab"},
        MalformedRequest{"SignedLength", post + "Content-Length: +2\r\n\r\nab"},
        MalformedRequest{"LengthOverflow",
                         post + "Content-Length: 99999999999999999999999\r\n\r\nab"},
        MalformedRequest{"CodingOtherThanChunked", post + "Transfer-Encoding: gzip\r\n\r\nab"},
        MalformedRequest{"ChunkedNotLast",
                         post + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"},
        MalformedRequest{"UnknownCoding", post + "Transfer-Encoding: chunkedx\r\n\r\n0\r\n\r\n"},
        MalformedRequest{"LeadingEmptyCoding",
                         post + "Transfer-Encoding: ,chunked\r\n\r\n0\r\n\r\n"},
        MalformedRequest{"ChunkedTwiceInOneHeader",
                         post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n"},
        MalformedRequest{"ChunkedInTwoHeaders",
                         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "0\r\n\r\n"},
        MalformedRequest{"ChunkedInHttp10",
                         "POST http://ORIGIN/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "0\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Overflowing is 2^64 + 1 in hex: a 64-bit counter that wrapped would read it as 1, which matches
// the single byte "a" that follows. Plus, Minus, HexPrefix and the leading blanks are forms that
// strtoull in base 16 accepts, so the size needs a stricter parser. In DataLongerThanSize the "d"
// stands where the line end after three bytes must be. The s suffix keeps the bytes after the NUL,
// where a plain literal would end.
INSTANTIATE_TEST_SUITE_P(
    ChunkSizes, MalformedRequests,
    ::testing::Values(
        MalformedRequest{"Overflowing", chunkedPost + "10000000000000001\r\na\r\n0\r\n\r\n"},
        MalformedRequest{"TrailingJunk", chunkedPost + "3x\r\nabc\r\n0\r\n\r\n"},
        MalformedRequest{"Plus", chunkedPost + "+3\r\nabc\r\n0\r\n\r\n"},
        MalformedRequest{"Minus", chunkedPost + "-3\r\nabc\r\n0\r\n\r\n"},
        MalformedRequest{"HexPrefix", chunkedPost + "0x3\r\nabc\r\n0\r\n\r\n"},
        MalformedRequest{"LeadingSpace", chunkedPost + " 3\r\nabc\r\n0\r\n\r\n"},
        MalformedRequest{"LeadingTab", chunkedPost + "\t3\r\nabc\r\n0\r\n\r\n"},
        MalformedRequest{"Empty", chunkedPost + "\r\nabc\r\n0\r\n\r\n"},
        MalformedRequest{"BareLineFeed", chunkedPost + "3\nabc\r\n0\r\n\r\n"},
        MalformedRequest{"DataLongerThanSize", chunkedPost + "3\r\nabcd\r\n0\r\n\r\n"},
        MalformedRequest{"NulInExtension", chunkedPost + "3;a\0b\r\nabc\r\n0\r\n\r\n"s}),
    [](const auto& info) { return std::string(info.param.name); });

// Literals such as "\x01" "b" are split because a hex escape takes in all the hex digits after it,
// and "b" is one. "\x1b[31m" needs no split, since "[" is not a hex digit. HeaderLineOverLimit
// sends a value of 71680 bytes; it shows that a limit lies below that, not where exactly.
INSTANTIATE_TEST_SUITE_P(
    Heads, MalformedRequests,
    ::testing::Values(
        MalformedRequest{"BareLineFeeds", "GET http://ORIGIN/ HTTP/1.1\nHost: x\n\n"},
        MalformedRequest{"BareLineFeedAfterHeader", get + "X-A: 1\n\r\n"},
        MalformedRequest{"CarriageReturnAloneInValue", get + "X-A: a\rb\r\n\r\n"},
        MalformedRequest{"CarriageReturnAloneEndingLine", get + "X-A: a\r\r\n\r\n"},
        MalformedRequest{"ObsFold", get + "X-A: 1\r\n 2\r\n\r\n"},
        MalformedRequest{"ObsFoldWithTab", get + "X-A: 1\r\n\t2\r\n\r\n"},
        MalformedRequest{"FoldedFirstField", "GET http://ORIGIN/ HTTP/1.1\r\n Host: x\r\n\r\n"},
        MalformedRequest{"NoColon", get + "X-A 1\r\n\r\n"},
        MalformedRequest{"EmptyName", get + ": 1\r\n\r\n"},
        MalformedRequest{"SpaceBeforeColon", get + "Content-Length : 0\r\n\r\n"},
        MalformedRequest{"NulInValue", get + "X-A: a\0b\r\n\r\n"s},
        MalformedRequest{"NulInName", get + "X-\0A: 1\r\n\r\n"s},
        MalformedRequest{"ControlInValue", get + "X-A: a\x01" "b\r\n\r\n"},
        MalformedRequest{"EscapeInValue", get + "X-A: a\x1b[31mb\r\n\r\n"},
        MalformedRequest{"DeleteInValue", get + "X-A: a\x7f" "b\r\n\r\n"},
        MalformedRequest{"VerticalTabInName", get + "X\x0b" "A: 1\r\n\r\n"},
        MalformedRequest{"SlashInName", get + "X/A: 1\r\n\r\n"},
        MalformedRequest{"HeaderLineOverLimit", get + "X-Long: " + std::string(70 * 1024, 'a') +
                                                    "\r\n\r\n"},
        MalformedRequest{"TooManyHeaders", [] {
                             // Builds X-0 to X-299, all with different names and short values.
                             // They add up to about 3 KB, far less than the long line in the case
                             // above, so it is the number of fields that must cause the refusal.
                             std::string many = get;
                             for (int i = 0; i < 300; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
                             return many + "\r\n";
                         }()}),
    [](const auto& info) { return std::string(info.param.name); });

// The request line must be method, target and version with exactly one space between them and none
// around them. The HTTP/2 preface is refused here because it arrives directly on the proxy's port,
// where HTTP/1.1 is expected. NulInTarget needs the s suffix to keep what follows the NUL.
INSTANTIATE_TEST_SUITE_P(
    RequestLines, MalformedRequests,
    ::testing::Values(
        MalformedRequest{"NotAnHttpLine", "hello there\r\n\r\n"},
        MalformedRequest{"TwoSpacesAfterMethod", "GET  http://ORIGIN/ HTTP/1.1\r\nHost: x\r\n\r\n"},
        MalformedRequest{"TwoSpacesBeforeVersion", "GET http://ORIGIN/  HTTP/1.1\r\nHost: x\r\n\r\n"},
        MalformedRequest{"TrailingSpace", "GET http://ORIGIN/ HTTP/1.1 \r\nHost: x\r\n\r\n"},
        MalformedRequest{"LeadingSpace", " GET http://ORIGIN/ HTTP/1.1\r\nHost: x\r\n\r\n"},
        MalformedRequest{"TabSeparator", "GET\thttp://ORIGIN/ HTTP/1.1\r\nHost: x\r\n\r\n"},
        MalformedRequest{"SpaceInTarget", "GET http://ORIGIN/a b HTTP/1.1\r\nHost: x\r\n\r\n"},
        MalformedRequest{"NoVersion", "GET http://ORIGIN/\r\nHost: x\r\n\r\n"},
        MalformedRequest{"LowerCaseVersion", "GET http://ORIGIN/ http/1.1\r\nHost: x\r\n\r\n"},
        MalformedRequest{"VersionTwo", "GET http://ORIGIN/ HTTP/2.0\r\nHost: x\r\n\r\n"},
        MalformedRequest{"Http2Preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"},
        MalformedRequest{"TargetNotAUrl", "GET foo HTTP/1.1\r\nHost: x\r\n\r\n"},
        MalformedRequest{"NulInTarget", "GET http://ORIGIN/a\0b HTTP/1.1\r\nHost: x\r\n\r\n"s},
        MalformedRequest{"ControlInTarget", "GET http://ORIGIN/a\x01" "b HTTP/1.1\r\nHost: x\r\n\r\n"},
        MalformedRequest{"ControlInMethod", "G\x01T http://ORIGIN/ HTTP/1.1\r\nHost: x\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shapes that look odd but are valid HTTP/1.1, so refusing them would break real clients. What
// matters is that the origin receives one unambiguous message.
TEST(LenientLookingRequests, AreForwardedAsOneCleanMessage) {
    // The body as the origin must receive it, after any chunk framing has been removed, is in
    // expectedBody.
    struct Case {
        const char* name;
        std::string bytes;
        std::string expectedBody;
    };
    // Chunk sizes are hexadecimal: "0003" is 3, "A" is 10, the length of "0123456789", and "000"
    // is still the zero chunk that ends the body.
    const std::vector<Case> cases = {
        // Codings are case-insensitive (RFC 9112 section 7).
        {"UpperCaseChunked", post + "Transfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc"},
        // Leading zeros and upper-case hex digits are part of the chunk-size grammar.
        {"ZeroPaddedChunkSize", chunkedPost + "0003\r\nabc\r\n000\r\n\r\n", "abc"},
        {"UpperHexChunkSize", chunkedPost + "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        // A chunk extension is allowed and has no meaning to the proxy.
        {"ChunkExtension", chunkedPost + "3;name=value\r\nabc\r\n0\r\n\r\n", "abc"},
        // Optional whitespace around a field value is not part of it.
        {"PaddedLength", post + "Content-Length:   3  \r\n\r\nabc", "abc"},
        {"TabBeforeValue", post + "Content-Length:\t3\r\n\r\nabc", "abc"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new origin for each case makes its first request the one just sent.
        TestOrigin origin(ok);
        RunningProxy proxy;
        RawClient client(proxy.port());
        client.send(withOrigin(testCase.bytes, origin.port()));
        const auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(statusOf(*response), 200);
        ASSERT_TRUE(origin.waitForRequests(1));
        const OriginRequest received = origin.requests().at(0);
        // Neither the size lines nor the extension may show up in the body, and nothing may be
        // missing from its end.
        EXPECT_EQ(received.body, testCase.expectedBody);
        // The proxy re-frames the body itself: one Content-Length, no Transfer-Encoding.
        EXPECT_EQ(received.header("Content-Length"), std::to_string(testCase.expectedBody.size()));
        // Together with the length above, this leaves the origin one way to find the end of the
        // body, whichever framing the client used.
        EXPECT_EQ(received.header("Transfer-Encoding"), "");
    }
}

}  // namespace
}  // namespace morvalen::test
