/*
 * Checks the way from a raw gRPC body to what is displayed: splitting into length-prefixed
 * messages, inflating them, decoding protobuf without a schema, reading the status and building
 * the view. bytes(), framed() and gzipped() make the input, and rendered() flattens a decoded tree
 * so that a case is one string comparison. Bad input is expected to keep what could be read and to
 * add an error or a note. The size limits are taken from the constants of the code under test, so
 * the inputs grow with them.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "app/inspector/logic/GrpcMessages.h"
#include "app/inspector/logic/GrpcStatus.h"
#include "app/inspector/logic/GrpcView.h"
#include "app/inspector/logic/ProtobufTree.h"
#include "proxy/GrpcContentType.h"

namespace morvalen::app {
namespace {

// "08 96 01" -> the bytes.
std::string bytes(std::string_view hex) {
    std::string out;
    // Holds the first digit of a pair until the second comes; -1 means none is waiting. A single
    // digit left at the end adds no byte.
    int high = -1;
    for (const char c : hex) {
        if (c == ' ') continue;
        // Letters must be lower case: 'a' gives 10, but 'A' would give -22.
        const int digit = c <= '9' ? c - '0' : c - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    return out;
}

// One gRPC message: flag, big-endian length, payload.
std::string framed(const std::string& payload, bool compressed = false) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string out(1, compressed ? '\1' : '\0');
    // The highest byte goes first: a payload of 5 bytes gets 00 00 00 05, one of 300 gets 00 00 01
    // 2c. With the flag the prefix is 5 bytes, which the offsets below rely on.
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((size >> shift) & 0xff);
    return out + payload;
}

std::string gzipped(const std::string& data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound needs the initialised stream. With this much room a single Z_FINISH call can
    // complete, so no loop is needed; the string is cut to the size really written afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The tree on one line: "number:type=value" per field, nested fields in braces.
std::string rendered(const std::vector<ProtobufField>& fields, std::string_view message) {
    // The values are read with the help of the message bytes, so the caller must pass the same
    // message the fields were decoded from. Nested levels get that outermost message too, not
    // their own part of it.
    std::string text;
    for (const ProtobufField& field : fields) {
        if (!text.empty()) text += "; ";
        text += std::to_string(field.number) + ":" + std::string(wireTypeName(field.wireType)) + "=" +
                protobufValueText(field, message);
        if (field.nested) text += " {" + rendered(field.fields, message) + "}";
    }
    return text;
}

// A length-delimited field does not say what it holds, so the decoder has to choose between text,
// message, packed varints and bytes. Numbers are shown in each reading that may apply: 96 01 is
// 0x16 + 128 = 150, or 75 as a zigzag value.
TEST(ProtobufTree, HandBuiltMessagesDecodeIntoTheirFields) {
    struct Case {
        const char* name;
        std::string message;
        std::string tree;
        std::string error;  // a part of the error; empty: read completely
    };
    // Text wins over a message: "hi", 68 69, would also read as field 13 with the value 105. The
    // payload 01 02 96 01 is no message, as its first tag has field number 0, and no text, so it
    // is shown as varints. In 00 ff the last byte announces another that never comes, which leaves
    // plain bytes. The tag f8 ff ff ff 0f holds 536870911, the largest field number protobuf
    // allows.
    const std::vector<Case> cases = {
        {"nested message", bytes("0a 05 08 96 01 10 01  12 02 68 69"),
         "1:len={2 fields} {1:varint=150 (sint 75); 2:varint=1 (sint -1)}; 2:len=\"hi\"", ""},
        {"packed repeated varints", bytes("22 04 01 02 96 01"), "4:len=01 02 96 01  packed varints: 1, 2, 150", ""},
        {"utf-8 string with a line break", bytes("12 07 68 c3 a9 0a 6c 6f 21"), "2:len=\"h\xc3\xa9\\nlo!\"", ""},
        {"empty string", bytes("1a 00"), "3:len=\"\"", ""},
        {"bytes that are neither", bytes("2a 02 00 ff"), "5:len=00 ff", ""},
        {"negative int32 as ten bytes", bytes("08 ff ff ff ff ff ff ff ff ff 01"),
         "1:varint=18446744073709551615 (int64 -1, sint -9223372036854775808)", ""},
        {"zero and a zigzag value", bytes("08 00 10 03"), "1:varint=0; 2:varint=3 (sint -2)", ""},
        {"fixed32 and float", bytes("0d 00 00 80 3f  15 ff ff ff ff"),
         "1:i32=1065353216 (float 1); 2:i32=4294967295 (int32 -1, float -nan)", ""},
        {"fixed64 and double", bytes("09 00 00 00 00 00 00 f0 3f"), "1:i64=4607182418800017408 (double 1)", ""},
        {"large field number", bytes("f8 ff ff ff 0f 01"), "536870911:varint=1 (sint -1)", ""},
        {"length past the end", bytes("08 01 12 05 68 65"), "1:varint=1 (sint -1)", "byte 2: field 2 declares 5 bytes, 2 are left"},
        {"varint cut off", bytes("08 96"), "", "byte 0"},
        {"varint of eleven bytes", bytes("08 ff ff ff ff ff ff ff ff ff ff 01"), "", "too long"},
        {"fixed32 cut off", bytes("0d 00 00"), "", "cut off"},
        {"group", bytes("08 01 0b 08 01 0c"), "1:varint=1 (sint -1)", "group (wire type 3), which is not supported"},
        {"wire type 6", bytes("0e"), "", "wire type 6 does not exist"},
        {"field number 0", bytes("00 01"), "", "field number 0 is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProtobufDecoding decoding = decodeProtobuf(c.message);
        // The tree is compared in failing cases too: fields before the fault must be kept, as the
        // varint before the length that runs past the end. That error names byte 2, where the tag
        // of the faulty field starts.
        EXPECT_EQ(rendered(decoding.fields, c.message), c.tree);
        if (c.error.empty()) {
            EXPECT_TRUE(decoding.complete()) << decoding.error;
        } else {
            EXPECT_NE(decoding.error.find(c.error), std::string::npos) << decoding.error;
        }
    }
}

TEST(ProtobufTree, DeepAndHostileInputEndsWithinItsLimits) {
    // Forty messages inside each other: tried as messages 32 deep, the rest is bytes.
    std::string message = bytes("08 01");
    // Each round adds a tag and a length, two bytes. The largest length written is 80, below 128,
    // so a single byte is a valid varint for it throughout.
    for (int i = 0; i < 40; ++i) message = "\x0a" + std::string(1, static_cast<char>(message.size())) + message;
    ProtobufDecoding decoding = decodeProtobuf(message);
    ASSERT_TRUE(decoding.complete());
    int depth = 0;
    // Follows the first field down as long as it was read as a message. The outermost message is a
    // level itself but is not counted here, hence the limit minus one. at() throws on an empty
    // list instead of reading past it.
    for (const ProtobufField* field = &decoding.fields.at(0); field->nested; field = &field->fields.at(0)) ++depth;
    EXPECT_EQ(depth, kMaxProtobufDepth - 1);

    // Half a million fields stop at the field limit, with what was read kept.
    std::string many;
    for (int i = 0; i < 500000; ++i) many += bytes("08 01");
    decoding = decodeProtobuf(many);
    // The count must match the limit exactly: stopping earlier would lose fields, stopping later
    // would break the bound.
    EXPECT_EQ(decoding.fields.size(), kMaxProtobufFields);
    EXPECT_NE(decoding.error.find("stopped after"), std::string::npos);

    // A length of 2^64-1 and a tag past 32 bits are refused, not read.
    EXPECT_FALSE(decodeProtobuf(bytes("0a ff ff ff ff ff ff ff ff ff 01")).complete());
    // Five bytes of 80 add nothing but shift, so the 01 after them stands for 2^35, which does not
    // fit a 32-bit tag.
    EXPECT_FALSE(decodeProtobuf(bytes("80 80 80 80 80 01 01")).complete());
}

// Faults of one message are noted on that message; what concerns the body as a whole is noted on
// the body.
TEST(GrpcMessages, BodiesSplitIntoTheirMessagesAndSayWhatIsMissing) {
    const std::string first = bytes("08 01");
    const std::string second = bytes("12 03 61 62 63");
    GrpcBody body = splitGrpcBody(framed(first) + framed(second) + framed(""), "");
    ASSERT_EQ(body.messages.size(), 3u);
    EXPECT_EQ(body.messages[0].payload, first);
    EXPECT_EQ(body.messages[1].payload, second);
    // The offset is where the prefix starts, not the payload: 5 prefix bytes and 2 payload bytes
    // come before it.
    EXPECT_EQ(body.messages[1].offset, 7u);
    EXPECT_TRUE(body.messages[2].payload.empty());
    EXPECT_TRUE(body.note.empty());

    // The last message is cut short: what there is, marked, nothing read past the body.
    const std::string cut = framed(first) + framed(second).substr(0, 7);
    body = splitGrpcBody(std::string_view(cut), "");
    ASSERT_EQ(body.messages.size(), 2u);
    EXPECT_TRUE(body.messages[1].truncated);
    // The declared length stays 5 although just 2 payload bytes arrived; the note gives the
    // difference, 3.
    EXPECT_EQ(body.messages[1].declaredLength, 5u);
    EXPECT_EQ(body.messages[1].payload, second.substr(0, 2));
    EXPECT_EQ(body.messages[1].note, "The body ends 3 bytes before this message does");

    // Three bytes cannot hold the 5-byte prefix, so they make no message of their own, not even a
    // truncated one.
    body = splitGrpcBody(framed(first) + bytes("00 00 00"), "");
    EXPECT_EQ(body.messages.size(), 1u);
    EXPECT_EQ(body.note, "3 bytes at the end are too few for a message prefix");

    // A body of many empty messages lists the first ones and counts the rest.
    std::string empties;
    for (std::size_t i = 0; i < kMaxListedGrpcMessages + 5; ++i) empties += framed("");
    body = splitGrpcBody(empties, "");
    EXPECT_EQ(body.messages.size(), kMaxListedGrpcMessages);
    EXPECT_EQ(body.note, "5 more messages are not listed");
}

// Inflating needs both the flag on the message and a coding the view can read. One body may mix
// flagged and plain messages.
TEST(GrpcMessages, CompressedMessagesAreInflatedWhenTheCodingIsKnown) {
    // The length 0b is 11, the size of "hello world"; 2a is 42, or 21 as a zigzag value.
    const std::string message = bytes("0a 0b") + "hello world" + bytes("10 2a");
    const GrpcBody gzip = splitGrpcBody(framed(gzipped(message), true) + framed(message), "gzip");
    ASSERT_EQ(gzip.messages.size(), 2u);
    EXPECT_TRUE(gzip.messages[0].compressed);
    EXPECT_TRUE(gzip.messages[0].inflated);
    EXPECT_EQ(gzip.messages[0].payload, message);
    EXPECT_TRUE(gzip.messages[0].note.empty());
    EXPECT_FALSE(gzip.messages[1].inflated) << "a message not flagged compressed is read as it is";
    EXPECT_EQ(rendered(decodeProtobuf(gzip.messages[0].payload).fields, gzip.messages[0].payload),
              "1:len=\"hello world\"; 2:varint=42 (sint 21)");

    struct Case {
        const char* name;
        std::string payload;
        const char* encoding;
        const char* note;
    };
    // When inflating is not possible, the payload must come back unchanged with a note that gives
    // the reason, so the user still sees what was sent.
    const std::vector<Case> cases = {
        {"other coding", gzipped(message), "snappy", "Compressed with snappy, which this view does not read: shown as it came"},
        {"no coding named", gzipped(message), "", "Flagged compressed, but the sender named no grpc-encoding: shown as it came"},
        {"not gzip at all", message, "gzip", "Not valid gzip data: shown as it came"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GrpcBody body = splitGrpcBody(framed(c.payload, true), c.encoding);
        ASSERT_EQ(body.messages.size(), 1u);
        EXPECT_FALSE(body.messages[0].inflated);
        EXPECT_EQ(body.messages[0].payload, c.payload);
        EXPECT_EQ(body.messages[0].note, c.note);
    }

    // Some kilobytes of compressed zeros stop at the bound.
    const GrpcBody bomb = splitGrpcBody(framed(gzipped(std::string(kMaxInflatedGrpcMessageBytes + 4096, '\0')), true), "GZIP");
    ASSERT_EQ(bomb.messages.size(), 1u);
    // The message counts as inflated although its output was cut at the bound, so the note is what
    // tells a reader that more followed. The upper-case "GZIP" shows that the coding's name is
    // matched without regard to case.
    EXPECT_TRUE(bomb.messages[0].inflated);
    EXPECT_EQ(bomb.messages[0].payload.size(), kMaxInflatedGrpcMessageBytes);
    EXPECT_EQ(bomb.messages[0].note, "Inflated to more than 16 MiB: only the first 16 MiB are shown");
}

// The code is kept as the text that was sent, so 17 and -1 are still shown, just without a name.
TEST(GrpcStatus, TheStatusComesFromTheTrailersElseFromTheHeaders) {
    struct Case {
        const char* name;
        http::HttpHeaders trailers;
        http::HttpHeaders headers;
        std::optional<std::string> line;
    };
    // Escapes are decoded to bytes, so %E2%9C%93 becomes one check mark. A percent sign without
    // two hex digits after it, as in "100%", stays as it is. Field names match in any letter case.
    const std::vector<Case> cases = {
        {"ok in the trailers", {{"grpc-status", "0"}}, {{"content-type", "application/grpc"}}, "grpc-status 0 OK"},
        {"error with a percent-encoded message", {{"Grpc-Status", "5"}, {"grpc-message", "no%20such%20user%3A%20%E2%9C%93 100%"}}, {},
         "grpc-status 5 NOT_FOUND: no such user: \xE2\x9C\x93 100%"},
        {"trailers-only answer", {}, {{"grpc-status", "16"}, {"grpc-message", "bad token"}}, "grpc-status 16 UNAUTHENTICATED: bad token"},
        {"trailers win over headers", {{"grpc-status", "14"}}, {{"grpc-status", "0"}}, "grpc-status 14 UNAVAILABLE"},
        {"a code gRPC does not define", {{"grpc-status", "17"}}, {}, "grpc-status 17"},
        {"not a number", {{"grpc-status", "-1"}}, {}, "grpc-status -1"},
        {"none", {}, {{"content-type", "application/grpc"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = grpcStatus(c.trailers, c.headers);
        // Must stop on a mismatch, because the expected line is read below whenever there is a
        // status.
        ASSERT_EQ(status.has_value(), c.line.has_value());
        if (status) {
            EXPECT_EQ(grpcStatusLine(*status), *c.line);
        }
    }
    EXPECT_EQ(grpcStatusName("3"), "INVALID_ARGUMENT");
    // The whole text has to be a number; a leading 3 with something after it gets no name.
    EXPECT_EQ(grpcStatusName("03x"), "");
}

TEST(GrpcView, ContentTypesAndJsonMessages) {
    // Blanks in front, letter case, a "+" suffix and parameters do not matter.
    for (const char* type : {"application/grpc", "Application/GRPC+proto", " application/grpc+json; charset=utf-8"}) {
        EXPECT_TRUE(isGrpcContentType(type)) << type;
    }
    // A common beginning is not enough: "application/grpc" has to end there or go on with a suffix
    // or parameters, which rules out grpc-web and grpcx.
    for (const char* type : {"application/grpc-web", "application/grpc-web+proto", "application/grpcx", "application/json", ""}) {
        EXPECT_FALSE(isGrpcContentType(type)) << type;
    }

    Transaction::Fields fields;
    fields.method = "POST";
    fields.requestHeaders = {{"content-type", "application/grpc+json"}};
    fields.requestBody = framed(R"({"name":"a"})") + framed("not json");
    // The response has no body and carries its status in the headers, so the view must find it
    // without trailers and list no response messages.
    fields.responseHeaders = {{"content-type", "application/grpc+json"}, {"grpc-status", "0"}};
    const Transaction exchange(std::move(fields));
    ASSERT_TRUE(isGrpcExchange(exchange));
    const GrpcView view = buildGrpcView(grpcExchangeInput(exchange));
    EXPECT_TRUE(view.json);
    ASSERT_EQ(view.request.messages.size(), 2u);
    EXPECT_EQ(view.request.messages[0].json, "{\n  \"name\": \"a\"\n}");
    // Text that does not parse as JSON is shown as it came, and it does not affect the message
    // before it, which is indented.
    EXPECT_EQ(view.request.messages[1].json, "not json");
    EXPECT_TRUE(view.response.messages.empty());
    // Stops the test if there is no status, since the next line reads through it.
    ASSERT_TRUE(view.status);
    EXPECT_TRUE(view.status->ok());
}

}  // namespace
}  // namespace morvalen::app
